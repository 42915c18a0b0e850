/*
 * Chooses the status line's colours and text from a result and its accumulator, and decides
 * whether the receipt gets banner texts. It keeps nothing between calls, so the caller has to
 * store the returned firstResult for the next one.
 */
#include "core/StatusColours.h"

#include "core/DeskCodes.h"

namespace desk {

ResultLook JudgeResult(std::int16_t result, std::int16_t accumulator, const std::string& statusText,
                       bool firstResult) {
  ResultLook look;
  look.text = statusText == kStatusPleaseWait ? std::string(kStatusOk) : statusText;
  look.firstResult = firstResult;
  if (result == RESULT_OK && accumulator == ACC_NONE) {
    look.background = kColourBlue;
    look.textColour = kColourWhite;
    if (look.text.empty()) {
      if (look.firstResult) {
        // Start-up's communication test stays silent.
        look.firstResult = false;
        look.background = kColourIdle;
      } else {
        look.text = kStatusOk;
      }
    }
  } else if (result == RESULT_FAILED) {
    // Failure is tested before the accumulator, so a failed result stays red even with
    // ACC_APPROVED.
    look.background = kColourRed;
    look.textColour = kColourWhite;
  } else if (accumulator == ACC_APPROVED) {
    look.background = kColourGreen;
    look.textColour = kColourBlack;
    look.banners = true;
  } else {
    // What remains is neither failed nor approved, yet its receipt still gets the banners.
    look.background = kColourYellow;
    look.textColour = kColourBlack;
    look.banners = true;
  }
  return look;
}

}  // namespace desk
