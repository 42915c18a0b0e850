/*
 * Records what an engine does during a dialogue so that tests can check it, and gives them a log
 * in a temporary folder to read. The engine calls in through the seam and the control callbacks.
 * Those calls add text entries, raw frames, result snapshots and delivery counts, which share one
 * mutex because they can come from several threads. Tests read them back as copies or wait on the
 * condition variable until enough deliveries are counted. The log side has no such signal, so its
 * waits poll the file; two free functions at the end feed messages into the engine.
 */
#include "Recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/Log.h"

namespace kp::test {

Recorder::Recorder(CTerminalCom& engine, bool installSeam) : engine_(engine), seamInstalled_(installSeam)
{
    if (seamInstalled_) {
        engine_.dialogueSeam.store(this);
    }
    SetControlCallbacks(this);
}

Recorder::~Recorder()
{
    // Event threads call back into this object, so they are waited for while the callbacks and
    // members still exist.
    engine_.WaitForEventThreads(5000);
    SetControlCallbacks(nullptr);
    if (seamInstalled_) {
        engine_.dialogueSeam.store(nullptr);
    }
}

std::string Recorder::Printable(const unsigned char* bytes, int length)
{
    std::string out;
    for (int i = 0; i < length; ++i) {
        // Printable ASCII stays as it is and other bytes become hex, so 0x41 0x1C gives "A<1C>". A
        // literal '<' is not escaped, so the text cannot always be turned back into bytes;
        // Frames() keeps those.
        if (bytes[i] >= 0x20 && bytes[i] <= 0x7E) {
            out += static_cast<char>(bytes[i]);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "<%02X>", bytes[i]);
            out += escape;
        }
    }
    return out;
}

void Recorder::OnSendFrame(const unsigned char* message, int length, int reportFailure)
{
    // One lock covers both lists, so the nth "frame" entry in the sequence belongs to the nth raw
    // frame.
    std::lock_guard<std::mutex> lock(mutex_);
    sequence_.push_back("frame " + Printable(message, length) + (reportFailure ? " !" : ""));
    frames_.emplace_back(reinterpret_cast<const char*>(message), static_cast<std::size_t>(length));
}

void Recorder::OnHostRequest(const unsigned char* linkRequest, int length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sequence_.push_back("host " + Printable(linkRequest, length));
}

void Recorder::OnHostDisconnect()
{
    std::lock_guard<std::mutex> lock(mutex_);
    sequence_.push_back("disconnect");
}

void Recorder::OnFireEvent(int kind)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sequence_.push_back(kind == EVENT_RESULT ? "RESULT" : "STATUS");
    }
    // The mutex is released by now, so the hook may call Sequence() or Count(), which lock it
    // again; std::mutex is not recursive.
    if (onFire) {
        onFire(kind);
    }
}

void Recorder::CallOnKaveloStatus()
{
    // Runs without the lock, so a handler blocked here does not stop other threads from recording.
    if (onDelivery) {
        onDelivery(false);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++statusDeliveries_;
    delivered_.notify_all();
}

void Recorder::CallOnKaveloReturn()
{
    if (onDelivery) {
        onDelivery(true);
    }
    // Read as a host's handler would, through the engine's getters.
    ResultSnapshot snapshot;
    // The engine is read before mutex_ is taken, so no engine call is made while the recorder's
    // lock is held.
    snapshot.result = engine_.result.load();
    snapshot.accumulator = engine_.accumulator.load();
    snapshot.issuer = engine_.issuer.load();
    snapshot.inBankMode = engine_.IsInBankMode();
    snapshot.issuerName = engine_.TakeIssuerName();
    snapshot.printNormal = engine_.TakePrintNormal();
    snapshot.printSignature = engine_.TakePrintSignature();
    snapshot.localModeData = engine_.GetLocalModeData();
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored under the same lock as the count, so a waiter that sees the new count also finds the
    // snapshot.
    results_.push_back(std::move(snapshot));
    ++resultDeliveries_;
    delivered_.notify_all();
}

void Recorder::WriteTermId(const char* termId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sequence_.push_back("termid " + std::string(termId ? termId : ""));
}

std::vector<std::string> Recorder::Sequence() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sequence_;
}

void Recorder::Clear()
{
    // Delivery counts and results are kept, so WaitForDeliveries still counts from construction,
    // not from the last Clear.
    std::lock_guard<std::mutex> lock(mutex_);
    sequence_.clear();
    frames_.clear();
}

std::vector<std::string> Recorder::Frames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

int Recorder::Count(const std::string& entry) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Whole entries are compared: "frame [00]" does not count "frame [00] !".
    return static_cast<int>(std::count(sequence_.begin(), sequence_.end(), entry));
}

int Recorder::StatusDeliveries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return statusDeliveries_;
}

int Recorder::ResultDeliveries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return resultDeliveries_;
}

std::vector<ResultSnapshot> Recorder::Results() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
}

bool Recorder::WaitForDeliveries(int status, int results, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping, so deliveries that came before the call count too.
    return delivered_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return statusDeliveries_ >= status && resultDeliveries_ >= results;
    });
}

ResultSnapshot Recorder::OnlyResult(int status)
{
    EXPECT_TRUE(WaitForDeliveries(status, 1, 5000));
    // One RESULT is enough to end the wait above; letting the event threads finish gives a surplus
    // one time to show up in the size check.
    engine_.WaitForEventThreads(5000);
    const std::vector<ResultSnapshot> results = Results();
    EXPECT_EQ(results.size(), 1u);
    // EXPECT does not stop the test, so an empty list must still yield a value.
    return results.empty() ? ResultSnapshot{} : results.front();
}

// ---------------------------------------------------------------- TempLog

namespace {

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TempLog::TempLog()
{
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/kp_dialogue_XXXXXX";
    if (!mkdtemp(pattern)) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir_ = pattern;
    log_ = new CLog("1.0.0", dir_.c_str());
    log_->SetLevel(LOG_DEBUG);
    log_->SetFlush(1);  // so that MainLog sees every line at once
    g_pLog = log_;
}

TempLog::~TempLog()
{
    g_pLog = nullptr;
    // The paths are copied while the log exists, and the files go before the folder because rmdir
    // only removes an empty one.
    const std::string mainPath = log_->MainPath();
    const std::string transPath = log_->TransPath();
    delete log_;
    std::remove(mainPath.c_str());
    std::remove(transPath.c_str());
    rmdir(dir_.c_str());
}

std::string TempLog::MainLog() const
{
    return ReadFile(log_->MainPath());
}

std::string TempLog::TransLog() const
{
    return ReadFile(log_->TransPath());
}

std::size_t TempLog::MainLogLength() const
{
    std::ifstream in(log_->MainPath(), std::ios::binary | std::ios::ate);
    // tellg gives -1 on failure, which the check below turns into 0.
    const std::streamoff end = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    return end > 0 ? static_cast<std::size_t>(end) : 0;
}

bool TempLog::WaitForMainLogAfter(std::size_t mark, const std::string& text, std::chrono::milliseconds deadline) const
{
    const auto tail = [&] {
        std::ifstream in(log_->MainPath(), std::ios::binary);
        // Text that begins before the mark is not found, even if it ends after it.
        in.seekg(static_cast<std::streamoff>(mark));
        std::ostringstream rest;
        rest << in.rdbuf();
        return rest.str().find(text) != std::string::npos;
    };
    const auto until = std::chrono::steady_clock::now() + deadline;
    constexpr auto kPollStep = std::chrono::milliseconds(1);
    const auto maxPolls = deadline / kPollStep + 1;
    for (auto i = decltype(maxPolls){0}; i <= maxPolls; ++i) {
        if (tail()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            break;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    // One last look, for a line written between the last read and the clock check.
    return tail();
}

int TempLog::MainLogCount(const std::string& text) const
{
    const std::string log = MainLog();
    int n = 0;
    // Matches do not overlap: "aa" occurs twice in "aaaa".
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
        ++n;
    }
    return n;
}

bool TempLog::WaitForMainLog(const std::string& text, int count, std::chrono::milliseconds deadline) const
{
    // The log is a file the engine's threads append to: nothing to wait on
    // but the file itself, so it is read again every few milliseconds.
    const auto until = std::chrono::steady_clock::now() + deadline;
    constexpr auto kPollStep = std::chrono::milliseconds(2);
    // Caps the loop as well as the clock does: 100 ms gives 51, so at most 52 reads in the loop
    // and one after it.
    const auto maxPolls = deadline / kPollStep + 1;
    for (auto i = decltype(maxPolls){0}; i <= maxPolls; ++i) {
        if (MainLogCount(text) >= count) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            break;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    return MainLogCount(text) >= count;
}

// ---------------------------------------------------------------- receiving

void Receive(CTerminalCom& engine, const std::string& message)
{
    // A longer message is cut to the area's size. Bytes past n keep their old content, so
    // receivedLength marks where the message ends.
    const std::size_t n = std::min(message.size(), engine.receivedMessage.size());
    std::memcpy(engine.receivedMessage.data(), message.data(), n);
    engine.receivedLength = static_cast<int>(n);
}

void Dispatch(CTerminalCom& engine, const std::string& message)
{
    Receive(engine, message);
    engine.DispatchMessage();
}

}  // namespace kp::test
