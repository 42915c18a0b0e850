#pragma once
// The canned texts of the simulator's answers: display and print messages,
// receipts, the result message and the short fixed frames. Every function is
// pure; the session (Simulator) picks which one goes out when.

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

inline constexpr char LF = '\x0A';
inline constexpr char SO = '\x0E';  // start of the signature receipt
inline constexpr char FF = '\x0C';  // end of a print message

// Response kinds the operator chooses at Send; they double as script states.
inline constexpr int kKindDisplayTest = 1;
inline constexpr int kKindPrintTest = 2;
inline constexpr int kKindLargePrintTest = 3;
inline constexpr int kKindPin = 5;
inline constexpr int kKindSignature = 6;
inline constexpr int kKindOffline = 7;
inline constexpr int kKindDenied = 8;

// Complete fixed frames, length bytes included.
std::string ackFrame();          // "[00]"
std::string identRequestFrame(); // MSG_IDENT_REQUEST, the grave accent
std::string identReplyFrame();   // MSG_TERMINAL_IDENT 'b'
std::string resetTimerFrame();   // MSG_RESET_TIMER 'C'

// Puts the two length bytes (high byte first) in front of a frame's text.
std::string frameText(const std::string& text);

std::string displayMessage(const std::string& text);
std::string printMessage(const std::vector<std::string>& rows, const std::string& ending);

// "BELØP=" and the total in kroner with a decimal comma, right-aligned to 20
// characters; totals too wide keep their last 9 characters.
std::string amountLine(std::int32_t totalAmount);

// One batch of 47 numbered test lines, the first numbered 46 × batch.
std::string printTestBatch(int batch);

std::string pinReceipt(const std::string& amountRow);
std::string signatureFirstReceipt(const std::string& amountRow);
std::string signatureSecondReceipt(const std::string& amountRow);
std::string offlineFirstReceipt(const std::string& amountRow);
std::string offlineSecondReceipt(const std::string& amountRow);
std::string deniedReceipt();
std::string cancelDisplay();
std::string cancelReceipt();

// MSG_RESULT. For the approvals (kinds 5, 6, 7) the issuer, the card fields
// of the kind and the amount as 11 digits follow the two code characters.
std::string resultMessage(char resultChar, char accumulatorChar, int responseKind,
                          const std::string& issuerCode, std::int32_t amountField);

}  // namespace sim
