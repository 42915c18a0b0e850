// Connection handling of the session on a fake socket: gathering frames,
// status texts, the watchdog and the time-outs that end a connection.

#include "SimFixture.h"

#include <chrono>

namespace simtest {
namespace {

using Frames = std::vector<std::string>;

// Drives the session directly, with a fake host that records what is sent and a fake clock, so
// minutes of waiting pass at once. load() starts the session, connect() and arrive() play the
// peer, and advance() moves the time that the watchdog, pauses and time-outs depend on. Tests
// compare host_.sent and the panel with what the protocol calls for. Panel texts are Windows-1252,
// hence the single byte \xE5 in this one.
const std::string kListening = "Ingen forbindelse, lytter p\xE5 port 9500";

class ConnectionTest : public SimFixture {};

TEST_F(ConnectionTest, StartListensOnItsPortAndShowsVersionAndStatus) {
  load();
  EXPECT_EQ(host_.lastPort, 9500);
  EXPECT_TRUE(host_.listening);
  EXPECT_EQ(sim_.panel().statusBar, kListening);
  EXPECT_EQ(sim_.panel().lblVersion, "Version 1.02");
  connect();
  EXPECT_FALSE(host_.listening) << "nobody else can connect meanwhile";
  EXPECT_EQ(sim_.panel().statusBar, "Forbindelse ok, 127.0.0.1:40001");
}

// The frame is 68 bytes, 2 for the length and 66 of text, and comes as 1, 1, 30 and 36. The first
// cut falls inside the length itself, so even that has to be gathered.
TEST_F(ConnectionTest, FrameInPiecesIsParsedOnceWhenItsLastByteArrives) {
  load();
  connect();
  const std::string f = frame(transaction('0', "00000012500"));
  arrive(f.substr(0, 1));
  arrive(f.substr(1, 1));
  arrive(f.substr(2, 30));
  EXPECT_TRUE(host_.sent.empty());
  arrive(f.substr(32));
  EXPECT_EQ(host_.sent, Frames{ackFrame()});
}

TEST_F(ConnectionTest, LongFrameUsesBothLengthBytes) {
  load();
  connect();
  // N = 300: a transaction request with 234 bytes of additional data.
  const std::string f = frame(transaction('0', "00000012500") + std::string(234, 'T'));
  // 0x012C is 1 * 256 + 44 = 300. If only the low byte counted, the frame would seem complete
  // after 46 bytes and the first 100 would already bring an answer.
  ASSERT_EQ(f.substr(0, 2), std::string("\x01\x2C", 2));
  arrive(f.substr(0, 100));
  arrive(f.substr(100, 100));
  EXPECT_TRUE(host_.sent.empty());
  arrive(f.substr(200));
  EXPECT_EQ(host_.sent, Frames{ackFrame()});
}

TEST_F(ConnectionTest, SecondFrameOfOneReadIsHandledAsTheNextArrival) {
  load();
  connect();
  const std::string f = frame(transaction('0', "00000012500"));
  // Two whole frames and the first 5 bytes of a third. What is left after a frame must be kept, or
  // the rest that arrives next would be read as starting with a length.
  arrive(f + f + f.substr(0, 5));
  EXPECT_EQ(host_.sent, (Frames{ackFrame(), ackFrame()}));
  arrive(f.substr(5));
  EXPECT_EQ(host_.sent.size(), 3u) << "the remainder started the third frame";
}

TEST_F(ConnectionTest, MegabytesOfSmallFramesTakeTimeInProportionToTheirSize) {
  load();
  connect();
  // 4 MB of acknowledgements in one read, then a request: each frame is
  // taken in turn, none is lost, and the request is answered.
  constexpr std::size_t kFrames = 400000;
  std::string flood;
  // 4,000,000 bytes of acknowledgements, with room for the 68-byte request behind them.
  flood.reserve(kFrames * ackFrame().size() + 100);
  for (std::size_t i = 0; i < kFrames; ++i) {
    flood += ackFrame();
  }
  flood += frame(transaction('0', "00000012500"));
  const auto start = std::chrono::steady_clock::now();
  arrive(flood);
  // Frames beyond the bound of one turn wait for the next.
  for (int turn = 0; turn < 1000 && sim_.nextWakeMs() && *sim_.nextWakeMs() <= clock_.nowMs(); ++turn) {
    sim_.onClock();
  }
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Linear work takes a few seconds here; copying what follows each frame
  // took more than a minute.
  EXPECT_LT(seconds, 20.0);
  // Acknowledgements are not answered themselves; the single reply belongs to the request at the
  // end.
  EXPECT_EQ(host_.sent, Frames{ackFrame()});
  const std::string log = readLog();
  std::size_t received = 0;
  for (std::size_t at = log.find("Mottatt: "); at != std::string::npos; at = log.find("Mottatt: ", at + 1)) {
    ++received;
  }
  EXPECT_EQ(received, kFrames + 1);
}

// If the 20 bytes survived the close, the next connection's data would be taken as the remaining
// 48 bytes of the old frame and the new request would be lost.
TEST_F(ConnectionTest, PartialFrameIsDroppedWithItsConnection) {
  load();
  connect();
  arrive(frame(transaction('0', "00000012500")).substr(0, 20));
  sim_.sockTerminal_Close();
  EXPECT_EQ(sim_.panel().statusBar, kListening);
  // The status text already says it listens, but the port opens only at the watchdog's next round.
  EXPECT_FALSE(host_.listening);
  advance(500);
  EXPECT_TRUE(host_.listening) << "the watchdog listens again within 500 ms";
  connect();
  arrive(ackFrame());
  arrive(frame(transaction('0', "00000012500")));
  EXPECT_EQ(host_.sent, Frames{ackFrame()});
}

TEST_F(ConnectionTest, SocketErrorDropsTheConnectionLikeAClose) {
  load();
  connect();
  sim_.sockTerminal_Error();
  EXPECT_FALSE(host_.connected);
  EXPECT_EQ(sim_.socketState(), sim::SocketState::Closed);
  advance(500);
  EXPECT_EQ(sim_.socketState(), sim::SocketState::Listening);
}

TEST_F(ConnectionTest, SixtyFiveSecondsWithoutTrafficEndTheConnection) {
  load();
  connect();
  advance(30000);
  arrive(golden("\x00\x04", "ECR;"));  // any traffic restarts the count
  advance(64999);
  EXPECT_TRUE(host_.connected);
  advance(1);
  EXPECT_FALSE(host_.connected);
  EXPECT_EQ(sim_.panel().statusBar, kListening);
}

// 80 seconds pass in all, beyond the 65-second limit. Messages at 20 s and 40 s restart the count,
// leaving 40 s of silence at the end, so sending counts as traffic too.
TEST_F(ConnectionTest, ResetTimerGoesOutEvery20SecondsWhileTicked) {
  requestAndIdentify(transaction('0', "00000012500"));
  const std::size_t mark = host_.sent.size();
  advance(20000);
  EXPECT_EQ(sentSince(mark), Frames{golden("\x00\x08", "ECRC060;")});
  advance(20000);
  EXPECT_EQ(sentSince(mark).size(), 2u);
  sim_.setResetTimerTicked(false);
  advance(40000);
  EXPECT_EQ(sentSince(mark).size(), 2u);
  EXPECT_TRUE(host_.connected) << "the reset-timer messages kept the connection alive";
}

TEST_F(ConnectionTest, DisconnectShowsNedkobletForThreeSecondsThenListensAgain) {
  requestAndIdentify(transaction('0', "00000012500"));
  sim_.cmdDisconnect_Click();
  EXPECT_FALSE(host_.connected);
  EXPECT_EQ(sim_.panel().statusBar, "Nedkoblet");
  EXPECT_FALSE(sim_.panel().cmdSendMsgEnabled);
  // The text outlasts its three seconds until the watchdog comes round: nothing has changed at
  // 3400 ms, and at 3500 ms the port is open and the text follows.
  advance(3400);
  EXPECT_EQ(sim_.panel().statusBar, "Nedkoblet");
  EXPECT_FALSE(host_.listening);
  advance(100);
  EXPECT_TRUE(host_.listening);
  EXPECT_EQ(sim_.panel().statusBar, kListening);
}

TEST_F(ConnectionTest, PortInUseEndsTheProgramWithItsBox) {
  host_.listenOk = false;
  load();
  ASSERT_EQ(host_.startupFailures.size(), 1u);
  EXPECT_EQ(host_.startupFailures[0].title, "Feil ved oppstart");
  EXPECT_EQ(host_.startupFailures[0].text,
            "Feil under initialisering av port 9500. Sjekk om denne porten er i bruk.");
  EXPECT_TRUE(sim_.ended());
  // No wake time remains, so an ended session asks for no more clock calls.
  EXPECT_FALSE(sim_.nextWakeMs().has_value());
}

TEST_F(ConnectionTest, UnloadStopsListeningForGood) {
  load();
  connect();
  sim_.Form_Unload();
  EXPECT_FALSE(host_.connected);
  EXPECT_TRUE(sim_.ended());
  const int listens = host_.listenCalls;
  // Ten watchdog periods, any of which would have listened again had the session not ended.
  advance(5000);
  EXPECT_EQ(host_.listenCalls, listens);
}

TEST_F(ConnectionTest, EndOfConnectionForgetsThePendingRequestAndTheChosenAnswer) {
  requestAndIdentify(transaction('0', "00000012500"));
  // No option is clicked first: a transaction request has the PIN answer preselected.
  sim_.cmdSendMsg_Click();  // PIN
  ASSERT_EQ(sim_.responseKind(), 5);
  sim_.sockTerminal_Close();
  EXPECT_FALSE(sim_.financialPending());
  EXPECT_EQ(sim_.responseKind(), 0);
  advance(500);
  connect();
  // Not a cancel on the new connection: an administrative request.
  arrive(frame(admin("12")));
  // State 0 means no script is running; a request still remembered from the old connection would
  // have steered this one differently.
  EXPECT_EQ(sim_.scriptState(), 0);
  EXPECT_EQ(sim_.panel().chosen, sim::Option::DisplayTest);
  sim_.cmdSendMsg_Click();
  acknowledgeUntilClosed();
  EXPECT_EQ(host_.sent.back(), golden("\x00\x07", "ECRD 0;")) << "no card fields of the earlier connection";
}

TEST_F(ConnectionTest, SendingWhileNotConnectedSendsNothing) {
  requestAndIdentify(transaction('0', "00000012500"));
  sim_.cmdSendMsg_Click();
  settle();
  arrive(ackFrame());  // the next step now waits 500 ms
  ASSERT_TRUE(sim_.paused());
  const std::size_t sent = host_.sent.size();
  sim_.sockTerminal_Close();  // the peer's close waits behind the pause
  // Set by hand, because the session has put off handling the close and has not updated the fake
  // socket itself.
  host_.connected = false;
  advance(500);
  // Order at the end of the pause: the delayed step runs first and adds one entry, then the
  // waiting close is handled and clears the script.
  EXPECT_EQ(host_.sent.size(), sent + 1) << "the step had left before the close was handled";
  EXPECT_NE(sim_.socketState(), sim::SocketState::Connected);
  EXPECT_EQ(sim_.scriptState(), 0);
}

}  // namespace
}  // namespace simtest
