/*
 * Keeps an engine's session state: its start values, the pacing of bank-mode periods, the output
 * texts and the settings. Reset returns a session to its start; the constructor runs it, and
 * OpenLink runs it again before starting the protocol thread. SetBankMode waits out a short gap
 * after the previous period, then clears the last result and marks a request as pending. Output
 * texts sit in buffers under g_outputLock, where print getters copy and the Take methods copy and
 * empty. The bax and terminal id have identityLock instead, and LoadRequestTemplate carries the
 * bax into the request.
 */
#include "engine/TerminalCom.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/Log.h"

namespace kp {

// Shared by all engines and not recursive: a method that takes it, such as ClearOutput or
// ResetResult, must not be called with it held.
std::mutex g_outputLock;
CTerminalCom* g_pTerminalCom = nullptr;

namespace {

constexpr char kWaitDisplay[] = "Vent";
// A bank-mode period that ended less than this ago delays the next one.
constexpr int kBankModeGapMs = 200;
constexpr int kBatchPauseMs = 100;

// Cuts the text to N - 1 characters and always ends it with NUL.
template <std::size_t N>
void CopyText(std::array<char, N>& target, const char* text)
{
    std::snprintf(target.data(), N, "%s", text);
}

// Copies what is given up to `width` bytes (never past its NUL) and pads
// with spaces; returns false when the text was shorter than the field.
template <std::size_t N>
bool CopyPadded(std::array<char, N>& target, const char* text)
{
    // No NUL is written, so readers must go by the field's size. With N = 6, "AB" becomes "AB" and
    // four spaces and gives false; eight characters are cut to six and give true; null gives all
    // spaces and false.
    std::size_t n = 0;
    if (text) {
        while (n < N && text[n] != '\0') {
            ++n;
        }
        std::memcpy(target.data(), text, n);
    }
    std::fill(target.begin() + static_cast<std::ptrdiff_t>(n), target.end(), ' ');
    return n == N;
}

}  // namespace

CTerminalCom::CTerminalCom()
{
    protocol = PROT_KAVELOPAY;
    sivraAllowed = 0;
    optTerminalHeader = 0;
    optSplitSignature = 0;
    ackTimeout = 1;
    bankModeEndTime = GetCurrentTime();
    Reset();
    // Set here because Reset leaves the print width alone.
    CopyText(printWidth, "20");
}

CTerminalCom::~CTerminalCom()
{
    // The control may be released without kpClose: stop the protocol thread
    // first (it may still fire events), then wait for the event threads.
    if (thread.joinable()) {
        exitThread = 1;
        exitEvent.Set();
        thread.join();
    }
    // The protocol thread uses the timer and the link, so they go after its join. The link's
    // records also point at this engine's completion events and must go before those members do.
    eventThreads.reset();
    bankModeTimer.Stop();
    serialLink.reset();
}

// Must not run beside the protocol thread, whose exit flag and link state it clears. Protocol, ACK
// time-out, print width, bax and terminal id survive it.
void CTerminalCom::Reset()
{
    runningLrc = 0;
    open = 0;
    // Also stamps the end time, so a bank-mode period begun within 200 ms of a reset is delayed
    // too.
    SetBankMode(0);
    CopyText(operatorId, "0000");
    requestPending = 0;
    cancelPending = 0;
    exitThread = 0;
    {
        std::lock_guard<std::mutex> lock(requestLock);
        // Takes identityLock inside requestLock; taking the two in the opposite order elsewhere
        // could deadlock.
        LoadRequestTemplate();
        requestLength = 0;
        requestQueue.clear();  // nothing of an earlier session may go out
    }
    ClearOutput();
    splitSignature = 1;
    reportFailure = 0;
    readPending = 0;
    sendState = SEND_IDLE;
    retryCount = 0;
    comErrorSeen = 0;
    // A timer left running would end the next session's first request.
    bankModeTimer.Stop();
    // Cleared after the timer is stopped, so that a time-out already signalled is dropped as well.
    bankModeTimeoutEvent.Reset();
    errorCode = 0;
    ResetResult();
    {
        std::lock_guard<std::recursive_mutex> lock(relayLock);
        relayLength = 0;
        relayQueue.clear();
    }
    transactionUnacked = 0;
    batch = 0;
    newTermId.fill('\0');
    terminalAddress.fill(0);
    terminalPort = 0;
    transData.fill('\0');
    sentTransData.fill('\0');
    pendingFrame.active = false;
    pendingFrame.length = 0;
    resendPending = 0;
    ResetReceiver();
}

void CTerminalCom::ResetResult()
{
    issuer = 0;
    // Failure is the starting value: it stands until an outcome is stored.
    result = RESULT_FAILED;
    accumulator = ACC_NONE;
    std::lock_guard<std::mutex> lock(g_outputLock);
    CopyText(issuerName, IssuerName(0).c_str());
    localModeData[0] = '\0';
}

// Drops a partly received frame by its length and state; the running LRC is left as it is, and
// Reset clears that itself.
void CTerminalCom::ResetReceiver()
{
    dleSeen = 0;
    receivedLength = 0;
    receiveState = RX_IDLE;
}

void CTerminalCom::ClearOutput()
{
    std::lock_guard<std::mutex> lock(g_outputLock);
    signatureText[0] = '\0';
    printText[0] = '\0';
    CopyText(display, kWaitDisplay);
    // While this buffer exists it takes the place of printText, so it must go for printText to be
    // seen again.
    largePrintBuffer.reset();
}

void CTerminalCom::LoadRequestTemplate()
{
    std::copy(RequestTemplate.begin(), RequestTemplate.end(), request.begin());
    std::lock_guard<std::mutex> lock(identityLock);
    // Must follow the template copy, which would overwrite it. A later SetBax changes the stored
    // field, not a request already loaded.
    std::copy(bax.begin(), bax.end(), request.begin() + layout::kBaxOffset);
}

void CTerminalCom::SetBankMode(int on)
{
    // Set before the pause below, so Close already refuses while the start is being delayed.
    bankMode = on;
    const platform::WallTime now = GetCurrentTime();
    if (!on) {
        bankModeEndTime = now;
        return;
    }
    SleepBeforeBankMode(batch);
    ResetResult();
    errorCode = 0;
    requestPending = 1;
}

void CTerminalCom::SleepBeforeBankMode(int batchRequest)
{
    const platform::WallTime now = GetCurrentTime();
    const platform::WallTime last = bankModeEndTime;
    const int s = now.seconds;
    const int m = now.milliseconds;
    const int S = last.seconds;
    const int M = last.milliseconds;
    // The second case carries over a second's boundary: last end 12:950, now 13:100 gives 100 +
    // 1000 - 950 = 150, under 200, so it pauses.
    const bool justEnded = (s == S && m - M < kBankModeGapMs) || (s == S + 1 && m + 1000 - M < kBankModeGapMs);
    if (!justEnded) {
        return;
    }
    // The pause is a fixed length, not the rest of the gap: after 150 ms a plain request still
    // waits the full 200, a batch request 100.
    const int pause = batchRequest ? kBatchPauseMs : kBankModeGapMs;
    Logf(LOG_DEBUG, "curr %d:%d last %d:%d", s, m, S, M);
    Logf(LOG_DEBUG, "Sleep before bankmode: %d", pause);
    Pause(pause);
}

int CTerminalCom::SetErrorCode(int code)
{
    errorCode = code;
    return code;
}

void CTerminalCom::Pause(int milliseconds)
{
    clock->Sleep(milliseconds);
}

platform::WallTime CTerminalCom::GetCurrentTime() const
{
    return clock->Now();
}

// ---------------------------------------------------------------- print texts

namespace {

// The print text after the tear-line cut; call with g_outputLock held.
char* CutPrintNormal(CTerminalCom& e)
{
    // The large buffer is returned uncut. Either pointer leads into shared storage and must be
    // copied before the lock is released.
    if (e.largePrintBuffer) {
        return e.largePrintBuffer.get();
    }
    // Depends on a signature text still being held: once TakePrintSignature has emptied it, a
    // print text not yet cut comes back whole.
    if (e.signatureText[0] != '\0' && e.optSplitSignature) {
        if (char* tear = std::strstr(e.printText.data(), TearLine)) {
            *tear = '\0';
        }
    }
    return e.printText.data();
}

// The signature text cut two bytes before its "SIGNATUR" line; call with
// g_outputLock held.
char* CutPrintSignature(CTerminalCom& e)
{
    char* text = e.signatureText.data();
    if (e.optSplitSignature) {
        if (char* mark = std::strstr(text, kSignatureMark)) {
            // With the mark at offset 10, the NUL goes to offset 8 and eight characters stay. A
            // mark at offset 0 or 1 leaves no room for that, so the text becomes empty. The cut
            // removes the mark, so a repeated call changes nothing more.
            if (mark - text >= 2) {
                mark[-2] = '\0';
            } else {
                text[0] = '\0';
            }
        }
    }
    return text;
}

// Makes a text readable once: the next read gives an empty string until new text is stored.
std::string TakeText(char* text)
{
    std::string copy = text;
    text[0] = '\0';
    return copy;
}

}  // namespace

// The text stays for further calls, but a tear-line cut is made in the stored text and lasts.
std::string CTerminalCom::GetPrintNormal()
{
    std::lock_guard<std::mutex> lock(g_outputLock);
    return CutPrintNormal(*this);
}

std::string CTerminalCom::GetPrintSignature()
{
    std::lock_guard<std::mutex> lock(g_outputLock);
    return CutPrintSignature(*this);
}

std::string CTerminalCom::GetLocalModeData() const
{
    std::lock_guard<std::mutex> lock(g_outputLock);
    return localModeData.data();
}

std::string CTerminalCom::TakeDisplay()
{
    std::lock_guard<std::mutex> lock(g_outputLock);
    return TakeText(display.data());
}

std::string CTerminalCom::TakePrintNormal()
{
    std::lock_guard<std::mutex> lock(g_outputLock);
    // A large print buffer is emptied, not released, so it goes on hiding printText until
    // ClearOutput.
    return TakeText(CutPrintNormal(*this));
}

std::string CTerminalCom::TakePrintSignature()
{
    std::lock_guard<std::mutex> lock(g_outputLock);
    return TakeText(CutPrintSignature(*this));
}

std::string CTerminalCom::TakeIssuerName()
{
    std::lock_guard<std::mutex> lock(g_outputLock);
    return TakeText(issuerName.data());
}

// ---------------------------------------------------------------- getters and setters

int CTerminalCom::GetAckTimeout()
{
    // Accepts 0 to 10 and replaces anything else with 1 in the member itself, so the repair lasts.
    if (ackTimeout < 0 || ackTimeout > 10) {
        ackTimeout = 1;
    }
    return ackTimeout;
}

void CTerminalCom::SetBax(const char* text)
{
    bool whole;
    {
        std::lock_guard<std::mutex> lock(identityLock);
        whole = CopyPadded(bax, text);
    }
    if (!whole) {
        Log(LOG_WARNING, "BAX shorter than 6 characters, padded with spaces");
    }
}

void CTerminalCom::SetTermId(const char* text)
{
    bool whole;
    {
        std::lock_guard<std::mutex> lock(identityLock);
        whole = CopyPadded(termId, text);
    }
    if (!whole) {
        Log(LOG_WARNING, "Terminal id shorter than 8 characters, padded with spaces");
    }
}

std::string CTerminalCom::GetBax() const
{
    std::lock_guard<std::mutex> lock(identityLock);
    return std::string(bax.data(), bax.size());
}

std::string CTerminalCom::GetTermId() const
{
    std::lock_guard<std::mutex> lock(identityLock);
    return std::string(termId.data(), termId.size());
}

void CTerminalCom::SetProtocol(int value)
{
    // Any unknown value falls back to PROT_KAVELOPAY. The choice is made before the single store,
    // so the protocol thread sees no value in between.
    protocol = (value == PROT_SIVRA || value == PROT_VIA_ETHERNET) ? value : PROT_KAVELOPAY;
}

void CTerminalCom::SetAckTimeout(int seconds)
{
    ackTimeout = std::clamp(seconds, 1, 10);
}

void CTerminalCom::SetPrintWidth(int width)
{
    // The field holds two digits.
    const int w = std::clamp(width, 0, 99);
    // Pads to two digits: 5 is stored as "05", 150 as "99".
    std::snprintf(printWidth.data(), printWidth.size(), "%2.2d", w);
}

void CTerminalCom::SetTransData(const char* text)
{
    // Clearing the whole field first ends a shorter text with NUL and leaves nothing of a longer
    // earlier one; null just clears it.
    transData.fill('\0');
    if (text) {
        std::memcpy(transData.data(), text, strnlen(text, kMaxTransDataLength));
    }
    Logf(LOG_DEBUG, "TransData: %s", transData.data());
}

}  // namespace kp
