// The caller's requests to the terminal and the two answers the engine sends
// on its own ("[00]" and the identification).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/ControlCallbacks.h"
#include "engine/Log.h"
#include "engine/TerminalCom.h"

namespace kp {

namespace {

constexpr char kStartDisplay[] = "KaveloPAY";

// Amounts go out as 11 digits with leading zeros.
void PutAmount(unsigned char* at, int amount)
{
    // One place more than the field, for snprintf's terminator, which is not copied. 12345 becomes
    // 00000012345; callers pass amounts checked to be positive, since a minus sign would take a
    // place of its own.
    char digits[kAmountDigits + 1];
    std::snprintf(digits, sizeof digits, "%.11d", amount);
    std::memcpy(at, digits, kAmountDigits);
}

void PutSpaces(unsigned char* at, int count)
{
    std::memset(at, ' ', static_cast<std::size_t>(count));
}

// Left-aligned in `width`, blank-padded, never cut.
std::string PadRight(std::string text, std::size_t width)
{
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

// The text ends at the first NUL or after kMaxTransDataLength bytes, so empty data passes. 0x20
// and 0x7F themselves are accepted.
bool TransDataValid(const std::array<char, kTransDataSize>& data)
{
    for (int i = 0; i < kMaxTransDataLength && data[i] != '\0'; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (b < 0x20 || b > 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Hands the code back so that a refusal in StartTransaction clears and returns in one step. The
// additional data serves one attempt: after a refusal the caller has to set it again.
int CTerminalCom::ClearTransData(int code)
{
    transData.fill('\0');
    return code;
}

// Until the checks have passed, nothing but transData is changed. The sending is left to the
// protocol thread, so ERR_OK means queued, or handed to DeleteAuthorisation, not that the terminal
// has answered.
int CTerminalCom::StartTransaction(int type, int amountTotal, int amountPurchase, int mode, const char* operId)
{
    if (!open) {
        Log(LOG_ERROR, "Starting transaction, com not inited");
        return ClearTransData(ERR_NOT_OPEN);
    }
    if (!IsTransactionType(type)) {
        Logf(LOG_ERROR, "Illegal transaction type: %X", static_cast<unsigned>(type) & 0xFFu);
        return ClearTransData(ERR_BAD_TRANS_TYPE);
    }
    if (mode != MODE_NORMAL && mode != MODE_1 && mode != MODE_TRAINING) {
        Logf(LOG_ERROR, "Illegal mode code: %X", static_cast<unsigned>(mode) & 0xFFu);
        return ClearTransData(ERR_BAD_MODE);
    }
    // A delete authorisation builds no request here, so its amounts are not tested. Otherwise the
    // total must be above zero, while the purchase part may be 0.
    if (type != TRANS_DELETE_AUTH &&
        !(amountTotal > 0 && amountTotal <= kMaxAmount && amountPurchase >= 0 && amountPurchase <= kMaxAmount)) {
        Logf(LOG_WARNING, "Illegal amount: %d, %d", amountTotal, amountPurchase);
        return ClearTransData(ERR_BAD_AMOUNT);
    }
    if (transData[0] != '\0' && !TransDataValid(transData)) {
        Log(LOG_ERROR, "Illegal additional transaction data");
        return ClearTransData(ERR_BAD_TRANS_DATA);
    }
    if (bankMode) {
        Log(LOG_ERROR, "Starting transaction in bank mode");
        return ClearTransData(ERR_BANK_MODE);
    }

    batch = IsBatchType(type) ? 1 : 0;
    CopyOperatorId(operId ? operId : "");
    {
        char record[128];
        std::snprintf(record, sizeof record, "T;%s;%.11d;%.11d;%s;",
                      PadRight(TransactionNameForLog(type), 16).c_str(), amountTotal, amountPurchase,
                      OperatorIdForLog().c_str());
        TransLog(record, 1, 0);
    }

    if (type == TRANS_DELETE_AUTH) {
        DeleteAuthorisation();
        return ERR_OK;
    }

    Log(LOG_DEBUG, "Building transaction, bank mode");
    // Entered before the request is queued: the protocol thread reads bankMode when it takes a
    // cancel or starts the timer for a waiting request.
    SetBankMode(1);
    ShowStartDisplay();

    // MODE_1 is replaced while a transaction is still marked unacknowledged, so the flag has to be
    // read before it is cleared below. With transactionUnacked 1, MODE_1 goes out as MODE_NORMAL
    // and MODE_TRAINING stays.
    const int sendMode = (transactionUnacked && mode == MODE_1) ? MODE_NORMAL : mode;
    splitSignature = 1;
    transactionUnacked = 0;

    const int dataLength = static_cast<int>(strnlen(transData.data(), kMaxTransDataLength));
    // Emptied for a request without data too: the transaction log's "TD;"
    // field must name what went out with this request, not with an earlier
    // one that ended without a result.
    sentTransData.fill('\0');
    if (dataLength > 0) {
        std::memcpy(sentTransData.data(), transData.data(), static_cast<std::size_t>(dataLength));
        Logf(LOG_DEBUG, "TransData sent: %s", sentTransData.data());
    }
    // Emptied before the request can go out, so that nothing the terminal
    // answers is wiped afterwards.
    ClearOutput();
    {
        // Held from loading the template until the copy is queued: request is one shared buffer,
        // and the protocol thread reloads it too, in RelayViaEthernet.
        std::lock_guard<std::mutex> lock(requestLock);
        LoadRequestTemplate();
        unsigned char* r = request.data();
        r[0] = MSG_TRANSACTION;
        r[layout::kModeOffset] = static_cast<unsigned char>(sendMode);
        r[layout::kTransTypeOffset] = static_cast<unsigned char>(type & 0xFF);
        PutAmount(r + layout::kAmountTotalOffset, amountTotal);
        r[layout::kAmountTotalFillerOffset] = '0';
        // A missing purchase part goes out as blanks, not zeros: a total of 500 with a purchase of
        // 0 gives 00000000500 and eleven spaces.
        if (amountPurchase > 0) {
            PutAmount(r + layout::kAmountPurchaseOffset, amountPurchase);
        } else {
            PutSpaces(r + layout::kAmountPurchaseOffset, kAmountDigits);
        }
        r[layout::kAmountPurchaseFillerOffset] = '0';
        PutSpaces(r + layout::kTrailingSpacesOffset, kAmountDigits);
        requestLength = kRequestTemplateLength;
        if (dataLength > 0) {
            std::memcpy(r + layout::kTransDataOffset, sentTransData.data(), static_cast<std::size_t>(dataLength));
            requestLength += dataLength;
        }
        PushRequestLocked(false);
    }
    transData.fill('\0');
    // Set after the push, so that the woken thread finds the request, and outside requestLock,
    // which that thread needs to take it.
    sendEvent.Set();
    return ERR_OK;
}

// Refused in bank mode, which is why CancelRequest calls BuildAdminRequest directly: a cancel is
// meant for a dialogue that runs.
int CTerminalCom::StartAdmin(int code)
{
    if (!open) {
        Log(LOG_ERROR, "Starting amdinistration, com not inited");
        return ERR_NOT_OPEN;
    }
    if (bankMode) {
        Log(LOG_ERROR, "Starting administration in bank mode");
        return ERR_BANK_MODE;
    }
    batch = 0;
    if (code == ADMIN_PRINT_STORED) {
        splitSignature = 0;  // stored receipts are printed as they are
    }
    BuildAdminRequest(code);
    return ERR_OK;
}

// Shared by StartAdmin and CancelRequest. A cancel belongs to the running dialogue, so it neither
// enters bank mode nor clears the output, where OnSend looks for print text that makes it drop the
// cancel.
void CTerminalCom::BuildAdminRequest(int code)
{
    Log(LOG_DEBUG, "Building administrative");
    CopyOperatorId("0000");
    const bool cancel = code == ADMIN_CANCEL;
    if (!cancel) {
        Log(LOG_DEBUG, "Bank mode");
        SetBankMode(1);
        ShowStartDisplay();
        ClearOutput();
    }
    // The record first: once queued, the request may be answered at once.
    char record[128];
    std::snprintf(record, sizeof record, "A;%s;%11s;%11s;%4s;", PadRight(TransactionNameForLog(code), 16).c_str(), " ",
                  " ", " ");
    TransLog(record, 1, 0);
    {
        std::lock_guard<std::mutex> lock(requestLock);
        LoadRequestTemplate();
        unsigned char* r = request.data();
        r[0] = MSG_ADMIN;
        // High byte first: a code of 0x3132 goes out as 0x31, 0x32.
        r[layout::kAdminCodeOffset] = static_cast<unsigned char>((code >> 8) & 0xFF);
        r[layout::kAdminCodeOffset + 1] = static_cast<unsigned char>(code & 0xFF);
        r[layout::kAdminFsOffset] = FS;
        requestLength = kAdminRequestLength;
        PushRequestLocked(cancel);
    }
    sendEvent.Set();
}

int CTerminalCom::StartTestCom()
{
    if (!open) {
        Log(LOG_ERROR, "Starting test com, com not inited");
        return ERR_NOT_OPEN;
    }
    if (bankMode) {
        Log(LOG_ERROR, "Starting test com in bank mode");
        return ERR_BANK_MODE;
    }
    Log(LOG_DEBUG, "Building test trans, bank mode");
    SetBankMode(1);
    std::array<unsigned char, kIdentMessageLength> ident{};
    BuildIdentMessage(ident.data());  // outside requestLock: it asks the control for its version
    ClearOutput();
    {
        std::lock_guard<std::mutex> lock(requestLock);
        std::copy(ident.begin(), ident.end(), request.begin());
        requestLength = kIdentMessageLength;
        PushRequestLocked(false);
    }
    sendEvent.Set();
    return ERR_OK;
}

// Blocks the caller while it polls. ERR_OK means the cancel is queued; OnSend may still drop it if
// bank mode has ended, a newer request follows or print text has arrived.
int CTerminalCom::CancelRequest()
{
    if (!open) {
        Log(LOG_WARNING, "Cancelling, com not inited");
        return ERR_NOT_OPEN;
    }
    if (cancelPending) {
        Log(LOG_WARNING, "Cancel sent before");
        return ERR_CANCEL_SENT;
    }
    // The terminal must have answered the running request before a cancel
    // can follow it; the caller waits about a second at most.
    for (int i = 0; requestPending && i < timings.cancelPollCount; ++i) {
        Pause(timings.cancelPollMs);
    }
    if (requestPending) {
        Log(LOG_ERROR, "No response on previous request");
        return ERR_NO_RESPONSE;
    }
    // Set before queueing, since the protocol thread clears it when it drops the cancel; set
    // afterwards, it could stay on and turn later cancels away with ERR_CANCEL_SENT.
    cancelPending = 1;
    BuildAdminRequest(ADMIN_CANCEL);
    return ERR_OK;
}

// Lays blanks first and writes the fields over them, so a field that is skipped goes out blank.
// destination must hold kIdentMessageLength bytes.
void CTerminalCom::BuildIdentMessage(unsigned char* destination)
{
    unsigned char* d = destination;
    d[0] = MSG_IDENT;
    std::memset(d + 1, ' ', 42);
    std::memcpy(d + layout::kIdentPrintWidthOffset, "20", 2);
    std::memcpy(d + layout::kIdentFixed33Offset, "33", 2);
    d[layout::kIdentHeaderOffset] = '2';
    d[layout::kIdentFixed1Offset] = '1';
    PutSpaces(d + layout::kIdentSivraOffset, 2);

    std::memcpy(d + layout::kIdentNameOffset, layout::kIdentName, 9);
    // Without a registered control the version stays blank; one longer than its field is cut.
    if (IControlCallbacks* control = GetControlCallbacks()) {
        const std::string version = control->GetControlVersion();
        const std::size_t n = std::min<std::size_t>(version.size(), layout::kIdentVersionLength);
        std::memcpy(d + layout::kIdentVersionOffset, version.data(), n);
    }
    std::memcpy(d + layout::kIdentClientVersionOffset, clientVersion.data(), layout::kClientVersionLength);
    const bool sivra = protocol == PROT_SIVRA;
    {
        std::lock_guard<std::mutex> lock(identityLock);
        std::memcpy(d + layout::kIdentBaxOffset, bax.data(), layout::kBaxLength);
        if (!sivra) {
            std::memcpy(d + layout::kIdentTermIdOffset, termId.data(), layout::kTermIdLength);
        }
    }
    std::memcpy(d + layout::kIdentPrintWidthOffset, printWidth.data(), 2);
    // The option has no effect under PROT_SIVRA, where the header field keeps its '2' and the
    // terminal id stays out.
    if (optTerminalHeader && !sivra) {
        d[layout::kIdentHeaderOffset] = 'B';
    }
    if (sivra) {
        std::memcpy(d + layout::kIdentSivraOffset, "!1", 2);
    }
}

void CTerminalCom::SendIdentMessage()
{
    BuildIdentMessage(replyMessage.data());
    SendFrame(replyMessage.data(), kIdentMessageLength, 1);
}

void CTerminalCom::SendApplicationAck()
{
    // Built apart from `request` and the relay buffer, so that it never
    // overwrites a request or a host reply still waiting to go out; a resend
    // repeats the kept pending frame.
    std::memcpy(replyMessage.data(), kApplicationAck, kApplicationAckLength);
    SendFrame(replyMessage.data(), kApplicationAckLength, 0);
}

void CTerminalCom::ShowStartDisplay()
{
    {
        // Released before the event is fired, so that a handler reading the display under
        // g_outputLock need not wait for this thread.
        std::lock_guard<std::mutex> lock(g_outputLock);
        std::snprintf(display.data(), display.size(), "%s", kStartDisplay);
    }
    FireEventThread(EVENT_STATUS);
}

// Queues the first requestLength bytes of request as they stand, so both must be filled in before
// the call.
void CTerminalCom::QueueRequest(bool isCancel)
{
    {
        std::lock_guard<std::mutex> lock(requestLock);
        PushRequestLocked(isCancel);
    }
    sendEvent.Set();
}

// The caller must hold requestLock; it is not recursive, so taking it again here would deadlock.
// The bytes are copied, which leaves request free for the next message.
void CTerminalCom::PushRequestLocked(bool isCancel)
{
    OutgoingMessage message;
    message.bytes.assign(request.begin(), request.begin() + requestLength);
    message.isCancel = isCancel;
    requestQueue.push_back(std::move(message));
}

// Oldest first. On an empty queue out is left as it was, and the false ends the loop in
// DropUnsentRequests.
bool CTerminalCom::TakeRequest(OutgoingMessage& out)
{
    std::lock_guard<std::mutex> lock(requestLock);
    if (requestQueue.empty()) {
        return false;
    }
    out = std::move(requestQueue.front());
    requestQueue.pop_front();
    return true;
}

// The answer is a snapshot: a request pushed just after it still wakes the protocol thread through
// its own sendEvent.Set.
bool CTerminalCom::HasQueuedRequest()
{
    std::lock_guard<std::mutex> lock(requestLock);
    return !requestQueue.empty();
}

// Keeps at most four characters and zeroes the rest: 12345 becomes 1234. text must not be null, so
// StartTransaction passes an empty string instead.
void CTerminalCom::CopyOperatorId(const char* text)
{
    operatorId.fill('\0');
    std::memcpy(operatorId.data(), text, strnlen(text, 4));
}

}  // namespace kp
