#pragma once
// Which function buttons, menu items and entry boxes the main window shows
// for a settings mask and a chosen function. Positions are twips.
#include <array>
#include <cstdint>
#include <optional>

#include "core/DeskCodes.h"

namespace desk {

// The function buttons' left edge and the top of the first.
inline constexpr int kButtonLeft = 240;
inline constexpr int kFirstButtonTop = 240;
inline constexpr int kButtonSpacing = 440;
// Free length of the additional data when no fixed length is set.
inline constexpr int kAddDataFreeLength = 40;

struct FunctionButtons {
  // The top edge of each shown button; nullopt for a hidden one.
  std::array<std::optional<int>, kFunctionCount> top{};
  // Menu items Varekjøp .. Innskudd, enabled exactly by their mask bit.
  std::array<bool, kFunctionCount> menuEnabled{};
};

// showFunctions: the shown buttons stacked from the top without gaps; the
// button whose index is keep is shown even when its bit is clear (-1: none).
FunctionButtons ShowFunctions(std::int32_t mask, int keep);

struct EntryBoxes {
  bool purchaseAndCash = false;  // txtAmPurchase, txtAmCash and their labels
  bool total = false;            // txtAmTotal and lblAmTotal
  bool addData = false;          // txtAddData and lblAddData
  enum class Focus { Purchase, Total, Execute } focus = Focus::Total;
};

// The boxes optFunction_Click shows for a function under the mask (an index
// outside 0..4 counts as the purchase, as no set button does).
EntryBoxes BoxesForFunction(int function, std::int32_t mask);

// The maximum length of the additional-data box: addDataSize when above 0,
// else the free length.
int AddDataMaxLength(std::int16_t addDataSize);

}  // namespace desk
