/*
 * Plays the remote end of a TCP link over loopback sockets, driven either step by step by the
 * calling thread or from a script on a second thread. The script's steps run in order against the
 * server: bytes from the socket gather in pending_, ReadFrame cuts one frame off the front, and
 * the first step that does not hold records failure_ and ends the run. While the script runs, the
 * socket and pending_ belong to its thread; failure_ and received_ cross threads under mutex_.
 * Call Start, let the engine talk, then call Finish before judging the result, because failure_ is
 * also empty while a script is still under way.
 */
#include "FakeTcpPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kp::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait without end". Once the deadline has
// passed, a wait becomes a single look at what is already there.
int LeftMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// True means that the next accept or recv has something to report, which may be data, an end of
// stream or an error; the caller's read tells which.
bool WaitIn(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

sockaddr_in Loopback(const char* address, std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    return sa;
}

}  // namespace

FakeTcpServer::FakeTcpServer(const char* address)
{
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = Loopback(address, 0);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listen_, 4);
    // Binding to port 0 made the kernel pick a port, but sa still holds 0 until getsockname writes
    // the real one back.
    socklen_t size = sizeof sa;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &size);
    port_ = ntohs(sa.sin_port);
    std::memcpy(address_.data(), &sa.sin_addr.s_addr, 4);
}

FakeTcpServer::~FakeTcpServer()
{
    CloseConnection();
    StopListening();
}

bool FakeTcpServer::Accept(int timeoutMs)
{
    // The old connection goes even if no new one arrives, so after a false result there is no
    // connection at all.
    CloseConnection();
    if (listen_ < 0 || !WaitIn(listen_, timeoutMs)) return false;
    conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_ >= 0;
}

bool FakeTcpServer::Send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (conn_ >= 0 && sent < bytes.size()) {
        // send may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return; otherwise SIGPIPE would end the test process.
        const ssize_t n = ::send(conn_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return conn_ >= 0;
}

std::string FakeTcpServer::ReadSome(int timeoutMs)
{
    if (conn_ < 0 || !WaitIn(conn_, timeoutMs)) return {};
    char buffer[9000];
    const ssize_t n = ::recv(conn_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool FakeTcpServer::ReadExactly(std::size_t n, int timeoutMs, std::string& out)
{
    out.clear();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (conn_ >= 0 && out.size() < n) {
        if (!WaitIn(conn_, LeftMs(deadline))) return false;
        char buffer[9000];
        // Asks for no more than is still missing, so bytes beyond n stay in the socket for the
        // next read. On failure, out keeps the part that did arrive.
        const std::size_t want = std::min(sizeof buffer, n - out.size());
        const ssize_t got = ::recv(conn_, buffer, want, 0);
        if (got <= 0) return false;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out.size() == n;
}

bool FakeTcpServer::WaitPeerClosed(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Our own descriptor stays open after a true result, so the caller can still send to a
    // half-closed peer and must close it later.
    while (conn_ >= 0) {
        if (!WaitIn(conn_, LeftMs(deadline))) return false;
        char buffer[2000];
        const ssize_t n = ::recv(conn_, buffer, sizeof buffer, 0);
        if (n == 0) return true;
        if (n < 0 && errno != EINTR) return true;  // a reset ends it as well
    }
    return false;
}

// With no connection the answer is false, so a missing peer cannot pass for a quiet one.
bool FakeTcpServer::StaysSilent(int timeoutMs) { return conn_ >= 0 && !WaitIn(conn_, timeoutMs); }

void FakeTcpServer::CloseConnection()
{
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
}

void FakeTcpServer::ResetConnection()
{
    if (conn_ < 0) return;
    // Linger on with zero seconds makes close drop unsent data and send a reset instead of an
    // orderly end, so it must be set before the close.
    linger hard{1, 0};
    ::setsockopt(conn_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    CloseConnection();
}

void FakeTcpServer::StopListening()
{
    // The accepted connection has its own descriptor and goes on working.
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
}

std::uint16_t FakeTcpServer::UnusedPort(const char* address)
{
    // Bound but not listening: the port stays ours and refuses connects.
    static thread_local std::vector<int> held;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(address, 0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t size = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size);
    // Left open until the process ends, since held stores plain numbers; closing it would free the
    // port for another socket.
    held.push_back(fd);
    return ntohs(sa.sin_port);
}

std::string EcrFrameOf(const std::string& message)
{
    // The length counts "ECR", the message and ";" but not its own two bytes, high byte first:
    // "[00]" gives 4 + 4 = 8, so 00 08 ECR[00]; goes out. Two bytes can state at most 65535, which
    // limits a message to 65531 bytes.
    const std::size_t n = message.size() + 4;
    std::string out;
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(n & 0xFF);
    out += "ECR";
    out += message;
    out += ';';
    return out;
}

// Run reads messages[0] of an Expect step unchecked, so such a step must carry a prefix. An empty
// prefix accepts any message.
EcrStep ExpectMsg(const std::string& prefix) { return {EcrStep::Expect, {prefix}, {}}; }
EcrStep SendMsg(const std::string& message) { return {EcrStep::Send, {message}, {}}; }
EcrStep SendMsgs(std::vector<std::string> messages) { return {EcrStep::Send, std::move(messages), {}}; }
EcrStep SendRawBytes(const std::string& raw) { return {EcrStep::SendRaw, {}, raw}; }
EcrStep AcceptConnection() { return {EcrStep::Accept, {}, {}}; }
EcrStep CloseConnectionStep() { return {EcrStep::Close, {}, {}}; }
EcrStep ExpectCloseStep() { return {EcrStep::ExpectClose, {}, {}}; }

// The server listens from here on, so the port text is valid and the engine may connect before
// Start; the connection then waits in the backlog.
ScriptedEcrTerminal::ScriptedEcrTerminal(std::vector<EcrStep> script, int stepTimeoutMs, const char* address)
    : server_(address), script_(std::move(script)), stepTimeoutMs_(stepTimeoutMs)
{
}

// Joins first, because destroying a std::thread that is still joinable terminates the process.
ScriptedEcrTerminal::~ScriptedEcrTerminal() { Finish(); }

std::string ScriptedEcrTerminal::PortText() const
{
    const auto a = server_.Address();
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]) + ":" + std::to_string(server_.Port());
}

void ScriptedEcrTerminal::Start() { thread_ = std::thread([this] { Run(); }); }

bool ScriptedEcrTerminal::Finish()
{
    // Joined before the lock is taken: Run needs the same mutex to record its results and would
    // otherwise never end.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> hold(mutex_);
    return failure_.empty();
}

std::string ScriptedEcrTerminal::Failure() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return failure_;
}

std::vector<std::string> ScriptedEcrTerminal::Received() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return received_;
}

// In the receipt text, the escape \x0E ends at P only because P is no hex digit; a letter from A
// to F in that place would be read as part of it.
std::vector<EcrStep> ScriptedEcrTerminal::ApprovedPurchase()
{
    return {
        AcceptConnection(),
        ExpectMsg("Q"),
        SendMsg("A000Vent..."),
        ExpectMsg("[00]"),
        SendMsg("B000  KVITTERING\nKJ\x0EP  100,00 1"),
        ExpectMsg("[00]"),
        SendMsg("D0003;0000;************1234;20260101120000;0;001;123456ABCDEF;0000;00000010000"),
        ExpectMsg("[00]"),
        ExpectCloseStep(),
    };
}

bool ScriptedEcrTerminal::ReadFrame(std::string& message)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(stepTimeoutMs_);
    for (;;) {
        if (pending_.size() >= 2) {
            // The casts keep bytes from 0x80 up from turning negative. Bytes 00 08 give n = 8, so
            // the frame is complete once pending_ holds 10 bytes.
            const std::size_t n = (static_cast<unsigned char>(pending_[0]) << 8) | static_cast<unsigned char>(pending_[1]);
            if (pending_.size() >= n + 2) {
                const std::string frame = pending_.substr(0, n + 2);
                pending_.erase(0, n + 2);
                // n must be at least 4 before n - 4 is used below, or the subtraction would wrap.
                // A malformed frame has already left pending_ by now.
                if (n < 4 || frame.compare(2, 3, "ECR") != 0 || frame.back() != ';') return false;
                message = frame.substr(5, n - 4);
                return true;
            }
        }
        const int left = LeftMs(deadline);
        if (left == 0) return false;
        const std::string more = server_.ReadSome(left);
        if (more.empty()) return false;
        pending_ += more;
    }
}

void ScriptedEcrTerminal::Run()
{
    auto fail = [this](const std::string& why) {
        std::lock_guard<std::mutex> hold(mutex_);
        failure_ = why;
    };
    int index = 0;
    for (const EcrStep& step : script_) {
        const std::string where = "step " + std::to_string(index++) + ": ";
        switch (step.kind) {
        case EcrStep::Accept:
            // Bytes left from an earlier connection would otherwise be read as the start of the
            // new one's first frame.
            pending_.clear();
            if (!server_.Accept(stepTimeoutMs_)) return fail(where + "no connection");
            break;
        case EcrStep::Expect: {
            std::string message;
            if (!ReadFrame(message)) return fail(where + "no frame for " + step.messages[0]);
            {
                // Stored before the prefix check, so Received also shows the message that broke
                // the script.
                std::lock_guard<std::mutex> hold(mutex_);
                received_.push_back(message);
            }
            if (message.compare(0, step.messages[0].size(), step.messages[0]) != 0)
                return fail(where + "expected " + step.messages[0] + ", got " + message);
            break;
        }
        case EcrStep::Send: {
            std::string bytes;
            for (const std::string& m : step.messages) bytes += EcrFrameOf(m);
            if (!server_.Send(bytes)) return fail(where + "send failed");
            break;
        }
        case EcrStep::SendRaw:
            if (!server_.Send(step.raw)) return fail(where + "send failed");
            break;
        case EcrStep::Close:
            server_.CloseConnection();
            break;
        case EcrStep::ExpectClose:
            // Covers bytes that came in along with an earlier frame; WaitPeerClosed looks only at
            // the socket and would not see them.
            if (!pending_.empty()) return fail(where + "unexpected bytes before the close");
            if (!server_.WaitPeerClosed(stepTimeoutMs_)) return fail(where + "the engine did not close");
            server_.CloseConnection();
            break;
        }
    }
}

}  // namespace kp::test
