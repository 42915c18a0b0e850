#pragma once
// The serial link on simulated time, for comparing the read that ends at a
// frame's end with the plain read that ends only by its interval.
//
// The engine's own protocol loop (ThreadMain) runs on the calling thread; its
// wait is the simulation's (LinkWaitSeam), and every timer the engine and its
// port make, and the time their deadlines count in, run on a
// platform::ManualTimeline. The port is one end of a
// socket pair; a scripted terminal writes to the other end at simulated times
// and reads what the engine writes. Nothing waits on the wall clock, so a run
// gives the same outcome however loaded the machine is.
//
// A script is a list of steps played in order. A step's gap counts from the
// step before it; after AwaitUnit it counts from the engine's unit, and never
// from less than the read interval (plus 1 ms) after the terminal's own last
// byte: the terminal reacts to the engine only after a pause in which the
// plain read has ended, as every exchange with that read has it. Inside a
// burst (steps without AwaitUnit between them) the gaps are the script's own.
//
// Header only, so that the fuzz targets can use it too.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/ControlCallbacks.h"
#include "engine/Log.h"
#include "engine/SerialFraming.h"
#include "engine/SerialLinkState.h"
#include "engine/TerminalCom.h"
#include "platform/Clock.h"
#include "platform/OneShotTimer.h"
#include "platform/Wait.h"
#include "TerminalFrames.h"

namespace kp::sim {

using Bytes = test::Bytes;

inline constexpr int kReadIntervalMs = 10;
// A run ends once the line has been quiet this long after the script's end,
// and in any case at this simulated time.
inline constexpr long long kQuietEndMs = 300;
inline constexpr long long kMaxRunMs = 20000;
// Rounds of one simulated wait; far more than any script needs.
inline constexpr int kMaxWaitRounds = 100000;

struct Step {
    enum class Kind {
        Send,       // the terminal writes bytes
        AwaitUnit,  // waits for the engine's next frame or single byte
        Call,       // the caller's thread does something (a cancel, a host reply),
                    // never sooner than the read interval (plus 1 ms) after the
                    // terminal's last byte
        Answer,     // from here on the terminal acknowledges what the engine sends
        Quiet,      // waits until neither side has sent anything for gapMs
    };
    Kind kind = Kind::Send;
    int gapMs = 0;
    Bytes bytes;
    std::function<void(CTerminalCom&)> call;
};

inline Step Send(Bytes bytes, int gapMs = 0) { return {Step::Kind::Send, gapMs, std::move(bytes), {}}; }
inline Step AwaitUnit() { return {Step::Kind::AwaitUnit, 0, {}, {}}; }
inline Step Call(std::function<void(CTerminalCom&)> call, int gapMs = 0) { return {Step::Kind::Call, gapMs, {}, std::move(call)}; }
// Every frame of the engine is answered ACK and, under the second protocol,
// every ACK of the engine is followed by the terminal's EOT.
// Answers come no sooner than the read interval (plus 1 ms) after the
// terminal's last byte, and 1 ms after what they answer.
inline Step Answer() { return {Step::Kind::Answer, 0, {}, {}}; }
inline Step Quiet(int ms) { return {Step::Kind::Quiet, ms, {}, {}}; }

// What a run shows: the engine's bytes on the line, its log lines in order
// (without time stamps; without "Split msg: %d", which tells where a read
// ended, and the event threads' own lines, which come in no fixed order), and
// its results and link state at the end.
struct Outcome {
    std::string wire;
    std::vector<std::string> lines;
    std::string state;
    bool scriptDone = false;
    // When each of the engine's units (a frame or a single byte) came, in
    // simulated ms, and the terminal's writes: these differ by read.
    std::vector<std::pair<long long, std::string>> engineUnits;
    std::vector<std::pair<long long, std::string>> terminalWrites;
    bool operator==(const Outcome& o) const {
        return wire == o.wire && lines == o.lines && state == o.state && scriptDone == o.scriptDone;
    }
};

// Splits the engine's bytes into frames and single bytes.
class UnitScanner {
public:
    explicit UnitScanner(bool dle) : dle_(dle) {}
    // True when b completes a unit.
    bool Take(unsigned char b) {
        switch (state_) {
        case State::Out:
            if (dle_ && b == DLE) {
                state_ = State::AfterDle;
                return false;
            }
            if (!dle_ && b == STX) {
                state_ = State::In;
                return false;
            }
            return true;
        case State::AfterDle:
            state_ = b == STX ? State::In : State::Out;
            return b != STX;
        case State::In:
            if (!dle_ && b == ETX) {
                state_ = State::Out;
                return true;
            }
            if (dle_ && b == DLE) {
                state_ = State::InDle;
            }
            return false;
        case State::InDle:
            state_ = b == ETX ? State::Lrc : State::In;
            return false;
        case State::Lrc:
            state_ = State::Out;
            return true;
        }
        return false;
    }

private:
    enum class State { Out, AfterDle, In, InDle, Lrc };
    bool dle_;
    State state_ = State::Out;
};

class Simulation final : public LinkWaitSeam {
public:
    // Runs the script against a fresh engine under the protocol named, with
    // the read ending at frames (frameEndRead) or only by its interval.
    // `setup` runs on the caller's side before the loop starts (requests).
    static Outcome Run(bool dle, bool frameEndRead, const std::function<void(CTerminalCom&)>& setup,
                       const std::vector<Step>& script) {
        platform::ManualTimeline timeline;
        platform::ManualTimeline::Install(&timeline);
        Outcome out;
        {
            Simulation sim(timeline, dle, frameEndRead, script);
            out = sim.Play(setup);
        }
        platform::ManualTimeline::Install(nullptr);
        return out;
    }

    int Wait(std::span<const platform::WaitItem> items, int timeoutMs) override {
        const long long limit = timeoutMs >= 0 ? timeline_.NowMs() + timeoutMs : -1;
        for (int round = 0; round < kMaxWaitRounds; ++round) {
            Collect();
            PlayDue();
            const int r = platform::WaitForAny(items, 0);
            if (r != platform::kWaitTimeout) {
                return r;
            }
            long long next = timeline_.NextExpiryMs();
            const long long due = NextDue();
            if (due >= 0 && (next < 0 || due < next)) {
                next = due;
            }
            const long long end = EndMs();
            if (limit >= 0 && (next < 0 || limit < next) && limit <= end) {
                timeline_.AdvanceTo(limit);
                return platform::kWaitTimeout;
            }
            if (next < 0 || next > end) {
                engine_.exitEvent.Set();  // the run is over
                continue;
            }
            timeline_.AdvanceTo(next);
        }
        engine_.exitEvent.Set();
        return 0;
    }

private:
    // The control's side of the events: counted, nothing else.
    struct Control final : IControlCallbacks {
        void CallOnKaveloStatus() override { ++status; }
        void CallOnKaveloReturn() override { ++results; }
        void WriteTermId(const char*) override {}
        std::string GetControlVersion() override { return "1.0.0"; }
        std::atomic<int> status{0};
        std::atomic<int> results{0};
    };

    struct Pending {
        long long arrivedMs;
        Bytes bytes;
    };

    Simulation(platform::ManualTimeline& timeline, bool dle, bool frameEndRead, const std::vector<Step>& script)
        : timeline_(timeline), dle_(dle), frameEndRead_(frameEndRead), script_(script), units_(dle) {}

    Outcome Play(const std::function<void(CTerminalCom&)>& setup) {
        char dir[] = "/tmp/kp_linksim_XXXXXX";
        if (::mkdtemp(dir) == nullptr) {
            return {};
        }
        // The pair first: a run that cannot start leaves the globals as they were.
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
            ::rmdir(dir);
            return {};
        }
        CLog* log = new CLog("1.0.0", dir);
        log->SetLevel(LOG_DEBUG);
        log->SetFlush(1);
        CLog* oldLog = g_pLog;
        g_pLog = log;
        IControlCallbacks* oldControl = GetControlCallbacks();
        SetControlCallbacks(&control_);
        Outcome out;
        {
            peer_ = sv[1];
            engine_.SetClock(&clock_);
            engine_.SetBax("123456");
            engine_.SetProtocol(dle_ ? PROT_SIVRA : PROT_KAVELOPAY);
            SerialLinkState& link = SerialLink(engine_);
            SetFrameEndRead(engine_, frameEndRead_);
            link.port.Adopt(sv[0]);
            link.port.SetLineErrorEvents(platform::kCommEventError);
            engine_.port = link.port.Fd();
            link.waitSeam = this;
            engine_.open = 1;
            if (setup) {
                setup(engine_);
            }
            engine_.ThreadMain();
            Collect();
            out.wire = test::WireHex(wire_);
            out.engineUnits = units_out_;
            out.terminalWrites = writes_out_;
            out.scriptDone = next_ >= script_.size();
            out.state = State();
            engine_.bankMode = 0;
            engine_.StopBankModeTimer();
            engine_.WaitForEventThreads(3000);
            link.waitSeam = nullptr;
            ::close(peer_);
        }
        out.state += " status=" + std::to_string(control_.status.load()) + " results=" + std::to_string(control_.results.load());
        SetControlCallbacks(oldControl);
        g_pLog = oldLog;
        delete log;
        out.lines = Lines(std::string(dir) + "/" + kMainLogName);
        std::remove((std::string(dir) + "/" + kMainLogName).c_str());
        std::remove((std::string(dir) + "/" + kTransLogName).c_str());
        ::rmdir(dir);
        return out;
    }

    std::string State() {
        std::ostringstream s;
        s << "bankMode=" << engine_.bankMode.load() << " result=" << engine_.result.load() << " acc=" << engine_.accumulator.load()
          << " issuer=" << engine_.issuer.load() << " error=" << engine_.errorCode.load() << " sendState=" << engine_.sendState
          << " retry=" << engine_.retryCount << " unacked=" << engine_.transactionUnacked.load()
          << " cancel=" << engine_.cancelPending.load() << " display=" << engine_.TakeDisplay()
          << " print=" << engine_.TakePrintNormal() << " local=" << engine_.GetLocalModeData();
        return s.str();
    }

    static std::vector<std::string> Lines(const std::string& path) {
        std::vector<std::string> lines;
        std::ifstream in(path, std::ios::binary);
        std::string line;
        // "YYYY-MM-DD HH:MM:SS.mmm " before the level.
        constexpr std::size_t kStamp = 24;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            line = line.size() > kStamp ? line.substr(kStamp) : line;
            if (line.find("Split msg: ") != std::string::npos || line.find("thread return") != std::string::npos) {
                continue;
            }
            lines.push_back(line);
        }
        return lines;
    }

    // What the engine wrote so far, split into units.
    void Collect() {
        unsigned char buf[4096];
        for (int i = 0; i < 64; ++i) {
            const ssize_t n = ::recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) {
                break;
            }
            for (ssize_t k = 0; k < n; ++k) {
                wire_.push_back(buf[k]);
                current_.push_back(buf[k]);
                if (units_.Take(buf[k])) {
                    units_out_.push_back({timeline_.NowMs(), test::WireHex(current_)});
                    arrived_.push_back(current_);
                    current_.clear();
                    lastActivity_ = timeline_.NowMs();
                }
            }
        }
    }

    // The earliest time the terminal may react to the engine.
    long long ReactionBase() const {
        const long long now = timeline_.NowMs();
        return lastSend_ < 0 ? now : std::max(now, lastSend_ + kReadIntervalMs + 1);
    }

    void Write(const Bytes& bytes) {
        if (!bytes.empty()) {
            (void)!::write(peer_, bytes.data(), bytes.size());
            writes_out_.push_back({timeline_.NowMs(), test::WireHex(bytes)});
        }
        lastSend_ = timeline_.NowMs();
        lastActivity_ = lastSend_;
    }

    long long AnswerDue(const Pending& p) const {
        return std::max(p.arrivedMs, lastSend_ < 0 ? p.arrivedMs : lastSend_ + kReadIntervalMs + 1) + 1;
    }

    void PlayDue() {
        for (int guard = 0; guard < 1000; ++guard) {
            const long long now = timeline_.NowMs();
            if (answering_) {
                while (!arrived_.empty()) {
                    const Bytes unit = arrived_.front();
                    arrived_.pop_front();
                    if (unit.size() > 1) {
                        answers_.push_back({now, {ACK}});
                    } else if (dle_ && unit[0] == ACK) {
                        answers_.push_back({now, {EOT}});
                    }
                }
                if (!answers_.empty() && AnswerDue(answers_.front()) <= now) {
                    Write(answers_.front().bytes);
                    answers_.pop_front();
                    continue;
                }
            }
            if (next_ >= script_.size()) {
                return;
            }
            const Step& step = script_[next_];
            if (step.kind == Step::Kind::AwaitUnit) {
                if (arrived_.empty()) {
                    return;
                }
                arrived_.pop_front();
                base_ = ReactionBase();
                ++next_;
                continue;
            }
            if (step.kind == Step::Kind::Answer) {
                answering_ = true;
                ++next_;
                continue;
            }
            const long long due = StepDue(step);
            if (due < 0 || due > now) {
                return;
            }
            if (step.kind == Step::Kind::Send) {
                Write(step.bytes);
            } else if (step.kind == Step::Kind::Call && step.call) {
                step.call(engine_);
                lastActivity_ = now;
            }
            base_ = now;
            ++next_;
        }
    }

    long long StepDue(const Step& step) const {
        if (step.kind == Step::Kind::Quiet) {
            return answers_.empty() ? lastActivity_ + step.gapMs : -1;
        }
        if (step.kind == Step::Kind::Call && lastSend_ >= 0) {
            // The caller acts between bursts, once both reads are over.
            return std::max(base_ + step.gapMs, lastSend_ + kReadIntervalMs + 1);
        }
        return base_ + step.gapMs;
    }

    // When the terminal acts next on its own, -1 when it waits for the engine.
    long long NextDue() const {
        long long due = -1;
        if (answering_ && !answers_.empty()) {
            due = AnswerDue(answers_.front());
        }
        if (next_ < script_.size()) {
            const Step& step = script_[next_];
            if (step.kind != Step::Kind::AwaitUnit && step.kind != Step::Kind::Answer) {
                const long long d = StepDue(step);
                if (d >= 0 && (due < 0 || d < due)) {
                    due = d;
                }
            }
        }
        return due;
    }

    long long EndMs() const {
        const bool finished = answers_.empty() && next_ >= script_.size();
        return finished ? std::min(kMaxRunMs, lastActivity_ + kQuietEndMs) : kMaxRunMs;
    }

    platform::ManualTimeline& timeline_;
    bool dle_;
    bool frameEndRead_;
    const std::vector<Step>& script_;
    platform::FakeClock clock_;
    Control control_;
    // Made while the timeline is installed: its timers and its port's run on it.
    CTerminalCom engine_;
    int peer_ = -1;
    Bytes wire_;
    Bytes current_;
    UnitScanner units_;
    std::deque<Bytes> arrived_;
    std::vector<std::pair<long long, std::string>> units_out_;
    std::vector<std::pair<long long, std::string>> writes_out_;
    std::deque<Pending> answers_;
    bool answering_ = false;
    std::size_t next_ = 0;
    long long base_ = 0;
    long long lastSend_ = -1;
    long long lastActivity_ = 0;
};

}  // namespace kp::sim
