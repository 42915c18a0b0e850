// Serial link latency over one pseudo-terminal pair, in one process, under
// both serial protocols:
//  1. the time from a terminal frame's last byte to the engine's ACK, and the
//     same for a bare read-then-write loop on the same pair, with their ratio;
//  2. a whole purchase (request, display text, receipt, result, every frame
//     acknowledged and answered) from startTransaction to the engine's last
//     byte of it, without the prescribed pause before bank mode: once with
//     each purchase begun right after the terminal's last ACK of the one
//     before (the request then finds the link still awaiting that ACK and,
//     as behind the 10 ms read, waits until the line has been quiet for the
//     read interval), and once begun 2 ms later, when the link is free;
//  3. the engine's wake-ups per second while the link is open and idle.
//
// With --check the program fails (exit 3) when a figure misses a bound wide
// enough to hold on a loaded machine: the bounds only tell a read that ends
// at the frame's end from one that waits for the read interval.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/ControlCallbacks.h"
#include "engine/TerminalCom.h"
#include "engine/tests/support/TerminalFrames.h"
#include "platform/Clock.h"

namespace {

using Clock = std::chrono::steady_clock;
using kp::test::Bytes;
using kp::test::Frame;
using kp::test::Msg;

constexpr int kRounds = 200;
constexpr int kPurchases = 40;
constexpr int kDeadlineMs = 2000;

// The targets of the work that removed the read interval from a frame's
// handling, and the bounds --check holds the engine to.
constexpr double kTargetMedianRatio = 4.0;
constexpr double kTargetP90Ratio = 10.0;
constexpr double kTargetPurchaseUs = 5000.0;
// A purchase begun right behind the terminal's last ACK waits once for the
// 10 ms read interval, as behind the plain read; anything slower is a loss.
constexpr double kTargetPurchaseInARowUs = kTargetPurchaseUs + 10000.0;
// Half the read interval: a read that waits for the interval never gets here.
constexpr double kCheckMedianUs = 5000.0;
// Well below the six read intervals a purchase used to wait for.
constexpr double kCheckPurchaseMedianUs = 30000.0;

constexpr unsigned char STX = 0x02;
constexpr unsigned char ETX = 0x03;
constexpr unsigned char EOT = 0x04;
constexpr unsigned char ACK = 0x06;
constexpr unsigned char DLE = 0x10;

void MakeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
}

// The terminal's side of the pair: bytes in with a deadline, frames taken
// apart (their check byte is not looked at: the tests check that).
class TerminalSide {
public:
    TerminalSide(int fd, bool dle) : fd_(fd), dle_(dle) {}

    bool Write(const Bytes& bytes) { return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()); }

    std::optional<unsigned char> ReadByte(Clock::time_point until) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left < 0) {
                return std::nullopt;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) != 1) {
                return std::nullopt;
            }
            unsigned char b = 0;
            if (::read(fd_, &b, 1) == 1) {
                return b;
            }
        }
    }

    bool Expect(unsigned char want, Clock::time_point until) {
        for (int skipped = 0; skipped < 64; ++skipped) {
            const auto b = ReadByte(until);
            if (!b) {
                return false;
            }
            if (*b == want) {
                return true;
            }
        }
        return false;
    }

    // The engine's next frame's message, read to its last byte.
    std::optional<Bytes> ReadFrame(Clock::time_point until) {
        if (dle_ ? !Expect(DLE, until) || !Expect(STX, until) : !Expect(STX, until)) {
            return std::nullopt;
        }
        Bytes message;
        for (int i = 0; i < 20000; ++i) {
            auto b = ReadByte(until);
            if (!b) {
                return std::nullopt;
            }
            if (!dle_) {
                if (*b == ETX) {
                    message.pop_back();  // the LRC
                    return message;
                }
                if (*b == 0x01) {
                    b = ReadByte(until);
                    if (!b) {
                        return std::nullopt;
                    }
                    *b &= 0x03;
                }
                message.push_back(*b);
                continue;
            }
            if (*b == DLE) {
                b = ReadByte(until);
                if (!b) {
                    return std::nullopt;
                }
                if (*b == ETX) {
                    return ReadByte(until) ? std::optional<Bytes>(message) : std::nullopt;
                }
            }
            message.push_back(*b);
        }
        return std::nullopt;
    }

private:
    int fd_;
    bool dle_;
};

struct Stats {
    double median = 0;
    double p90 = 0;
    int failed = 0;
};

Stats Summarise(std::vector<double> times, int failed) {
    Stats s;
    s.failed = failed;
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        s.median = times[times.size() / 2];
        s.p90 = times[times.size() * 9 / 10];
    }
    return s;
}

double Since(Clock::time_point start) { return std::chrono::duration<double, std::micro>(Clock::now() - start).count(); }

// Rounds of: the frame without its last byte, the last byte, the ACK back
// (microseconds from the last byte); under the second protocol the
// terminal's EOT follows.
Stats MeasureAck(int master, bool dle, int rounds) {
    TerminalSide term(master, dle);
    const Bytes frame = Frame(dle, Msg("C060"));
    const Bytes head(frame.begin(), frame.end() - 1);
    const Bytes last(frame.end() - 1, frame.end());
    std::vector<double> times;
    int failed = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto until = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
        if (!term.Write(head)) {
            ++failed;
            continue;
        }
        const auto start = Clock::now();
        if (!term.Write(last) || !term.Expect(ACK, until)) {
            ++failed;
            continue;
        }
        times.push_back(Since(start));
        if (dle && !term.Write({EOT})) {
            ++failed;
        }
    }
    return Summarise(times, failed);
}

// A bare read-then-write loop on the port: it answers ACK once a frame's
// length of bytes has come in (EOTs between frames are passed over).
Stats MeasureBareLoop(int master, const std::string& portName, bool dle) {
    const int port = ::open(portName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (port < 0) {
        std::perror("open");
        return Stats{0, 0, kRounds};
    }
    MakeRaw(port);
    const std::size_t frameLength = Frame(dle, Msg("C060")).size();
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        unsigned char buf[256];
        std::size_t have = 0;
        while (!stop) {
            pollfd p{port, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) {
                continue;
            }
            const ssize_t n = ::read(port, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                if (have == 0 && buf[i] == EOT) {
                    continue;
                }
                if (++have == frameLength) {
                    have = 0;
                    (void)!::write(port, &ACK, 1);
                }
            }
        }
    });
    const Stats s = MeasureAck(master, dle, kRounds);
    stop = true;
    loop.join();
    ::close(port);
    return s;
}

// The RESULT events of the purchases, counted; the handler does nothing else.
class CountingControl : public kp::IControlCallbacks {
public:
    void CallOnKaveloStatus() override {}
    void CallOnKaveloReturn() override { ++results; }
    void WriteTermId(const char*) override {}
    std::string GetControlVersion() override { return "1.0.0"; }
    std::atomic<int> results{0};
};

// The real clock, but the prescribed pause before bank mode is left out.
class NoPauseClock : public kp::platform::Clock {
public:
    kp::platform::WallTime Now() const override { return kp::platform::SystemClock().Now(); }
    std::chrono::steady_clock::time_point Monotonic() const override { return kp::platform::SystemClock().Monotonic(); }
    void Sleep(int) override { ++skipped; }
    std::atomic<int> skipped{0};
};

// One purchase as the terminal plays it; microseconds, or -1.
double Purchase(kp::CTerminalCom& engine, TerminalSide& term, bool dle) {
    const auto until = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    // Our ACK of the engine's frame; under the second protocol its EOT follows.
    auto acknowledge = [&] { return term.Write({ACK}) && (!dle || term.Expect(EOT, until)); };
    const auto start = Clock::now();
    if (engine.StartTransaction(kp::TRANS_PURCHASE, 10000, 0, kp::MODE_NORMAL, "") != kp::ERR_OK) {
        return -1;
    }
    const auto request = term.ReadFrame(until);
    if (!request || request->empty() || (*request)[0] != 'Q' || !acknowledge()) {
        return -1;
    }
    for (const char* text : {"A000Sett inn kort", "B '*KVITTERING\nBEL\\P NOK 100,00\f", "D  03************1234;0"}) {
        if (!term.Write(Frame(dle, Msg(text))) || !term.Expect(ACK, until) || (dle && !term.Write({EOT}))) {
            return -1;
        }
        const auto answer = term.ReadFrame(until);
        if (!answer || *answer != Msg("[00]") || !acknowledge()) {
            return -1;
        }
    }
    return Since(start);
}

// Whole purchases on a fresh engine, each begun `betweenMs` after the one
// before (not timed); the engine's link is closed at the end.
Stats MeasurePurchases(int master, const std::string& portName, bool dle, int betweenMs, int& prescribedPauses) {
    NoPauseClock clock;
    CountingControl control;
    kp::SetControlCallbacks(&control);
    std::vector<double> times;
    int failed = 0;
    {
        kp::CTerminalCom engine;
        engine.SetClock(&clock);
        engine.SetBax("123456");
        engine.SetProtocol(dle ? kp::PROT_SIVRA : kp::PROT_KAVELOPAY);
        if (engine.Open(portName.c_str(), 9600, "benchx") != kp::ERR_OK) {
            kp::SetControlCallbacks(nullptr);
            return Stats{0, 0, kPurchases};
        }
        TerminalSide term(master, dle);
        for (int i = 0; i < kPurchases; ++i) {
            if (betweenMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(betweenMs));
            }
            const double t = Purchase(engine, term, dle);
            if (t < 0) {
                ++failed;
                break;  // the line is out of step now
            }
            times.push_back(t);
        }
        engine.bankMode = 0;
        engine.Close();
        engine.WaitForEventThreads(kDeadlineMs);
    }
    kp::SetControlCallbacks(nullptr);
    if (control.results.load() != static_cast<int>(times.size())) {
        ++failed;
    }
    prescribedPauses = clock.skipped.load();
    return Summarise(times, failed);
}

// Voluntary and involuntary context switches of every thread but this one.
long OtherThreadSwitches() {
    long total = 0;
    const std::string self = std::to_string(::gettid());
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) {
        return -1;
    }
    while (dirent* e = ::readdir(dir)) {
        const std::string tid = e->d_name;
        if (tid == "." || tid == ".." || tid == self) {
            continue;
        }
        std::ifstream status("/proc/self/task/" + tid + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::atol(line.substr(line.find(':') + 1).c_str());
            }
        }
    }
    ::closedir(dir);
    return total;
}

struct ProtocolFigures {
    Stats engine;
    Stats bare;
    Stats purchase;
    Stats purchaseLinkFree;
    int prescribedPauses = 0;
    long idleWakeUps = -1;
};

bool MeasureProtocol(int master, const std::string& portName, bool dle, ProtocolFigures& out) {
    {
        kp::CTerminalCom engine;
        engine.SetProtocol(dle ? kp::PROT_SIVRA : kp::PROT_KAVELOPAY);
        if (engine.Open(portName.c_str(), 9600, "benchx") != kp::ERR_OK) {
            std::fprintf(stderr, "engine open failed\n");
            return false;
        }
        // Once the thread has settled into its wait, count what it does in
        // one second.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long before = OtherThreadSwitches();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long after = OtherThreadSwitches();
        out.idleWakeUps = before < 0 || after < 0 ? -1L : after - before;
        out.engine = MeasureAck(master, dle, kRounds);
        engine.Close();
    }
    out.bare = MeasureBareLoop(master, portName, dle);
    out.purchase = MeasurePurchases(master, portName, dle, 0, out.prescribedPauses);
    int pauses = 0;
    out.purchaseLinkFree = MeasurePurchases(master, portName, dle, 2, pauses);
    out.prescribedPauses += pauses;
    return true;
}

const char* YesNo(bool b) { return b ? "yes" : "NO"; }

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    MakeRaw(master);
    MakeRaw(slave);

    bool ok = true;
    bool bounded = true;
    for (const bool dle : {false, true}) {
        ProtocolFigures f;
        if (!MeasureProtocol(master, name, dle, f)) {
            ok = false;
            continue;
        }
        const double medianRatio = f.bare.median > 0 ? f.engine.median / f.bare.median : 0;
        const double p90Ratio = f.bare.p90 > 0 ? f.engine.p90 / f.bare.p90 : 0;
        std::printf("%s protocol, one pty pair, %d rounds each\n", dle ? "second (DLE)" : "own (STX)", kRounds);
        std::printf("  engine: last frame byte -> ACK   median %9.1f us  p90 %9.1f us  failed %d\n", f.engine.median,
                    f.engine.p90, f.engine.failed);
        std::printf("  bare read-then-write loop        median %9.1f us  p90 %9.1f us  failed %d\n", f.bare.median,
                    f.bare.p90, f.bare.failed);
        std::printf("  ratio engine/bare                median %9.1f     p90 %9.1f     (targets %.0f, %.0f: %s, %s)\n",
                    medianRatio, p90Ratio, kTargetMedianRatio, kTargetP90Ratio, YesNo(medianRatio <= kTargetMedianRatio),
                    YesNo(p90Ratio <= kTargetP90Ratio));
        std::printf("  whole purchase, %d in a row      median %9.1f us  p90 %9.1f us  failed %d  (target %.0f us: %s)\n",
                    kPurchases, f.purchase.median, f.purchase.p90, f.purchase.failed, kTargetPurchaseInARowUs,
                    YesNo(f.purchase.median <= kTargetPurchaseInARowUs));
        std::printf("  whole purchase, link free first  median %9.1f us  p90 %9.1f us  failed %d  (target %.0f us: %s)\n",
                    f.purchaseLinkFree.median, f.purchaseLinkFree.p90, f.purchaseLinkFree.failed, kTargetPurchaseUs,
                    YesNo(f.purchaseLinkFree.median <= kTargetPurchaseUs));
        std::printf("  prescribed pauses left out: %d; engine wake-ups while open and idle: %ld per second\n",
                    f.prescribedPauses, f.idleWakeUps);
        ok = ok && f.engine.failed == 0 && f.bare.failed == 0 && f.purchase.failed == 0 && f.purchaseLinkFree.failed == 0;
        if (f.engine.median >= kCheckMedianUs || f.purchase.median >= kCheckPurchaseMedianUs ||
            f.purchaseLinkFree.median >= kCheckPurchaseMedianUs) {
            bounded = false;
            std::printf("  check: median ACK must be below %.0f us and median purchase below %.0f us\n", kCheckMedianUs,
                        kCheckPurchaseMedianUs);
        }
    }
    ::close(slave);
    ::close(master);
    if (!ok) {
        return 2;
    }
    return check && !bounded ? 3 : 0;
}
