// Soak: many dialogues in a row over one serial line against the fake
// terminal, with faults injected on the line (NAKs, garbage bytes, frames
// with a bad check byte, dropped acknowledgements, a silent terminal). Every
// request must end in exactly one RESULT event with the right outcome.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "FakeTerminal.h"
#include "Recorder.h"
#include "engine/Log.h"
#include "engine/TerminalCom.h"
#include "platform/Clock.h"

namespace kp {
namespace {

using test::Bytes;
using test::FakeTerminal;
using test::Msg;
using test::Recorder;
using test::TempLog;
using namespace std::chrono_literals;

constexpr int kDialogues = 500;
constexpr auto kWait = 5000ms;
// The engine's own ACK window and a bank-mode period far past any gap in a
// scripted dialogue; the short ones only where the fault waits for them.
constexpr int kAckUnitMs = 1000;
constexpr int kShortAckUnitMs = 300;
constexpr int kBankModeMs = 10000;
constexpr int kShortBankModeMs = 500;

enum Fault {
    NONE,
    NAK_REQUEST,         // the terminal refuses the request's first frame
    DROP_REQUEST_ACK,    // the terminal does not acknowledge the first frame
    GARBAGE,             // noise on the line between frames
    BAD_LRC,             // the terminal's frame arrives damaged once
    DROP_ANSWER_ACK,     // the terminal does not acknowledge the engine's "[00]"
    NAK_ANSWER_3,        // ... or refuses it three times
    SILENCE,             // the terminal falls silent after taking the request
    REFUSAL,             // not a fault: a declined card
    SPLIT_FRAME,         // the receipt's frame arrives in two parts with a pause between
    BACK_TO_BACK,        // a display text and the receipt in one write, the first "[00]" not acknowledged
    kFaultCount
};

// How often each is drawn: the slow ones (a silent terminal costs a whole
// bank-mode period) less often, so the run stays short.
const std::array<int, kFaultCount> kFaultWeights = {6, 3, 1, 3, 3, 1, 2, 1, 2, 3, 3};

const std::array<const char*, kFaultCount> kFaultNames = {
    "none", "NAK request", "dropped ACK of request", "garbage", "bad LRC", "dropped ACK of answer",
    "3 NAKs of answer", "silence", "refusal", "split frame", "back to back"};

class Soak {
public:
    explicit Soak(std::mt19937& random) : random_(random) {}

    // Runs one dialogue; false (with the reason in `why`) when the line did
    // not go as scripted.
    bool Run(Fault fault, std::string& why)
    {
        const bool declined = fault == REFUSAL;
        // Each dialogue gets the engine's own windows, save the one timer its
        // fault waits for: a slow machine then makes no spurious resend or
        // line break, and the run stays short. Set between dialogues: after
        // the engine has finished the last one (see the end of Run, and the
        // RESULT event of a silent one) and before the request hands the
        // protocol thread its work.
        const bool ackDropped = fault == DROP_REQUEST_ACK || fault == DROP_ANSWER_ACK;
        engine.timings.ackTimeoutUnitMs = ackDropped ? kShortAckUnitMs : kAckUnitMs;
        engine.timings.bankModeTimeoutMs = fault == SILENCE ? kShortBankModeMs : kBankModeMs;
        if (fault == NAK_REQUEST) {
            term.ScriptReplies({FakeTerminal::Reply::Nak});
        } else if (fault == DROP_REQUEST_ACK) {
            term.ScriptReplies({FakeTerminal::Reply::Silent});
        }
        if (engine.StartTransaction(TRANS_PURCHASE, 100 + static_cast<int>(random_() % 100000), 0, MODE_NORMAL, "") !=
            ERR_OK) {
            why = "request refused";
            return false;
        }
        const int transmissions = (fault == NAK_REQUEST || fault == DROP_REQUEST_ACK) ? 2 : 1;
        for (int i = 0; i < transmissions; ++i) {
            std::optional<Bytes> request = term.ExpectFrame(kWait);
            if (!request || request->empty() || (*request)[0] != 'Q') {
                why = "no request: " + term.LastError();
                return false;
            }
        }
        if (fault == SILENCE) {
            return true;  // the bank-mode timer ends it
        }
        if (random_() % 4 == 0 && !Say("A000Vennligst vent", why)) {
            return false;
        }
        if (fault == GARBAGE) {
            term.SendRaw({0x55, 0xAA, 0x00, 0x7F, 0x03, 0xFF, 0x41});
        }
        if (fault == BAD_LRC) {
            Bytes damaged = term.Frame(Msg("B '*KVITTERING\f"));
            damaged[damaged.size() - 2] ^= 0x20;  // the check byte
            term.SendRaw(damaged);
            std::optional<unsigned char> nak = term.ReadByte(kWait);
            if (!nak || *nak != 0x15) {
                why = "damaged frame not refused";
                return false;
            }
        }
        if ((fault == BAD_LRC || random_() % 4 == 0) && !Say("B '*KVITTERING\nBEL\\P 100,00\f", why)) {
            return false;
        }
        if (fault == SPLIT_FRAME && !SaySplit("B '*KVITTERING\nBEL\\P 100,00\f", why)) {
            return false;
        }
        if (fault == BACK_TO_BACK && !SayBackToBack("A000Godkjent", "B '*KVITTERING\f", why)) {
            return false;
        }

        if (!term.SendMessage(Msg(declined ? "D!0" : "D  03************1234;0"), kWait)) {
            why = "result not acknowledged: " + term.LastError();
            return false;
        }
        // The engine's "[00]" for the result, with the scripted trouble.
        int answers = 1;
        if (fault == DROP_ANSWER_ACK) {
            term.ScriptReplies({FakeTerminal::Reply::Silent});
            answers = 2;
        } else if (fault == NAK_ANSWER_3) {
            term.ScriptReplies({FakeTerminal::Reply::Nak, FakeTerminal::Reply::Nak, FakeTerminal::Reply::Nak});
            answers = 3;
        }
        // The line the engine logs once it is done with its last "[00]".
        const char* const last = fault == NAK_ANSWER_3 ? "NACK received, aborting" : "Ack received";
        const std::size_t mark = log.MainLogLength();
        for (int i = 0; i < answers; ++i) {
            std::optional<Bytes> answer = term.ExpectFrame(kWait);
            if (!answer || std::string(answer->begin(), answer->end()) != "[00]") {
                why = "no answer to the result: " + term.LastError();
                return false;
            }
        }
        if (!log.WaitForMainLogAfter(mark, last, kWait)) {
            why = std::string("the engine never logged \"") + last + "\"";
            return false;
        }
        // The protocol thread read the windows before that line, under the
        // log's lock; taking the same lock orders the next dialogue's change
        // of them after those reads.
        g_pLog->Write(LOG_DEBUG, "soak: dialogue done", 0);
        return true;
    }

    bool Say(const std::string& message, std::string& why)
    {
        if (!term.SendMessage(Msg(message), kWait)) {
            why = "message not acknowledged: " + term.LastError();
            return false;
        }
        std::optional<Bytes> answer = term.ExpectFrame(kWait);
        if (!answer || std::string(answer->begin(), answer->end()) != "[00]") {
            why = "message not answered: " + term.LastError();
            return false;
        }
        return true;
    }

    // The frame in two writes: the second once the engine has ended a read
    // inside the frame.
    bool SaySplit(const std::string& message, std::string& why)
    {
        const Bytes frame = term.Frame(Msg(message));
        const auto half = static_cast<std::ptrdiff_t>(frame.size() / 2);
        const std::size_t mark = log.MainLogLength();
        term.SendRaw(Bytes(frame.begin(), frame.begin() + half));
        if (!log.WaitForMainLogAfter(mark, "Split msg: ", kWait)) {
            why = "the engine never ended a read inside the frame";
            return false;
        }
        term.SendRaw(Bytes(frame.begin() + half, frame.end()));
        return Answered(why);
    }

    // Two frames in one write: the engine answers the first, and the start
    // of the second ends the wait for that answer's ACK.
    bool SayBackToBack(const std::string& first, const std::string& second, std::string& why)
    {
        Bytes both = term.Frame(Msg(first));
        const Bytes next = term.Frame(Msg(second));
        both.insert(both.end(), next.begin(), next.end());
        term.SendRaw(both);
        term.ScriptReplies({FakeTerminal::Reply::Silent});
        return Answered(why) && Answered(why);
    }

    // The engine's ACK of a frame, then its "[00]".
    bool Answered(std::string& why)
    {
        std::optional<unsigned char> ack = term.ReadByte(kWait);
        if (!ack || *ack != 0x06) {
            why = "frame not acknowledged";
            return false;
        }
        std::optional<Bytes> answer = term.ExpectFrame(kWait);
        if (!answer || std::string(answer->begin(), answer->end()) != "[00]") {
            why = "frame not answered: " + term.LastError();
            return false;
        }
        return true;
    }

    std::mt19937& random_;
    TempLog log;
    platform::FakeClock clock;  // the pauses before bank mode and of local results
    FakeTerminal term;
    CTerminalCom engine;
};

TEST(DialogueSoakTest, EveryDialogueEndsInExactlyOneResult)
{
    std::mt19937 random(20091231);
    Soak soak(random);
    ASSERT_TRUE(soak.term.Ok());
    CTerminalCom& engine = soak.engine;
    engine.SetClock(&soak.clock);
    // Run() sets the ACK and bank-mode windows per dialogue.
    engine.SetBax("123456");
    auto recorder = std::make_unique<Recorder>(engine, false);
    ASSERT_EQ(engine.Open(soak.term.PortPath().c_str(), 115200, "tester"), ERR_OK);

    std::discrete_distribution<int> pick(kFaultWeights.begin(), kFaultWeights.end());
    std::array<int, kFaultCount> counts{};
    const auto start = std::chrono::steady_clock::now();
    int failures = 0;
    for (int i = 0; i < kDialogues && failures == 0; ++i) {
        const Fault fault = static_cast<Fault>(pick(random));
        ++counts[fault];
        std::string why;
        if (!soak.Run(fault, why)) {
            ADD_FAILURE() << "dialogue " << i << " (" << kFaultNames[fault] << "): " << why;
            ++failures;
            break;
        }
        if (!recorder->WaitForDeliveries(0, i + 1, 15000)) {
            ADD_FAILURE() << "dialogue " << i << " (" << kFaultNames[fault] << "): no RESULT event";
            ++failures;
            break;
        }
        const std::vector<test::ResultSnapshot> results = recorder->Results();
        if (results.size() != static_cast<std::size_t>(i + 1)) {
            ADD_FAILURE() << "dialogue " << i << " (" << kFaultNames[fault] << "): " << results.size()
                          << " RESULT events so far";
            ++failures;
            break;
        }
        const test::ResultSnapshot& r = results.back();
        const int expected = (fault == SILENCE || fault == REFUSAL) ? RESULT_FAILED : RESULT_OK;
        EXPECT_EQ(r.result, expected) << "dialogue " << i << " (" << kFaultNames[fault] << ")";
        if (fault == SILENCE) {
            EXPECT_EQ(r.printNormal, "Brudd med\nbetalingsterminal\nFeilkode:123") << "dialogue " << i;
        }
        EXPECT_EQ(r.inBankMode, 0);
    }
    EXPECT_TRUE(engine.WaitForEventThreads(5000));
    EXPECT_EQ(engine.Close(), ERR_OK);
    EXPECT_EQ(recorder->ResultDeliveries(), kDialogues) << "no request may end twice";
    recorder.reset();

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int faults = 0;
    std::string summary;
    for (int f = 0; f < kFaultCount; ++f) {
        if (f != NONE && f != REFUSAL) {
            faults += counts[static_cast<std::size_t>(f)];
        }
        summary += std::string(kFaultNames[static_cast<std::size_t>(f)]) + " " +
                   std::to_string(counts[static_cast<std::size_t>(f)]) + (f + 1 < kFaultCount ? ", " : "");
    }
    std::printf("soak: %d dialogues, %d with injected faults, in %.1f s (%s)\n", kDialogues, faults, seconds,
                summary.c_str());
    ::testing::Test::RecordProperty("dialogues", kDialogues);
    ::testing::Test::RecordProperty("faults", faults);
}

}  // namespace
}  // namespace kp
