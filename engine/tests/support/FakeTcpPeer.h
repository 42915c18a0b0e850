#pragma once
// Loopback peers for the TCP link's tests: a scripted payment terminal that
// serves the EcrFrame protocol, and a bare server for a fake bank host.
// Both listen on a 127/8 address with a port the system chooses, accept one
// connection at a time, and bound every wait by a deadline.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kp::test {

// A listening socket on loopback plus the one accepted connection, driven by
// the calling thread step by step.
class FakeTcpServer {
public:
    explicit FakeTcpServer(const char* address = "127.0.0.1");
    ~FakeTcpServer();
    FakeTcpServer(const FakeTcpServer&) = delete;
    FakeTcpServer& operator=(const FakeTcpServer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::array<std::uint8_t, 4> Address() const { return address_; }

    // Waits for the next connection (closing the current one first).
    bool Accept(int timeoutMs);
    bool IsConnected() const { return conn_ >= 0; }
    bool Send(const std::string& bytes);
    // Whatever arrives in one read within timeoutMs ("" on time-out or close).
    std::string ReadSome(int timeoutMs);
    // Exactly n bytes within timeoutMs in total.
    bool ReadExactly(std::size_t n, int timeoutMs, std::string& out);
    // True once the peer has closed (or half-closed) its sending side: a
    // read returns 0. Data that comes first is dropped.
    bool WaitPeerClosed(int timeoutMs);
    // Nothing arrives and the peer does not close within timeoutMs.
    bool StaysSilent(int timeoutMs);
    // Orderly close of the connection, or an abortive one (a reset).
    void CloseConnection();
    void ResetConnection();
    // Stops listening, so that further connects are refused.
    void StopListening();

    // A loopback port that nothing listens on (connects are refused).
    static std::uint16_t UnusedPort(const char* address = "127.0.0.1");

private:
    int listen_ = -1;
    int conn_ = -1;
    std::uint16_t port_ = 0;
    std::array<std::uint8_t, 4> address_{};
};

// EcrFrame helpers for the fake terminal: 2-byte length, "ECR", message, ";".
std::string EcrFrameOf(const std::string& message);

// A payment terminal on the TCP link, acting out a script on a thread of its
// own. A step either expects a frame from the engine (its message must begin
// with `bytes`), sends frames (one write, so several frames can share one
// read), sends raw bytes, closes the connection, or waits for the engine's
// (half-)close. Finish joins the thread and tells whether every step held.
struct EcrStep {
    enum Kind { Accept, Expect, Send, SendRaw, Close, ExpectClose };
    Kind kind = Expect;
    std::vector<std::string> messages;  // Expect: [0] is the prefix; Send: one or more messages
    std::string raw;                    // SendRaw
};

EcrStep ExpectMsg(const std::string& prefix);
EcrStep SendMsg(const std::string& message);
EcrStep SendMsgs(std::vector<std::string> messages);
EcrStep SendRawBytes(const std::string& raw);
EcrStep AcceptConnection();
EcrStep CloseConnectionStep();
EcrStep ExpectCloseStep();

class ScriptedEcrTerminal {
public:
    explicit ScriptedEcrTerminal(std::vector<EcrStep> script, int stepTimeoutMs = 5000,
                                 const char* address = "127.0.0.1");
    ~ScriptedEcrTerminal();

    std::uint16_t Port() const { return server_.Port(); }
    std::array<std::uint8_t, 4> Address() const { return server_.Address(); }
    // The port text the engine's Open reads: "a.b.c.d:port".
    std::string PortText() const;

    void Start();
    // Joins the script's thread (it ends by itself within the step
    // time-outs). True when every step held.
    bool Finish();
    std::string Failure() const;
    // Every message received from the engine, in order.
    std::vector<std::string> Received() const;

    // A purchase approved with PIN: expects a 'Q', sends a display text,
    // a receipt line and the result, each answered "[00]", then waits for
    // the engine to close.
    static std::vector<EcrStep> ApprovedPurchase();

private:
    void Run();
    bool ReadFrame(std::string& message);

    FakeTcpServer server_;
    std::vector<EcrStep> script_;
    int stepTimeoutMs_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string failure_;
    std::vector<std::string> received_;
    std::string pending_;  // bytes read past the last frame
};

}  // namespace kp::test
