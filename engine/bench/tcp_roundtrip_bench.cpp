// Round trip of a terminal frame and its "[00]" over loopback, in one run:
// through the whole engine via ethernet (host thread, hand-over, protocol
// thread, dispatch in bank mode, the "[00]" back through the link), through
// the TCP link alone (its hand-over answered at once), and through a bare
// socket echo on the same machine. Prints each and the ratios to the bare
// echo. Usage: engine_tcp_roundtrip_bench [round trips]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/EcrFrame.h"
#include "engine/HostCom.h"
#include "engine/Messages.h"
#include "engine/TerminalCom.h"

using namespace kp;
using Clock = std::chrono::steady_clock;

namespace {

// Bounds each single wait for a socket to become readable, not a whole exchange: ReadExactly polls
// again for every piece it receives, and each poll gets the full time.
constexpr int kTimeoutMs = 5000;

std::string Frame(const std::string& message)
{
    std::string out(message.size() + kEcrOverhead, '\0');
    BuildEcrFrame(reinterpret_cast<const unsigned char*>(message.data()), static_cast<int>(message.size()),
                  reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size()));
    return out;
}

// Binds to port 0, left so by the zeroed address, so the kernel picks a free port and getsockname
// reads it back. A peer can connect before accept is called, because the backlog holds it. The
// caller owns the returned descriptor.
int Listen(std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd, 1);
    socklen_t size = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size);
    port = ntohs(sa.sin_port);
    return fd;
}

// TCP may deliver one frame in several pieces, so it loops until n bytes are in. A timeout, an
// error and an orderly close by the peer (recv returning 0) all give false, and out may then be
// partly filled.
bool ReadExactly(int fd, char* out, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kTimeoutMs) <= 0) return false;
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// One send call must take everything; a partial write counts as failure. MSG_NOSIGNAL turns a
// write to a closed peer into a false result instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const std::string& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Nagle's algorithm may hold back a small write while earlier data is unacknowledged, and that
// wait would then show up in the measured times.
void NoDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Stands in for the engine: every frame handed over is answered "[00]" via
// the link, as the engine's dispatch does.
class AnsweringSink : public IHostComSink {
public:
    // The request is built once here, so the timed path holds no framing work. It is not changed
    // afterwards, so SendFirst and DeliverFromLink can both read it without a lock.
    AnsweringSink(CHostCom& link, std::uint16_t port) : link_(link)
    {
        const unsigned char ack[4] = {'[', '0', '0', ']'};
        request_.resize(4 + kViaEthernetRequestOverhead);
        BuildViaEthernetRequest({127, 0, 0, 1}, port, ack, 4, request_.data(), static_cast<int>(request_.size()));
    }
    bool IsViaEthernet() override { return true; }
    // The delivered bytes are ignored, since every message gets the same answer. A nonzero code is
    // counted and not answered, so a peer waiting for its "[00]" runs into its read timeout.
    void DeliverFromLink(const unsigned char*, int, int code, int) override
    {
        if (code != 0) {
            failures.fetch_add(1);
            return;
        }
        link_.Request(request_.data(), static_cast<int>(request_.size()));
    }
    void Log(int, const char*) override {}
    void SendFirst() { link_.Request(request_.data(), static_cast<int>(request_.size())); }
    std::atomic<int> failures{0};

private:
    CHostCom& link_;
    std::vector<unsigned char> request_;
};

// Sorts its own copy, so the caller's samples keep their order. With an even count it takes the
// upper middle one: for 1, 2, 3, 4 the index is 4 / 2 = 2, giving 3.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The whole engine: a purchase puts it in bank mode, where every 'I' from
// the terminal is answered "[00]" and nothing else happens.
bool MeasureEngine(int rounds, std::vector<double>& us)
{
    std::uint16_t port = 0;
    const int listenFd = Listen(port);
    CTerminalCom engine;
    CHostCom link;
    // The globals point at locals of this function, so they are set before the link thread starts
    // and cleared before the locals go away.
    g_pTerminalCom = &engine;
    g_pHostCom = &link;
    engine.SetProtocol(PROT_VIA_ETHERNET);
    // From here on ok carries the outcome: after a failure the remaining steps are skipped, but
    // the cleanup at the end still runs.
    bool ok = link.StartThread() == 0;
    const std::string portText = "127.0.0.1:" + std::to_string(port);
    ok = ok && engine.Open(portText.c_str(), 0, "tester") == ERR_OK;
    // Waits at most 500 x 10 ms = 5 s. Running out does not clear ok by itself; the result of
    // StartTransaction decides.
    for (int i = 0; ok && i < 500 && !engine.IsOpen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ok = ok && engine.StartTransaction('0', 100, 0, '0', nullptr) == ERR_OK;
    int terminal = -1;
    pollfd p{listenFd, POLLIN, 0};
    // Polling first keeps accept from blocking forever when the engine never connects; terminal
    // then stays -1 and the next line makes that a failure.
    if (ok && ::poll(&p, 1, kTimeoutMs) > 0) terminal = ::accept(listenFd, nullptr, nullptr);
    ok = ok && terminal >= 0;
    if (ok) NoDelay(terminal);
    // The 'Q': 62 bytes in its frame.
    std::vector<char> buffer(62 + kEcrOverhead);
    // The 'Q' must be consumed before the timing starts, or its bytes would be read as the first
    // answer.
    ok = ok && ReadExactly(terminal, buffer.data(), buffer.size());
    const std::string frameI = Frame("I");
    const std::size_t ackSize = 4 + kEcrOverhead;
    for (int i = 0; ok && i < rounds; ++i) {
        const auto start = Clock::now();
        ok = SendAll(terminal, frameI) && ReadExactly(terminal, buffer.data(), ackSize);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // A result ends bank mode, so that the engine may close.
    ok = ok && SendAll(terminal, Frame("D0003")) && ReadExactly(terminal, buffer.data(), ackSize);
    // The link is stopped while both globals still point to live objects and the terminal's socket
    // is still open.
    link.StopThread();
    engine.Close();
    if (terminal >= 0) ::close(terminal);
    ::close(listenFd);
    g_pHostCom = nullptr;
    g_pTerminalCom = nullptr;
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    // Text that is not a number becomes 0 in atoi and is raised to 1, as are negative counts, so
    // every loop runs at least once.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    // The link and the bare echo are both timed with this frame; the engine run uses the shorter
    // "I".
    const std::string display = Frame("A000Vent...");
    const std::string ack = Frame("[00]");

    // ------------------------------------------------ through the engine
    std::vector<double> engineUs;
    engineUs.reserve(static_cast<std::size_t>(rounds));
    if (!MeasureEngine(rounds, engineUs)) {
        std::fprintf(stderr, "engine round trips failed\n");
        return 1;
    }

    // ------------------------------------------------ through the link alone
    std::uint16_t linkPort = 0;
    const int linkListen = Listen(linkPort);
    CHostCom link;
    AnsweringSink sink(link, linkPort);
    link.SetSink(&sink);
    if (link.StartThread() != 0) return 1;
    sink.SendFirst();  // the link connects when it has something to send
    pollfd lp{linkListen, POLLIN, 0};
    if (::poll(&lp, 1, kTimeoutMs) <= 0) return 1;
    const int terminal = ::accept(linkListen, nullptr, nullptr);
    NoDelay(terminal);
    std::vector<char> buffer(ack.size());
    // This first "[00]" is read untimed. It keeps the connection setup out of the samples and
    // leaves the stream in step, with one answer per display frame sent.
    if (!ReadExactly(terminal, buffer.data(), ack.size())) return 1;

    std::vector<double> linkUs;
    linkUs.reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        if (!SendAll(terminal, display) || !ReadExactly(terminal, buffer.data(), ack.size())) {
            std::fprintf(stderr, "link round trip %d failed\n", i);
            return 1;
        }
        linkUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    link.StopThread();
    ::close(terminal);
    ::close(linkListen);

    // ------------------------------------------------ bare socket echo
    std::uint16_t barePort = 0;
    const int bareListen = Listen(barePort);
    // The thread uses locals of main by reference, so it must be joined before they go away.
    std::thread echo([&] {
        pollfd p{bareListen, POLLIN, 0};
        if (::poll(&p, 1, kTimeoutMs) <= 0) return;
        const int fd = ::accept(bareListen, nullptr, nullptr);
        NoDelay(fd);
        std::vector<char> in(display.size());
        for (int i = 0; i < rounds; ++i) {
            if (!ReadExactly(fd, in.data(), display.size()) || !SendAll(fd, ack)) break;
        }
        ::close(fd);
    });
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(barePort);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 1;
    NoDelay(client);
    std::vector<double> bareUs;
    bareUs.reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        if (!SendAll(client, display) || !ReadExactly(client, buffer.data(), ack.size())) {
            std::fprintf(stderr, "bare round trip %d failed\n", i);
            // Leaves the loop instead of returning, because destroying a thread that was not
            // joined ends the program.
            break;
        }
        bareUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::close(client);
    // The client is closed before the join: if its loop broke off early, the echo thread sees the
    // end of the stream and leaves without waiting out its timeout.
    echo.join();
    ::close(bareListen);

    const double engineMedian = Median(engineUs);
    const double linkMedian = Median(linkUs);
    const double bareMedian = Median(bareUs);
    // A median of 30 us against a bare 20 us gives 1.50; without bare samples the median is 0 and
    // the ratio is given as 0 instead of dividing by it.
    auto ratio = [&](double v) { return bareMedian > 0 ? v / bareMedian : 0.0; };
    std::printf("round trips: %d each, a terminal frame and its \"[00]\" (10 bytes)\n", rounds);
    std::printf("engine via ethernet:    median %8.1f us  ratio to bare %.2f\n", engineMedian, ratio(engineMedian));
    std::printf("TCP link alone:         median %8.1f us  ratio to bare %.2f\n", linkMedian, ratio(linkMedian));
    std::printf("bare socket echo:       median %8.1f us\n", bareMedian);
    return sink.failures.load() == 0 ? 0 : 1;
}
