/*
 * Builds the answers as bytes in two layers: text functions return a message from "ECR" to the
 * closing ';', and frameText puts the length in front. The four fixed frames already carry their
 * length and must not pass through frameText. Receipts are lists of rows joined by printMessage,
 * with the amount row made beforehand by amountLine. Lengths count bytes, so Norwegian letters are
 * written as single Windows-1252 bytes or national codes.
 */
#include "core/Scripts.h"

#include <cstdio>

namespace sim {
namespace {

const std::string kPrintHead = "ECRB '*";
const std::string kDisplayHead = "ECRA000";
const std::string kTearLine = ".....RIV HER....";
const std::string kDate = "08/03/2006 09:17";

}  // namespace

// The explicit count of 2 is needed because the literal starts with a zero byte, which would
// otherwise end the string at once. The length covers the text after it: "ECR[00];" is 8 bytes.
std::string ackFrame() { return std::string("\x00\x08", 2) + "ECR[00];"; }
std::string identRequestFrame() { return std::string("\x00\x05", 2) + "ECR`;"; }
std::string identReplyFrame() { return std::string("\x00\x17", 2) + "ECRb  1234567812345600;"; }
std::string resetTimerFrame() { return std::string("\x00\x08", 2) + "ECRC060;"; }

// The length leaves out its own two bytes. A text of 300 bytes gets 0x01 0x2C, since 300 = 1 * 256
// + 44. Two bytes can express at most 65535.
std::string frameText(const std::string& text) {
  const std::size_t n = text.size();
  std::string out;
  out += static_cast<char>((n / 256) & 0xFF);
  out += static_cast<char>(n % 256);
  return out + text;
}

std::string displayMessage(const std::string& text) { return kDisplayHead + text + ";"; }

// LF goes between rows and not after the last one, so the caller's ending decides what follows the
// final row: nothing, LF or SO, then the closing FF and ';'.
std::string printMessage(const std::vector<std::string>& rows, const std::string& ending) {
  std::string text = kPrintHead;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) {
      text += LF;
    }
    text += rows[i];
  }
  return text + ending + FF + ";";
}

std::string amountLine(std::int32_t totalAmount) {
  const std::int64_t total = totalAmount;
  char buf[32];
  // A total of 12345 gives "123,45"; %02lld keeps the zero in amounts such as "1,05".
  std::snprintf(buf, sizeof buf, "%lld,%02lld", static_cast<long long>(total / 100),
                static_cast<long long>(total % 100));
  std::string s = buf;
  // Cutting to 9 characters also keeps the padding count below from going under zero. 2147483647
  // gives "21474836,47", which is cut to "474836,47".
  if (s.size() > 9) {
    s = s.substr(s.size() - 9);
  }
  // Six characters of label plus 14 of padding and number make the fixed width of 20.
  return "BEL\xD8P=" + std::string(14 - s.size(), ' ') + s;
}

// Unlike printMessage, this puts LF after the last line too. A batch is 7 bytes of head, 47 lines
// of 21 bytes and 2 closing bytes, 996 in all, so both length bytes of its frame are in use (0x03
// 0xE4).
std::string printTestBatch(int batch) {
  std::string text = kPrintHead;
  for (int i = 0; i <= 46; ++i) {
    char line[40];
    std::snprintf(line, sizeof line, "Testprint linje %04d", i + 46 * batch);
    text += line;
    text += LF;
  }
  return text + FF + ";";
}

std::string pinReceipt(const std::string& amountRow) {
  return printMessage({"BAX: 111010-18500510", kDate, "bankaxept", "******00078-1",
                       "REF:735 000017020012", amountRow},
                      "");
}

// Ends in SO after the tear line; the part to be signed follows as a message of its own from
// signatureSecondReceipt.
std::string signatureFirstReceipt(const std::string& amountRow) {
  return printMessage({"BAX: 111010-18500510", kDate, "VISA", "***********01736", "GYLDIG TIL 02/2019",
                       "STED:998877", "REF:735 000010004170", amountRow, "", "", kTearLine},
                      std::string(1, SO));
}

std::string signatureSecondReceipt(const std::string& amountRow) {
  return printMessage({"BAX: 111010-18500510", kDate, "VISA", "***********01736", "GYLDIG TIL 02/2019",
                       "STED:998877", "REF:735 000010004170", amountRow, "", "SIGNATUR", "",
                       "................"},
                      std::string(1, LF));
}

// First of two parts, split like the signature receipt: SO ends this one and offlineSecondReceipt
// brings the rest.
std::string offlineFirstReceipt(const std::string& amountRow) {
  return printMessage({"BAX: 111010-56789012", kDate, "bankaxept", "************0001249", "REF:031 000003",
                       amountRow, "", "", kTearLine},
                      std::string(1, SO));
}

std::string offlineSecondReceipt(const std::string& amountRow) {
  return printMessage({"BAX: 111010-56789012",
                       kDate,
                       "",
                       "********************",
                       "Signaturbasert",
                       "betaling",
                       "M\xC5 FYLLES UT",
                       "********************",
                       "",
                       "bankaxept",
                       "5007450540900001249",
                       "GYLDIG TIL 01/2013",
                       "Servicekode: 000",
                       "REF:031 000003",
                       "",
                       "FEIL: 2141-01",
                       "MISTET",
                       "FORBINDELSE",
                       "",
                       amountRow,
                       "",
                       "Bankkortets",
                       "kontrollnr.:",
                       "          ......",
                       "",
                       "SIGNATUR",
                       "",
                       "",
                       "................",
                       "",
                       "****************",
                       "KORT BELASTET",
                       "****************"},
                      std::string(1, LF));
}

std::string deniedReceipt() {
  return printMessage({"BAX: 111010-18500510", kDate, "bankaxept", "************0001249", "REF:143 000019",
                       "RESP: 58", "", "UGYLDIG TJENESTE", "FOR DETTE KORT"},
                      "");
}

// 0x5C is the national code of Ø; the control turns it into the letter.
std::string cancelDisplay() { return displayMessage("AVBRUTT AV OPERAT\\R"); }

std::string cancelReceipt() {
  return printMessage({"BAX: 111010-18500510", kDate, "FEIL: 0015-01", "", "AVBRUTT AV", "OPERAT\\R"},
                      std::string(1, LF));
}

std::string resultMessage(char resultChar, char accumulatorChar, int responseKind,
                          const std::string& issuerCode, std::int32_t amountField) {
  std::string text = "ECRD";
  text += resultChar;
  text += accumulatorChar;
  // Stays null for kinds other than the three approvals; the message is then just "ECRD", the two
  // code characters and ';', and the issuer and amount are ignored.
  const char* cardFields = nullptr;
  switch (responseKind) {
    case kKindPin: cardFields = "******00078-1;20060308091700;0;001;123456ABCDEF;0000;"; break;
    case kKindSignature: cardFields = "***********01736;20060308091700;1;001;123456ABCDEF;0000;"; break;
    case kKindOffline: cardFields = "5007450540900001249;20060308091700;1;001;123456ABCDEF;0000;"; break;
    default: break;
  }
  if (cardFields != nullptr) {
    char digits[16];
    // Zero-padded to the fixed width: 12345 becomes "00000012345". A 32-bit amount has at most 10
    // digits, so it fits.
    std::snprintf(digits, sizeof digits, "%011d", static_cast<int>(amountField));
    text += issuerCode;
    text += cardFields;
    text += digits;
  }
  return text + ";";
}

}  // namespace sim
