#pragma once
// CHostCom: the engine's TCP link, with a thread of its own (the host thread).
// In the terminal role (protocol via ethernet) it is the connection to the
// payment terminal; in the host role (both serial protocols) it relays the
// terminal's host requests to the bank host each one names.
//
// Threads: the protocol thread calls Request, RequestDisconnect and
// IsConnected (RequestDisconnect also comes from the caller's thread); the
// host program's thread calls StartThread and StopThread; everything else runs
// on the host thread, the only thread that touches the socket.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/Event.h"
#include "platform/OneShotTimer.h"

namespace kp {

class CHostCom;

// Set when the link is created, cleared when it is deleted.
extern CHostCom* g_pHostCom;

// Closes a descriptor field when it is set and clears it.
void CloseHandleIfSet(int& handle);

inline constexpr int kHostSendDataSize = 9000;
inline constexpr int kHostReplyBufferSize = 8999;
inline constexpr int kHostLogTextSize = 2000;

// Where the link hands what it receives and writes its log lines. The default
// is the engine (g_pTerminalCom, nothing when it is null); tests install their
// own so that the link can run without an engine.
class IHostComSink {
public:
    virtual ~IHostComSink() = default;
    // True when the engine exists and speaks the protocol via ethernet.
    virtual bool IsViaEthernet() = 0;
    // A reply (code 0: data and length) or a failure (code, osError).
    virtual void DeliverFromLink(const unsigned char* data, int length, int code, int osError) = 0;
    virtual void Log(int level, const char* text) = 0;
};

IHostComSink& EngineHostComSink();

// Waits that tests shorten; the defaults are the real ones.
struct HostComTimings {
    int inactivityMs = 60000;         // no traffic on an open connection
    int connectWaitMs = 10000;        // terminal role: connect in the background
    int hostConnectWaitMs = 21000;    // host role: what the system's own connect would wait
    int replyWaitUnitMs = 1000;       // a request's reply wait counts in these
    int shortReplyWaitMs = 500;       // host role: after a read that left the reply short
    int splitReplyWaitMs = 1500;      // host role: while a length-framed reply is incomplete
    int stopPollMs = 10;              // StopThread polls `running`...
    int stopPollCount = 100;          // ...at most this many times
    int waitFailurePauseMs = 100;     // after a failed wait, so the thread never spins
    int exitSendMs = 500;             // terminal role: for what is still queued at a stop
};

// IPv4 address and port of a connection, first octet first.
struct PeerAddress {
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
    bool familySet = false;  // set to IPv4 when the host thread starts
};

class CHostCom {
public:
    CHostCom();
    virtual ~CHostCom();
    CHostCom(const CHostCom&) = delete;
    CHostCom& operator=(const CHostCom&) = delete;

    // ---------------------------------------------------------------- interface
    // 0, or ERR_HOST_THREAD when the thread cannot be created.
    int StartThread();
    // Ends the host thread, waiting about a second at most. In the terminal
    // role, messages still queued go out first over the open connection.
    void StopThread();
    // A LinkRequest (header of 10 bytes, then the bytes to send) and its
    // length. Requests are sent one after another in the order given.
    void Request(const unsigned char* linkRequest, int length);
    void RequestDisconnect();
    int IsConnected() const { return connected.load(); }
    int IsTerminalLink();

    // Test seams: the sink (nullptr restores the engine) and the waits (set
    // them before StartThread).
    void SetSink(IHostComSink* newSink);
    HostComTimings timings;
    int IsRunning() const { return running.load(); }

    // ---------------------------------------------------------------- host thread
    static void ThreadProc(CHostCom* link);
    void ThreadMain();
    void Init();
    void StartSockets();
    bool OnSend();
    int Connect();
    int ConnectAndSend();
    int SendAndReceive();
    void OnRead(int error);
    int ReceiveAvailable();
    void OnClose(int error);
    int Disconnect();
    // Each records its error number in lastError, logs ERROR "text:number",
    // disconnects when asked and returns code. The socket error is the one
    // captured right after the failing call.
    int LogError(int code, const char* text, bool disconnect, std::uint32_t error);
    int LogSystemError(int code, const char* text, bool disconnect);
    int LogSocketError(int code, const char* text, bool disconnect, std::uint32_t error);

    // ================================================================ fields
    std::array<unsigned char, kHostSendDataSize> sendData{};
    // replyTag and replyBuffer are one array, so that the tag and the reply
    // behind it are handed to the engine as one message ('r' + reply).
    std::array<unsigned char, 1 + kHostReplyBufferSize> replyTagAndBuffer{};
    unsigned char& replyTag() { return replyTagAndBuffer[0]; }
    unsigned char* replyBuffer() { return replyTagAndBuffer.data() + 1; }
    platform::Event sendEvent;
    platform::Event exitEvent;
    std::thread thread;
    // The inactivity timer; its expiry is the inactivity event of the wait.
    platform::OneShotTimer inactivityEvent;
    platform::Event disconnectEvent;
    // The socket that the terminal role watches for data and the peer's
    // close (-1 when none): readiness of the socket is the network event.
    int networkEvent = -1;
    std::atomic<int> running{0};
    int exitRequested = 0;
    int sendLength = 0;
    int completeLength = 0;
    int receivedLength = 0;
    int replyWait = 0;
    int partlyReceived = 0;
    std::array<std::uint8_t, 4> requestedAddress{};
    std::uint16_t requestedPort = 0;
    std::atomic<int> connected{0};
    // (The timer above knows whether it runs; there is no separate id.)
    int lengthFraming = 1;
    int bcdLength = 0;
    int expectedLength = 0;
    std::array<char, kHostLogTextSize> logText{};
    int socket = -1;
    PeerAddress peerAddress;
    std::uint32_t lastError = 0;
    int shortPasses = 0;

private:
    // The request hand-over: Request copies into a slot under requestLock
    // and OnSend takes the oldest under it, so an exchange never sees a
    // half-written request. Never held around DeliverFromLink. Requests wait
    // in order: the engine answers two terminal frames of one read with two
    // "[00]", and neither may be lost.
    // A disconnect keeps its place among the requests: one asked before a
    // request is queued closes the connection before that request goes out,
    // so the request gets a new connection and no late close cuts it off.
    struct PendingRequest {
        std::array<unsigned char, 10 + kHostSendDataSize> bytes{};
        int length = 0;
        std::uint64_t disconnectsBefore = 0;  // disconnectsAsked when it was queued
    };
    static constexpr int kPendingSlots = 8;
    std::mutex requestLock;
    std::array<PendingRequest, kPendingSlots> pending{};
    int pendingFirst = 0;  // under requestLock
    int pendingCount = 0;  // under requestLock
    // Under requestLock; disconnectEvent is set exactly while served < asked.
    std::uint64_t disconnectsAsked = 0;
    std::uint64_t disconnectsServed = 0;

    std::atomic<IHostComSink*> sink;
    // The frame framing of the current request (FRAMING_* flag).
    unsigned char framingFlag = 'Y';
    // Terminal role: a reply is awaited since the last send, until this time.
    bool replyDeadlineSet = false;
    long long replyDeadlineMs = 0;

    // Takes the oldest waiting request into the fields of the exchange;
    // false when none waits. disconnectFirst: a disconnect asked before it
    // is due and has to be carried out before it is sent.
    bool TakeRequest(bool& disconnectFirst);
    // Under requestLock: marks the disconnects asked before `upTo` as
    // served; true when one of them was still due.
    bool ServeDisconnectsLocked(std::uint64_t upTo);
    void OnDisconnectEvent();
    // Terminal role, at a stop: sends what still waits over the open
    // connection, within timings.exitSendMs.
    void SendQueuedAtExit();
    void Deliver(const unsigned char* data, int length, int code, std::uint32_t error);
    void DeliverFailure(int code, std::uint32_t error) { Deliver(nullptr, 0, code, error); }
    void Log(int level, const char* text);
    void Logf(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void StartInactivityTimer();
    void CloseSocket();
    // Terminal role: hands every complete frame at the front of replyBuffer to
    // the engine in order and keeps an incomplete one.
    void DeliverCompleteFrames();
    // Drops what a half-closed or closing socket still holds.
    void Drain();
};

}  // namespace kp
