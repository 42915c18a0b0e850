// However the terminal's bytes are cut into writes (two frames at once, a
// frame with stray bytes or its EOT behind it, a frame with a pause inside,
// an acknowledgement with the next frame), the engine puts the same bytes on
// the wire and handles the messages the same way: the receiver and the link
// keep their state from one read to the next. Frames are written here by
// hand from the link's definition.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeTerminal.h"
#include "Recorder.h"
#include "TerminalFrames.h"
#include "engine/Log.h"
#include "engine/TerminalCom.h"
#include "platform/Clock.h"

namespace kp::test {
namespace {

using namespace std::chrono_literals;
using Framing = FakeTerminal::Framing;

constexpr auto kDeadline = 3000ms;
constexpr char kVersion[] = "tester";

constexpr unsigned char kAckByte = 0x06;
constexpr unsigned char kNakByte = 0x15;
constexpr unsigned char kEotByte = 0x04;

// The engine's "[00]" in each framing.
const Bytes kAnswerStx{0x02, 0x5B, 0x30, 0x30, 0x5D, 0x07, 0x03};
const Bytes kAnswerDle{0x10, 0x02, 0x5B, 0x30, 0x30, 0x5D, 0x10, 0x03, 0x15};

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// One write of the terminal and the bytes the engine answers it with. When
// `pauseUntil` is set, the next write waits until the engine has ended a read
// inside the frame (its DEBUG line), so that the frame is cut there.
struct Stage {
    Bytes write;
    Bytes wire;
    const char* pauseUntil = nullptr;
};

struct Case {
    const char* what;
    Framing framing;
    std::vector<Stage> stages;
    // The main log lines of the case, with the times each occurs.
    std::vector<std::pair<std::string, int>> logLines;
    // The display text the case leaves, when it sends display texts.
    std::string display;
};

// A request in bank mode, acknowledged; then the case's writes; then our ACK
// of the engine's last "[00]" and a result that ends the dialogue in step.
void RunCase(const Case& c) {
    SCOPED_TRACE(c.what);
    TempLog log;
    g_pLog->SetFlush(1);
    platform::FakeClock clock;
    FakeTerminal term(c.framing);
    CTerminalCom engine;
    Recorder recorder(engine, false);
    engine.SetClock(&clock);
    engine.SetProtocol(c.framing == Framing::Dle ? PROT_SIVRA : PROT_KAVELOPAY);
    ASSERT_TRUE(term.Ok());
    ASSERT_EQ(engine.Open(term.PortPath().c_str(), 9600, kVersion), ERR_OK);
    ASSERT_EQ(engine.StartTestCom(), ERR_OK);
    ASSERT_TRUE(term.ExpectFrame(kDeadline)) << term.LastError();

    const bool dle = c.framing == Framing::Dle;
    for (std::size_t i = 0; i < c.stages.size(); ++i) {
        const Stage& s = c.stages[i];
        const int before = s.pauseUntil ? log.MainLogCount(s.pauseUntil) : 0;
        ASSERT_TRUE(term.SendRaw(s.write)) << "stage " << i;
        const Bytes got = term.ReadRaw(s.wire.size(), kDeadline);
        EXPECT_EQ(WireHex(got), WireHex(s.wire)) << "stage " << i;
        if (s.pauseUntil) {
            ASSERT_TRUE(log.WaitForMainLog(s.pauseUntil, before + 1, kDeadline)) << "stage " << i << "\n" << log.MainLog();
        }
    }
    // Our ACK of the engine's last "[00]"; under the second protocol the
    // engine's EOT follows.
    const int acks = log.MainLogCount("Ack received");
    ASSERT_TRUE(term.SendRaw({kAckByte}));
    if (dle) {
        EXPECT_EQ(term.ReadByte(kDeadline), std::optional<unsigned char>(kEotByte));
    }
    ASSERT_TRUE(log.WaitForMainLog("Ack received", acks + 1, kDeadline)) << log.MainLog();
    EXPECT_TRUE(term.ExpectSilence(100ms)) << "nothing more, nothing sent again";
    if (!c.display.empty()) {
        EXPECT_EQ(engine.TakeDisplay(), c.display);
    }

    ASSERT_TRUE(term.SendMessage(Msg("D 0"), kDeadline)) << term.LastError();
    auto answer = term.ExpectFrame(kDeadline);
    ASSERT_TRUE(answer) << term.LastError();
    EXPECT_EQ(Hex(*answer), "[00]");
    ASSERT_TRUE(recorder.WaitForDeliveries(0, 1, 3000));
    EXPECT_EQ(engine.IsInBankMode(), 0);
    EXPECT_EQ(recorder.ResultDeliveries(), 1);

    const std::string text = log.MainLog();
    for (const auto& [line, times] : c.logLines) {
        EXPECT_EQ(log.MainLogCount(line), times) << line << "\n" << text;
    }
    EXPECT_EQ(log.MainLogCount("Msg wrong LRC"), 0) << text;
    EXPECT_EQ(engine.Close(), ERR_OK);
}

// ---------------------------------------------------------------- own protocol

TEST(SerialBurst, OwnProtocol) {
    const Bytes en = FakeTerminal::Frame(Framing::Stx, Msg("A000En"));
    const Bytes to = FakeTerminal::Frame(Framing::Stx, Msg("A000To"));
    const Bytes hei = FakeTerminal::Frame(Framing::Stx, Msg("A000Hei"));
    const Bytes delt = FakeTerminal::Frame(Framing::Stx, Msg("A000Delt"));
    const Bytes deltHead(delt.begin(), delt.begin() + 5);
    const Bytes deltTail(delt.begin() + 5, delt.end());
    const Bytes& answer = kAnswerStx;

    const Case cases[] = {
        {"two frames in one write: the second one's start ends the wait for the first [00]'s ACK",
         Framing::Stx,
         {{Join({en, to}), Join({{kAckByte}, answer, {kAckByte}, answer})}},
         {{"Start of next msg while waiting for ack", 1}, {"Received msg (", 3}},
         "To"},
        {"a frame with stray bytes behind it at once: they meet the wait for the [00]'s ACK",
         Framing::Stx,
         {{Join({hei, {0x55, 0xAA}}), Join({{kAckByte}, answer})}},
         {{"Not ack/nack: 85", 1}, {"Not ack/nack: 170", 1}},
         "Hei"},
        {"a frame split across two writes with a pause inside",
         Framing::Stx,
         {{deltHead, {}, "Split msg: "}, {deltTail, Join({{kAckByte}, answer})}},
         {{"Split msg: ", 1}},
         "Delt"},
        {"our ACK of the [00] and the next frame in one write",
         Framing::Stx,
         {{en, Join({{kAckByte}, answer})}, {Join({{kAckByte}, to}), Join({{kAckByte}, answer})}},
         {{"Start of next msg while waiting for ack", 0}},
         "To"},
        // 'C' + 'A': check byte 0x01 ^ 0x43 ^ 0x41 = 0x03, sent escaped.
        {"a check byte that is ETX, escaped", Framing::Stx, {{{0x02, 0x43, 0x41, 0x01, 0x07, 0x03}, Join({{kAckByte}, answer})}}, {}, ""},
        // 'C' + '@': check byte 0x02 (STX), sent escaped.
        {"a check byte that is STX, escaped", Framing::Stx, {{{0x02, 0x43, 0x40, 0x01, 0x06, 0x03}, Join({{kAckByte}, answer})}}, {}, ""},
        // 'C' + 0x03: the data byte ETX escaped, check byte 0x41.
        {"a data byte ETX, escaped", Framing::Stx, {{{0x02, 0x43, 0x01, 0x07, 0x41, 0x03}, Join({{kAckByte}, answer})}}, {}, ""},
        {"a frame of noise before a frame",
         Framing::Stx,
         {{Join({{0x55, 0x03}, hei}), Join({{kAckByte}, answer})}},
         {{"Unexpected character: 55", 1}, {"Unexpected character: 3", 1}},
         "Hei"},
    };
    for (const Case& c : cases) {
        RunCase(c);
    }
}

// ---------------------------------------------------------------- second protocol

TEST(SerialBurst, SecondProtocol) {
    const Bytes en = FakeTerminal::Frame(Framing::Dle, Msg("A000En"));
    const Bytes to = FakeTerminal::Frame(Framing::Dle, Msg("A000To"));
    const Bytes hei = FakeTerminal::Frame(Framing::Dle, Msg("A000Hei"));
    const Bytes delt = FakeTerminal::Frame(Framing::Dle, Msg("A000Delt"));
    const Bytes deltHead(delt.begin(), delt.begin() + 5);
    const Bytes deltTail(delt.begin() + 5, delt.end());
    const Bytes& answer = kAnswerDle;
    const Bytes eot{kEotByte};

    const Case cases[] = {
        {"two frames in one write: the second one's DLE drops the first, acknowledged one",
         Framing::Dle,
         {{Join({en, to}), {kAckByte, kAckByte}}, {eot, answer}},
         {{"Received DLE when waiting for EOT", 1}},
         "To"},
        {"a frame with stray bytes behind it at once: the first ends the EOT wait, the next meets the [00]'s",
         Framing::Dle,
         {{Join({hei, {0x55, 0xAA}}), Join({{kAckByte}, answer})}},
         {{"EOT not received", 1}, {"Not ack/nack: 170", 1}},
         "Hei"},
        {"a frame and its EOT in one write", Framing::Dle, {{Join({hei, eot}), Join({{kAckByte}, answer})}}, {}, "Hei"},
        {"a frame split across two writes with a pause inside",
         Framing::Dle,
         {{deltHead, {}, "Split msg: "}, {deltTail, {kAckByte}}, {eot, answer}},
         {{"Split msg: ", 1}},
         "Delt"},
        {"our ACK of the [00] and the next frame in one write",
         Framing::Dle,
         {{Join({en, eot}), Join({{kAckByte}, answer})}, {Join({{kAckByte}, to}), {kEotByte, kAckByte}}, {eot, answer}},
         {{"Start of next msg while waiting for ack", 0}},
         "To"},
        // 'C' + '@': check byte 0x13 ^ 0x43 ^ 0x40 = 0x10, never doubled.
        {"a check byte that is DLE",
         Framing::Dle,
         {{{0x10, 0x02, 0x43, 0x40, 0x10, 0x03, 0x10, kEotByte}, Join({{kAckByte}, answer})}},
         {},
         ""},
        // 'C' + 'S': check byte 0x03 (ETX).
        {"a check byte that is ETX", Framing::Dle, {{{0x10, 0x02, 0x43, 0x53, 0x10, 0x03, 0x03, kEotByte}, Join({{kAckByte}, answer})}}, {}, ""},
        // 'C' + 'R': check byte 0x02 (STX).
        {"a check byte that is STX", Framing::Dle, {{{0x10, 0x02, 0x43, 0x52, 0x10, 0x03, 0x02, kEotByte}, Join({{kAckByte}, answer})}}, {}, ""},
        // 'C' + 'T': check byte 0x04 (EOT), then the EOT itself.
        {"a check byte that is EOT", Framing::Dle, {{{0x10, 0x02, 0x43, 0x54, 0x10, 0x03, 0x04, kEotByte}, Join({{kAckByte}, answer})}}, {}, ""},
        // 'C' + DLE: the DLE doubled, then DLE ETX; check byte 0x40.
        {"a doubled DLE before the frame's end",
         Framing::Dle,
         {{{0x10, 0x02, 0x43, 0x10, 0x10, 0x10, 0x03, 0x40, kEotByte}, Join({{kAckByte}, answer})}},
         {},
         ""},
    };
    for (const Case& c : cases) {
        RunCase(c);
    }
}

// ---------------------------------------------------------------- line errors

// The port's marked byte stream through the descriptor seam (a pseudo-terminal
// cannot make parity errors): FF 00 x is a parity or framing error on x.
TEST(SerialBurst, AFrameWithALineErrorIsRefusedWithWhateverCameRightBehindIt) {
    struct LineCase {
        const char* what;
        Framing framing;
        Bytes marked;  // the frame of "C060" with an error on its first '0'
        Bytes good;    // the same frame, undamaged
    } cases[] = {
        {"own protocol", Framing::Stx, {0x02, 0x43, 0xFF, 0x00, 0x30, 0x36, 0x30, 0x74, 0x03},
         {0x02, 0x43, 0x30, 0x36, 0x30, 0x74, 0x03}},
        {"second protocol", Framing::Dle, {0x10, 0x02, 0x43, 0xFF, 0x00, 0x30, 0x36, 0x30, 0x10, 0x03, 0x66},
         {0x10, 0x02, 0x43, 0x30, 0x36, 0x30, 0x10, 0x03, 0x66}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempLog log;
        g_pLog->SetFlush(1);
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        CTerminalCom engine;
        engine.SetProtocol(c.framing == Framing::Dle ? PROT_SIVRA : PROT_KAVELOPAY);
        ASSERT_EQ(engine.OpenOnDescriptor(sv[0], kVersion), ERR_OK);
        auto send = [&](const Bytes& raw) { ASSERT_EQ(::write(sv[1], raw.data(), raw.size()), static_cast<ssize_t>(raw.size())); };
        // Up to n bytes within the deadline.
        auto readBytes = [&](std::size_t n, int deadlineMs) {
            Bytes got;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
            while (got.size() < n) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
                pollfd p{sv[1], POLLIN, 0};
                if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) {
                    break;
                }
                unsigned char b = 0;
                if (::read(sv[1], &b, 1) != 1) {
                    break;
                }
                got.push_back(b);
            }
            return got;
        };

        // Alone: refused.
        send(c.marked);
        EXPECT_EQ(WireHex(readBytes(1, 3000)), "15");
        EXPECT_EQ(engine.errorCode.load(), ERR_LINE);

        // With a good frame right behind it in the same write: the rest of
        // the read that ends the damaged frame is dropped, the good frame too.
        send(Join({c.marked, c.good}));
        EXPECT_EQ(WireHex(readBytes(1, 3000)), "15");
        EXPECT_TRUE(readBytes(1, 300).empty()) << "the frame behind it is not answered";

        // Alone, the good frame is taken (outside bank mode: no "[00]").
        send(c.good);
        EXPECT_EQ(WireHex(readBytes(1, 3000)), "06");
        if (c.framing == Framing::Dle) {
            send({kEotByte});
        }
        EXPECT_TRUE(readBytes(1, 100).empty());
        EXPECT_EQ(engine.Close(), ERR_OK);
        ::close(sv[1]);
        // Each damaged frame's start cleared the mark of the one before.
        EXPECT_EQ(log.MainLogCount("COM error: 000C"), 2) << log.MainLog();
        EXPECT_EQ(log.MainLogCount("Sending nack"), 2) << log.MainLog();
        EXPECT_EQ(log.MainLogCount("Sending ack"), 1) << log.MainLog();
    }
}

}  // namespace
}  // namespace kp::test
