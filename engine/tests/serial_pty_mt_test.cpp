// The engine over a real serial line: a pseudo-terminal pair with a scripted
// terminal on its other side, and the protocol thread running. Line errors,
// which a pseudo-terminal cannot make, go through the descriptor seam.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeTerminal.h"
#include "Recorder.h"
#include "engine/HostCom.h"
#include "engine/Log.h"
#include "engine/TerminalCom.h"
#include "platform/Clock.h"
#include "platform/Event.h"

namespace kp::test {
namespace {

using namespace std::chrono_literals;
using Framing = FakeTerminal::Framing;
using Reply = FakeTerminal::Reply;

constexpr auto kDeadline = 3000ms;
constexpr char kVersion[] = "tester";

int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Records the host requests the engine hands on (terminal -> engine path).
class HostRequestSeam : public IDialogueSeam {
public:
    void OnSendFrame(const unsigned char*, int, int) override {}
    void OnHostRequest(const unsigned char* bytes, int length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.emplace_back(bytes, bytes + length);
        cv_.notify_all();
    }
    void OnHostDisconnect() override {}
    void OnFireEvent(int) override {}
    bool WaitFor(std::size_t n, std::chrono::milliseconds deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, deadline, [&] { return requests_.size() >= n; });
    }
    Bytes At(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.at(i);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Bytes> requests_;
};

class SerialLine : public ::testing::TestWithParam<Framing> {
protected:
    SerialLine() : term_(GetParam()) {
        g_pLog->SetFlush(1);
        g_pTerminalCom = &engine_;
        engine_.SetClock(&clock_);  // local results pause on a fake clock
        engine_.SetProtocol(GetParam() == Framing::Dle ? PROT_SIVRA : PROT_KAVELOPAY);
    }
    ~SerialLine() override {
        engine_.bankMode = 0;
        engine_.Close();
        g_pTerminalCom = nullptr;
    }
    void OpenLine() {
        ASSERT_TRUE(term_.Ok());
        ASSERT_EQ(engine_.Open(term_.PortPath().c_str(), 9600, kVersion), ERR_OK);
        ASSERT_EQ(engine_.IsOpen(), 1) << "open once Open has returned";
    }
    // A communication test request, acknowledged by the terminal.
    void StartRequest() {
        ASSERT_EQ(engine_.StartTestCom(), ERR_OK);
        auto ident = term_.ExpectFrame(kDeadline);
        ASSERT_TRUE(ident) << term_.LastError();
        ASSERT_EQ(ident->size(), 51u);
        EXPECT_EQ(Hex(Bytes(ident->begin(), ident->begin() + 10)), "aKaveloPAY");
    }
    // The terminal's result ends bank mode; the engine answers "[00]".
    void FinishWithResult() {
        ASSERT_TRUE(term_.SendMessage(Msg("D 0"), kDeadline)) << term_.LastError();
        auto ack = term_.ExpectFrame(kDeadline);
        ASSERT_TRUE(ack) << term_.LastError();
        EXPECT_EQ(Hex(*ack), "[00]");
        EXPECT_EQ(engine_.IsInBankMode(), 0);
    }
    std::string MainLog() const { return log_.MainLog(); }
    // For the tests about resends and time-outs only; the others keep the
    // engine's own windows, so that a slow machine does not make a resend.
    void ShortenLinkTimeouts() {
        engine_.timings.ackTimeoutUnitMs = 100;
        engine_.timings.eotTimeoutMs = 200;
    }

    TempLog log_;
    platform::FakeClock clock_;
    FakeTerminal term_;
    CTerminalCom engine_;
    Recorder recorder_{engine_, false};
};

INSTANTIATE_TEST_SUITE_P(BothProtocols, SerialLine, ::testing::Values(Framing::Stx, Framing::Dle),
                         [](const ::testing::TestParamInfo<Framing>& p) { return p.param == Framing::Stx ? "Own" : "Second"; });

TEST_P(SerialLine, RequestIsFramedAcknowledgedAndAnswered) {
    OpenLine();
    StartRequest();
    EXPECT_TRUE(term_.LastError().empty()) << term_.LastError();  // under Dle: our ACK got its EOT
    FinishWithResult();
    ASSERT_TRUE(recorder_.WaitForDeliveries(0, 1, 3000));
    EXPECT_EQ(recorder_.Results().at(0).result, RESULT_OK);
    EXPECT_TRUE(term_.Skipped().empty()) << Hex(term_.Skipped());
    EXPECT_EQ(engine_.transactionUnacked.load(), 0);
}

TEST_P(SerialLine, EveryByteValueCrossesTheLineBothWays) {
    OpenLine();
    Bytes reply{'r'};
    for (int i = 0; i < 256; ++i) {
        reply.push_back(static_cast<unsigned char>(i));
    }
    // Engine to terminal: a host reply relayed as it came.
    engine_.DeliverFromLink(reply.data(), static_cast<int>(reply.size()), 0, 0);
    auto sent = term_.ExpectFrame(kDeadline);
    ASSERT_TRUE(sent) << term_.LastError();
    EXPECT_EQ(*sent, reply);

    // Terminal to engine: a host request is handed on whole.
    HostRequestSeam seam;
    engine_.dialogueSeam = &seam;
    Bytes request{'q', 0, 127, 0, 0, 1, 0x23, 0x28, 5, 'Y'};
    for (int i = 0; i < 256; ++i) {
        request.push_back(static_cast<unsigned char>(i));
    }
    ASSERT_TRUE(term_.SendMessage(request, kDeadline)) << term_.LastError();
    ASSERT_TRUE(seam.WaitFor(1, kDeadline));
    EXPECT_EQ(seam.At(0), request);
    engine_.dialogueSeam = nullptr;
}

TEST_P(SerialLine, ThreeNaksGiveTheMessageErrorResult) {
    ShortenLinkTimeouts();  // the resends are the subject
    OpenLine();
    term_.ScriptReplies({Reply::Nak, Reply::Nak, Reply::Nak});
    ASSERT_EQ(engine_.StartTestCom(), ERR_OK);
    std::vector<Bytes> sent;
    for (int i = 0; i < 3; ++i) {
        auto frame = term_.ExpectFrame(kDeadline);
        ASSERT_TRUE(frame) << "transmission " << i + 1 << ": " << term_.LastError();
        sent.push_back(*frame);
    }
    EXPECT_EQ(sent[1], sent[0]);
    EXPECT_EQ(sent[2], sent[0]);
    ASSERT_TRUE(recorder_.WaitForDeliveries(1, 1, 3000));
    EXPECT_EQ(engine_.errorCode.load(), ERR_MESSAGE);
    EXPECT_EQ(engine_.IsInBankMode(), 0);
    EXPECT_TRUE(term_.ExpectSilence(300ms)) << "no fourth transmission";
    const std::string log = MainLog();
    EXPECT_NE(log.find("NACK received, sending retry (2)"), std::string::npos);
    EXPECT_NE(log.find("NACK received, aborting"), std::string::npos);
}

TEST_P(SerialLine, SilenceIsCountedToTheThirdTransmission) {
    ShortenLinkTimeouts();  // the resends are the subject
    OpenLine();
    term_.SetDefaultReply(Reply::Silent);
    ASSERT_EQ(engine_.StartTestCom(), ERR_OK);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(term_.ExpectFrame(kDeadline)) << "transmission " << i + 1 << ": " << term_.LastError();
    }
    ASSERT_TRUE(recorder_.WaitForDeliveries(1, 1, 3000));
    EXPECT_EQ(engine_.errorCode.load(), ERR_SEND_FAILED);
    EXPECT_TRUE(term_.ExpectSilence(300ms));
    const std::string log = MainLog();
    EXPECT_EQ(CountOf(log, "Send retry ("), 2);
    EXPECT_EQ(CountOf(log, "Send failed"), 1);
}

TEST_P(SerialLine, ApprovedResultWhoseAckIsRefusedGivesNoSecondResult) {
    ShortenLinkTimeouts();  // the resends are the subject
    OpenLine();
    StartRequest();
    term_.ScriptReplies({Reply::Nak, Reply::Nak, Reply::Nak});
    ASSERT_TRUE(term_.SendMessage(Msg("D  03"), kDeadline)) << term_.LastError();
    for (int i = 0; i < 3; ++i) {
        auto frame = term_.ExpectFrame(kDeadline);
        ASSERT_TRUE(frame) << term_.LastError();
        EXPECT_EQ(Hex(*frame), "[00]");
    }
    ASSERT_TRUE(recorder_.WaitForDeliveries(0, 1, 3000));
    EXPECT_TRUE(term_.ExpectSilence(300ms));
    EXPECT_EQ(recorder_.ResultDeliveries(), 1);
    EXPECT_EQ(engine_.result.load(), RESULT_OK);
    EXPECT_EQ(engine_.accumulator.load(), ACC_APPROVED);
}

TEST_P(SerialLine, BadFramesSplitFramesAndTwoFramesInOneRead) {
    OpenLine();
    StartRequest();
    const bool dle = GetParam() == Framing::Dle;

    // A wrong LRC is refused.
    Bytes bad = term_.Frame(Msg("C060"));
    bad.back() = dle ? static_cast<unsigned char>(bad.back() ^ 0x40) : bad.back();
    if (!dle) {
        bad[bad.size() - 2] ^= 0x40;  // the LRC byte before ETX
    }
    ASSERT_TRUE(term_.SendRaw(bad));
    EXPECT_EQ(term_.ReadByte(kDeadline), std::optional<unsigned char>(0x15));

    // A frame start inside a frame drops the partial one.
    Bytes dup = dle ? Bytes{0x10, 0x02, 0x41} : Bytes{0x02, 0x41};
    const Bytes display = term_.Frame(Msg("A000Hei"));
    dup.insert(dup.end(), display.begin(), display.end());
    ASSERT_TRUE(term_.SendRaw(dup));
    EXPECT_EQ(term_.ReadByte(kDeadline), std::optional<unsigned char>(0x06));
    if (dle) {
        ASSERT_TRUE(term_.SendRaw({0x04}));
    }
    auto ack = term_.ExpectFrame(kDeadline);
    ASSERT_TRUE(ack) << term_.LastError();
    EXPECT_EQ(Hex(*ack), "[00]");

    // A frame split over two reads is put together.
    const Bytes split = term_.Frame(Msg("A000Delt"));
    const std::size_t half = split.size() / 2;
    const int splitsBefore = log_.MainLogCount("Split msg: ");
    ASSERT_TRUE(term_.SendRaw(Bytes(split.begin(), split.begin() + static_cast<std::ptrdiff_t>(half))));
    // The read has ended inside the frame before the rest is sent.
    ASSERT_TRUE(log_.WaitForMainLog("Split msg: ", splitsBefore + 1, kDeadline)) << MainLog();
    ASSERT_TRUE(term_.SendRaw(Bytes(split.begin() + static_cast<std::ptrdiff_t>(half), split.end())));
    EXPECT_EQ(term_.ReadByte(kDeadline), std::optional<unsigned char>(0x06));
    if (dle) {
        ASSERT_TRUE(term_.SendRaw({0x04}));
    }
    ack = term_.ExpectFrame(kDeadline);
    ASSERT_TRUE(ack) << term_.LastError();
    EXPECT_EQ(Hex(*ack), "[00]");
    EXPECT_EQ(engine_.TakeDisplay(), "Delt");

    // Two frames in one read: both handled; the second one's start ends the
    // wait for the first "[00]"'s ACK.
    if (!dle) {
        Bytes two = term_.Frame(Msg("A000En"));
        const Bytes second = term_.Frame(Msg("A000To"));
        two.insert(two.end(), second.begin(), second.end());
        ASSERT_TRUE(term_.SendRaw(two));
        EXPECT_EQ(term_.ReadByte(kDeadline), std::optional<unsigned char>(0x06));
        term_.ScriptReplies({Reply::Silent});
        ack = term_.ExpectFrame(kDeadline);
        ASSERT_TRUE(ack) << term_.LastError();
        EXPECT_EQ(term_.ReadByte(kDeadline), std::optional<unsigned char>(0x06));
        ack = term_.ExpectFrame(kDeadline);
        ASSERT_TRUE(ack) << term_.LastError();
        EXPECT_EQ(Hex(*ack), "[00]");
        EXPECT_EQ(engine_.TakeDisplay(), "To");
    }
    FinishWithResult();

    const std::string log = MainLog();
    EXPECT_NE(log.find("Msg wrong LRC"), std::string::npos);
    EXPECT_NE(log.find("Duplicate STX"), std::string::npos);
    EXPECT_NE(log.find("Split msg: "), std::string::npos);
    if (!dle) {
        EXPECT_NE(log.find("Start of next msg while waiting for ack"), std::string::npos);
    }
}

TEST_P(SerialLine, OpenCloseOpenAgain) {
    OpenLine();
    EXPECT_EQ(engine_.Open(term_.PortPath().c_str(), 9600, kVersion), ERR_ALREADY_OPEN);
    StartRequest();
    EXPECT_EQ(engine_.Close(), ERR_CLOSE_IN_BANK_MODE);
    EXPECT_EQ(engine_.IsOpen(), 1);
    FinishWithResult();
    EXPECT_EQ(engine_.Close(), ERR_OK);
    EXPECT_EQ(engine_.IsOpen(), 0);
    EXPECT_EQ(engine_.Close(), ERR_OK) << "a second close leaves a stale exit request...";
    OpenLine();  // ...that the next open clears
    StartRequest();
    FinishWithResult();
}

TEST_P(SerialLine, BankModeEndsAfterSilence) {
    engine_.timings.bankModeTimeoutMs = 200;
    OpenLine();
    StartRequest();
    ASSERT_TRUE(recorder_.WaitForDeliveries(1, 1, 3000));
    EXPECT_EQ(engine_.errorCode.load(), ERR_LINE_BREAK);
    EXPECT_EQ(engine_.IsInBankMode(), 0);
    // A later request is not ended by anything left of that timer.
    engine_.timings.bankModeTimeoutMs = 60000;
    recorder_.Clear();
    StartRequest();
    FinishWithResult();
    EXPECT_EQ(engine_.result.load(), RESULT_OK);
}

TEST_P(SerialLine, HangUpIsReportedOnceAndDoesNotSpin) {
    OpenLine();
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    term_.Hangup();
    // Both failure lines end in "failed:"; the engine notices the hang-up...
    ASSERT_TRUE(log_.WaitForMainLog("failed:", 1, kDeadline)) << MainLog();
    // ...and then, over a measuring window, its CPU time shows any spin and
    // its log any report made again.
    platform::Event never;
    never.Wait(400);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const auto usedUs = [](const rusage& r) { return r.ru_utime.tv_sec * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_sec * 1000000L + r.ru_stime.tv_usec; };
    EXPECT_LT(usedUs(after) - usedUs(before), 150000L) << "the protocol thread spins";
    const std::string log = MainLog();
    EXPECT_EQ(CountOf(log, "Overlapped result failed:") + CountOf(log, "Read failed:"), 1) << log;
    EXPECT_EQ(engine_.Close(), ERR_OK);
}

// The second protocol's engine in bank mode, its request acknowledged.
class SecondAfterOurAck : public ::testing::Test {
protected:
    ~SecondAfterOurAck() override {
        engine_.bankMode = 0;
        engine_.Close();
    }
    void Start(int eotTimeoutMs) {
        g_pLog->SetFlush(1);
        engine_.SetClock(&clock_);
        engine_.timings.eotTimeoutMs = eotTimeoutMs;
        engine_.SetProtocol(PROT_SIVRA);
        ASSERT_TRUE(term_.Ok());
        ASSERT_EQ(engine_.Open(term_.PortPath().c_str(), 9600, kVersion), ERR_OK);
        ASSERT_EQ(engine_.StartTestCom(), ERR_OK);
        ASSERT_TRUE(term_.ExpectFrame(kDeadline)) << term_.LastError();
    }
    void Finish() {
        ASSERT_TRUE(term_.SendMessage(Msg("D 0"), kDeadline)) << term_.LastError();
        ASSERT_TRUE(term_.ExpectFrame(kDeadline)) << term_.LastError();
        EXPECT_EQ(engine_.Close(), ERR_OK);
    }

    TempLog log_;
    platform::FakeClock clock_;
    FakeTerminal term_{Framing::Dle};
    CTerminalCom engine_;
    Recorder recorder_{engine_, false};
};

TEST_F(SecondAfterOurAck, WithoutAnEotTheMessageIsHandedOnOnceTheWaitRunsOut) {
    Start(150);  // the time-out is the subject
    ASSERT_TRUE(term_.SendFrame(Msg("A000Uten")));
    EXPECT_EQ(term_.ReadByte(kDeadline), std::optional<unsigned char>(0x06));
    auto ack = term_.ExpectFrame(kDeadline);
    ASSERT_TRUE(ack) << term_.LastError();
    EXPECT_EQ(Hex(*ack), "[00]");
    EXPECT_EQ(engine_.TakeDisplay(), "Uten");
    Finish();
    EXPECT_TRUE(log_.MainLogHas("Timeout while waiting for EOT"));
}

TEST_F(SecondAfterOurAck, ADleInPlaceOfTheEotDropsTheAcknowledgedMessage) {
    // Far past the deadlines below: only the DLE can end the wait in time.
    Start(10000);
    ASSERT_TRUE(term_.SendFrame(Msg("A000Borte")));
    EXPECT_EQ(term_.ReadByte(kDeadline), std::optional<unsigned char>(0x06));
    ASSERT_TRUE(term_.SendMessage(Msg("A000Neste"), kDeadline)) << term_.LastError();
    auto ack = term_.ExpectFrame(kDeadline);
    ASSERT_TRUE(ack) << term_.LastError();
    EXPECT_EQ(Hex(*ack), "[00]");
    EXPECT_TRUE(term_.ExpectSilence(300ms)) << "one [00] only";
    EXPECT_EQ(engine_.TakeDisplay(), "Neste");
    Finish();
    const std::string text = log_.MainLog();
    EXPECT_NE(text.find("Received DLE when waiting for EOT"), std::string::npos) << text;
    EXPECT_EQ(text.find("Timeout while waiting for EOT"), std::string::npos) << text;
}

TEST(SerialLineSecond, NoFrameGoesOutWhileTheEotIsAwaited) {
    TempLog log;
    platform::FakeClock clock;
    FakeTerminal term(Framing::Dle);
    CTerminalCom engine;
    Recorder recorder(engine, false);
    engine.SetClock(&clock);
    engine.timings.eotTimeoutMs = 2000;
    engine.SetProtocol(PROT_SIVRA);
    ASSERT_EQ(engine.Open(term.PortPath().c_str(), 9600, kVersion), ERR_OK);
    // A terminal frame outside bank mode: acknowledged, its EOT awaited.
    ASSERT_TRUE(term.SendFrame(Msg("C060")));
    EXPECT_EQ(term.ReadByte(kDeadline), std::optional<unsigned char>(0x06));
    ASSERT_EQ(engine.StartTestCom(), ERR_OK);
    EXPECT_TRUE(term.ExpectSilence(200ms)) << "the request waits for the EOT";
    ASSERT_TRUE(term.SendRaw({0x04}));
    // The message is handed on at the EOT, in the bank mode the request
    // began meanwhile: its "[00]" goes first, the request once that is
    // acknowledged.
    auto ack = term.ExpectFrame(kDeadline);
    ASSERT_TRUE(ack) << term.LastError();
    EXPECT_EQ(Hex(*ack), "[00]");
    auto ident = term.ExpectFrame(kDeadline);
    ASSERT_TRUE(ident) << term.LastError();
    EXPECT_EQ(ident->at(0), 'a');
    ASSERT_TRUE(term.SendMessage(Msg("D 0"), kDeadline)) << term.LastError();
    ASSERT_TRUE(term.ExpectFrame(kDeadline)) << term.LastError();
    EXPECT_EQ(engine.Close(), ERR_OK);
}

TEST_P(SerialLine, EmptyAndOverlongFrames) {
    OpenLine();
    StartRequest();
    const bool dle = GetParam() == Framing::Dle;
    // An empty message is acknowledged but not handed on: no "[00]".
    ASSERT_TRUE(term_.SendMessage({}, kDeadline)) << term_.LastError();
    EXPECT_TRUE(term_.ExpectSilence(200ms));

    // A message past 9000 bytes is lost without an answer.
    Bytes longFrame = dle ? Bytes{0x10, 0x02} : Bytes{0x02};
    longFrame.insert(longFrame.end(), 9001, 'A');
    const Bytes tail = dle ? Bytes{0x10, 0x03, 0x00} : Bytes{0x41, 0x03};
    longFrame.insert(longFrame.end(), tail.begin(), tail.end());
    ASSERT_TRUE(term_.SendRaw(longFrame));
    EXPECT_TRUE(term_.ExpectSilence(300ms));
    // The line recovers at the next frame.
    FinishWithResult();
    const std::string log = MainLog();
    EXPECT_NE(log.find("Too long message (9000)"), std::string::npos);
}

TEST_P(SerialLine, CancelRulesOfTheSendCase) {
    // The cancel's wait for the terminal's first message runs on the real clock.
    engine_.SetClock(nullptr);
    engine_.timings.localResultPauseMs = 0;
    OpenLine();

    // Outside bank mode a cancel is dropped without a frame.
    ASSERT_EQ(engine_.CancelRequest(), ERR_OK);
    EXPECT_TRUE(term_.ExpectSilence(150ms));
    EXPECT_TRUE(log_.MainLogHas("Cancel in localmode"));
    EXPECT_EQ(engine_.errorCode.load(), ERR_CANCEL_LOCAL);
    StartRequest();

    // In bank mode before any print text it goes out, asking for a report.
    ASSERT_TRUE(term_.SendMessage(Msg("C060"), kDeadline)) << term_.LastError();
    ASSERT_TRUE(term_.ExpectFrame(kDeadline)) << term_.LastError();  // "[00]"
    ASSERT_EQ(engine_.CancelRequest(), ERR_OK);
    auto cancel = term_.ExpectFrame(kDeadline);
    ASSERT_TRUE(cancel) << term_.LastError();
    ASSERT_EQ(cancel->size(), 28u);
    EXPECT_EQ(cancel->at(0), 'S');
    EXPECT_EQ(Hex(Bytes(cancel->begin() + 25, cancel->end())), "12<1C>");
    EXPECT_EQ(engine_.CancelRequest(), ERR_CANCEL_SENT);
    FinishWithResult();

    // After print text a cancel is dropped; the next frame is the result's "[00]".
    StartRequest();
    ASSERT_TRUE(term_.SendMessage(Msg("B '*Kvittering\f"), kDeadline)) << term_.LastError();
    const int acksBefore = log_.MainLogCount("Ack received");
    ASSERT_TRUE(term_.ExpectFrame(kDeadline)) << term_.LastError();
    // The engine has taken our ACK of its "[00]", so the cancel meets the
    // print text and not a link still busy.
    ASSERT_TRUE(log_.WaitForMainLog("Ack received", acksBefore + 1, kDeadline)) << MainLog();
    ASSERT_EQ(engine_.CancelRequest(), ERR_OK);
    EXPECT_TRUE(term_.ExpectSilence(150ms)) << "no frame for the cancel";
    FinishWithResult();
    EXPECT_TRUE(log_.MainLogHas("Cancel after print received"));
}

TEST_P(SerialLine, RequestWhileTheHostLinkIsUpGetsTerminalBusy) {
    CHostCom link;
    g_pHostCom = &link;
    link.connected = 1;  // as if a bank-host connection were open
    OpenLine();
    ASSERT_EQ(engine_.StartTestCom(), ERR_OK);
    ASSERT_TRUE(recorder_.WaitForDeliveries(1, 1, 3000));
    EXPECT_EQ(engine_.errorCode.load(), ERR_TERMINAL_BUSY);
    EXPECT_TRUE(term_.ExpectSilence(200ms)) << "no frame";
    engine_.Close();
    g_pHostCom = nullptr;
}

TEST(SerialOpen, SecondProtocolIsRefusedToTheDeskUnlessAllowed) {
    TempLog log;
    FakeTerminal term;
    {
        CTerminalCom engine;
        engine.SetProtocol(PROT_SIVRA);
        ASSERT_EQ(engine.Open(term.PortPath().c_str(), 9600, "kavelo"), ERR_OK);
        EXPECT_EQ(engine.GetProtocol(), PROT_KAVELOPAY);
        EXPECT_EQ(engine.Close(), ERR_OK);
        EXPECT_EQ(engine.GetProtocol(), PROT_KAVELOPAY) << "the change lasts";
    }
    EXPECT_TRUE(log.MainLogHas("Sivra protocol not supported for KaveloPAYdesk"));
    for (const char* version : {"kavelo", "other6"}) {
        CTerminalCom engine;
        engine.SetProtocol(PROT_SIVRA);
        if (std::string(version) == "kavelo") {
            engine.SetSivraAllowed();
        }
        ASSERT_EQ(engine.Open(term.PortPath().c_str(), 9600, version), ERR_OK);
        EXPECT_EQ(engine.GetProtocol(), PROT_SIVRA) << version;
        EXPECT_EQ(engine.Close(), ERR_OK);
    }
}

// ---------------------------------------------------------------- open failures

TEST(SerialOpen, FailuresOfTheTable) {
    TempLog log;
    FakeTerminal term;
    ASSERT_TRUE(term.Ok());
    char file[] = "/tmp/kp-serial-open-XXXXXX";
    const int fd = ::mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);

    struct Case {
        const char* what;
        std::string port;
        int baud;
        const char* version;
        int expected;
    } cases[] = {
        {"missing device", "/dev/kp-no-such-port", 9600, kVersion, ERR_PORT_NOT_FOUND},
        {"unknown COM name", "COM99", 9600, kVersion, ERR_PORT_NOT_FOUND},
        {"a regular file", file, 9600, kVersion, ERR_SETUP_COMM},
        {"baud 0", term.PortPath(), 0, kVersion, ERR_BUILD_DCB},
        {"negative baud", term.PortPath(), -9600, kVersion, ERR_BUILD_DCB},
        {"unknown baud", term.PortPath(), 12345, kVersion, ERR_BUILD_DCB},
        {"version of 7", term.PortPath(), 9600, "tester7", ERR_BAD_VERSION},
        {"no version", term.PortPath(), 9600, "", ERR_BAD_VERSION},
    };
    for (const Case& c : cases) {
        CTerminalCom engine;
        EXPECT_EQ(engine.Open(c.port.c_str(), c.baud, c.version), c.expected) << c.what;
        EXPECT_EQ(engine.IsOpen(), 0) << c.what;
        EXPECT_EQ(engine.port, -1) << c.what << ": no port held";
        EXPECT_EQ(engine.Close(), ERR_OK) << c.what;
    }

    // The port held by another engine.
    CTerminalCom first;
    CTerminalCom second;
    ASSERT_EQ(first.Open(term.PortPath().c_str(), 9600, kVersion), ERR_OK);
    EXPECT_EQ(second.Open(term.PortPath().c_str(), 9600, kVersion), ERR_PORT_OPEN);
    EXPECT_EQ(first.Close(), ERR_OK);
    EXPECT_EQ(second.Open(term.PortPath().c_str(), 9600, kVersion), ERR_OK) << "free again after close";
    EXPECT_EQ(second.Close(), ERR_OK);
    EXPECT_NE(log.MainLog().find("Port open failed:/dev/kp-no-such-port, resp:2"), std::string::npos);
    ::unlink(file);
}

// ---------------------------------------------------------------- line errors

TEST(SerialLineErrors, FrameWithAMarkedErrorIsRefused) {
    TempLog log;
    g_pLog->SetFlush(1);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    CTerminalCom engine;
    ASSERT_EQ(engine.OpenOnDescriptor(sv[0], kVersion), ERR_OK);
    FakeTerminal framer;  // only its framer is used here
    auto readByte = [&](int ms) -> int {
        pollfd p{sv[1], POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) {
            return -1;
        }
        unsigned char b = 0;
        return ::read(sv[1], &b, 1) == 1 ? b : -1;
    };
    auto send = [&](const Bytes& raw) { ASSERT_EQ(::write(sv[1], raw.data(), raw.size()), static_cast<ssize_t>(raw.size())); };

    // STX 'C' <parity error on '0'> '6' '0' LRC ETX: the LRC is right, the
    // line was not.
    Bytes frame = FakeTerminal::Frame(Framing::Stx, Msg("C060"));
    Bytes marked(frame.begin(), frame.begin() + 2);
    marked.push_back(0xFF);
    marked.push_back(0x00);
    marked.insert(marked.end(), frame.begin() + 2, frame.end());
    send(marked);
    EXPECT_EQ(readByte(3000), 0x15);
    EXPECT_EQ(engine.errorCode.load(), ERR_LINE);

    // A break between frames, then a good frame holding a data byte FF
    // (doubled on the line): answered ACK.
    const Bytes good = FakeTerminal::Frame(Framing::Stx, Bytes{'C', 0xFF});
    Bytes raw{0xFF, 0x00, 0x00};
    for (unsigned char b : good) {
        raw.push_back(b);
        if (b == 0xFF) {
            raw.push_back(0xFF);
        }
    }
    send(raw);
    EXPECT_EQ(readByte(3000), 0x06);
    EXPECT_EQ(engine.Close(), ERR_OK);
    ::close(sv[1]);
    const std::string text = log.MainLog();
    EXPECT_NE(text.find("COM error: 000C"), std::string::npos) << text;
    EXPECT_NE(text.find("COM error: 0010"), std::string::npos) << text;
}

}  // namespace
}  // namespace kp::test
