#pragma once
// The terminal message catalogue: type letters, byte layouts, the engine's
// own code tables and text conventions shared by the engine and everything
// that talks to it.
// Texts are Windows-1252; offsets are 0-based with the type letter at 0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "KaveloPAY/CodeTables.h"

namespace kp {

// ---------------------------------------------------------------- type letters
inline constexpr unsigned char MSG_TRANSACTION = 'Q';      // ECR -> T
inline constexpr unsigned char MSG_ADMIN = 'S';            // ECR -> T
inline constexpr unsigned char MSG_IDENT = 'a';            // ECR -> T
inline constexpr unsigned char MSG_ACK = '[';              // both ways, "[00]"
inline constexpr unsigned char MSG_DISPLAY = 'A';          // T -> ECR
inline constexpr unsigned char MSG_PRINT = 'B';            // T -> ECR
inline constexpr unsigned char MSG_RESET_TIMER = 'C';      // T -> ECR
inline constexpr unsigned char MSG_RESULT = 'D';           // T -> ECR
inline constexpr unsigned char MSG_I = 'I';                // T -> ECR
inline constexpr unsigned char MSG_R = 'R';                // T -> ECR
inline constexpr unsigned char MSG_IDENT_REQUEST = 0x60;   // T -> ECR, grave accent
inline constexpr unsigned char MSG_TERMINAL_IDENT = 'b';   // T -> ECR
inline constexpr unsigned char MSG_HOST_REQUEST = 'q';     // T -> ECR, serial only
inline constexpr unsigned char MSG_HOST_DISCONNECT = 't';  // T -> ECR, serial only
inline constexpr unsigned char MSG_HOST_REPLY = 'r';       // ECR -> T
inline constexpr unsigned char MSG_LINK_ERROR = 'u';       // ECR -> T

// ---------------------------------------------------------------- limits
inline constexpr int kMaxMessageLength = 9000;   // no length field inside a message
inline constexpr int kMaxTransDataLength = 850;
inline constexpr int kRequestTemplateLength = 62;
inline constexpr int kMaxRequestLength = kRequestTemplateLength + kMaxTransDataLength;  // 912
inline constexpr int kAdminRequestLength = 28;
inline constexpr int kIdentMessageLength = 51;
inline constexpr int kLinkErrorLength = 5;
inline constexpr int kAmountDigits = 11;
inline constexpr int kMaxAmount = 99999999;  // amounts are below 100000000 øre

// "[00]": the application's acknowledgement of a terminal message.
inline constexpr char kApplicationAck[] = "[00]";
inline constexpr int kApplicationAckLength = 4;

// Control byte that ends MSG_ADMIN.
inline constexpr unsigned char FS = 0x1C;

// ---------------------------------------------------------------- RequestTemplate
// Bytes 1..10 "0000000000", 11..16 BAX, 17..24 "00000000", 25..61 zero.
extern const std::array<unsigned char, kRequestTemplateLength> RequestTemplate;

namespace layout {
// RequestTemplate and the two requests built on it.
inline constexpr int kBaxOffset = 11;
inline constexpr int kBaxLength = 6;
// MSG_TRANSACTION 'Q'
inline constexpr int kModeOffset = 25;
inline constexpr int kTransTypeOffset = 26;
inline constexpr int kAmountTotalOffset = 27;
inline constexpr int kAmountTotalFillerOffset = 38;     // '0'
inline constexpr int kAmountPurchaseOffset = 39;
inline constexpr int kAmountPurchaseFillerOffset = 50;  // '0'
inline constexpr int kTrailingSpacesOffset = 51;        // 11 spaces
inline constexpr int kTransDataOffset = 62;
// MSG_ADMIN 'S'
inline constexpr int kAdminCodeOffset = 25;  // two digits, high byte first
inline constexpr int kAdminFsOffset = 27;
// MSG_IDENT 'a'
inline constexpr int kIdentNameOffset = 1;  // "KaveloPAY"
inline constexpr int kIdentVersionOffset = 10;
inline constexpr int kIdentVersionLength = 7;
inline constexpr int kIdentClientVersionOffset = 17;
inline constexpr int kClientVersionLength = 6;
inline constexpr int kIdentBaxOffset = 23;
inline constexpr int kIdentTermIdOffset = 29;
inline constexpr int kTermIdLength = 8;
inline constexpr int kIdentPrintWidthOffset = 43;
inline constexpr int kIdentFixed33Offset = 45;  // "33"
inline constexpr int kIdentHeaderOffset = 47;   // '2', or 'B' with the terminal header
inline constexpr int kIdentFixed1Offset = 48;   // '1'
inline constexpr int kIdentSivraOffset = 49;    // two spaces, "!1" under PROT_SIVRA
inline constexpr char kIdentName[] = "KaveloPAY";
// MSG_DISPLAY 'A'
inline constexpr int kDisplayTextOffset = 4;
// MSG_PRINT 'B': text from byte 4 to the next-to-last.
inline constexpr int kPrintTextOffset = 4;
inline constexpr int kMinPrintLength = 6;
// MSG_RESULT 'D'
inline constexpr int kResultOffset = 1;
inline constexpr int kAccumulatorOffset = 2;
inline constexpr int kIssuerOffset = 3;  // two digits, only when length >= 5
inline constexpr int kIssuerMinLength = 5;
inline constexpr int kResultDetailsOffset = 5;
inline constexpr int kMinResultLength = 3;
// MSG_TERMINAL_IDENT 'b'
inline constexpr int kTerminalIdOffset = 3;
inline constexpr int kMinTerminalIdentLength = 11;
// MSG_HOST_REQUEST 'q': letter plus the LinkRequest header.
inline constexpr int kHostRequestHeaderLength = 10;
}  // namespace layout

// ---------------------------------------------------------------- TerminalProtocol
enum TerminalProtocol : int {
    PROT_KAVELOPAY = 0,
    PROT_SIVRA = 1,
    PROT_VIA_ETHERNET = 2,
};

// ---------------------------------------------------------------- TransactionType, AdminCode
// The tables that cross the interface (TransactionType, TransactionMode,
// AdminCode, OptConfig, ResultCode, AccumulatorCode, ErrorCode) are the
// public ones in KaveloPAY/CodeTables.h.

// The types StartTransaction accepts.
bool IsTransactionType(int type);
// 'q' and 'r': shorter pause before bank mode, TCP link kept after approval.
bool IsBatchType(int type);

// Name of a transaction type or administration code for the transaction
// log; unknown codes give "UKJENT TRANS" and the code in decimal.
std::string TransactionName(int code);

// ---------------------------------------------------------------- IssuerTable
struct IssuerRow {
    std::int32_t id;  // equals the row number when named, else 0
    char name[20];    // NUL-padded
};
inline constexpr int kIssuerCount = 50;
inline constexpr int kMaxIssuerNameLength = 16;
extern const std::array<IssuerRow, kIssuerCount> IssuerTable;

// issuerName for issuer number n: the row's name, "UTSTEDER %02d" for an
// unnamed row 1..49, "UTSTEDER xx" otherwise.
std::string IssuerName(int n);

// ---------------------------------------------------------------- ErrorCode names
// The constant's name ("ERR_BANK_MODE"), or nullptr for a number not in the table.
const char* ErrorCodeName(int code);

// ---------------------------------------------------------------- LocalErrorKind
enum LocalErrorKind : int {
    LOCAL_NOT_OPEN = 1,
    LOCAL_LINE_BREAK = 2,
    LOCAL_SEND_FAILED = 3,
    LOCAL_MESSAGE_ERROR = 4,
    LOCAL_TERMINAL_BUSY = 5,
    LOCAL_DATA_MISSING = 6,
    LOCAL_TECHNICAL = 7,  // any other kind
};

struct LocalErrorInfo {
    int errorCode;
    bool keepEarlierCode;  // the code applies only while no other code is set
    const char* text;      // print text, followed by "\nFeilkode:%d"
    const char* display;
};
// The row for a kind; unknown kinds give the LOCAL_TECHNICAL row.
const LocalErrorInfo& LocalErrorFor(int kind);
inline constexpr char kLocalErrorDisplay[] = "Brudd med terminal";

// ---------------------------------------------------------------- text conventions
// NationalCharMap: the terminal's 7-bit codes for the Norwegian letters.
constexpr unsigned char NationalChar(unsigned char c)
{
    switch (c) {
    case '[': return 0xC6;   // Æ
    case '\\': return 0xD8;  // Ø
    case ']': return 0xC5;   // Å
    case '{': return 0xE6;   // æ
    case '|': return 0xF8;   // ø
    case '}': return 0xE5;   // å
    default: return c;
    }
}

inline constexpr unsigned char SIGNATURE_SEPARATOR = 0x0E;
inline constexpr char TearLine[] = ".....RIV HER....";
inline constexpr char kSignatureMark[] = "SIGNATUR";
inline constexpr char kPrintLineSeparator = '\n';

}  // namespace kp
