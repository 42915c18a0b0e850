// The read that ends at a frame's end against the plain read that ends only
// by its 10 ms interval: the same terminal, byte for byte and gap for gap,
// must get the same bytes from the engine, in the same order, with the same
// log lines, events and results.
//
// First on simulated time (LinkSimulation.h): the engine's own protocol loop
// with its port on a socket pair, every timer on a manual timeline, so the
// comparison holds however loaded the machine is. Then once over a real
// pseudo-terminal with the protocol thread, bounded in time.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FakeTerminal.h"
#include "LinkSimulation.h"
#include "Recorder.h"
#include "engine/Log.h"
#include "engine/SerialLinkState.h"
#include "engine/TerminalCom.h"
#include "platform/Clock.h"

namespace kp {
namespace {

using sim::Bytes;
using sim::Step;

// The terminal's result that ends each dialogue.
constexpr char kResult[] = "D  03************1234;0";
constexpr int kMaxGapMs = 9;

// Each row starts with a purchase request; its steps follow the request's
// frame and end with the burst that has the gap in it.
struct Row {
    const char* what;
    bool ownProtocol;
    bool secondProtocol;
    std::function<std::vector<Step>(bool dle, int gapMs)> steps;
    // A line each run must show, so that the script is known to do what the
    // row says.
    const char* mustShow;
};

void Purchase(CTerminalCom& e) { ASSERT_EQ(e.StartTransaction(TRANS_PURCHASE, 10000, 0, MODE_NORMAL, ""), ERR_OK); }

// A cancel, asked for once the terminal has answered the request.
void Cancel(CTerminalCom& e) { ASSERT_EQ(e.CancelRequest(), ERR_OK); }

// A host reply for the terminal, handed over by the TCP link.
void HostReply(CTerminalCom& e) {
    const Bytes reply = test::Msg("r0012HOSTREPLY");
    e.DeliverFromLink(reply.data(), static_cast<int>(reply.size()), 0, 0);
}

void Append(std::vector<Step>& to, std::vector<Step> steps) {
    for (Step& s : steps) {
        to.push_back(std::move(s));
    }
}

// The terminal acknowledges the engine's frame (the second protocol's EOT
// from the engine follows).
std::vector<Step> AckEnginesFrame(bool dle) {
    std::vector<Step> s{sim::Send({ACK}, 1)};
    if (dle) {
        s.push_back(sim::AwaitUnit());
    }
    return s;
}

// A message of the terminal's, acknowledged by the engine (then the
// terminal's EOT), and the engine's "[00]" for it.
std::vector<Step> TerminalMessage(bool dle, const char* text) {
    std::vector<Step> s{sim::Send(test::Frame(dle, test::Msg(text)), 1), sim::AwaitUnit()};
    if (dle) {
        s.push_back(sim::Send({EOT}, 1));
    }
    s.push_back(sim::AwaitUnit());
    return s;
}

// The request, then the row's steps, then the result once all is quiet.
std::vector<Step> Script(const Row& row, bool dle, int gapMs) {
    std::vector<Step> steps{sim::AwaitUnit()};
    Append(steps, row.steps(dle, gapMs));
    steps.push_back(sim::Quiet(40));
    steps.push_back(sim::Send(test::Frame(dle, test::Msg(kResult))));
    return steps;
}

std::vector<Row> Rows() {
    auto frame = [](bool dle, const char* text) { return test::Frame(dle, test::Msg(text)); };
    // The request acknowledged, a display text handled, its "[00]" out and
    // not yet acknowledged, and a cancel asked for meanwhile: it waits.
    auto cancelWaiting = [](bool dle) {
        std::vector<Step> s = AckEnginesFrame(dle);
        Append(s, TerminalMessage(dle, "A000En"));
        s.push_back(sim::Call(Cancel));
        s.push_back(sim::Answer());
        return s;
    };
    return {
        {"NAK, then a frame of the terminal's", true, true,
         [frame](bool dle, int g) {
             return std::vector<Step>{sim::Answer(), sim::Send({NAK}, 1), sim::Send(frame(dle, "[00]"), g), sim::Quiet(40),
                                      sim::Send(frame(dle, "A000Vent"))};
         },
         "Start of next msg while waiting for ack"},
        {"ACK, then a frame, with a cancel waiting", true, true,
         [frame, cancelWaiting](bool dle, int g) {
             std::vector<Step> s = cancelWaiting(dle);
             Append(s, {sim::Send({ACK}, 1), sim::Send(frame(dle, "A000To"), g)});
             return s;
         },
         "Building administrative"},
        {"ACK, then a frame, with a bank-host reply waiting", true, true,
         [frame](bool dle, int g) {
             return std::vector<Step>{sim::Call(HostReply), sim::Answer(), sim::Send({ACK}, 1),
                                      sim::Send(frame(dle, "A000Vent"), g)};
         },
         "Message to terminal"},
        // (Under the second protocol a frame right behind the terminal's
        // frame meets the wait for its EOT; the row after the next has it.)
        {"a frame crossing the engine's own [00]", true, false,
         [frame](bool dle, int g) {
             return std::vector<Step>{sim::Answer(), sim::Send({ACK}, 1), sim::Quiet(40), sim::Send(frame(dle, "A000En")),
                                      sim::Send(frame(dle, "A000To"), g)};
         },
         "Start of next msg while waiting for ack"},
        {"a frame crossing the engine's own [00], with a cancel waiting", true, true,
         [frame, cancelWaiting](bool dle, int g) {
             std::vector<Step> s = cancelWaiting(dle);
             Append(s, {sim::Send(frame(dle, "A000To"), 1), sim::Send(frame(dle, "A000Tre"), g)});
             return s;
         },
         "Start of next msg while waiting for ack"},
        {"second protocol: a frame, its EOT and the next frame", false, true,
         [frame](bool dle, int g) {
             return std::vector<Step>{sim::Answer(), sim::Send({ACK}, 1), sim::Quiet(40), sim::Send(frame(dle, "A000En")),
                                      sim::Send({EOT}, g), sim::Send(frame(dle, "A000To"), g)};
         },
         "Start of next msg while waiting for ack"},
        {"second protocol: the next frame in place of the EOT", false, true,
         [frame](bool dle, int g) {
             return std::vector<Step>{sim::Answer(), sim::Send({ACK}, 1), sim::Quiet(40), sim::Send(frame(dle, "A000En")),
                                      sim::Send(frame(dle, "A000To"), g)};
         },
         "Received DLE when waiting for EOT"},
        {"second protocol: the engine's EOT crossed by the terminal's frame and another byte in place of its EOT, "
         "a cancel waiting",
         false, true,
         [frame, cancelWaiting](bool dle, int g) {
             std::vector<Step> s = cancelWaiting(dle);
             Append(s, {sim::Send({ACK}, 1), sim::Send(frame(dle, "A000To"), g), sim::Send({0x55}, g)});
             return s;
         },
         "EOT not received"},
    };
}

std::string Diff(const sim::Outcome& plain, const sim::Outcome& frameEnd) {
    std::string out;
    if (plain.wire != frameEnd.wire) {
        out += "wire, plain:     " + plain.wire + "\nwire, frame end: " + frameEnd.wire + "\n";
    }
    if (plain.state != frameEnd.state) {
        out += "state, plain:     " + plain.state + "\nstate, frame end: " + frameEnd.state + "\n";
    }
    const std::size_t n = std::max(plain.lines.size(), frameEnd.lines.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string a = i < plain.lines.size() ? plain.lines[i] : "(none)";
        const std::string b = i < frameEnd.lines.size() ? frameEnd.lines[i] : "(none)";
        if (a != b) {
            out += "first different log line " + std::to_string(i) + ":\n  plain:     " + a + "\n  frame end: " + b + "\n";
            break;
        }
    }
    return out;
}

// Frames of the request ('Q') on the engine's side of the line.
int RequestFrames(const std::string& wireHex) {
    int n = 0;
    for (std::size_t at = wireHex.find("02 51"); at != std::string::npos; at = wireHex.find("02 51", at + 1)) {
        ++n;
    }
    return n;
}

int Count(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const std::string& l : lines) {
        n += l.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

TEST(SerialReadEndDiff, TheFrameEndReadGivesWhatThePlainReadGaveForEveryGapBelowTheInterval) {
    for (const Row& row : Rows()) {
        for (const bool dle : {false, true}) {
            if (!(dle ? row.secondProtocol : row.ownProtocol)) {
                continue;
            }
            for (int gap = 0; gap <= kMaxGapMs; ++gap) {
                SCOPED_TRACE(std::string(row.what) + (dle ? ", second protocol" : ", own protocol") + ", gap " +
                             std::to_string(gap) + " ms");
                const std::vector<Step> script = Script(row, dle, gap);
                const sim::Outcome plain = sim::Simulation::Run(dle, false, Purchase, script);
                const sim::Outcome frameEnd = sim::Simulation::Run(dle, true, Purchase, script);
                ASSERT_TRUE(plain.scriptDone) << plain.wire;
                EXPECT_GE(Count(plain.lines, row.mustShow), 1) << "the script does not do what the row says";
                EXPECT_NE(plain.state.find("results=1"), std::string::npos) << plain.state;
                EXPECT_TRUE(plain == frameEnd) << Diff(plain, frameEnd);
            }
        }
    }
}

// The NAK row in numbers: the request goes out once, and the terminal's
// frame behind the NAK counts as the request's acknowledgement.
TEST(SerialReadEndDiff, ANakWithTheTerminalsFrameRightBehindItSendsTheRequestOnce) {
    for (const bool dle : {false, true}) {
        for (int gap : {2, 8}) {
            SCOPED_TRACE(std::string(dle ? "second protocol" : "own protocol") + ", gap " + std::to_string(gap));
            const std::vector<Step> script = Script(Rows()[0], dle, gap);
            for (const bool frameEnd : {false, true}) {
                const sim::Outcome o = sim::Simulation::Run(dle, frameEnd, Purchase, script);
                EXPECT_EQ(RequestFrames(o.wire), 1) << o.wire;
                EXPECT_EQ(Count(o.lines, "NACK received, sending retry (1)"), 1);
                EXPECT_EQ(Count(o.lines, "Send retry"), 0);
            }
        }
    }
}

// Where nothing waits to be sent, the frame-end read answers at the frame's
// last byte, the plain read 10 ms later; a send that waited goes out once
// the line has been quiet for the interval.
TEST(SerialReadEndDiff, TheAnswerComesAtTheFramesLastByteAWaitingSendAfterTheInterval) {
    for (const bool dle : {false, true}) {
        SCOPED_TRACE(dle ? "second protocol" : "own protocol");
        const Bytes frame = test::Frame(dle, test::Msg("A000En"));
        const std::vector<Step> script{sim::AwaitUnit(), sim::Answer(), sim::Send({ACK}, 1), sim::Quiet(40),
                                       sim::Send(frame)};
        const sim::Outcome plain = sim::Simulation::Run(dle, false, Purchase, script);
        const sim::Outcome frameEnd = sim::Simulation::Run(dle, true, Purchase, script);
        EXPECT_TRUE(plain == frameEnd) << Diff(plain, frameEnd);
        auto sentAt = [](const sim::Outcome& o, const Bytes& bytes) {
            for (const auto& [at, written] : o.terminalWrites) {
                if (written == test::WireHex(bytes)) {
                    return at;
                }
            }
            return -1LL;
        };
        auto firstUnitAfter = [](const sim::Outcome& o, long long t) {
            for (const auto& [at, unit] : o.engineUnits) {
                if (at >= t) {
                    return std::make_pair(at, unit);
                }
            }
            return std::make_pair(-1LL, std::string());
        };
        const long long frameSent = sentAt(frameEnd, frame);
        ASSERT_GE(frameSent, 0);
        EXPECT_EQ(firstUnitAfter(frameEnd, frameSent), std::make_pair(frameSent, std::string("06")))
            << "the ACK at the frame's last byte";
        EXPECT_EQ(firstUnitAfter(plain, sentAt(plain, frame)),
                  std::make_pair(sentAt(plain, frame) + sim::kReadIntervalMs, std::string("06")));

        // The NAK row: the request is not sent again, and the terminal's
        // frame behind the NAK is acknowledged at its last byte.
        const sim::Outcome held = sim::Simulation::Run(dle, true, Purchase, Script(Rows()[0], dle, 4));
        const long long nakFrame = sentAt(held, test::Frame(dle, test::Msg("[00]")));
        ASSERT_GE(nakFrame, 0);
        EXPECT_EQ(firstUnitAfter(held, nakFrame), std::make_pair(nakFrame, std::string("06")));

        // The cancel that waited for the link: the read interval after the
        // terminal's ACK that freed it.
        const sim::Outcome cancel = sim::Simulation::Run(dle, true, Purchase, Script(Rows()[1], dle, 4));
        const std::string cancelStart = dle ? "10 02 53" : "02 53";
        long long cancelAt = -1;
        for (const auto& [at, unit] : cancel.engineUnits) {
            if (unit.rfind(cancelStart, 0) == 0) {
                cancelAt = at;
                break;
            }
        }
        long long lastByteBefore = -1;
        for (const auto& [at, written] : cancel.terminalWrites) {
            if (at <= cancelAt) {
                lastByteBefore = at;
            }
        }
        ASSERT_GE(cancelAt, 0) << cancel.wire;
        EXPECT_EQ(cancelAt, lastByteBefore + sim::kReadIntervalMs);
    }
}

// ---------------------------------------------------------------- over a pty

using namespace std::chrono_literals;
using test::FakeTerminal;

// One run over a real pseudo-terminal: the request, the terminal's NAK and
// its frame `gap` later, then the engine's bytes up to a quiet line.
struct PtyRun {
    std::string wire;
    bool gapHeld = true;  // the terminal's two writes came within the interval
};

PtyRun RunNakOverPty(bool dle, bool frameEndRead, std::chrono::milliseconds gap) {
    PtyRun run;
    test::TempLog log;
    platform::FakeClock clock;
    FakeTerminal term(dle ? FakeTerminal::Framing::Dle : FakeTerminal::Framing::Stx);
    CTerminalCom engine;
    test::Recorder recorder(engine, false);
    engine.SetClock(&clock);
    engine.SetProtocol(dle ? PROT_SIVRA : PROT_KAVELOPAY);
    SetFrameEndRead(engine, frameEndRead);
    if (!term.Ok() || engine.Open(term.PortPath().c_str(), 9600, "tester") != ERR_OK) {
        run.gapHeld = false;
        return run;
    }
    Purchase(engine);
    term.ScriptReplies({FakeTerminal::Reply::Silent});
    if (term.ExpectFrame(3000ms)) {
        const auto before = std::chrono::steady_clock::now();
        term.SendRaw({NAK});
        std::this_thread::sleep_for(gap);
        term.SendRaw(term.Frame(test::Msg("[00]")));
        run.gapHeld = std::chrono::steady_clock::now() - before < 7ms;
        // Everything the engine sends until the line has been quiet a while
        // (bounded: at most 2 s of bytes).
        Bytes got;
        for (int i = 0; i < 200; ++i) {
            const Bytes more = term.ReadRaw(64, 150ms);
            if (more.empty()) {
                break;
            }
            got.insert(got.end(), more.begin(), more.end());
        }
        run.wire = test::WireHex(got);
    }
    engine.bankMode = 0;
    engine.StopBankModeTimer();
    engine.Close();
    return run;
}

TEST(SerialReadEndDiffMt, OverAPtyTheNakRowSendsWhatThePlainReadSent) {
    for (const bool dle : {false, true}) {
        SCOPED_TRACE(dle ? "second protocol" : "own protocol");
        // A machine too busy to keep the terminal's gap below the interval
        // gets a few more tries; the simulated test above holds regardless.
        bool compared = false;
        for (int attempt = 0; attempt < 3 && !compared; ++attempt) {
            const PtyRun plain = RunNakOverPty(dle, false, 2ms);
            const PtyRun frameEnd = RunNakOverPty(dle, true, 2ms);
            if (!plain.gapHeld || !frameEnd.gapHeld) {
                continue;
            }
            compared = true;
            EXPECT_EQ(frameEnd.wire, plain.wire);
            EXPECT_EQ(plain.wire, test::WireHex({ACK})) << "the terminal's frame acknowledged, the request not sent again";
        }
        if (!compared) {
            GTEST_SKIP() << "the terminal's writes never came within the interval on this machine";
        }
    }
}

}  // namespace
}  // namespace kp
