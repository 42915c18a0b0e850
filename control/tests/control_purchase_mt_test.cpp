// Whole purchases through the control's public interface: against the pty
// fake terminal on the serial link, and against the loopback fake terminal
// via ethernet; the host polls the properties, as a host without an event
// sink does. Also the close refused in bank mode and a release without
// kpClose while a request runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ControlTestEnv.h"
#include "FakeTcpPeer.h"
#include "FakeTerminal.h"
#include "KaveloPAY/KaveloPayApi.h"
#include "control/KaveloPayApi.h"
#include "engine/Messages.h"

using namespace std::chrono_literals;
using kp::test::ControlTestEnv;
using kp::test::Msg;

namespace {

constexpr auto kStep = 3000ms;

// The properties change on the engine's threads; without a sink the host
// can only look again. Bounded in count and time.
template <typename Pred>
bool PollUntil(Pred pred, std::chrono::milliseconds limit = kStep) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (int i = 0; i < 100000; ++i) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > end) break;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

class PurchaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        void* object = nullptr;
        ASSERT_EQ(CKaveloPayApi::CreateInstance(nullptr, kp::IID_IKaveloPayApi, &object), kp::S_OK);
        api = static_cast<kp::IKaveloPayApi*>(object);
    }
    void TearDown() override {
        if (api) api->Release();
    }
    std::string Text(kp::HRESULT (kp::IKaveloPayApi::*get)(std::string*)) {
        std::string value;
        EXPECT_EQ((api->*get)(&value), kp::S_OK);
        return value;
    }
    int Small(kp::HRESULT (kp::IKaveloPayApi::*get)(std::int16_t*)) {
        std::int16_t value = -1;
        EXPECT_EQ((api->*get)(&value), kp::S_OK);
        return value;
    }
    bool IsOpen() { return Small(&kp::IKaveloPayApi::get_isOpen) == 1; }
    bool InBankMode() { return Small(&kp::IKaveloPayApi::get_isInBankMode) == 1; }
    std::int32_t Purchase(std::int32_t amount) {
        std::int32_t r = -1;
        EXPECT_EQ(api->startTransaction('0', amount, 0, '0', nullptr, &r), kp::S_OK);
        return r;
    }
    std::int32_t Close() {
        std::int32_t r = -1;
        EXPECT_EQ(api->kpClose(&r), kp::S_OK);
        return r;
    }
    // A new control, which reads this KaveloPAY.ini from its directory.
    void RestartWithIni(const std::string& ini) {
        ControlTestEnv::WriteFile(env.Cwd() + "/KaveloPAY.ini", ini);
        api->Release();
        api = nullptr;
        SetUp();
    }
    // Starts the loopback terminal and opens the control on it, until the
    // link counts as open.
    void OpenOn(kp::test::ScriptedEcrTerminal& peer) {
        peer.Start();
        std::int32_t r = -1;
        ASSERT_EQ(api->kpOpen("tester", peer.PortText().c_str(), 0, 0, &r), kp::S_OK);
        ASSERT_EQ(r, kp::ERR_OK);
        ASSERT_TRUE(PollUntil([&] { return IsOpen(); }));
    }

    ControlTestEnv env;
    kp::IKaveloPayApi* api = nullptr;
};

TEST_F(PurchaseTest, ApprovedPurchaseOverTheSerialLink) {
    kp::test::FakeTerminal term;
    ASSERT_TRUE(term.Ok());
    std::int32_t r = -1;
    ASSERT_EQ(api->kpOpen("tester", term.PortPath().c_str(), 9600, 1, &r), kp::S_OK);
    ASSERT_EQ(r, kp::ERR_OK);
    ASSERT_TRUE(PollUntil([&] { return IsOpen(); }));

    ASSERT_EQ(Purchase(10000), kp::ERR_OK);
    EXPECT_TRUE(InBankMode());
    auto request = term.ExpectFrame(kStep);
    ASSERT_TRUE(request) << term.LastError();
    ASSERT_EQ(request->size(), 62u);
    EXPECT_EQ(std::string(request->begin(), request->begin() + 1), "Q");
    EXPECT_EQ(std::string(request->begin() + 25, request->begin() + 38), "0000000010000");

    // A display text in the terminal's 7-bit national letters.
    ASSERT_TRUE(term.SendMessage(Msg("A000Bel|p  100,00"), kStep)) << term.LastError();
    auto ack = term.ExpectFrame(kStep);
    ASSERT_TRUE(ack) << term.LastError();
    EXPECT_EQ(*ack, Msg("[00]"));
    EXPECT_EQ(Text(&kp::IKaveloPayApi::get_display), "Bel\xC3\xB8p  100,00");
    EXPECT_EQ(Text(&kp::IKaveloPayApi::get_display), "");

    ASSERT_TRUE(term.SendMessage(Msg("B000KVITTERING\nBEL\\P    100,00\x0C"), kStep)) << term.LastError();
    ack = term.ExpectFrame(kStep);
    ASSERT_TRUE(ack) << term.LastError();
    EXPECT_EQ(*ack, Msg("[00]"));

    const std::string details = "0003;0000;************1234;20260101120000;0;001;123456ABCDEF;0000;00000010000";
    ASSERT_TRUE(term.SendMessage(Msg("D" + details), kStep)) << term.LastError();
    ack = term.ExpectFrame(kStep);
    ASSERT_TRUE(ack) << term.LastError();
    EXPECT_EQ(*ack, Msg("[00]"));

    // The result was stored before the "[00]" went out.
    EXPECT_FALSE(InBankMode());
    EXPECT_EQ(Small(&kp::IKaveloPayApi::get_result), '0');
    EXPECT_EQ(Small(&kp::IKaveloPayApi::get_accumulator), '0');
    EXPECT_EQ(Small(&kp::IKaveloPayApi::get_issuer), 3);
    EXPECT_EQ(Text(&kp::IKaveloPayApi::get_printNormal), "KVITTERING\nBEL\xC3\x98P    100,00");
    EXPECT_EQ(Text(&kp::IKaveloPayApi::get_printNormal), "");
    EXPECT_EQ(Text(&kp::IKaveloPayApi::get_printSignature), "");
    EXPECT_NE(Text(&kp::IKaveloPayApi::get_issuerName), "");
    EXPECT_EQ(Text(&kp::IKaveloPayApi::get_issuerName), "");
    EXPECT_EQ(Text(&kp::IKaveloPayApi::get_localModeData), details);
    EXPECT_EQ(Text(&kp::IKaveloPayApi::get_localModeData), details) << "left in place";

    EXPECT_EQ(Close(), kp::ERR_OK);
    EXPECT_FALSE(IsOpen());
    EXPECT_EQ(Text(&kp::IKaveloPayApi::get_localModeData), details);
}

TEST_F(PurchaseTest, APortNamedByItsLongByIdLinkOpens) {
    kp::test::FakeTerminal term;
    ASSERT_TRUE(term.Ok());
    // As the system names a USB serial adapter: far more than 49 characters.
    const std::string link = env.MakeDir("serial/by-id") + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    ASSERT_GT(link.size(), 55u);
    // A link that leads nowhere is "port not found", and the log names it whole.
    const std::string dangling = link + "-gone";
    ASSERT_EQ(::symlink((term.PortPath() + "-gone").c_str(), dangling.c_str()), 0);
    std::int32_t refused = -1;
    ASSERT_EQ(api->kpOpen("tester", dangling.c_str(), 9600, 0, &refused), kp::S_OK);
    EXPECT_EQ(refused, kp::ERR_PORT_NOT_FOUND);
    EXPECT_EQ(Close(), kp::ERR_OK);
    EXPECT_NE(ControlTestEnv::ReadFile(env.Cwd() + "/KaveloPAY.log").find("Port open failed:" + dangling + ", resp:2"),
              std::string::npos);

    ASSERT_EQ(::symlink(term.PortPath().c_str(), link.c_str()), 0);
    for (const bool fromIni : {false, true}) {
        SCOPED_TRACE(fromIni ? "from the INI file" : "from kpOpen");
        if (fromIni) RestartWithIni("[CONFIG]\r\nComPort=" + link + "\r\n");
        std::int32_t r = -1;
        ASSERT_EQ(api->kpOpen("tester", fromIni ? "" : link.c_str(), 9600, 0, &r), kp::S_OK);
        ASSERT_EQ(r, kp::ERR_OK);
        ASSERT_TRUE(PollUntil([&] { return IsOpen(); }));
        // The terminal on the far end of the link gets the request.
        ASSERT_EQ(Purchase(2500), kp::ERR_OK);
        auto request = term.ExpectFrame(kStep);
        ASSERT_TRUE(request) << term.LastError();
        EXPECT_EQ(std::string(request->begin(), request->begin() + 1), "Q");
        ASSERT_TRUE(term.SendMessage(Msg("D!0"), kStep)) << term.LastError();
        auto ack = term.ExpectFrame(kStep);
        ASSERT_TRUE(ack) << term.LastError();
        ASSERT_TRUE(PollUntil([&] { return !InBankMode(); }));
        EXPECT_EQ(Close(), kp::ERR_OK);
    }
}

TEST_F(PurchaseTest, ApprovedPurchaseViaEthernet) {
    RestartWithIni("[CONFIG]\r\nSivra=2\r\nLoglevel=1\r\n");
    kp::test::ScriptedEcrTerminal peer(kp::test::ScriptedEcrTerminal::ApprovedPurchase());
    ASSERT_NO_FATAL_FAILURE(OpenOn(peer));

    ASSERT_EQ(Purchase(10000), kp::ERR_OK);
    ASSERT_TRUE(PollUntil([&] { return !InBankMode(); }, 10s));
    EXPECT_EQ(Small(&kp::IKaveloPayApi::get_result), '0');
    EXPECT_EQ(Small(&kp::IKaveloPayApi::get_accumulator), '0');
    EXPECT_EQ(Small(&kp::IKaveloPayApi::get_issuer), 3);
    EXPECT_EQ(Text(&kp::IKaveloPayApi::get_display), "Vent...");
    // The receipt is cut at the signature separator.
    EXPECT_EQ(Text(&kp::IKaveloPayApi::get_printNormal), "  KVITTERING\nKJ");
    EXPECT_EQ(Text(&kp::IKaveloPayApi::get_printSignature), "P  100,00 ");
    EXPECT_EQ(Text(&kp::IKaveloPayApi::get_printSignature), "");
    EXPECT_EQ(Text(&kp::IKaveloPayApi::get_localModeData),
              "0003;0000;************1234;20260101120000;0;001;123456ABCDEF;0000;00000010000");

    // Bank mode ends before the last "[00]" is on its way: let it arrive.
    EXPECT_TRUE(PollUntil([&] { return peer.Received().size() >= 4; }));
    EXPECT_EQ(Close(), kp::ERR_OK);
    EXPECT_TRUE(peer.Finish()) << peer.Failure();
}

TEST_F(PurchaseTest, CloseTheMomentBankModeEndsStillAcknowledgesTheResult) {
    RestartWithIni("[CONFIG]\r\nSivra=2\r\n");
    kp::test::ScriptedEcrTerminal peer(kp::test::ScriptedEcrTerminal::ApprovedPurchase());
    ASSERT_NO_FATAL_FAILURE(OpenOn(peer));
    ASSERT_EQ(Purchase(10000), kp::ERR_OK);
    // Spin (bounded in time) so that the close follows the end of bank mode
    // as closely as a host can: the terminal must still get its "[00]".
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (InBankMode() && std::chrono::steady_clock::now() < end) {
    }
    ASSERT_FALSE(InBankMode());
    EXPECT_EQ(Close(), kp::ERR_OK);
    EXPECT_TRUE(peer.Finish()) << peer.Failure();
}

TEST_F(PurchaseTest, CommunicationTestCarriesTheVersionText) {
    RestartWithIni("[CONFIG]\r\nSivra=2\r\n");
    using namespace kp::test;
    ScriptedEcrTerminal peer({AcceptConnection(), ExpectMsg("a"), SendMsg("D  "), ExpectMsg("[00]"), ExpectCloseStep()});
    ASSERT_NO_FATAL_FAILURE(OpenOn(peer));
    // Too late once the link is open: neither reaches the terminal.
    EXPECT_EQ(api->setPrintWidth(40), kp::S_OK);
    EXPECT_EQ(api->setOptConfig(1), kp::S_OK);
    std::int32_t r = -1;
    ASSERT_EQ(api->startTestCom(&r), kp::S_OK);
    ASSERT_EQ(r, kp::ERR_OK);
    ASSERT_TRUE(PollUntil([&] { return !InBankMode(); }, 10s));
    EXPECT_EQ(Small(&kp::IKaveloPayApi::get_result), ' ');
    EXPECT_TRUE(PollUntil([&] { return peer.Received().size() >= 2; }));
    EXPECT_EQ(Close(), kp::ERR_OK);
    EXPECT_TRUE(peer.Finish()) << peer.Failure();
    const auto received = peer.Received();
    ASSERT_FALSE(received.empty());
    ASSERT_EQ(received[0].size(), 51u);
    // An unregistered control names itself "99.0.0" to the terminal.
    EXPECT_EQ(received[0].substr(1, 16), "KaveloPAY99.0.0 ");
    EXPECT_EQ(received[0].substr(17, 6), "tester");
    EXPECT_EQ(received[0].substr(43, 2), "20") << "the default print width";
    EXPECT_EQ(received[0][47], '2') << "no terminal header";
}

TEST_F(PurchaseTest, ANewTerminalIdIsWrittenIntoTheIniFile) {
    const std::string ini = "; till 2\r\n[CONFIG]\r\nSivra=2\r\nBAX=123456\r\nTermId=11111111\r\n\r\n[X]\r\nA=1\r\n";
    RestartWithIni(ini);
    using namespace kp::test;
    // The terminal announces its id; it is adopted at the next result with
    // result and accumulator ' '.
    ScriptedEcrTerminal peer({AcceptConnection(), ExpectMsg("a"), SendMsg("b  8765432112345600"),
                              SendMsg("D  03;0000"), ExpectMsg("[00]"), ExpectCloseStep()});
    ASSERT_NO_FATAL_FAILURE(OpenOn(peer));
    std::int32_t r = -1;
    ASSERT_EQ(api->startTestCom(&r), kp::S_OK);
    ASSERT_EQ(r, kp::ERR_OK);
    ASSERT_TRUE(PollUntil([&] { return !InBankMode(); }, 10s));
    EXPECT_TRUE(PollUntil([&] { return peer.Received().size() >= 2; }));
    EXPECT_EQ(Close(), kp::ERR_OK);
    EXPECT_TRUE(peer.Finish()) << peer.Failure();
    EXPECT_EQ(ControlTestEnv::ReadFile(env.Cwd() + "/KaveloPAY.ini"),
              "; till 2\r\n[CONFIG]\r\nSivra=2\r\nBAX=123456\r\nTermId=87654321\r\n\r\n[X]\r\nA=1\r\n");
}

TEST_F(PurchaseTest, CloseRefusedInBankModeKeepsTheEthernetLinkRunning) {
    RestartWithIni("[CONFIG]\r\nSivra=2\r\n");
    using namespace kp::test;
    // The result comes only after the cancel, so the close is certain to
    // meet bank mode; cancel and result then need the link that it left up.
    ScriptedEcrTerminal peer({AcceptConnection(), ExpectMsg("Q"), SendMsg("A000Vent"), ExpectMsg("[00]"),
                              ExpectMsg("S"), SendMsg("D10"), ExpectMsg("[00]"), ExpectCloseStep()});
    ASSERT_NO_FATAL_FAILURE(OpenOn(peer));
    ASSERT_EQ(Purchase(5000), kp::ERR_OK);

    EXPECT_EQ(Close(), kp::ERR_CLOSE_IN_BANK_MODE);
    EXPECT_TRUE(IsOpen());
    EXPECT_TRUE(InBankMode());
    std::int32_t r = -1;
    ASSERT_EQ(api->cancelRequest(&r), kp::S_OK);
    EXPECT_EQ(r, kp::ERR_OK);
    ASSERT_TRUE(PollUntil([&] { return !InBankMode(); }, 10s));
    EXPECT_EQ(Small(&kp::IKaveloPayApi::get_result), '1');
    EXPECT_TRUE(PollUntil([&] { return peer.Received().size() >= 4; }));
    EXPECT_EQ(Close(), kp::ERR_OK);
    EXPECT_TRUE(peer.Finish()) << peer.Failure();
}

TEST_F(PurchaseTest, ReleaseWithoutCloseWhileARequestRuns) {
    RestartWithIni("[CONFIG]\r\nSivra=2\r\n");
    using namespace kp::test;
    ScriptedEcrTerminal peer({AcceptConnection(), ExpectMsg("Q"), SendMsg("A000Kort"), ExpectCloseStep()});
    ASSERT_NO_FATAL_FAILURE(OpenOn(peer));
    ASSERT_EQ(Purchase(5000), kp::ERR_OK);
    ASSERT_TRUE(PollUntil([&] { return Text(&kp::IKaveloPayApi::get_display) == "Kort"; }));

    // Threads stopped, connection closed, everything deleted; and a new
    // control can be made at once.
    const auto start = std::chrono::steady_clock::now();
    api->Release();
    api = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(peer.Finish()) << peer.Failure();
    SetUp();
    EXPECT_FALSE(IsOpen());
}

}  // namespace
