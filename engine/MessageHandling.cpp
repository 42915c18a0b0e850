// The terminal's messages: display and print texts, the result, the terminal
// id, the identification request and the bank-host relay; and the TCP link's
// hand-overs back to the protocol thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ControlCallbacks.h"
#include "engine/HostCom.h"
#include "engine/Log.h"
#include "engine/MessageMask.h"
#include "engine/TerminalCom.h"

namespace kp {

namespace {

constexpr char kPrintReceivingDisplay[] = "Mottar utskrift";
constexpr char kPrintReceivedDisplay[] = "Utskrift mottatt";
constexpr int kMaxLocalModeData = kLocalModeDataSize - 1;  // 800
constexpr char kNoTermId[] = "00000000";

std::size_t TextLength(const char* text, std::size_t capacity)
{
    return strnlen(text, capacity);
}

// A terminal id is taken over only as 8 visible ASCII characters: it goes
// into the INI file and into every identification message.
bool IsUsableTermId(const unsigned char* id)
{
    for (int i = 0; i < layout::kTermIdLength; ++i) {
        if (id[i] < 0x21 || id[i] > 0x7E) {
            return false;
        }
    }
    return true;
}

// The issuer digits as the C library's atoi reads them: leading white space
// and a sign allowed, stops at the first non-digit, none gives 0.
int ParseIssuer(const unsigned char* digits, int count)
{
    // The digits have no terminating NUL, so count bounds every step: "07" gives 7, " 5" gives 5
    // and "-3" gives -3. The caller passes two characters, so the value cannot overflow.
    int i = 0;
    while (i < count && (digits[i] == ' ' || (digits[i] >= '\t' && digits[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < count && (digits[i] == '+' || digits[i] == '-')) {
        negative = digits[i] == '-';
        ++i;
    }
    int value = 0;
    while (i < count && digits[i] >= '0' && digits[i] <= '9') {
        value = value * 10 + (digits[i] - '0');
        ++i;
    }
    return negative ? -value : value;
}

// A message without text leaves the old display standing but still fires the status event. The
// lock is released before the event, so code that reacts to it can take g_outputLock to read the
// text.
void HandleDisplay(CTerminalCom& e, int length)
{
    if (length > layout::kDisplayTextOffset) {
        std::lock_guard<std::mutex> lock(g_outputLock);
        // The display holds 99 characters; a longer text is cut there.
        const int n = std::min(length - layout::kDisplayTextOffset, kDisplaySize - 1);
        std::memcpy(e.display.data(), e.receivedMessage.data() + layout::kDisplayTextOffset, static_cast<std::size_t>(n));
        e.display[static_cast<std::size_t>(n)] = '\0';
        e.ConvertNationalChars(e.display.data(), static_cast<int>(TextLength(e.display.data(), e.display.size())));
    }
    e.FireEventThread(EVENT_STATUS);
}

// Appends one part of the receipt to printText while it fits. The first part that does not fit
// moves the whole text to the large buffer, which takes the later parts too.
void HandlePrint(CTerminalCom& e, int length)
{
    // Must stay ahead of the partLength subtraction, whose unsigned result would wrap for too
    // short a message.
    if (length < layout::kMinPrintLength) {
        return;
    }
    // Bytes 4 to the next-to-last; the last byte is not part of the text.
    const unsigned char* part = e.receivedMessage.data() + layout::kPrintTextOffset;
    // A message of 20 bytes has 20 - 4 - 1 = 15 bytes of text, so need becomes 16.
    const std::size_t partLength = static_cast<std::size_t>(length - layout::kPrintTextOffset - 1);
    // Room needed beyond the target's text: the part, its LF and the NUL
    // (the thresholds count length - 4 = part + 1).
    const std::size_t need = partLength + 1;

    // The caller must hold g_outputLock and have checked the room. The first part gets no
    // separator, and only the new part is converted, because the text before it has been through
    // the conversion already.
    auto append = [&](char* target, std::size_t p) {
        if (p > 0) {
            target[p++] = kPrintLineSeparator;
        }
        std::memcpy(target + p, part, partLength);
        target[p + partLength] = '\0';
        e.ConvertNationalChars(target + p, static_cast<int>(partLength));
    };

    {
        std::lock_guard<std::mutex> lock(g_outputLock);
        // Once the large buffer exists it holds the whole text, so even a part that would fit
        // printText must not go there.
        if (!e.largePrintBuffer) {
            const std::size_t p = TextLength(e.printText.data(), e.printText.size());
            // The strict comparison leaves room for the NUL: with p = 100 and a part of 15, the
            // separator is at 100, the text at 101 to 115 and the NUL at 116, which is p + need.
            if (p + need < static_cast<std::size_t>(kPrintTextSize)) {
                append(e.printText.data(), p);
                e.Log(LOG_DEBUG, "Using normal print");
                return;
            }
        }
    }

    // From here the lock is taken in short pieces, so that the event and the allocation run
    // without it; what was read under one lock is checked again under the next.
    bool haveLarge;
    {
        std::lock_guard<std::mutex> lock(g_outputLock);
        haveLarge = e.largePrintBuffer != nullptr;
    }
    if (!haveLarge) {
        e.Log(LOG_DEBUG, "Allocating larger print buffer");
        {
            std::lock_guard<std::mutex> lock(g_outputLock);
            std::snprintf(e.display.data(), e.display.size(), "%s", kPrintReceivingDisplay);
        }
        e.FireEventThread(EVENT_STATUS);
        // With nothrow a failed allocation gives null: this part is logged and dropped, and
        // printText keeps what it had.
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[kLargePrintBufferSize]);
        if (!buffer) {
            e.Log(LOG_ERROR, "Not enough memory for print buffer");
            return;
        }
        std::lock_guard<std::mutex> lock(g_outputLock);
        // Looked at again because the lock was free during the allocation. If a large buffer has
        // appeared meanwhile it is kept, and the new one frees itself.
        if (!e.largePrintBuffer) {
            // From now on the large buffer holds the whole print text.
            std::snprintf(buffer.get(), kLargePrintBufferSize, "%s", e.printText.data());
            // Emptied so that the text exists in one place only; SplitSignature likewise looks at
            // the large buffer first.
            e.printText[0] = '\0';
            e.largePrintBuffer = std::move(buffer);
        }
    }

    bool tooMuch = false;
    {
        std::lock_guard<std::mutex> lock(g_outputLock);
        if (e.largePrintBuffer) {
            const std::size_t p = TextLength(e.largePrintBuffer.get(), kLargePrintBufferSize);
            // The same room rule as for printText. A part that does not fit is left out whole, not
            // cut.
            if (p + need >= static_cast<std::size_t>(kLargePrintBufferSize)) {
                tooMuch = true;
            } else {
                append(e.largePrintBuffer.get(), p);
            }
        } else {
            // A new request freed the buffer meanwhile; the part belongs to
            // the one before and must not be mixed into the new text.
            tooMuch = true;
        }
    }
    if (tooMuch) {
        e.Log(LOG_ERROR, "Too much data for print buffer");
    }
}

void AdoptTerminalId(CTerminalCom& e, bool approved);

// Takes over the terminal's result, writes it to the transaction log and ends bank mode. The
// return value tells DispatchMessage whether to keep the ethernet link for the next request of a
// batch, which needs an approved result.
bool HandleResult(CTerminalCom& e, int length)
{
    // DispatchMessage has just restarted this timer; it must not run on past the result.
    e.StopBankModeTimer();
    const bool hasIssuer = length >= layout::kIssuerMinLength;

    e.cancelPending = 0;
    // Must precede the assignments below, since it puts the failed defaults in place that they
    // then overwrite.
    e.ResetResult();
    e.Log(LOG_DEBUG, "Local mode (r)");
    if (e.splitSignature.load()) {
        e.SplitSignature();
    }

    // A result shorter than its layout keeps the failed defaults that
    // ResetResult set for the bytes it lacks.
    if (length > layout::kResultOffset) {
        e.result = e.receivedMessage[layout::kResultOffset];
    }
    if (length > layout::kAccumulatorOffset) {
        e.accumulator = e.receivedMessage[layout::kAccumulatorOffset];
    }
    // Without issuer digits the number is 0, and the name is set for 0 too, so no earlier issuer
    // remains.
    const int issuerNumber = hasIssuer ? ParseIssuer(e.receivedMessage.data() + layout::kIssuerOffset, 2) : 0;
    e.issuer = issuerNumber;
    e.SetIssuerName(issuerNumber);

    const int dataLength = length - 1;
    std::string data;
    bool large;
    {
        std::lock_guard<std::mutex> lock(g_outputLock);
        // The data is everything after the type letter, cut to 800 characters so that the NUL
        // still fits: a message of 900 bytes has 899 and keeps 800.
        const int n = std::min(dataLength, kMaxLocalModeData);
        std::memcpy(e.localModeData.data(), e.receivedMessage.data() + 1, static_cast<std::size_t>(n));
        e.localModeData[static_cast<std::size_t>(n)] = '\0';
        data.assign(e.localModeData.data(), static_cast<std::size_t>(n));
        // Read under the same lock as the copy, while the event waits until the lock is free.
        large = e.largePrintBuffer != nullptr;
        if (large) {
            std::snprintf(e.display.data(), e.display.size(), "%s", kPrintReceivedDisplay);
        }
    }
    if (large) {
        e.FireEventThread(EVENT_STATUS);
    }

    // localModeData stays as the terminal sent it; the log's copy hides the card field.
    const std::string logged = MaskResultDataForLog(data);
    std::string field = e.FormatResult(logged.c_str(), dataLength, 0, 0);
    field += ';';
    e.TransLog(field.c_str(), 0, 0);

    // The line above has closed the record, so this part is written with force. The data is wiped
    // afterwards, so a later result does not log it again.
    if (e.result.load() == RESULT_OK && e.sentTransData[0] != '\0') {
        const std::size_t n = TextLength(e.sentTransData.data(), e.sentTransData.size());
        std::string td = "TD;" + e.FormatResult(e.sentTransData.data(), static_cast<int>(n), 0, 1) + ";";
        e.TransLog(td.c_str(), 0, 1);
        e.sentTransData.fill('\0');
    }

    // Everything that belongs to this request is settled before bank mode
    // ends: from then on the caller may start the next request, whose flags
    // (split, pending, batch) and identity must not be touched any more.
    const bool approved = e.result.load() == RESULT_OK && e.accumulator.load() == ACC_APPROVED;
    const bool keepLink = e.batch.load() != 0 && approved;
    AdoptTerminalId(e, approved);
    e.splitSignature = 1;
    e.requestPending = 0;

    e.SetBankMode(0);
    e.FireEventThread(EVENT_RESULT);
    return keepLink;
}

void AdoptTerminalId(CTerminalCom& e, bool approved)
{
    // An announced id stays in newTermId when the result is not approved, so a later approved
    // result can still adopt it.
    if (e.protocol.load() == PROT_SIVRA || e.newTermId[0] == '\0' || !approved) {
        return;
    }
    IControlCallbacks* callbacks = GetControlCallbacks();
    // The id also stays waiting when there is nobody to store it or the BAX is "000000".
    if (!callbacks || e.GetBax() == "000000") {
        return;
    }
    if (!IsUsableTermId(reinterpret_cast<const unsigned char*>(e.newTermId.data()))) {
        e.newTermId.fill('\0');
        return;
    }
    // Stored through the callbacks and taken into use together, then cleared, so one announcement
    // is written once.
    callbacks->WriteTermId(e.newTermId.data());
    e.SetTermId(e.newTermId.data());
    e.newTermId.fill('\0');
}

void HandleTerminalIdent(CTerminalCom& e, int length)
{
    // A shorter message has no whole terminal id: nothing is taken from it.
    if (length < layout::kMinTerminalIdentLength || e.protocol.load() == PROT_SIVRA) {
        return;
    }
    const unsigned char* id = e.receivedMessage.data() + layout::kTerminalIdOffset;
    const std::string_view announced(reinterpret_cast<const char*>(id), layout::kTermIdLength);
    // Eight zeros stand for no id, and the id already in use needs no change; neither disturbs an
    // id that is still waiting.
    if (announced == kNoTermId || announced == e.GetTermId() || !IsUsableTermId(id)) {
        return;
    }
    // Only remembered here: AdoptTerminalId takes it into use once a result is approved.
    std::memcpy(e.newTermId.data(), id, layout::kTermIdLength);
    e.newTermId[layout::kTermIdLength] = '\0';
}

}  // namespace

// ---------------------------------------------------------------- DispatchMessage

void CTerminalCom::DispatchMessage()
{
    const int length = std::clamp(receivedLength, 0, kMaxMessageLength);
    if (length == 0) {
        return;
    }
    const unsigned char type = receivedMessage[0];
    // Read once on entry, because HandleResult ends bank mode and the last step below must still
    // know how the message came in.
    const bool inBankMode = bankMode.load() != 0;
    // Outside bank mode only the two host relay messages are handled. Anything else is dropped
    // unanswered, so a late display or print cannot change the texts of a finished request.
    if (!inBankMode && type != MSG_HOST_REQUEST && type != MSG_HOST_DISCONNECT) {
        return;
    }

    // Every message in bank mode gives the terminal another full period.
    RestartBankModeTimer();

    // The cases only set these flags; the answer, the log rotation and the release of the link
    // follow after the switch, in that order.
    bool answer = false;
    bool wasResult = false;
    bool keepLink = false;
    switch (type) {
    case MSG_DISPLAY:
        HandleDisplay(*this, length);
        answer = true;
        break;
    case MSG_PRINT:
        HandlePrint(*this, length);
        answer = true;
        break;
    // These need no work beyond the timer restart already done above, only the answer.
    case MSG_RESET_TIMER:
    case MSG_I:
    case MSG_R:
        answer = true;
        break;
    case MSG_RESULT:
        keepLink = HandleResult(*this, length);
        answer = true;
        wasResult = true;
        break;
    // The identification message is itself the reply, so no application ack is added.
    case MSG_IDENT_REQUEST:
        SendIdentMessage();
        break;
    case MSG_TERMINAL_IDENT:
        HandleTerminalIdent(*this, length);
        break;
    case MSG_HOST_REQUEST:
        // Via ethernet the relay is refused. Otherwise a seam takes the request in place of the
        // host connection, and with neither the request is dropped.
        if (protocol.load() == PROT_VIA_ETHERNET) {
            Log(LOG_ERROR, "Msg 0x71 not allowed for prot via ethernet");
        } else if (length < layout::kHostRequestHeaderLength) {
            // Without its header the request names no host to connect to.
            Logf(LOG_ERROR, "Host request too short (%d)", length);
        } else if (IDialogueSeam* seam = dialogueSeam.load()) {
            seam->OnHostRequest(receivedMessage.data(), length);
        } else if (g_pHostCom) {
            g_pHostCom->Request(receivedMessage.data(), length);
        }
        break;
    case MSG_HOST_DISCONNECT:
        if (protocol.load() == PROT_VIA_ETHERNET) {
            Log(LOG_ERROR, "Msg 0x74 not allowed for prot via ethernet");
        } else if (IDialogueSeam* seam = dialogueSeam.load()) {
            seam->OnHostDisconnect();
        } else if (g_pHostCom) {
            g_pHostCom->RequestDisconnect();
        }
        break;
    // An acknowledgement is not acknowledged in turn, or the two sides could answer each other
    // without end.
    case MSG_ACK:
        break;
    default:
        Logf(LOG_ERROR, "Unknown message: %X", static_cast<unsigned>(type));
        answer = true;
        break;
    }

    if (answer) {
        // The answer goes out before the file work of the rotation, so that cannot delay it.
        // HandleResult has written this request's record by then.
        SendApplicationAck();
        if (wasResult && g_pLog) {
            g_pLog->RotateMainLog();
            g_pLog->RotateTransLog();
        }
    }
    // The link is let go only after the answer has been sent, and an approved result in a batch
    // keeps it for the next request.
    if (wasResult && protocol.load() == PROT_VIA_ETHERNET && !keepLink) {
        if (IDialogueSeam* seam = dialogueSeam.load()) {
            seam->OnHostDisconnect();
        } else if (g_pHostCom) {
            g_pHostCom->RequestDisconnect();
        }
    }
    // A result has cleared it already, before leaving bank mode; outside bank
    // mode the flag may belong to a request that is just starting.
    if (inBankMode && !wasResult) {
        requestPending = 0;
    }
}

// ---------------------------------------------------------------- DeliverFromLink

void CTerminalCom::DeliverFromLink(const unsigned char* data, int length, int code, int osError)
{
    std::vector<unsigned char> entry;
    // An error becomes a five-byte entry and data is ignored. Code 300 (0x012C) is stored as 01 2C
    // and osError 111 as 00 6F; only the low 16 bits of each survive.
    if (code != 0) {
        entry = {MSG_LINK_ERROR,
                 static_cast<unsigned char>((code >> 8) & 0xFF),
                 static_cast<unsigned char>(code & 0xFF),
                 static_cast<unsigned char>((osError >> 8) & 0xFF),
                 static_cast<unsigned char>(osError & 0xFF)};
    } else {
        if (!data || length <= 0) {
            return;
        }
        // The bytes are copied, so the caller may reuse its buffer as soon as this returns.
        entry.assign(data, data + std::min(length, kMaxMessageLength));
    }
    bool queued = false;
    {
        std::lock_guard<std::recursive_mutex> lock(relayLock);
        // When the queue is full the new entry is refused and the older ones keep their order, so
        // a stalled reader cannot make it grow without bound.
        if (relayQueue.size() < kRelayQueueLimit) {
            relayQueue.push_back(std::move(entry));
            queued = true;
        }
    }
    if (!queued) {
        Log(LOG_ERROR, "Relay queue full, hand-over dropped");
        return;
    }
    // Set after the entry is queued and the lock released, so the woken thread finds it and need
    // not wait for this one.
    relayEvent.Set();
}

// ---------------------------------------------------------------- texts

void CTerminalCom::ConvertNationalChars(char* text, int length)
{
    // One byte replaces one byte, so the text keeps its length. The cast keeps bytes above 0x7F
    // from arriving as negative values. For shared texts the caller holds g_outputLock.
    for (int i = 0; i < length; ++i) {
        text[i] = static_cast<char>(NationalChar(static_cast<unsigned char>(text[i])));
    }
}

// Cuts the print text at the first separator and moves what follows to signatureText. It takes
// g_outputLock itself, so the caller must not hold it.
void CTerminalCom::SplitSignature()
{
    bool tooLong = false;
    {
        std::lock_guard<std::mutex> lock(g_outputLock);
        char* source = largePrintBuffer ? largePrintBuffer.get() : printText.data();
        const std::size_t capacity = largePrintBuffer ? kLargePrintBufferSize : printText.size();
        const std::size_t length = TextLength(source, capacity);
        char* separator = static_cast<char*>(std::memchr(source, SIGNATURE_SEPARATOR, length));
        // Without a separator nothing changes, signatureText included.
        if (separator) {
            *separator = '\0';
            const char* rest = separator + 1;
            // For two characters, the separator and three more, length is 6, rest starts at offset
            // 3 and restLength is 3; the test below adds one for the NUL.
            const std::size_t restLength = length - static_cast<std::size_t>(rest - source);
            if (restLength + 1 <= signatureText.size()) {
                std::memcpy(signatureText.data(), rest, restLength);
                signatureText[restLength] = '\0';
            } else {
                tooLong = true;
            }
        }
    }
    if (tooLong) {
        Log(LOG_ERROR, "Too long print signature part");
    }
}

void CTerminalCom::SetIssuerName(int issuerNumber)
{
    // Looked up before the lock is taken, which keeps the locked part short; a name longer than
    // the field is cut.
    const std::string name = IssuerName(issuerNumber);
    std::lock_guard<std::mutex> lock(g_outputLock);
    std::snprintf(issuerName.data(), issuerName.size(), "%s", name.c_str());
}

// Builds the log field from the member result, so that must be set before the call. The text
// "00123;45" with RESULT_OK, kind 0 and no flag gives "   OK   ;LM;12;3;45": the first two
// characters are left out, the next two form a field and the rest follows.
std::string CTerminalCom::FormatResult(const char* data, int length, int kind, int transDataFlag)
{
    if (length > kMaxLocalModeData) {
        return {};
    }
    // The text ends at its NUL or at length, whichever comes first, and null data counts as empty.
    const std::string_view text(data ? data : "", data && length > 0 ? TextLength(data, static_cast<std::size_t>(length)) : 0);
    const int n = static_cast<int>(text.size());
    switch (result.load()) {
    case RESULT_OK: {
        std::string prefix;
        if (!transDataFlag) {
            prefix = kind == 3 ? "LOKAL OK" : (text.find(';') != std::string_view::npos ? "   OK   " : "RETUR OK");
        }
        // Text without a semicolon, blank or exclamation mark is returned as it is, without a
        // prefix.
        if (text.find_first_of("; !") == std::string_view::npos) {
            return std::string(text);
        }
        // Too short for the two-character field: the local delete result " 0" with kind 3 ends
        // here as "LOKAL OK".
        if (n < 4) {
            return prefix;
        }
        std::string field;
        if (!transDataFlag) {
            field = prefix + ";LM;";
        }
        field.append(text.substr(2, 2));
        // Exactly four characters end with the two-character field and get no trailing semicolon.
        if (n > 4) {
            field += ';';
            field.append(text.substr(4));
        }
        return field;
    }
    // A failure logs a fixed eight-character text instead of the data, so "!0" with kind 2 gives
    // "FEILET 2"; transaction data is left out altogether.
    case RESULT_FAILED:
        if (transDataFlag) {
            return {};
        }
        return kind == 2 ? "FEILET 2" : "FEILET  ";
    case RESULT_ADDAUTH:
        return transDataFlag ? std::string() : std::string("ADDAUTH ");
    default:
        return std::string(text);
    }
}

}  // namespace kp
