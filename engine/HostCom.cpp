#include "engine/HostCom.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <unistd.h>

#include "engine/EcrFrame.h"
#include "engine/Log.h"
#include "engine/Messages.h"
#include "engine/TerminalCom.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "platform/Wait.h"

namespace kp {

CHostCom* g_pHostCom = nullptr;

void CloseHandleIfSet(int& handle)
{
    if (handle >= 0) ::close(handle);
    handle = -1;
}

namespace {

// An exchange cut short because the host thread is to end: nothing is
// handed to the engine, which is closing the link itself.
constexpr int kExchangeAborted = -1;

// A host reply shorter than this makes the link wait a little for more.
constexpr int kShortReply = 10;
constexpr int kShortPassBudget = 5;

class EngineSink final : public IHostComSink {
public:
    bool IsViaEthernet() override
    {
        CTerminalCom* engine = g_pTerminalCom;
        return engine != nullptr && engine->GetProtocol() == PROT_VIA_ETHERNET;
    }
    void DeliverFromLink(const unsigned char* data, int length, int code, int osError) override
    {
        if (CTerminalCom* engine = g_pTerminalCom) engine->DeliverFromLink(data, length, code, osError);
    }
    void Log(int level, const char* text) override
    {
        if (CTerminalCom* engine = g_pTerminalCom) engine->Log(level, text);
    }
};

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Address as the number whose least significant byte is the first octet,
// port as the number whose low byte is the port's high byte: the byte order
// the terminal's logs have always shown.
unsigned long WireAddress(const std::array<std::uint8_t, 4>& a)
{
    return static_cast<unsigned long>(a[0]) | (static_cast<unsigned long>(a[1]) << 8) |
           (static_cast<unsigned long>(a[2]) << 16) | (static_cast<unsigned long>(a[3]) << 24);
}

unsigned WirePort(std::uint16_t port) { return static_cast<unsigned>((port >> 8) | ((port & 0xFF) << 8)); }

}  // namespace

IHostComSink& EngineHostComSink()
{
    static EngineSink sink;
    return sink;
}

CHostCom::CHostCom() : sink(&EngineHostComSink())
{
    Init();
}

CHostCom::~CHostCom()
{
    if (thread.joinable()) {
        exitEvent.Set();
        thread.join();
    }
    std::uint32_t ignored = 0;
    if (socket >= 0) platform::CloseSocket(socket, ignored);
    socket = -1;
    networkEvent = -1;
}

void CHostCom::SetSink(IHostComSink* newSink) { sink.store(newSink ? newSink : &EngineHostComSink()); }

void CHostCom::Init()
{
    lengthFraming = 1;
    framingFlag = FRAMING_LENGTH;
    running.store(0);
    exitRequested = 0;
    connected.store(0);
    bcdLength = 0;
    shortPasses = 0;
    partlyReceived = 0;
    receivedLength = 0;
    completeLength = 0;
    replyDeadlineSet = false;
}

// ---------------------------------------------------------------- interface

int CHostCom::StartThread()
{
    if (running.load()) {
        Log(LOG_WARNING, "Host communication thread started before");
        return 0;
    }
    // The previous thread has left its loop; a stop request it left behind
    // must not end the new one at its first wait.
    if (thread.joinable()) thread.join();
    exitEvent.Reset();
    // Requests left from before the last stop belong to a closed session.
    {
        std::lock_guard<std::mutex> hold(requestLock);
        pendingCount = 0;
    }
    sendEvent.Reset();
    Init();
    // Set here as well as by the thread, so that a StopThread right after
    // this call waits for the thread instead of finding it not yet running.
    running.store(1);
    try {
        thread = platform::StartThread([this] { ThreadProc(this); }, platform::ThreadPriority::AboveNormal);
    } catch (const std::system_error& e) {
        running.store(0);
        errno = e.code().value();
        return LogSystemError(ERR_HOST_THREAD, "Create host thread failed", false);
    }
    return 0;
}

void CHostCom::StopThread()
{
    exitEvent.Set();
    for (int i = 0; i < timings.stopPollCount && running.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timings.stopPollMs));
    }
    if (!running.load() && thread.joinable()) thread.join();
}

void CHostCom::Request(const unsigned char* linkRequest, int length)
{
    LinkRequest parsed;
    if (!ParseLinkRequest(linkRequest, length, parsed)) {
        Logf(LOG_WARNING, "Host request refused (%d bytes)", length);
        return;
    }
    bool full = false;
    {
        std::lock_guard<std::mutex> hold(requestLock);
        full = pendingCount == kPendingSlots;
        if (!full) {
            PendingRequest& slot = pending[static_cast<std::size_t>((pendingFirst + pendingCount) % kPendingSlots)];
            std::memcpy(slot.bytes.data(), linkRequest, static_cast<std::size_t>(length));
            slot.length = length;
            slot.disconnectsBefore = disconnectsAsked;
            ++pendingCount;
            // Set under the lock: while a request waits, the send event is
            // set, so a disconnect held back for it never makes the thread spin.
            sendEvent.Set();
        }
    }
    if (full) Log(LOG_ERROR, "Host request dropped, too many waiting");
}

void CHostCom::RequestDisconnect()
{
    std::lock_guard<std::mutex> hold(requestLock);
    ++disconnectsAsked;
    disconnectEvent.Set();
}

bool CHostCom::ServeDisconnectsLocked(std::uint64_t upTo)
{
    if (disconnectsServed >= upTo) return false;
    disconnectsServed = upTo;
    // One asked after the request at hand stays signalled for its own turn.
    if (disconnectsServed == disconnectsAsked) disconnectEvent.Reset();
    return true;
}

void CHostCom::OnDisconnectEvent()
{
    Log(LOG_DEBUG, "Disconnect event");
    Disconnect();
    replyDeadlineSet = false;
}

int CHostCom::IsTerminalLink() { return sink.load()->IsViaEthernet() ? 1 : 0; }

// ---------------------------------------------------------------- helpers

void CHostCom::Deliver(const unsigned char* data, int length, int code, std::uint32_t error)
{
    sink.load()->DeliverFromLink(data, length, code, static_cast<int>(error));
}

void CHostCom::Log(int level, const char* text) { sink.load()->Log(level, text); }

void CHostCom::Logf(int level, const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    Log(level, line);
}

int CHostCom::LogError(int code, const char* text, bool disconnect, std::uint32_t error)
{
    lastError = error;
    Logf(LOG_ERROR, "%s:%lu", text, static_cast<unsigned long>(error));
    if (disconnect) Disconnect();
    return code;
}

int CHostCom::LogSystemError(int code, const char* text, bool disconnect)
{
    return LogError(code, text, disconnect, static_cast<std::uint32_t>(errno));
}

int CHostCom::LogSocketError(int code, const char* text, bool disconnect, std::uint32_t error)
{
    return LogError(code, text, disconnect, error);
}

void CHostCom::StartInactivityTimer() { inactivityEvent.Start(timings.inactivityMs); }

void CHostCom::CloseSocket()
{
    std::uint32_t ignored = 0;
    if (socket >= 0) platform::CloseSocket(socket, ignored);
    socket = -1;
    networkEvent = -1;
}

// ---------------------------------------------------------------- host thread

void CHostCom::ThreadProc(CHostCom* link)
{
    link->running.store(1);
    link->ThreadMain();
}

void CHostCom::StartSockets()
{
    // The system's sockets need no start; only the address family is set.
    peerAddress.familySet = true;
}

void CHostCom::ThreadMain()
{
    Log(LOG_DEBUG, "Com host thread started");
    StartSockets();

    enum { kExit, kSend, kInactivity, kNetwork, kDisconnect };
    platform::WaitItem items[5] = {{exitEvent.Fd(), POLLIN},
                                   {sendEvent.Fd(), POLLIN},
                                   {inactivityEvent.Fd(), POLLIN},
                                   {-1, POLLIN},
                                   {disconnectEvent.Fd(), POLLIN}};
    while (exitRequested == 0) {
        items[kNetwork].fd = networkEvent;
        int timeout = -1;
        if (replyDeadlineSet) {
            const long long left = replyDeadlineMs - NowMs();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        const int which = platform::WaitForAny(items, timeout);
        const bool terminal = IsTerminalLink() != 0;
        switch (which) {
        case kExit:
            exitEvent.Reset();
            Log(LOG_DEBUG, "Exit host thread");
            exitRequested = 1;
            if (terminal) SendQueuedAtExit();
            break;
        case kSend:
            sendEvent.Reset();
            Log(LOG_DEBUG, terminal ? "Terminal send event" : "Host send event");
            replyDeadlineSet = false;
            if (OnSend() && IsTerminalLink() && replyWait > 0) {
                replyDeadlineSet = true;
                replyDeadlineMs = NowMs() + static_cast<long long>(replyWait) * timings.replyWaitUnitMs;
            }
            break;
        case kInactivity:
            inactivityEvent.ConsumeExpiry();
            Log(LOG_DEBUG, terminal ? "No terminal activity, disconnecting" : "No host activity, disconneting");
            Disconnect();
            replyDeadlineSet = false;
            break;
        case kNetwork: {
            std::uint32_t error = 0;
            switch (platform::Probe(networkEvent, error)) {
            case platform::Readiness::Data:
                OnRead(0);
                replyDeadlineSet = false;
                break;
            case platform::Readiness::Closed:
                OnClose(0);
                replyDeadlineSet = false;
                break;
            case platform::Readiness::Reset:
                OnClose(static_cast<int>(error));
                replyDeadlineSet = false;
                break;
            case platform::Readiness::Nothing:
                break;
            }
            break;
        }
        case kDisconnect: {
            bool due = false;
            {
                std::lock_guard<std::mutex> hold(requestLock);
                // Not one asked after a request that still waits: that
                // request goes first, and OnSend serves what was before it.
                const std::uint64_t upTo =
                    pendingCount > 0 ? pending[static_cast<std::size_t>(pendingFirst)].disconnectsBefore
                                     : disconnectsAsked;
                due = ServeDisconnectsLocked(upTo);
            }
            if (due) OnDisconnectEvent();
            break;
        }
        case platform::kWaitTimeout:
            if (replyDeadlineSet) {
                replyDeadlineSet = false;
                Log(LOG_WARNING, "Receive terminal timeout");
                DeliverFailure(ERR_TERMINAL_TIMEOUT, 0);
                // A frame the terminal has begun stays: dropping its start
                // would make its rest read as a new frame.
                completeLength = 0;
            }
            break;
        default:
            LogSystemError(ERR_HOST_THREAD, "Wait host thread failed", false);
            // A wait that keeps failing must not spin the thread.
            exitEvent.Wait(timings.waitFailurePauseMs);
            break;
        }
    }
    // The link ends with its thread: nothing is left open behind it.
    inactivityEvent.Stop();
    connected.store(0);
    CloseSocket();
    running.store(0);
}

bool CHostCom::TakeRequest(bool& disconnectFirst)
{
    std::lock_guard<std::mutex> hold(requestLock);
    if (pendingCount == 0) return false;
    const PendingRequest& slot = pending[static_cast<std::size_t>(pendingFirst)];
    disconnectFirst = ServeDisconnectsLocked(slot.disconnectsBefore);
    pendingFirst = (pendingFirst + 1) % kPendingSlots;
    --pendingCount;
    // The next one gets a turn of the loop of its own (an exit goes first).
    if (pendingCount > 0) sendEvent.Set();
    LinkRequest parsed;
    ParseLinkRequest(slot.bytes.data(), slot.length, parsed);
    requestedAddress = parsed.address;
    requestedPort = parsed.port;
    replyWait = parsed.replyWait;
    framingFlag = parsed.framing;
    lengthFraming = (parsed.framing == FRAMING_LENGTH || parsed.framing == FRAMING_BCD_LENGTH) ? 1 : 0;
    bcdLength = parsed.framing == FRAMING_BCD_LENGTH ? 1 : 0;
    sendLength = parsed.payloadLength;
    std::memcpy(sendData.data(), parsed.payload, static_cast<std::size_t>(sendLength));
    return true;
}

void CHostCom::SendQueuedAtExit()
{
    // A kpClose right after a result finds the engine's "[00]" to it still
    // waiting here; without it the terminal never sees the result
    // acknowledged. Only over the connection that is open, within a short
    // deadline and deaf to every other event, so the stop stays prompt.
    const long long deadline = NowMs() + timings.exitSendMs;
    bool disconnectFirst = false;
    while (TakeRequest(disconnectFirst)) {
        // Queued after a disconnect, it belongs to a connection not made any more.
        if (disconnectFirst) OnDisconnectEvent();
        const long long left = deadline - NowMs();
        if (left <= 0 || !connected.load() || requestedAddress != peerAddress.address ||
            requestedPort != peerAddress.port) {
            Log(LOG_WARNING, "Message to terminal not sent, link stopping");
            continue;
        }
        std::uint32_t error = 0;
        if (!platform::SendAll(socket, sendData.data(), sendLength, -1, static_cast<int>(left), error)) {
            LogSocketError(ERR_SEND, "Send socket failed", true, error);
            continue;
        }
        Log(LOG_INFO, "Sent message to terminal");
    }
    // What the terminal sent meanwhile is dropped, so that the close ahead is
    // orderly: closing with unread bytes resets the connection, and a reset
    // may throw away what was just sent.
    if (socket >= 0) Drain();
}

bool CHostCom::OnSend()
{
    inactivityEvent.Stop();
    lastError = 0;
    bool disconnectFirst = false;
    if (!TakeRequest(disconnectFirst)) return false;
    if (disconnectFirst) OnDisconnectEvent();
    const bool terminal = IsTerminalLink() != 0;

    if (connected.load() && (requestedAddress != peerAddress.address || requestedPort != peerAddress.port)) {
        DeliverFailure(ERR_DIFFERENT_HOST, 0);
        Logf(LOG_WARNING, "Connected to different host: %lx %x, %lx %x", WireAddress(peerAddress.address),
             WirePort(peerAddress.port), WireAddress(requestedAddress), WirePort(requestedPort));
        Disconnect();
        return false;
    }
    peerAddress.address = requestedAddress;
    peerAddress.port = requestedPort;
    replyTag() = MSG_HOST_REPLY;
    if (!terminal) completeLength = 0;

    const int result = terminal ? ConnectAndSend() : SendAndReceive();
    if (result == kExchangeAborted) return false;
    bool handed = false;
    if (result != 0) {
        DeliverFailure(result, lastError);
        handed = true;
    } else if (!terminal && completeLength > 0) {
        Deliver(replyTagAndBuffer.data(), completeLength + 1, 0, 0);
        completeLength = 0;
        handed = true;
    }
    if (!terminal && result == 0) StartInactivityTimer();
    return !handed;
}

int CHostCom::Connect()
{
    if (connected.load()) return 0;
    const bool terminal = IsTerminalLink() != 0;
    const auto& a = peerAddress.address;
    Logf(LOG_DEBUG, "Connecting to %d.%d.%d.%d %d", a[0], a[1], a[2], a[3], peerAddress.port);

    // The terminal names the bank host; an address no host can have is
    // refused before any packet leaves, as the system's connect would.
    if (!terminal && IsRefusedRelayAddress(a, peerAddress.port))
        return LogSocketError(ERR_CONNECT, "Connect socket failed", true, platform::kWsaEAddrNotAvail);

    // A half-closed socket the terminal has not closed yet is not needed any more.
    CloseSocket();
    std::uint32_t error = 0;
    socket = platform::CreateStreamSocket(error);
    if (socket < 0) return LogSocketError(ERR_SOCKET, "Create socket failed", true, error);
    // Our sockets are non-blocking from creation; watching them is all the
    // registration there is, so it cannot fail.
    if (terminal) networkEvent = socket;

    const platform::SocketAddress peer{peerAddress.address, peerAddress.port};
    switch (platform::StartConnect(socket, peer, error)) {
    case platform::ConnectStart::Connected:
        connected.store(1);
        partlyReceived = 0;
        receivedLength = 0;
        return 0;
    case platform::ConnectStart::Failed:
        return LogSocketError(ERR_CONNECT, "Connect socket failed", true, error);
    case platform::ConnectStart::Refused:
        if (!terminal) return LogSocketError(ERR_CONNECT, "Connect socket failed", true, error);
        lastError = error;
        Logf(LOG_WARNING, "getsockopt:%d", static_cast<int>(error));
        Disconnect();
        return ERR_CONNECT_FAILED;
    case platform::ConnectStart::InProgress:
        break;
    }

    bool exceptional = false;
    const int waitMs = terminal ? timings.connectWaitMs : timings.hostConnectWaitMs;
    switch (platform::WaitWritable(socket, exitEvent.Fd(), waitMs, exceptional, error)) {
    case platform::WaitOutcome::TimedOut:
        if (!terminal)  // the bank host's connect stands for a blocking one that timed out
            return LogSocketError(ERR_CONNECT, "Connect socket failed", true, platform::kWsaETimedOut);
        Log(LOG_WARNING, "Timeout select write");
        Disconnect();
        return ERR_CONNECT_TIMEOUT;
    case platform::WaitOutcome::Failed:
        return LogSocketError(ERR_SELECT_WRITE, "Select write", true, error);
    case platform::WaitOutcome::Exit:
        Disconnect();
        return kExchangeAborted;
    case platform::WaitOutcome::Ready:
        break;
    }
    std::uint32_t connectError = 0;
    if (!platform::GetPendingError(socket, connectError, error))
        return LogSocketError(ERR_GETSOCKOPT, "getsockopt", true, error);
    if (connectError != 0) {
        if (!terminal) return LogSocketError(ERR_CONNECT, "Connect socket failed", true, connectError);
        lastError = connectError;
        Logf(LOG_WARNING, "getsockopt:%d", static_cast<int>(connectError));
        Disconnect();
        return ERR_CONNECT_FAILED;
    }
    connected.store(1);
    partlyReceived = 0;
    receivedLength = 0;
    return 0;
}

int CHostCom::ConnectAndSend()
{
    const int connect = Connect();
    if (connect != 0) return connect;
    const bool terminal = IsTerminalLink() != 0;
    Log(LOG_INFO, terminal ? "Connected to terminal" : "Connected to host");

    std::uint32_t error = 0;
    const int sendWaitMs = terminal ? timings.connectWaitMs : timings.hostConnectWaitMs;
    if (!platform::SendAll(socket, sendData.data(), sendLength, exitEvent.Fd(), sendWaitMs, error)) {
        if (error == 0) {
            Disconnect();
            return kExchangeAborted;
        }
        return LogSocketError(ERR_SEND, "Send socket failed", true, error);
    }
    Log(LOG_INFO, terminal ? "Sent message to terminal" : "Sent message to host");
    completeLength = 0;
    // A frame from the terminal that is half-way in stays: its rest follows.
    if (!terminal) {
        partlyReceived = 0;
        receivedLength = 0;
    }
    if (replyWait == 0) {
        Log(LOG_DEBUG, "Sent response on defrag or close session");
        Disconnect();
    }
    return 0;
}

int CHostCom::SendAndReceive()
{
    const int sent = ConnectAndSend();
    if (sent != 0) return sent;
    if (replyWait == 0) return 0;

    const ReplyFraming framing = FramingFromFlag(framingFlag);
    unsigned char* buffer = replyBuffer();
    int gathered = 0;
    bool partly = false;
    int readWaitMs = replyWait * timings.replyWaitUnitMs;
    // The budget of short reads counts per exchange, and the first read of an
    // exchange always happens: a reply is never left for the next exchange.
    shortPasses = 0;
    for (bool first = true; first || (gathered < kShortReply && shortPasses < kShortPassBudget) || partly;
         first = false) {
        std::uint32_t error = 0;
        switch (platform::WaitReadable(socket, exitEvent.Fd(), readWaitMs, error)) {
        case platform::WaitOutcome::Ready:
            break;
        case platform::WaitOutcome::TimedOut:
            if (gathered > 0) {
                if (partly)
                    Log(LOG_WARNING, "Partly received message");
                else
                    Log(LOG_INFO, "Short message");
                completeLength = gathered;
                return 0;
            }
            Log(LOG_WARNING, "Timeout select read");
            Disconnect();
            return ERR_HOST_TIMEOUT;
        case platform::WaitOutcome::Failed:
            return LogSocketError(ERR_SELECT_READ, "Select read", true, error);
        case platform::WaitOutcome::Exit:
            Disconnect();
            return kExchangeAborted;
        }

        int n = 0;
        const int room = kHostReplyBufferSize - gathered;
        platform::ReceiveOutcome outcome = platform::ReceiveOutcome::Closed;
        if (room > 0) outcome = platform::Receive(socket, buffer + gathered, room, n, error);
        if (outcome == platform::ReceiveOutcome::WouldBlock) {
            first = true;  // nothing was read: this pass does not count
            continue;
        }
        if (outcome == platform::ReceiveOutcome::Closed) {
            Log(LOG_WARNING, "Connection closed");
            Disconnect();
            return ERR_CONNECTION_CLOSED;
        }
        if (outcome == platform::ReceiveOutcome::Failed) {
            lastError = error;
            if (error == platform::kWsaETimedOut) {
                Log(LOG_WARNING, "Connection timed out");
                Disconnect();
                return ERR_CONNECTION_TIMED_OUT;
            }
            Disconnect();
            return LogSocketError(ERR_RECEIVE, "Receive failed", false, error);
        }

        Logf(LOG_DEBUG, "Received message from host (SR)(%d)", n);
        gathered += n;
        if (lengthFraming) {
            const ReadVerdict verdict = ScanReply(framing, buffer, gathered, n);
            if (verdict.completed > 0 && (verdict.surplus || verdict.partial)) Log(LOG_WARNING, "Message too long");
            if (verdict.partial)
                Log(LOG_INFO, "Waiting for split message");
            else if (verdict.completed > 0 && !verdict.surplus)
                Log(LOG_INFO, "Received complete message");
            partly = verdict.partial;
            partlyReceived = partly ? 1 : 0;
        }
        readWaitMs = partly ? timings.splitReplyWaitMs : timings.shortReplyWaitMs;
        if (gathered < kShortReply) {
            ++shortPasses;
            if (shortPasses >= kShortPassBudget) Log(LOG_INFO, "Short message, no wait");
        }
    }
    completeLength = gathered;
    return 0;
}

void CHostCom::OnRead(int error)
{
    if (error != 0) {
        Logf(LOG_ERROR, "Receive error: %d", error);
        return;
    }
    const bool wasConnected = connected.load() != 0;
    const int result = ReceiveAvailable();
    if (result != 0) {
        DeliverFailure(result, lastError);
        completeLength = 0;
        receivedLength = 0;
        return;
    }
    if (wasConnected) StartInactivityTimer();
}

void CHostCom::Drain()
{
    // Bounded: a peer that sends without end is read at most this much here.
    for (int i = 0; i < 64; ++i) {
        int n = 0;
        std::uint32_t error = 0;
        if (platform::Receive(socket, reinterpret_cast<unsigned char*>(logText.data()), kHostLogTextSize, n, error) !=
            platform::ReceiveOutcome::Data)
            return;
    }
}

int CHostCom::ReceiveAvailable()
{
    if (socket < 0) return 0;
    // After the half-close nothing is handed over any more; what still
    // arrives is read and dropped, so the socket does not stay readable.
    if (!connected.load()) {
        Drain();
        return 0;
    }
    int n = 0;
    std::uint32_t error = 0;
    const int room = kHostReplyBufferSize - receivedLength;
    platform::ReceiveOutcome outcome = platform::ReceiveOutcome::Closed;
    if (room > 0)
        outcome = platform::Receive(socket, replyBuffer() + receivedLength, room, n, error);
    else
        // A full buffer holds one frame that is longer than it: that frame
        // is lost with the connection.
        Log(LOG_WARNING, "Message too long");
    switch (outcome) {
    case platform::ReceiveOutcome::WouldBlock:
        return 0;
    case platform::ReceiveOutcome::Closed:
        Log(LOG_WARNING, "Connection closed");
        Disconnect();
        return ERR_CONNECTION_CLOSED;
    case platform::ReceiveOutcome::Failed:
        lastError = error;
        if (error == platform::kWsaETimedOut) {
            Log(LOG_WARNING, "Connection timed out");
            Disconnect();
            return ERR_CONNECTION_TIMED_OUT;
        }
        Disconnect();
        return LogSocketError(ERR_RECEIVE, "Receive failed", false, error);
    case platform::ReceiveOutcome::Data:
        break;
    }
    Logf(LOG_DEBUG, "Received message from terminal (R)(%d)", n);
    receivedLength += n;
    if (!lengthFraming) {
        completeLength = receivedLength;
        Deliver(replyTagAndBuffer.data(), completeLength + 1, 0, 0);
        completeLength = 0;
        receivedLength = 0;
        return 0;
    }
    DeliverCompleteFrames();
    return 0;
}

void CHostCom::DeliverCompleteFrames()
{
    // Every frame on its own, in order: a result behind a display text in
    // the same read must reach the engine too. So two frames in one read
    // are two complete messages, not a message too long: nothing is lost.
    receivedLength = TakeCompleteMessages(
        FramingFromFlag(framingFlag), replyBuffer(), receivedLength, kEcrMinLengthField,
        [this](int size) {
            Log(LOG_INFO, "Received complete message");
            replyTag() = MSG_HOST_REPLY;
            completeLength = size;
            Deliver(replyTagAndBuffer.data(), size + 1, 0, 0);
            completeLength = 0;
        },
        [this](int size) { Logf(LOG_WARNING, "Frame without message refused (%d)", size); });
    partlyReceived = receivedLength > 0 ? 1 : 0;
    if (partlyReceived) Log(LOG_INFO, "Waiting for split message");
}

void CHostCom::OnClose(int error)
{
    if (error != 0) Logf(LOG_ERROR, "Receive error: %d", error);
    const bool terminal = IsTerminalLink() != 0;
    Drain();
    std::uint32_t closeError = 0;
    if (socket >= 0 && !platform::CloseSocket(socket, closeError))
        LogSocketError(ERR_DISCONNECT, "Disconnect failed", false, closeError);
    Log(LOG_INFO, terminal ? "Disconnected from terminal" : "Disconnected from host");
    socket = -1;
    networkEvent = -1;
    partlyReceived = 0;
    receivedLength = 0;
    if (connected.exchange(0) != 0 && terminal) DeliverFailure(ERR_LINK_CLOSED, 0);
}

int CHostCom::Disconnect()
{
    inactivityEvent.Stop();
    partlyReceived = 0;
    receivedLength = 0;
    const bool wasConnected = connected.exchange(0) != 0;
    shortPasses = 0;
    if (socket < 0) return 0;
    // A failure of the close itself is logged, but the error number that
    // travels to the terminal stays the one of the exchange that failed.
    const std::uint32_t exchangeError = lastError;
    std::uint32_t error = 0;
    int result = 0;
    if (IsTerminalLink()) {
        // A socket that never connected (or is half-closed already) has no
        // sending side to shut down: it simply goes.
        if (!wasConnected) {
            CloseSocket();
            return 0;
        }
        // Half-close: the terminal closes, and its close ends the socket.
        if (platform::ShutdownSend(socket, error)) return 0;
        CloseSocket();
        result = LogSocketError(ERR_DISCONNECT, "Shutdown failed", false, error);
    } else {
        const bool closed = platform::CloseSocket(socket, error);
        // The descriptor is released either way; it must never be closed twice.
        socket = -1;
        networkEvent = -1;
        if (closed) {
            Log(LOG_INFO, "Disconnected from host");
            return 0;
        }
        result = LogSocketError(ERR_DISCONNECT, "Disconnect failed", false, error);
    }
    lastError = exchangeError;
    return result;
}

}  // namespace kp
