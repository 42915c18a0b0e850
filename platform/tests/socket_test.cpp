// Non-blocking loopback sockets: the Windows error numbers the terminal
// expects, a peer's close told apart from data and from a reset, no SIGPIPE,
// and the exit descriptor winning every wait.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Event.h"
#include "platform/Socket.h"

namespace kp::platform {
namespace {

constexpr int kWaitMs = 5000;

// A listening loopback socket; Accept hands over one connection.
struct Listener {
    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(fd, 2);
        socklen_t size = sizeof sa;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size);
        port = ntohs(sa.sin_port);
    }
    ~Listener() { ::close(fd); }
    int Accept() const { return ::accept(fd, nullptr, nullptr); }
    int fd = -1;
    std::uint16_t port = 0;
};

// Connects a non-blocking client to `port` the way the link does.
int ConnectTo(std::uint16_t port)
{
    std::uint32_t error = 0;
    const int fd = CreateStreamSocket(error);
    const ConnectStart start = StartConnect(fd, {{127, 0, 0, 1}, port}, error);
    if (start == ConnectStart::InProgress) {
        bool exceptional = false;
        WaitWritable(fd, -1, kWaitMs, exceptional, error);
    }
    return fd;
}

TEST(SocketErrors, MapToWindowsNumbers)
{
    struct Case {
        int errnoValue;
        std::uint32_t wsa;
    } cases[] = {
        {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060}, {ECONNRESET, 10054}, {EPIPE, 10054},
        {EWOULDBLOCK, 10035},  {EINPROGRESS, 10036}, {ENOTCONN, 10057}, {EADDRNOTAVAIL, 10049},
        {EHOSTUNREACH, 10065}, {ENETUNREACH, 10051}, {EMFILE, 10024},   {ECONNABORTED, 10053},
    };
    for (const Case& c : cases) EXPECT_EQ(ToSocketError(c.errnoValue), c.wsa) << c.errnoValue;
    EXPECT_EQ(ToSocketError(ENOENT), static_cast<std::uint32_t>(ENOENT));  // outside the table: as it is
}

TEST(Sockets, RefusedConnectReportsConnectionRefused)
{
    // Bound but never listening: the port stays ours for the whole test, so
    // no other program can take it, and a connect to it is refused.
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t size = sizeof sa;
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&sa), &size), 0);
    const std::uint16_t port = ntohs(sa.sin_port);
    struct Holder {
        int fd;
        ~Holder() { ::close(fd); }
    } holder{held};
    std::uint32_t error = 0;
    const int fd = CreateStreamSocket(error);
    ASSERT_GE(fd, 0);
    const ConnectStart start = StartConnect(fd, {{127, 0, 0, 1}, port}, error);
    if (start == ConnectStart::InProgress) {
        bool exceptional = false;
        ASSERT_EQ(WaitWritable(fd, -1, kWaitMs, exceptional, error), WaitOutcome::Ready);
        std::uint32_t pending = 0;
        ASSERT_TRUE(GetPendingError(fd, pending, error));
        EXPECT_EQ(pending, kWsaEConnRefused);
    } else {
        ASSERT_EQ(start, ConnectStart::Refused);
        EXPECT_EQ(error, kWsaEConnRefused);
    }
    CloseSocket(fd, error);
}

TEST(Sockets, CloseIsToldApartFromDataAndReset)
{
    Listener listener;
    const int client = ConnectTo(listener.port);
    const int server = listener.Accept();
    ASSERT_GE(server, 0);
    std::uint32_t error = 0;

    EXPECT_EQ(Probe(client, error), Readiness::Nothing);
    ASSERT_EQ(::send(server, "ab", 2, 0), 2);
    ASSERT_EQ(WaitReadable(client, -1, kWaitMs, error), WaitOutcome::Ready);
    EXPECT_EQ(Probe(client, error), Readiness::Data);
    unsigned char buffer[8];
    int n = 0;
    ASSERT_EQ(Receive(client, buffer, sizeof buffer, n, error), ReceiveOutcome::Data);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(Receive(client, buffer, sizeof buffer, n, error), ReceiveOutcome::WouldBlock);

    ::close(server);  // orderly close
    ASSERT_EQ(WaitReadable(client, -1, kWaitMs, error), WaitOutcome::Ready);
    EXPECT_EQ(Probe(client, error), Readiness::Closed);
    EXPECT_EQ(Receive(client, buffer, sizeof buffer, n, error), ReceiveOutcome::Closed);
    CloseSocket(client, error);

    const int client2 = ConnectTo(listener.port);
    const int server2 = listener.Accept();
    linger hard{1, 0};
    ::setsockopt(server2, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(server2);  // abortive close: a reset
    ASSERT_EQ(WaitReadable(client2, -1, kWaitMs, error), WaitOutcome::Ready);
    EXPECT_EQ(Probe(client2, error), Readiness::Reset);
    EXPECT_EQ(error, kWsaEConnReset);
    CloseSocket(client2, error);
}

TEST(Sockets, SendToAClosedPeerFailsWithoutSignal)
{
    Listener listener;
    const int client = ConnectTo(listener.port);
    const int server = listener.Accept();
    linger hard{1, 0};
    ::setsockopt(server, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(server);
    std::uint32_t error = 0;
    ASSERT_EQ(WaitReadable(client, -1, kWaitMs, error), WaitOutcome::Ready);
    const unsigned char data[4] = {1, 2, 3, 4};
    // The first send may still be taken; a later one fails. Either way the
    // process lives on (SIGPIPE would end the test program).
    bool failed = false;
    for (int i = 0; i < 3 && !failed; ++i) failed = !SendAll(client, data, 4, -1, kWaitMs, error);
    EXPECT_TRUE(failed);
    EXPECT_EQ(error, kWsaEConnReset);
    CloseSocket(client, error);
}

TEST(Sockets, ExitWinsEveryWait)
{
    Listener listener;
    const int client = ConnectTo(listener.port);
    const int server = listener.Accept();
    Event exitEvent;
    exitEvent.Set();
    std::uint32_t error = 0;
    bool exceptional = false;
    // The socket is writable and readable as well; exit comes first.
    ASSERT_EQ(::send(server, "x", 1, 0), 1);
    EXPECT_EQ(WaitReadable(client, exitEvent.Fd(), kWaitMs, error), WaitOutcome::Exit);
    EXPECT_EQ(WaitWritable(client, exitEvent.Fd(), kWaitMs, exceptional, error), WaitOutcome::Exit);
    exitEvent.Reset();
    EXPECT_EQ(WaitWritable(client, exitEvent.Fd(), kWaitMs, exceptional, error), WaitOutcome::Ready);
    unsigned char buffer[4];
    int n = 0;
    Receive(client, buffer, 4, n, error);
    EXPECT_EQ(WaitReadable(client, exitEvent.Fd(), 20, error), WaitOutcome::TimedOut);
    ::close(server);
    CloseSocket(client, error);
}

TEST(Sockets, HalfCloseLetsThePeerSeeTheEnd)
{
    Listener listener;
    const int client = ConnectTo(listener.port);
    const int server = listener.Accept();
    std::uint32_t error = 0;
    ASSERT_TRUE(ShutdownSend(client, error));
    char c;
    EXPECT_EQ(::recv(server, &c, 1, 0), 0);
    // Our reading side still works.
    ASSERT_EQ(::send(server, "y", 1, 0), 1);
    ASSERT_EQ(WaitReadable(client, -1, kWaitMs, error), WaitOutcome::Ready);
    unsigned char buffer[4];
    int n = 0;
    EXPECT_EQ(Receive(client, buffer, 4, n, error), ReceiveOutcome::Data);
    ::close(server);
    CloseSocket(client, error);
}

}  // namespace
}  // namespace kp::platform
