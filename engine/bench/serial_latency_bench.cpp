// Serial link latency over one pseudo-terminal pair:
//  1. the time from a terminal frame's last byte to the engine's ACK,
//  2. the time of a bare read-then-write loop on the same pair,
// printed with their ratio; and the engine's wake-ups per second while the
// link is open and idle (the goal is none).
//
// The engine's read completes a read interval (10 ms) after the last byte
// of a burst, so its latency is that interval plus the handling.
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
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/TerminalCom.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 200;
constexpr int kDeadlineMs = 2000;
constexpr unsigned char kAck = 0x06;

void MakeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
}

// The terminal's frame of "C060", framed here by hand: STX, data, LRC, ETX.
std::vector<unsigned char> Frame() {
    const unsigned char msg[] = {'C', '0', '6', '0'};
    unsigned char lrc = 0x02 ^ 0x03;
    std::vector<unsigned char> out{0x02};
    for (unsigned char b : msg) {
        out.push_back(b);
        lrc ^= b;
    }
    out.push_back(lrc);  // not a control byte for this message
    out.push_back(0x03);
    return out;
}

bool WaitByte(int fd, unsigned char want, int timeoutMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left < 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) != 1) {
            return false;
        }
        unsigned char b = 0;
        if (::read(fd, &b, 1) == 1 && b == want) {
            return true;
        }
    }
}

// One round trip: the frame out, the answering byte back; microseconds.
double RoundTrip(int master, const std::vector<unsigned char>& frame) {
    // Everything but the last byte first, so the time counts from the last.
    if (::write(master, frame.data(), frame.size() - 1) != static_cast<ssize_t>(frame.size() - 1)) {
        return -1;
    }
    const auto start = Clock::now();
    if (::write(master, &frame.back(), 1) != 1 || !WaitByte(master, kAck, kDeadlineMs)) {
        return -1;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Stats {
    double median = 0;
    double p90 = 0;
    int failed = 0;
};

Stats Measure(int master, int rounds) {
    const auto frame = Frame();
    std::vector<double> times;
    Stats s;
    for (int i = 0; i < rounds; ++i) {
        const double t = RoundTrip(master, frame);
        if (t < 0) {
            ++s.failed;
        } else {
            times.push_back(t);
        }
    }
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        s.median = times[times.size() / 2];
        s.p90 = times[times.size() * 9 / 10];
    }
    return s;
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

}  // namespace

int main() {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    MakeRaw(master);
    MakeRaw(slave);

    // 1. The engine on the slave side.
    kp::CTerminalCom engine;
    if (engine.Open(name, 9600, "benchx") != kp::ERR_OK) {
        std::fprintf(stderr, "engine open failed\n");
        return 1;
    }
    // Idle: once the thread has settled into its wait, count what it does
    // in one second.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = OtherThreadSwitches();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long after = OtherThreadSwitches();
    const Stats engineStats = Measure(master, kRounds);
    engine.Close();

    // 2. A bare read-then-write loop on the same slave.
    const int port = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (port < 0) {
        std::perror("open");
        return 1;
    }
    MakeRaw(port);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        unsigned char buf[256];
        while (!stop) {
            pollfd p{port, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) {
                continue;
            }
            const ssize_t n = ::read(port, buf, sizeof buf);
            if (n > 0 && buf[n - 1] == 0x03) {
                (void)!::write(port, &kAck, 1);
            }
        }
    });
    const Stats bareStats = Measure(master, kRounds);
    stop = true;
    echo.join();
    ::close(port);
    ::close(slave);
    ::close(master);

    std::printf("serial latency over one pty pair, %d rounds each\n", kRounds);
    std::printf("  engine: last frame byte -> ACK   median %9.1f us  p90 %9.1f us  failed %d\n", engineStats.median,
                engineStats.p90, engineStats.failed);
    std::printf("  bare read-then-write loop        median %9.1f us  p90 %9.1f us  failed %d\n", bareStats.median,
                bareStats.p90, bareStats.failed);
    if (bareStats.median > 0) {
        std::printf("  ratio engine/bare (median)       %9.1f\n", engineStats.median / bareStats.median);
    }
    std::printf("  engine wake-ups while open and idle: %ld per second\n", before < 0 || after < 0 ? -1L : after - before);
    return engineStats.failed == 0 && bareStats.failed == 0 ? 0 : 2;
}
