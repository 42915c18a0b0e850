#pragma once
// CTerminalCom: the terminal protocol engine's one object. It holds the whole
// state of the dialogue with the payment terminal and the operations the rest
// of the engine builds on. The member groups are implemented in separate
// files: lifetime, state and getters (TerminalCom.cpp), requests
// (Requests.cpp), terminal messages (MessageHandling.cpp), local results and
// events (LocalResults.cpp, EventFiring.cpp), serial port (SerialPortLink.cpp),
// serial link framing (LinkLayer.cpp), protocol thread (ProtocolThread.cpp),
// logging entries (Log.cpp).
//
// Threads: the caller's thread (requests, getters, setters, Open, Close), the
// protocol thread (terminal messages, sends, local errors), the host thread
// of the TCP link (DeliverFromLink, GetProtocol, Log) and short event threads.
// Lock order: relayLock before g_outputLock, never the reverse; requestLock
// and identityLock are taken last (requestLock may hold identityLock).
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Messages.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/OneShotTimer.h"

namespace kp {

class CTerminalCom;

// Guards the output texts (display, printText, largePrintBuffer,
// signatureText, issuerName, localModeData) between the protocol thread's
// writers and the control's readers. Never held while an event thread is
// started or the engine sleeps.
extern std::mutex g_outputLock;
extern CTerminalCom* g_pTerminalCom;

// Event kinds for FireEventThread.
inline constexpr int EVENT_STATUS = 0;
inline constexpr int EVENT_RESULT = 1;

// Receiver states (receiveState).
inline constexpr int RX_AFTER_ESCAPE = 1;
inline constexpr int RX_IN_FRAME = 2;
inline constexpr int RX_AWAIT_LRC = 3;
inline constexpr int RX_IDLE = 5;
inline constexpr int RX_DISCARD = 255;

// Link states (sendState).
inline constexpr int SEND_IDLE = 0;
inline constexpr int SEND_WAIT_ACK = 1;
inline constexpr int SEND_RECEIVING = 2;
inline constexpr int SEND_WAIT_EOT = 3;

inline constexpr int kPrintTextSize = 4000;
inline constexpr int kSignatureTextSize = 1000;
inline constexpr int kLargePrintBufferSize = 128000;
inline constexpr int kDisplaySize = 100;
inline constexpr int kLocalModeDataSize = 801;
inline constexpr int kIssuerNameSize = 17;
inline constexpr int kTransDataSize = kMaxTransDataLength + 1;
inline constexpr int kLogTextSize = 2000;

// Waits that tests shorten; the defaults are the real ones.
struct EngineTimings {
    int bankModeTimeoutMs = 60000;  // no terminal traffic in bank mode
    int ackTimeoutUnitMs = 1000;    // ackTimeout counts in these
    int eotTimeoutMs = 2000;        // second serial protocol: EOT after our ACK
    int localResultPauseMs = 2000;  // between a local result's STATUS and RESULT
    int cancelPollMs = 10;          // CancelRequest's wait for requestPending...
    int cancelPollCount = 100;      // ...at most this many times
    int eventThreadJoinMs = 3000;   // destroying the engine waits this long for event threads
};

// An application message queued on the caller's thread for the protocol
// thread to send.
struct OutgoingMessage {
    std::vector<unsigned char> bytes;
    bool isCancel = false;  // MSG_ADMIN "12": the send case applies the cancel rules
};

// The frame awaiting the terminal's acknowledgement, kept as its own copy so
// that a resend sends exactly it, with the failure flag of its first sending.
struct PendingFrame {
    std::array<unsigned char, kMaxMessageLength> message{};
    int length = 0;
    int reportFailure = 0;
    bool active = false;
};

// A serial I/O record with its completion event (read, write).
struct IoRecord {
    platform::Event completion;
};

// Extension points whose contents belong to the serial link and the event
// firing; each is released through the deleter its owner installs, so this
// header needs neither definition.
struct SerialLinkState;
struct EventThreadSet;

// Dialogue test seam: when installed it stands in for the terminal link and
// the TCP link, so the message handling can be driven without a port or a
// thread. SendFrame hands it each message instead of framing it; the message
// handling hands it host requests and disconnects instead of g_pHostCom;
// FireEventThread reports each event as it fires it (the event thread still
// starts). Null in production.
class IDialogueSeam {
public:
    virtual ~IDialogueSeam() = default;
    virtual void OnSendFrame(const unsigned char* message, int length, int reportFailure) = 0;
    virtual void OnHostRequest(const unsigned char* linkRequest, int length) = 0;
    virtual void OnHostDisconnect() = 0;
    virtual void OnFireEvent(int kind) = 0;
};

class CTerminalCom {
public:
    CTerminalCom();
    virtual ~CTerminalCom();
    CTerminalCom(const CTerminalCom&) = delete;
    CTerminalCom& operator=(const CTerminalCom&) = delete;

    void Reset();

    // ---------------------------------------------------------------- state
    void ResetResult();
    void ResetReceiver();
    void ClearOutput();
    // Copies RequestTemplate with the BAX into `request`; call with
    // requestLock held (the caller's thread builds requests there).
    void LoadRequestTemplate();
    void SetBankMode(int on);
    void SleepBeforeBankMode(int batchRequest);
    int SetErrorCode(int code);
    void Pause(int milliseconds);
    platform::WallTime GetCurrentTime() const;
    // Clears requestPending (a terminal message was handled).
    void ClearRequestPending() { requestPending.store(0); }

    // ---------------------------------------------------------------- getters and setters
    int IsInBankMode() const { return bankMode.load(); }
    int IsOpen() const { return open.load(); }
    // The print texts with the cuts of the split-signature option applied
    // (the cut stays); not emptied.
    std::string GetPrintNormal();
    std::string GetPrintSignature();
    std::string GetLocalModeData() const;
    int GetProtocol() const { return protocol.load(); }
    int GetAckTimeout();
    // bax and termId are read on the protocol thread too (MSG_IDENT, the
    // terminal-id adoption), so they are copied under identityLock.
    void SetBax(const char* text);
    void SetTermId(const char* text);
    std::string GetBax() const;     // 6 characters
    std::string GetTermId() const;  // 8 characters
    void SetProtocol(int value);
    void SetSivraAllowed() { sivraAllowed = 1; }
    void SetAckTimeout(int seconds);
    void SetPrintWidth(int width);
    void SetTransData(const char* text);
    // Consuming reads for the control: cut (print texts), copy and empty in
    // one hold of g_outputLock, so nothing written meanwhile is lost.
    std::string TakeDisplay();
    std::string TakePrintNormal();
    std::string TakePrintSignature();
    std::string TakeIssuerName();

    // Test seams.
    void SetClock(platform::Clock* newClock) { clock = newClock ? newClock : &platform::SystemClock(); }
    platform::Clock& GetClock() const { return *clock; }
    EngineTimings timings;

    // ---------------------------------------------------------------- requests
    int StartTransaction(int type, int amountTotal, int amountPurchase, int mode, const char* operId);
    int StartAdmin(int code);
    int StartTestCom();
    int CancelRequest();
    void BuildAdminRequest(int code);
    void BuildIdentMessage(unsigned char* destination);
    void SendIdentMessage();
    void SendApplicationAck();
    void ShowStartDisplay();
    int ClearTransData(int code);
    // Protocol thread: takes the oldest queued request (a copy), false when
    // none is queued. Requests are queued in the order they were accepted.
    bool TakeRequest(OutgoingMessage& out);
    bool HasQueuedRequest();
    // Caller's thread: queues a copy of `request` (requestLength bytes) and
    // sets sendEvent.
    void QueueRequest(bool isCancel);

    // ---------------------------------------------------------------- terminal messages
    void DispatchMessage();
    void DeliverFromLink(const unsigned char* data, int length, int code, int osError);
    void ConvertNationalChars(char* text, int length);
    void SplitSignature();
    void SetIssuerName(int issuerNumber);
    std::string FormatResult(const char* data, int length, int kind, int transDataFlag);

    // ---------------------------------------------------------------- local results and events
    void LocalError(int kind);
    void DeleteAuthorisation();
    void LocalDeleteAuthorisation();
    void FireEventThread(int kind);
    // Waits (bounded) for the event threads still running; true when none is
    // left. Close and the destructor call it; see EventFiring.h.
    bool WaitForEventThreads(int timeoutMs);
    std::atomic<IDialogueSeam*> dialogueSeam{nullptr};

    // ---------------------------------------------------------------- serial port
    int Open(const char* portText, int baudRate, const char* version);
    int Close();
    int StartRead();
    int WriteBytes(const unsigned char* bytes, int length);
    void LogSplitRead();
    int ReportOsError(int code, const char* text, int closePort);
    int SetTimeouts(std::uint32_t readInterval, std::uint32_t readTotalMultiplier, std::uint32_t readTotalConstant,
                    std::uint32_t writeTotalMultiplier, std::uint32_t writeTotalConstant);
    // Test seam: Open under a serial protocol on a descriptor that already
    // carries the port's marked byte stream (line errors cannot be made on a
    // pseudo-terminal). The engine owns the descriptor from then on.
    int OpenOnDescriptor(int fd, const char* version);

    // ---------------------------------------------------------------- serial link framing
    void SendFrame(const unsigned char* message, int length, int reportFailureArg);
    void ProcessReceivedBytes();
    int HandleAckByte(unsigned char b);
    void HandleEotByte(unsigned char b);
    void SendAck();
    void SendNak();
    void SendEot();

    // ---------------------------------------------------------------- protocol thread
    static int ThreadProc(CTerminalCom* engine);
    int ThreadMain();
    void StopBankModeTimer();
    // Stops the timer and, in bank mode, starts it anew (timings.bankModeTimeoutMs).
    void RestartBankModeTimer();

    // ---------------------------------------------------------------- logs
    void Log(int level, const char* text);
    void Log(int level, const std::string& text) { Log(level, text.c_str()); }
    // printf-style; formats only when the level is on.
    void Logf(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The same for a line whose variable parts are masked already (the
    // message dumps); nothing masks it again.
    void LogMaskedf(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void TransLog(const char* text, int newRecord, int force);
    std::string TransactionNameForLog(int code);
    std::string OperatorIdForLog() const;
    // The printable, masked form of a received message or a local text
    // (MaskMessageForLog).
    static std::string MaskForLog(const unsigned char* bytes, int length);

    // ================================================================ fields
    // Output texts, all under g_outputLock.
    std::array<char, kPrintTextSize> printText{};
    std::array<char, kSignatureTextSize> signatureText{};
    std::unique_ptr<char[]> largePrintBuffer;  // kLargePrintBufferSize bytes once allocated
    std::array<char, kDisplaySize> display{};
    std::array<char, kLocalModeDataSize> localModeData{};
    std::atomic<int> result{RESULT_FAILED};
    std::atomic<int> accumulator{ACC_NONE};
    std::atomic<int> issuer{0};
    std::array<char, kIssuerNameSize> issuerName{};
    std::atomic<int> optTerminalHeader{0};
    std::atomic<int> optSplitSignature{0};
    int receivedLength = 0;
    int receiveState = RX_IDLE;
    // Outgoing request build area: written only by the caller's thread under
    // requestLock (see "Outgoing messages" below).
    int requestLength = 0;
    std::atomic<int> protocol{PROT_KAVELOPAY};
    std::uint8_t runningLrc = 0;
    int dleSeen = 0;
    std::atomic<int> open{0};
    std::atomic<int> bankMode{0};
    std::atomic<int> cancelPending{0};
    std::atomic<int> requestPending{0};
    std::atomic<int> exitThread{0};
    std::atomic<int> splitSignature{1};
    std::array<unsigned char, kMaxMessageLength> frameBuffer{};
    std::array<unsigned char, kMaxMessageLength> receivedMessage{};
    std::array<unsigned char, kMaxRequestLength> request{};
    std::array<unsigned char, kMaxMessageLength> relayBuffer{};
    std::array<char, layout::kBaxLength> bax{'0', '0', '0', '0', '0', '0'};                 // under identityLock
    std::array<char, layout::kTermIdLength> termId{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};  // under identityLock
    std::array<char, layout::kTermIdLength + 1> newTermId{};
    int retryCount = 0;
    std::array<char, layout::kClientVersionLength> clientVersion{' ', ' ', ' ', ' ', ' ', ' '};
    std::array<char, 5> operatorId{'0', '0', '0', '0', '\0'};
    IoRecord readOverlapped;
    IoRecord writeOverlapped;
    platform::Event sendEvent;
    platform::Event exitEvent;
    platform::Event bankModeTimeoutEvent;
    platform::Event relayEvent;
    int port = -1;       // descriptor of the open serial port, -1 when none
    std::thread thread;  // the protocol thread; joined by Close and the destructor
    platform::OneShotTimer bankModeTimer;  // its descriptor is the protocol thread's bank-mode object
    std::atomic<platform::WallTime> bankModeEndTime{};  // stamped on the protocol thread, read on the caller's
    int sendState = SEND_IDLE;
    int reportFailure = 0;
    int readPending = 0;
    int comErrorSeen = 0;
    int sivraAllowed = 0;
    std::array<unsigned char, kMaxMessageLength> readBuffer{};
    int bytesRead = 0;
    int waitTimeout = -1;
    std::atomic<int> errorCode{0};
    int relayLength = 0;  // under relayLock
    std::array<char, 3> printWidth{'2', '0', '\0'};
    std::array<std::uint8_t, 4> terminalAddress{};
    int terminalPort = 0;
    std::array<char, kTransDataSize> transData{};
    std::array<char, kTransDataSize> sentTransData{};
    std::atomic<int> transactionUnacked{0};
    std::atomic<int> batch{0};
    std::recursive_mutex relayLock;  // guards relayBuffer, relayLength, relayQueue
    int ackTimeout = 1;
    std::array<char, kLogTextSize> logText{};
    mutable std::mutex identityLock;  // leaf lock over bax and termId

    // ---------------------------------------------------------------- outgoing messages
    // A request accepted on the caller's thread is built in `request` and
    // queued as its own copy in requestQueue in one hold of requestLock (a
    // cancel too, marked isCancel, so it never overwrites a request not yet
    // sent); the output texts are emptied before, and sendEvent is set after. The protocol thread takes the oldest with TakeRequest
    // when its link is free and frames only that copy. "[00]" and MSG_IDENT
    // are built on the protocol thread into replyMessage and sent from there
    // at once: they touch neither `request`, the queue nor relayBuffer. The
    // frame awaiting the ACK is pendingFrame; a resend (for either event)
    // sends it again, with its first failure flag.
    std::mutex requestLock;
    std::deque<OutgoingMessage> requestQueue;  // under requestLock
    std::array<unsigned char, kMaxRequestLength> replyMessage{};  // protocol thread only
    PendingFrame pendingFrame;                                     // protocol thread only
    int resendPending = 0;                                         // protocol thread only

    // Host-link hand-overs not yet taken by the relay case, oldest first
    // (under relayLock); relayBuffer holds the one being handled.
    // DeliverFromLink pushes one entry per hand-over (a link error already
    // built as its 5 'u' bytes) and sets relayEvent; it never writes
    // relayBuffer. The relay case moves the front entry into relayBuffer and
    // relayLength, handles it, and sets relayEvent again while entries remain,
    // so two hand-overs before the case runs are both sent on, in order.
    // At most kRelayQueueLimit entries wait; a hand-over beyond that is
    // refused with an ERROR line.
    static constexpr std::size_t kRelayQueueLimit = 64;
    std::deque<std::vector<unsigned char>> relayQueue;

    // Owned by the serial link files and the event firing (see above).
    std::unique_ptr<SerialLinkState, void (*)(SerialLinkState*)> serialLink{nullptr, nullptr};
    std::unique_ptr<EventThreadSet, void (*)(EventThreadSet*)> eventThreads{nullptr, nullptr};

private:
    void CopyOperatorId(const char* text);
    // Queues a copy of `request`; requestLock held, so that no one resets
    // the build area between building and queueing.
    void PushRequestLocked(bool isCancel);

    platform::Clock* clock = &platform::SystemClock();
};

}  // namespace kp
