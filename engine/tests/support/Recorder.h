#pragma once
// Test doubles for the dialogue: a recorder that stands in for the terminal
// link, the TCP link and the control, and puts the frames the engine sends
// and the events it fires into one sequence, in the order the engine did
// them; plus a log in a temporary folder whose lines tests can read.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ControlCallbacks.h"
#include "engine/Log.h"
#include "engine/TerminalCom.h"

namespace kp::test {

// What the engine showed when a RESULT event reached the control.
struct ResultSnapshot {
    int result = 0;
    int accumulator = 0;
    int issuer = 0;
    int inBankMode = 0;
    std::string issuerName;
    std::string printNormal;
    std::string printSignature;
    std::string localModeData;
};

class Recorder : public IDialogueSeam, public IControlCallbacks {
public:
    // Installs itself as the engine's seam and as the control callbacks.
    explicit Recorder(CTerminalCom& engine, bool installSeam = true);
    // Waits (bounded) for the engine's event threads, then uninstalls.
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // ---------------------------------------------------------------- seam
    void OnSendFrame(const unsigned char* message, int length, int reportFailure) override;
    void OnHostRequest(const unsigned char* linkRequest, int length) override;
    void OnHostDisconnect() override;
    void OnFireEvent(int kind) override;

    // ---------------------------------------------------------------- control
    void CallOnKaveloStatus() override;
    void CallOnKaveloReturn() override;
    void WriteTermId(const char* termId) override;
    std::string GetControlVersion() override { return "1.0.0"; }

    // The sequence, one entry per action: "frame [00]" (bytes 0x20..0x7E as
    // they are, others as <XX>; reportFailure 1 adds " !"), "STATUS",
    // "RESULT", "host <bytes>", "disconnect", "termid <8 chars>".
    std::vector<std::string> Sequence() const;
    void Clear();
    // Raw bytes of the frames sent, in order.
    std::vector<std::string> Frames() const;
    // Entries of Sequence equal to `entry`.
    int Count(const std::string& entry) const;

    // Deliveries on event threads (these come in no fixed order).
    int StatusDeliveries() const;
    int ResultDeliveries() const;
    std::vector<ResultSnapshot> Results() const;
    // Waits until at least the given numbers were delivered; false on timeout.
    bool WaitForDeliveries(int status, int results, int timeoutMs) const;
    // The values the control read at the only RESULT event, once `status`
    // STATUS and one RESULT were delivered and the event threads are done;
    // a failed expectation when that does not come, or more RESULTs did.
    ResultSnapshot OnlyResult(int status);
    // Called on the event thread inside CallOnKaveloStatus/Return, before the
    // delivery is counted (tests use it to block a handler).
    std::function<void(bool isResult)> onDelivery;
    // Called on the firing thread as an event is fired, after it is recorded
    // (tests use it to look at the engine at that moment).
    std::function<void(int kind)> onFire;

    static std::string Printable(const unsigned char* bytes, int length);

private:
    CTerminalCom& engine_;
    bool seamInstalled_;
    mutable std::mutex mutex_;
    mutable std::condition_variable delivered_;
    std::vector<std::string> sequence_;
    std::vector<std::string> frames_;
    int statusDeliveries_ = 0;
    int resultDeliveries_ = 0;
    std::vector<ResultSnapshot> results_;
};

// A CLog in a fresh temporary folder, installed as g_pLog at DEBUG level.
class TempLog {
public:
    TempLog();
    ~TempLog();
    TempLog(const TempLog&) = delete;
    TempLog& operator=(const TempLog&) = delete;
    std::string MainLog() const;
    std::string TransLog() const;
    bool MainLogHas(const std::string& text) const { return MainLog().find(text) != std::string::npos; }
    // Times the text occurs in the main log.
    int MainLogCount(const std::string& text) const;
    // Polls the main log until the text occurs at least `count` times; false
    // once the deadline has passed without that.
    bool WaitForMainLog(const std::string& text, int count, std::chrono::milliseconds deadline) const;
    // The main log's length now, and a poll like the one above for a text
    // written after such a mark (reads only the part after it).
    std::size_t MainLogLength() const;
    bool WaitForMainLogAfter(std::size_t mark, const std::string& text, std::chrono::milliseconds deadline) const;
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
    CLog* log_ = nullptr;
};

// Puts a message into the engine's receive area, as the link layer does.
void Receive(CTerminalCom& engine, const std::string& message);
// Receive, then DispatchMessage.
void Dispatch(CTerminalCom& engine, const std::string& message);

}  // namespace kp::test
