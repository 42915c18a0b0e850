// Local results: the engine's own result when the terminal cannot deliver
// one, and the delete authorisation, which is never sent to the terminal.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/HostCom.h"
#include "engine/Log.h"
#include "engine/TerminalCom.h"

namespace kp {

namespace {

constexpr char kDeleteAuthDisplay[] = "AUTORISASJON SLETTET";
constexpr char kDeleteAuthText[] = "AUTORISASJON SLETTET\nLOKALT";
constexpr char kFailedLocalModeData[] = "!0";
constexpr char kDeleteAuthLocalModeData[] = " 0";
// FormatResult kinds of the two local results.
constexpr int kFormatLocalError = 2;
constexpr int kFormatDeleteAuth = 3;

// What both local results do after their pause, once the result values are
// set: log rotation, and via ethernet the terminal link is let go.
void FinishLocalResult(CTerminalCom& e)
{
    if (g_pLog) {
        g_pLog->RotateMainLog();
        g_pLog->RotateTransLog();
    }
    if (e.protocol.load() == PROT_VIA_ETHERNET) {
        if (IDialogueSeam* seam = e.dialogueSeam.load()) {
            seam->OnHostDisconnect();
        } else if (g_pHostCom) {
            g_pHostCom->RequestDisconnect();
        }
    }
}

void SetLocalModeData(CTerminalCom& e, const char* text)
{
    std::lock_guard<std::mutex> lock(g_outputLock);
    std::snprintf(e.localModeData.data(), e.localModeData.size(), "%s", text);
}

// The result values that both local results set after their pause, and
// the transaction log line that records them.
void SetLocalResult(CTerminalCom& e, const char* logText, int result, const char* localModeData, int formatKind)
{
    e.ResetResult();
    e.splitSignature = 1;
    e.Log(LOG_DEBUG, logText);
    e.result = result;
    e.accumulator = ACC_NONE;
    e.issuer = 0;
    e.SetIssuerName(0);
    SetLocalModeData(e, localModeData);

    std::string field = e.FormatResult(localModeData, 2, formatKind, 0) + ";";
    e.TransLog(field.c_str(), 0, 0);
}

}  // namespace

void CTerminalCom::LocalError(int kind)
{
    const LocalErrorInfo& info = LocalErrorFor(kind);
    std::string printed;
    {
        std::lock_guard<std::mutex> lock(g_outputLock);
        largePrintBuffer.reset();
        if (info.keepEarlierCode) {
            // An earlier fault of the same request is what the receipt shows.
            int none = 0;
            errorCode.compare_exchange_strong(none, info.errorCode);
        } else {
            errorCode = info.errorCode;
        }
        std::snprintf(display.data(), display.size(), "%s", info.display);
        std::snprintf(printText.data(), printText.size(), "%s\nFeilkode:%d", info.text, errorCode.load());
        // No signature receipt of an earlier customer may reach this one.
        signatureText[0] = '\0';
        printed = printText.data();
    }
    StopBankModeTimer();
    if (g_pLog && g_pLog->IsOn(LOG_WARNING)) {
        const std::string masked =
            MaskForLog(reinterpret_cast<const unsigned char*>(printed.data()), static_cast<int>(printed.size()));
        LogMaskedf(LOG_WARNING, "Local resp: %s, Index:%d", masked.c_str(), kind);
    }

    FireEventThread(EVENT_STATUS);
    Pause(timings.localResultPauseMs);

    SetLocalResult(*this, "Local mode (e)", RESULT_FAILED, kFailedLocalModeData, kFormatLocalError);

    // The next request's cancel must not be refused as "sent before".
    cancelPending = 0;
    SetBankMode(0);
    FireEventThread(EVENT_RESULT);
    FinishLocalResult(*this);
}

void CTerminalCom::DeleteAuthorisation()
{
    if (transData[0] != '\0') {
        LocalDeleteAuthorisation();
        transData.fill('\0');
    } else {
        Log(LOG_ERROR, "Transaction data missing for delete authorisation");
        LocalError(LOCAL_DATA_MISSING);
    }
}

void CTerminalCom::LocalDeleteAuthorisation()
{
    {
        std::lock_guard<std::mutex> lock(g_outputLock);
        std::snprintf(display.data(), display.size(), "%s", kDeleteAuthDisplay);
        largePrintBuffer.reset();
        // Texts an earlier customer's request left unread must not end up
        // on this receipt.
        printText[0] = '\0';
        signatureText[0] = '\0';
        std::snprintf(printText.data(), printText.size(), "\n%s", kDeleteAuthText);
    }
    StopBankModeTimer();

    FireEventThread(EVENT_STATUS);
    Pause(timings.localResultPauseMs);

    SetLocalResult(*this, "Local mode (ad)", RESULT_OK, kDeleteAuthLocalModeData, kFormatDeleteAuth);
    const int n = static_cast<int>(strnlen(transData.data(), transData.size()));
    std::string td = "TD;" + FormatResult(transData.data(), n, 0, 1) + ";";
    TransLog(td.c_str(), 0, 1);

    // Stamps the end time, so a request within 200 ms pauses first.
    SetBankMode(0);
    FireEventThread(EVENT_RESULT);
    FinishLocalResult(*this);
}

}  // namespace kp
