/*
 * Holds the constant data behind the message catalogue and the lookups that read it. The request
 * template and the issuer table are built by constexpr functions, so they are filled in before any
 * run-time initialisation and can be read from another file's static objects. Nothing here changes
 * after that, so the lookups need no locking or call order. Code names are found by scanning a
 * list, whereas issuers and local errors are found by index, which makes the position of their
 * rows matter.
 */
#include "engine/Messages.h"

#include <cstdio>

namespace kp {

namespace {

// Byte 0 stays zero for the type letter and bytes 25..61 stay zero for the fields each request
// puts there, so a request starts as a copy of this with its own parts written over it.
constexpr std::array<unsigned char, kRequestTemplateLength> MakeRequestTemplate()
{
    std::array<unsigned char, kRequestTemplateLength> t{};
    for (int i = 1; i <= 24; ++i) {
        t[i] = '0';  // BAX (11..16) defaults to "000000" as well
    }
    return t;
}

// Row of the two name lists, searched from the top, so the first row with a code wins. In the
// Windows-1252 names a \x escape takes in every hex digit that follows it: "\xD8P" ends before the
// P, but a letter A to F there would need the literal split in two.
struct NamedCode {
    int code;
    const char* name;
};

// Transaction types and administration codes share one name space: the
// administration codes are two digits in 16 bits, the types single letters.
constexpr NamedCode kTransactionNames[] = {
    {TRANS_DELETE_AUTH, "SLETT AUT"},
    {TRANS_PURCHASE, "VAREKJ\xD8P"},
    {TRANS_RETURN, "RETUR AV VARER"},
    {TRANS_REVERSAL, "ANNULLERING"},
    {TRANS_PURCHASE_CASH, "KJ\xD8P OG KONTANT"},
    {TRANS_AUTHORISATION, "AUTORISASJON"},
    {TRANS_SETTLEMENT, "OPPGJ\xD8R"},
    {TRANS_DEPOSIT, "INNSKUDD"},
    {TRANS_CASH_WITHDRAWAL, "KONTANTUTTAK"},
    {TRANS_BATCH, "BATCH TRANS"},
    {ADMIN_PRINT_STORED, "SKRIV UT LAGREDE"},
    {ADMIN_LINE_CHECK, "LINJESJEKK"},
    {ADMIN_RECONCILIATION, "AVSTEMMING"},
    {ADMIN_CANCEL, "AVBRYT"},
    {ADMIN_BALANCE, "DISPONIBELT"},
    {ADMIN_X_REPORT, "X-REPORT"},
    {ADMIN_Z_REPORT, "Z-REPORT"},
    {ADMIN_SEND_STORED, "SEND LAGREDE"},
    {ADMIN_TURNOVER, "OMSETNING"},
    {ADMIN_TRANS_STATUS, "TRANS STATUS"},
    {ADMIN_CARD_STATUS, "KORTSTATUS"},
};

// Kept by hand next to the public error codes: a code without a row here has no name, and
// ErrorCodeName returns nullptr for it.
constexpr NamedCode kErrorNames[] = {
    {ERR_OK, "ERR_OK"},
    {ERR_LINK_CLOSED, "ERR_LINK_CLOSED"},
    {ERR_PORT_NOT_FOUND, "ERR_PORT_NOT_FOUND"},
    {ERR_PORT_OPEN, "ERR_PORT_OPEN"},
    {ERR_SETUP_COMM, "ERR_SETUP_COMM"},
    {ERR_BUILD_DCB, "ERR_BUILD_DCB"},
    {ERR_SET_COMM_STATE, "ERR_SET_COMM_STATE"},
    {ERR_SET_COMM_MASK, "ERR_SET_COMM_MASK"},
    {ERR_THREAD, "ERR_THREAD"},
    {ERR_NOT_OPEN, "ERR_NOT_OPEN"},
    {ERR_BAD_VERSION, "ERR_BAD_VERSION"},
    {ERR_ALREADY_OPEN, "ERR_ALREADY_OPEN"},
    {ERR_CLOSE_IN_BANK_MODE, "ERR_CLOSE_IN_BANK_MODE"},
    {ERR_BAD_TRANS_TYPE, "ERR_BAD_TRANS_TYPE"},
    {ERR_BAD_MODE, "ERR_BAD_MODE"},
    {ERR_BAD_AMOUNT, "ERR_BAD_AMOUNT"},
    {ERR_BANK_MODE, "ERR_BANK_MODE"},
    {ERR_CANCEL_SENT, "ERR_CANCEL_SENT"},
    {ERR_NO_RESPONSE, "ERR_NO_RESPONSE"},
    {ERR_NO_ENGINE, "ERR_NO_ENGINE"},
    {ERR_WRITE, "ERR_WRITE"},
    {ERR_OVERLAPPED_RESULT, "ERR_OVERLAPPED_RESULT"},
    {ERR_READ, "ERR_READ"},
    {ERR_LINE_BREAK, "ERR_LINE_BREAK"},
    {ERR_SEND_FAILED, "ERR_SEND_FAILED"},
    {ERR_MESSAGE, "ERR_MESSAGE"},
    {ERR_TECHNICAL, "ERR_TECHNICAL"},
    {ERR_LINE, "ERR_LINE"},
    {ERR_CANCEL_LOCAL, "ERR_CANCEL_LOCAL"},
    {ERR_HOST_THREAD, "ERR_HOST_THREAD"},
    {ERR_NO_IP_LINK, "ERR_NO_IP_LINK"},
    {ERR_SOCKET, "ERR_SOCKET"},
    {ERR_CONNECT, "ERR_CONNECT"},
    {ERR_CONNECT_TIMEOUT, "ERR_CONNECT_TIMEOUT"},
    {ERR_SELECT_WRITE, "ERR_SELECT_WRITE"},
    {ERR_GETSOCKOPT, "ERR_GETSOCKOPT"},
    {ERR_CONNECT_FAILED, "ERR_CONNECT_FAILED"},
    {ERR_DISCONNECT, "ERR_DISCONNECT"},
    {ERR_SEND, "ERR_SEND"},
    {ERR_HOST_TIMEOUT, "ERR_HOST_TIMEOUT"},
    {ERR_SELECT_READ, "ERR_SELECT_READ"},
    {ERR_CONNECTION_CLOSED, "ERR_CONNECTION_CLOSED"},
    {ERR_CONNECTION_TIMED_OUT, "ERR_CONNECTION_TIMED_OUT"},
    {ERR_RECEIVE, "ERR_RECEIVE"},
    {ERR_TERMINAL_BUSY, "ERR_TERMINAL_BUSY"},
    {ERR_DIFFERENT_HOST, "ERR_DIFFERENT_HOST"},
    {ERR_BAD_IP_ADDRESS, "ERR_BAD_IP_ADDRESS"},
    {ERR_EVENT_SELECT, "ERR_EVENT_SELECT"},
    {ERR_TERMINAL_TIMEOUT, "ERR_TERMINAL_TIMEOUT"},
    {ERR_BAD_TRANS_DATA, "ERR_BAD_TRANS_DATA"},
    {ERR_DATA_MISSING, "ERR_DATA_MISSING"},
};

// Copies the name by hand so that it can run at compile time. It stops after 19 characters, and
// since the row starts zeroed, the 20th byte stays NUL and the name can be read as a C string.
constexpr IssuerRow Named(int n, const char* name)
{
    IssuerRow row{n, {}};
    for (int i = 0; i < 19 && name[i] != '\0'; ++i) {
        row.name[i] = name[i];
    }
    return row;
}

// Puts each named row at the index equal to its id, so an id must stay below kIssuerCount and a
// repeated id would overwrite the earlier row. Numbers not listed, such as 2, keep id 0, which
// IssuerName takes as unnamed.
constexpr std::array<IssuerRow, kIssuerCount> MakeIssuerTable()
{
    std::array<IssuerRow, kIssuerCount> t{};
    const IssuerRow named[] = {
        Named(1, "bankaxept"),         Named(3, "VISA"),
        Named(4, "EUROCARD"),          Named(5, "AMEX"),
        Named(6, "DINERS"),            Named(9, "bankaxept"),
        Named(11, "JCB"),              Named(12, "TRUMF"),
        Named(14, "MAESTRO"),          Named(15, "LINDEX"),
        Named(16, "IKANO"),            Named(20, "bankaxept"),
        Named(22, "GAVEKORT SENTER"),  Named(23, "GAVEKORT KJEDE"),
        Named(25, "SENTRUMSGAVEKORT"), Named(27, "XPONCARD KORT"),
        Named(28, "MULTICARD"),        Named(29, "UNIV PRESENTKORT"),
        Named(30, "bankaxept"),        Named(32, "RESURS BANK"),
        Named(33, "Binders VISA"),     Named(34, "NG Bedriftskort"),
        Named(35, "SENTER-GAVEKORT"),  Named(36, "KJEDE-GAVEKORT"),
    };
    for (const IssuerRow& row : named) {
        t[row.id] = row;
    }
    return t;
}

// Rows stand in the order of LocalErrorKind, as LocalErrorFor indexes them by kind minus
// LOCAL_NOT_OPEN. A new kind needs its row at the matching place.
constexpr LocalErrorInfo kLocalErrors[] = {
    {ERR_NOT_OPEN, false, "Kommunikasjon ikke\ninitialisert", kLocalErrorDisplay},
    {ERR_LINE_BREAK, true, "Brudd med\nbetalingsterminal", kLocalErrorDisplay},
    {ERR_SEND_FAILED, true, "Brudd med terminal\nSending feilet", kLocalErrorDisplay},
    {ERR_MESSAGE, false, "Feil i melding", kLocalErrorDisplay},
    {ERR_TERMINAL_BUSY, false, "Terminal opptatt", "Terminal opptatt"},
    {ERR_DATA_MISSING, false, "Data Mangler", "Data Mangler"},
    {ERR_TECHNICAL, false, "Teknisk feil", "Teknisk feil"},
};

}  // namespace

// The extern declarations in the header give this and the issuer table external linkage; a const
// at namespace scope would otherwise be private to this file.
const std::array<unsigned char, kRequestTemplateLength> RequestTemplate = MakeRequestTemplate();
const std::array<IssuerRow, kIssuerCount> IssuerTable = MakeIssuerTable();

// Administration codes are not in the list and give false, though TransactionName knows them too.
bool IsTransactionType(int type)
{
    switch (type) {
    case TRANS_DELETE_AUTH:
    case TRANS_PURCHASE:
    case TRANS_RETURN:
    case TRANS_REVERSAL:
    case TRANS_PURCHASE_CASH:
    case TRANS_AUTHORISATION:
    case TRANS_SETTLEMENT:
    case TRANS_DEPOSIT:
    case TRANS_CASH_WITHDRAWAL:
    case TRANS_BATCH:
    case TRANS_BATCH_R:
        return true;
    default:
        return false;
    }
}

// Both types must also be listed in IsTransactionType to count as transaction types.
bool IsBatchType(int type)
{
    return type == TRANS_BATCH || type == TRANS_BATCH_R;
}

std::string TransactionName(int code)
{
    for (const NamedCode& n : kTransactionNames) {
        if (n.code == code) {
            return n.name;
        }
    }
    // The number follows without a space: code 0 gives "UKJENT TRANS0".
    return "UKJENT TRANS" + std::to_string(code);
}

std::string IssuerName(int n)
{
    // Checked before the table is indexed: 0 and 50 both end here, so row 0 is never read.
    if (n < 1 || n >= kIssuerCount) {
        return "UTSTEDER xx";
    }
    const IssuerRow& row = IssuerTable[n];
    // Issuer 12 gives "TRUMF"; issuer 2 has id 0 and goes on to become "UTSTEDER 02".
    if (row.id > 0) {
        return row.name;
    }
    // The text needs 12 bytes at most: nine for "UTSTEDER ", two digits, as n is 1..49 here, and
    // the NUL.
    char text[16];
    std::snprintf(text, sizeof text, "UTSTEDER %02d", n);
    return text;
}

// The result points to a string literal, so it stays valid and must not be freed. Check it for
// nullptr before using it as text.
const char* ErrorCodeName(int code)
{
    for (const NamedCode& n : kErrorNames) {
        if (n.code == code) {
            return n.name;
        }
    }
    return nullptr;
}

const LocalErrorInfo& LocalErrorFor(int kind)
{
    // Kind 5 gives index 4, the "Terminal opptatt" row. LOCAL_TECHNICAL lies outside this range
    // and reaches its row, index 6, through the fallback below, as do 0 and negative kinds.
    if (kind >= LOCAL_NOT_OPEN && kind <= LOCAL_DATA_MISSING) {
        return kLocalErrors[kind - LOCAL_NOT_OPEN];
    }
    return kLocalErrors[LOCAL_TECHNICAL - LOCAL_NOT_OPEN];
}

}  // namespace kp
