/*
 * Turns the settings mask into window layout: which buttons and menu items appear, and which entry
 * boxes and focus a chosen function gets. The functions work on their arguments alone and hold no
 * state, so they can be called in any order.
 */
#include "core/FunctionLayout.h"

namespace desk {

FunctionButtons ShowFunctions(std::int32_t mask, int keep) {
  FunctionButtons buttons;
  int top = kFirstButtonTop;
  std::int32_t m = mask;
  for (int i = 0; i < kFunctionCount; ++i) {
    buttons.menuEnabled[static_cast<std::size_t>(i)] = ((mask >> i) & 1) != 0;
    // Mask 5 with keep -1 puts index 0 at 240 and index 2 at 680. The top moves on for shown
    // buttons only, so hidden ones leave no gap.
    if (i == keep || (m & 1) != 0) {
      buttons.top[static_cast<std::size_t>(i)] = top;
      top += kButtonSpacing;
    }
    // For a mask of zero or more, halving reads the same bits as the shift above.
    m /= 2;
  }
  return buttons;
}

EntryBoxes BoxesForFunction(int function, std::int32_t mask) {
  const bool cash = (mask & MASK_CASH) != 0;
  const bool addData = (mask & MASK_ADD_DATA) != 0;
  EntryBoxes boxes;
  switch (function) {
    case FUNC_REVERSAL:
      boxes.total = true;
      boxes.focus = EntryBoxes::Focus::Total;
      break;
    case FUNC_RETURN:
    case FUNC_DEPOSIT:
      boxes.total = true;
      boxes.addData = addData;
      boxes.focus = EntryBoxes::Focus::Total;
      break;
    case FUNC_BALANCE:
      boxes.focus = EntryBoxes::Focus::Execute;
      break;
    default:  // FUNC_PURCHASE
      boxes.purchaseAndCash = cash;
      boxes.total = true;
      boxes.addData = addData;
      boxes.focus = cash ? EntryBoxes::Focus::Purchase : EntryBoxes::Focus::Total;
      break;
  }
  return boxes;
}

int AddDataMaxLength(std::int16_t addDataSize) { return addDataSize > 0 ? addDataSize : kAddDataFreeLength; }

}  // namespace desk
