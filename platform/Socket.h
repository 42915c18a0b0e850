#pragma once
// IPv4 stream sockets for the TCP link, always non-blocking. Every failing
// call reports its error as the Windows socket error number that the payment
// terminal expects inside a link-error message, taken right after the call.
// Every wait also watches an exit descriptor (-1 for none), which wins over
// the socket when both are ready.
#include <array>
#include <cstdint>

namespace kp::platform {

// The Windows socket numbers the peer knows (the rest are in the table).
inline constexpr std::uint32_t kWsaEWouldBlock = 10035;
inline constexpr std::uint32_t kWsaEAddrNotAvail = 10049;
inline constexpr std::uint32_t kWsaEConnAborted = 10053;
inline constexpr std::uint32_t kWsaEConnReset = 10054;
inline constexpr std::uint32_t kWsaETimedOut = 10060;
inline constexpr std::uint32_t kWsaEConnRefused = 10061;

// errno -> Windows socket error number; an errno outside the table is
// passed on as it is.
std::uint32_t ToSocketError(int errnoValue);

struct SocketAddress {
    std::array<std::uint8_t, 4> address{};  // first octet first
    std::uint16_t port = 0;
};

// A non-blocking IPv4 stream socket, or -1 with `error` set.
int CreateStreamSocket(std::uint32_t& error);

enum class ConnectStart { Connected, InProgress, Failed, Refused };
// Starts a connect. Refused: the system refused at once (as Linux may do on
// loopback); `error` holds the refusal like a connect reported later would.
ConnectStart StartConnect(int fd, const SocketAddress& peer, std::uint32_t& error);

enum class WaitOutcome { Ready, TimedOut, Exit, Failed };
// Waits until fd is writable (a finished connect, or room to send).
// `exceptional` tells that the socket reported an error or hang-up.
WaitOutcome WaitWritable(int fd, int exitFd, int timeoutMs, bool& exceptional, std::uint32_t& error);
// Waits until fd has data to read, the peer's close or an error.
WaitOutcome WaitReadable(int fd, int exitFd, int timeoutMs, std::uint32_t& error);

// The error a background connect ended with (0 when it succeeded); false
// when the query itself fails (`error` then says why).
bool GetPendingError(int fd, std::uint32_t& pendingError, std::uint32_t& error);

// Sends every byte, waiting for room while the socket is full (at most
// timeoutMs each time). Never raises SIGPIPE. False with `error` on failure;
// an exit request gives false with error 0.
bool SendAll(int fd, const unsigned char* data, int length, int exitFd, int timeoutMs, std::uint32_t& error);

enum class ReceiveOutcome { Data, Closed, WouldBlock, Failed };
// One read of at most `capacity` bytes: Data (n > 0), Closed (the peer's
// orderly close), WouldBlock (nothing there now), Failed (a reset among them,
// with `error`).
ReceiveOutcome Receive(int fd, unsigned char* buffer, int capacity, int& received, std::uint32_t& error);

enum class Readiness { Data, Closed, Reset, Nothing };
// What a readable socket holds, without taking it: data, the peer's orderly
// close, or a reset or other error (`error` then holds it).
Readiness Probe(int fd, std::uint32_t& error);

// Half-close: no more sending. False with `error` on failure.
bool ShutdownSend(int fd, std::uint32_t& error);
// Closes fd. False with `error` on failure.
bool CloseSocket(int fd, std::uint32_t& error);

}  // namespace kp::platform
