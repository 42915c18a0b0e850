/*
 * Decides whether a queue takes receipts raw. The make and model is tested first, so a queue
 * without a driver is raw whatever its option says.
 */
#include "app/PrinterQueues.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace desk {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Both ends are given, so texts of different length are unequal. The casts are needed because
  // tolower is undefined for negative char values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

bool IsRawQueue(std::string_view makeAndModel, std::optional<std::string_view> rawOption) {
  if (makeAndModel == kRawMakeAndModel) return true;
  if (!rawOption) return false;
  constexpr std::array<std::string_view, 3> kOff = {"false", "no", "off"};
  return std::none_of(kOff.begin(), kOff.end(),
                      [&](std::string_view off) { return equalsIgnoringCase(*rawOption, off); });
}

}  // namespace desk
