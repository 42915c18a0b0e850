#pragma once
// A scripted payment terminal on a pseudo-terminal pair, for tests that
// drive the engine over a real serial line (everything but parity and
// breaks). The engine opens PortPath(); the test plays the terminal's side
// with the calls below. Its frames come from TerminalFrames.h, written from the
// link's definition, so it checks the engine's encoder instead of sharing it.
//
// Typical dialogue (own protocol):
//   FakeTerminal term;                        // Framing::Stx
//   engine.Open(term.PortPath().c_str(), 9600, "tester");
//   engine.StartTestCom();
//   auto ident = term.ExpectFrame(2s);        // MSG_IDENT, answered ACK
//   term.SendMessage(Msg("D 0"), 2s);         // frame out, engine's ACK in
//   auto ack = term.ExpectFrame(2s);          // the engine's "[00]"
//
// Every call that waits takes a deadline and never waits longer; no call
// blocks without one. Bytes that arrive while the fake is not reading are
// kept in order for the next read. Not thread-safe: one test thread drives it.
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TerminalFrames.h"

namespace kp::test {

class FakeTerminal {
public:
    enum class Framing { Stx, Dle };      // own protocol, second protocol
    enum class Reply { Ack, Nak, Silent };  // how ExpectFrame answers a frame

    explicit FakeTerminal(Framing framing = Framing::Stx);
    ~FakeTerminal();
    FakeTerminal(const FakeTerminal&) = delete;
    FakeTerminal& operator=(const FakeTerminal&) = delete;

    // False when the pseudo-terminal could not be made (the test should stop).
    bool Ok() const { return master_ >= 0; }
    // The device the engine opens.
    const std::string& PortPath() const { return path_; }
    Framing GetFraming() const { return framing_; }
    void SetFraming(Framing framing) { framing_ = framing; }

    // ---------------------------------------------------------------- framer
    // The terminal's frame of the message under the framing (TerminalFrames.h).
    static Bytes Frame(Framing framing, const Bytes& message) { return test::Frame(framing == Framing::Dle, message); }
    Bytes Frame(const Bytes& message) const { return Frame(framing_, message); }

    // ---------------------------------------------------------------- raw bytes
    bool SendRaw(const Bytes& bytes);
    // Up to n bytes: returns as soon as n have arrived or the deadline passed.
    Bytes ReadRaw(std::size_t n, std::chrono::milliseconds deadline);
    std::optional<unsigned char> ReadByte(std::chrono::milliseconds deadline);
    // True when no byte arrives within the window (a byte that does arrive is
    // kept for the next read).
    bool ExpectSilence(std::chrono::milliseconds window);

    // ---------------------------------------------------------------- frames
    // Writes the framed message (no waiting).
    bool SendFrame(const Bytes& message);
    // A terminal message as the link carries it: the frame, then the
    // engine's ACK within the deadline; under Dle the terminal's EOT follows.
    // False when the engine answered otherwise (LastError tells).
    bool SendMessage(const Bytes& message, std::chrono::milliseconds deadline);

    // Reads the engine's next frame within the deadline and checks it. Bytes
    // before its start are skipped and kept in Skipped(). The frame is then
    // answered by the next scripted reply, else by the default (ACK); after
    // an ACK under Dle the engine's EOT is expected within the deadline.
    // nullopt on deadline or a bad frame (LastError tells; a bad frame is
    // not answered).
    std::optional<Bytes> ExpectFrame(std::chrono::milliseconds deadline);
    void ScriptReplies(std::deque<Reply> replies) { replies_ = std::move(replies); }
    void SetDefaultReply(Reply reply) { defaultReply_ = reply; }

    // Frames read by ExpectFrame so far, and bytes it skipped.
    int FramesSeen() const { return framesSeen_; }
    const Bytes& Skipped() const { return skipped_; }
    const std::string& LastError() const { return lastError_; }

    // The terminal goes away: closes both sides of the pair. The engine's
    // port sees a hang-up.
    void Hangup();

private:
    bool Fill(std::chrono::steady_clock::time_point until);
    std::optional<Bytes> ParseFrame(std::chrono::steady_clock::time_point until);
    std::optional<unsigned char> NextByte(std::chrono::steady_clock::time_point until);

    int master_ = -1;
    int slave_ = -1;  // held so that the master never sees a hang-up between opens
    std::string path_;
    Framing framing_;
    std::deque<unsigned char> in_;
    std::deque<Reply> replies_;
    Reply defaultReply_ = Reply::Ack;
    Bytes skipped_;
    int framesSeen_ = 0;
    std::string lastError_;
};

}  // namespace kp::test
