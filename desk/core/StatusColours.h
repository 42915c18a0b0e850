#pragma once
// How a result looks on the status line, and whether its receipt gets the
// top and bottom texts.
#include <cstdint>
#include <string>

#include "core/DeskColours.h"

namespace desk {

inline constexpr const char* kStatusPleaseWait = "Vennligst vent";
inline constexpr const char* kStatusOk = "*** OK ***";

struct ResultLook {
  Colour background = kColourIdle;
  Colour textColour = kColourBlack;
  std::string text;          // the status line's text afterwards
  bool firstResult = false;  // the window's flag afterwards
  bool banners = false;      // the receipt gets top and bottom texts
};

// statusText is the status line before the result; firstResult the
// window's flag. "Vennligst vent" becomes "*** OK ***" whatever the result.
ResultLook JudgeResult(std::int16_t result, std::int16_t accumulator, const std::string& statusText,
                       bool firstResult);

}  // namespace desk
