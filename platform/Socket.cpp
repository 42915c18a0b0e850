#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Wait.h"

namespace kp::platform {

namespace {

struct ErrnoToWsa {
    int errnoValue;
    std::uint32_t wsa;
};

// The one table from errno to the Windows socket numbers.
constexpr ErrnoToWsa kSocketErrors[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},       {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},          {EAGAIN, 10035},       {EINPROGRESS, 10036},
    {EALREADY, 10037},     {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},       {ENETUNREACH, 10051},  {ENETRESET, 10052},
    {ECONNABORTED, 10053}, {ECONNRESET, 10054},      {ENOBUFS, 10055},      {EISCONN, 10056},
    {ENOTCONN, 10057},     {ESHUTDOWN, 10058},       {ETOOMANYREFS, 10059}, {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061}, {ELOOP, 10062},           {ENAMETOOLONG, 10063}, {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065}, {ENFILE, 10024},
    // Sending to a peer that has reset the connection.
    {EPIPE, 10054},
};

int Milliseconds(int timeoutMs) { return timeoutMs < 0 ? -1 : timeoutMs; }

WaitOutcome WaitFor(int fd, short events, int exitFd, int timeoutMs, short& revents, std::uint32_t& error)
{
    WaitItem items[2] = {{exitFd, POLLIN}, {fd, events}};
    short got[2] = {0, 0};
    const int index = WaitForAny(items, Milliseconds(timeoutMs), got);
    if (index == kWaitFailed) {
        error = ToSocketError(errno);
        return WaitOutcome::Failed;
    }
    if (index == kWaitTimeout) return WaitOutcome::TimedOut;
    if (index == 0) return WaitOutcome::Exit;
    revents = got[1];
    return WaitOutcome::Ready;
}

}  // namespace

std::uint32_t ToSocketError(int errnoValue)
{
    for (const auto& entry : kSocketErrors)
        if (entry.errnoValue == errnoValue) return entry.wsa;
    return static_cast<std::uint32_t>(errnoValue);
}

int CreateStreamSocket(std::uint32_t& error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) error = ToSocketError(errno);
    return fd;
}

ConnectStart StartConnect(int fd, const SocketAddress& peer, std::uint32_t& error)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(peer.port);
    std::memcpy(&sa.sin_addr.s_addr, peer.address.data(), 4);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return ConnectStart::Connected;
    const int e = errno;
    error = ToSocketError(e);
    if (e == EINPROGRESS || e == EAGAIN) return ConnectStart::InProgress;
    if (e == ECONNREFUSED) return ConnectStart::Refused;
    return ConnectStart::Failed;
}

WaitOutcome WaitWritable(int fd, int exitFd, int timeoutMs, bool& exceptional, std::uint32_t& error)
{
    short revents = 0;
    const WaitOutcome outcome = WaitFor(fd, POLLOUT, exitFd, timeoutMs, revents, error);
    exceptional = (revents & (POLLERR | POLLHUP)) != 0;
    return outcome;
}

WaitOutcome WaitReadable(int fd, int exitFd, int timeoutMs, std::uint32_t& error)
{
    short revents = 0;
    return WaitFor(fd, POLLIN, exitFd, timeoutMs, revents, error);
}

bool GetPendingError(int fd, std::uint32_t& pendingError, std::uint32_t& error)
{
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &size) != 0) {
        error = ToSocketError(errno);
        return false;
    }
    pendingError = value == 0 ? 0 : ToSocketError(value);
    return true;
}

bool SendAll(int fd, const unsigned char* data, int length, int exitFd, int timeoutMs, std::uint32_t& error)
{
    int sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(fd, data + sent, static_cast<std::size_t>(length - sent), MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<int>(n);
            continue;
        }
        const int e = errno;
        if (e == EINTR) continue;
        if (e != EAGAIN && e != EWOULDBLOCK) {
            error = ToSocketError(e);
            return false;
        }
        bool exceptional = false;
        switch (WaitWritable(fd, exitFd, timeoutMs, exceptional, error)) {
        case WaitOutcome::Ready:
            break;  // the next send tells what an exceptional state means
        case WaitOutcome::TimedOut:
            error = kWsaETimedOut;
            return false;
        case WaitOutcome::Exit:
            error = 0;
            return false;
        case WaitOutcome::Failed:
            return false;
        }
    }
    return true;
}

ReceiveOutcome Receive(int fd, unsigned char* buffer, int capacity, int& received, std::uint32_t& error)
{
    received = 0;
    ssize_t n;
    do {
        n = ::recv(fd, buffer, static_cast<std::size_t>(capacity > 0 ? capacity : 0), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        received = static_cast<int>(n);
        return ReceiveOutcome::Data;
    }
    if (n == 0) return ReceiveOutcome::Closed;
    const int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) return ReceiveOutcome::WouldBlock;
    error = ToSocketError(e);
    return ReceiveOutcome::Failed;
}

Readiness Probe(int fd, std::uint32_t& error)
{
    unsigned char byte = 0;
    ssize_t n;
    do {
        n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return Readiness::Data;
    if (n == 0) return Readiness::Closed;
    const int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) return Readiness::Nothing;
    error = ToSocketError(e);
    return Readiness::Reset;
}

bool ShutdownSend(int fd, std::uint32_t& error)
{
    if (::shutdown(fd, SHUT_WR) == 0) return true;
    error = ToSocketError(errno);
    return false;
}

bool CloseSocket(int fd, std::uint32_t& error)
{
    // The descriptor is gone after close even when it reports EINTR.
    if (::close(fd) == 0 || errno == EINTR) return true;
    error = ToSocketError(errno);
    return false;
}

}  // namespace kp::platform
