#pragma once
// The codes the desk sends to the control and the bits of the settings mask
// that decide which functions and fields the main window shows.
#include <array>
#include <cstdint>

namespace desk {

// settings.chkMask bits.
inline constexpr std::int32_t MASK_PURCHASE = 0x1;
inline constexpr std::int32_t MASK_REVERSAL = 0x2;
inline constexpr std::int32_t MASK_RETURN = 0x4;
inline constexpr std::int32_t MASK_BALANCE = 0x8;
inline constexpr std::int32_t MASK_DEPOSIT = 0x10;
inline constexpr std::int32_t MASK_CASH = 0x400;
inline constexpr std::int32_t MASK_ADD_DATA = 0x800;
inline constexpr std::int32_t kDefaultMask = 31;

// Transaction types (character codes carried in 16 bits).
inline constexpr std::int16_t TRANS_PURCHASE = '0';
inline constexpr std::int16_t TRANS_RETURN = '1';
inline constexpr std::int16_t TRANS_REVERSAL = '2';
inline constexpr std::int16_t TRANS_PURCHASE_CASH = '3';
inline constexpr std::int16_t TRANS_DEPOSIT = '8';

// Administration codes: two ASCII digits, the first in the high byte.
inline constexpr std::int16_t ADMIN_PRINT_STORED = 0x3030;    // "00"
inline constexpr std::int16_t ADMIN_LINE_CHECK = 0x3031;      // "01"
inline constexpr std::int16_t ADMIN_RECONCILIATION = 0x3130;  // "10"
inline constexpr std::int16_t ADMIN_BALANCE = 0x3135;         // "15"

// Transaction modes.
inline constexpr std::int16_t MODE_NORMAL = '0';
inline constexpr std::int16_t MODE_TRAINING = '2';

// Result and accumulator codes the result handling tells apart.
inline constexpr std::int16_t RESULT_OK = ' ';
inline constexpr std::int16_t RESULT_FAILED = '!';
inline constexpr std::int16_t ACC_APPROVED = ' ';
inline constexpr std::int16_t ACC_NONE = '0';

// setOptConfig bit: the receipt's top text comes from the terminal.
inline constexpr std::int32_t OPT_TERMINAL_HEADER = 0x1;

// The five functions of the main window, by option-button index.
inline constexpr int kFunctionCount = 5;
inline constexpr int FUNC_PURCHASE = 0;
inline constexpr int FUNC_REVERSAL = 1;
inline constexpr int FUNC_RETURN = 2;
inline constexpr int FUNC_BALANCE = 3;
inline constexpr int FUNC_DEPOSIT = 4;

// The client identity passed to kpOpen.
inline constexpr const char* kClientVersion = "kavelo";
inline constexpr const char* kAppTitle = "KaveloPAYdesk";

}  // namespace desk
