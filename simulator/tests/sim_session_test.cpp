// The request parser and the session states, with their time-outs on the
// fake clock.

#include "SimFixture.h"

namespace simtest {
namespace {

using Frames = std::vector<std::string>;

const std::string kIdentRequest = golden("\x00\x05", "ECR`;");
const std::string kIdentReply = golden("\x00\x17", "ECRb  1234567812345600;");

class SessionTest : public SimFixture {
 protected:
  // Since load() has already listened and the link is up, requestAndIdentify() skips both steps in
  // these tests and goes straight to the request.
  void SetUp() override {
    load();
    connect();
  }
};

// All cases run on one connection, one after the other, so each also shows that the rejected frame
// before it left nothing behind that upsets the next.
TEST_F(SessionTest, FramingAndAmountErrorsAreLoggedShownAndLeftUnanswered) {
  struct Case {
    const char* name;
    std::string frame;
    std::string error;
  } const cases[] = {
      {"header", golden("\x00\x08", "XCR[00];"), "Feil i header p\xE5 mottatt melding"},
      {"too short for a header", golden("\x00\x01", "E"), "Feil i header p\xE5 mottatt melding"},
      {"no length at all", golden("\x00\x00", ""), "Feil i header p\xE5 mottatt melding"},
      {"end character", golden("\x00\x08", "ECR[00]:"), "Feil i sluttkarakter p\xE5 mottatt melding"},
      {"colon in amount", frame(transaction('0', "0000001250:")), "Feil i bel\xF8p"},
      {"letter in amount", frame(transaction('0', "00000A12500")), "Feil i bel\xF8p"},
      {"amount beyond 32 bits", frame(transaction('0', "02147483648")), "Feil i bel\xF8p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t sent = host_.sent.size();
    const std::size_t boxes = host_.boxes.size();
    arrive(c.frame);
    EXPECT_EQ(host_.sent.size(), sent) << "nothing is answered";
    ASSERT_EQ(host_.boxes.size(), boxes + 1);
    EXPECT_EQ(host_.boxes.back().title, "Feil i data");
    EXPECT_EQ(host_.boxes.back().text, c.error);
    EXPECT_NE(readLog().find("ERROR   " + c.error + "\r\n"), std::string::npos);
    EXPECT_TRUE(host_.connected) << "the connection stays";
    EXPECT_EQ(sim_.amount(), 0);
  }
  // A rejected transaction must not count as pending, since a later administrative request with a
  // code beginning with 1 would then be taken as a cancel.
  EXPECT_FALSE(sim_.financialPending());
}

TEST_F(SessionTest, TransactionRequestIsShownWithItsCodeAndAmount) {
  arrive(frame(transaction('0', "00000000125")));
  EXPECT_EQ(sim_.panel().lblMesType, "Finansiell");
  // The label shows the type character as hexadecimal: 0 is 0x30. In the same way the
  // administrative code 12 is shown as 3132.
  EXPECT_EQ(sim_.panel().lblMesCode, "30");
  EXPECT_EQ(sim_.panel().lblAmount, "125");
  EXPECT_TRUE(sim_.panel().label3Visible);
  EXPECT_TRUE(sim_.financialPending());
  EXPECT_EQ(host_.sent, Frames{ackFrame()});
}

TEST_F(SessionTest, LargestAmountIsAccepted) {
  arrive(frame(transaction('3', "02147483647")));
  EXPECT_EQ(sim_.amount(), 2147483647);
  EXPECT_EQ(sim_.panel().lblMesCode, "33");
  EXPECT_EQ(host_.sent, Frames{ackFrame()});
}

TEST_F(SessionTest, ShortTransactionRequestHasNoAmountAndIsStillHandled) {
  // 42 bytes: the amount field is cut off, so it is not checked.
  const std::string message = transaction('0', "0000000012X").substr(0, 36);
  const std::string f = frame(message);
  ASSERT_EQ(f.size(), 42u);
  arrive(f);
  EXPECT_EQ(sim_.amount(), 0);
  EXPECT_TRUE(host_.boxes.empty());
  EXPECT_EQ(host_.sent, Frames{ackFrame()});
}

TEST_F(SessionTest, AdministrativeAndUnknownRequests) {
  arrive(frame(admin("12")));
  EXPECT_EQ(sim_.panel().lblMesType, "Administrativ");
  EXPECT_EQ(sim_.panel().lblMesCode, "3132");
  EXPECT_FALSE(sim_.panel().label3Visible);
  EXPECT_EQ(sim_.scriptState(), 10) << "no pending transaction: not a cancel";

  const std::size_t sent = host_.sent.size();
  // The frame is well formed but its message is empty. It passes the header and end checks and is
  // then shown as unknown, without an answer or an error box.
  arrive(golden("\x00\x04", "ECR;"));
  EXPECT_EQ(sim_.panel().lblMesType, "Ukjent");
  EXPECT_EQ(sim_.requestKind(), 0);
  EXPECT_EQ(host_.sent.size(), sent);
}

TEST_F(SessionTest, AcknowledgementWhileIdleDoesNothing) {
  arrive(ackFrame());
  EXPECT_TRUE(host_.sent.empty());
  EXPECT_EQ(sim_.scriptState(), 0);
}

TEST_F(SessionTest, FirstRequestAsksForIdentificationAfterItsAcknowledgementHasGoneOut) {
  arrive(frame(transaction('0', "00000012500")));
  EXPECT_EQ(sim_.scriptState(), 10);
  EXPECT_FALSE(sim_.panel().cmdSendMsgEnabled);
  // Time alone does not move state 10. The 200 ms pause starts only when the acknowledgement's
  // send completes, so the request goes out at 199 + 1 ms after that.
  advance(1000);
  EXPECT_EQ(host_.sent, Frames{ackFrame()}) << "waits for the send to complete";
  completeSends();
  advance(199);
  EXPECT_EQ(host_.sent.size(), 1u);
  advance(1);
  EXPECT_EQ(host_.sent, (Frames{ackFrame(), kIdentRequest}));
  EXPECT_EQ(sim_.scriptState(), 11);
  arrive(frame(ident()));
  EXPECT_EQ(host_.sent.size(), 2u) << "the asked-for identification is not answered";
  EXPECT_EQ(sim_.scriptState(), 0);
  EXPECT_TRUE(sim_.panel().cmdSendMsgEnabled);
  EXPECT_EQ(sim_.panel().chosen, sim::Option::PinOk);
}

TEST_F(SessionTest, WithoutIdentificationThePanelIsPrepared15SecondsLater) {
  arrive(frame(admin("01")));
  // settle() follows pauses only, so it returns once the identification request is out, with the
  // 15-second wait still ahead.
  settle();
  ASSERT_EQ(host_.sent.back(), kIdentRequest);
  advance(14999);
  EXPECT_FALSE(sim_.panel().cmdSendMsgEnabled);
  advance(1);
  EXPECT_TRUE(sim_.panel().cmdSendMsgEnabled);
  EXPECT_EQ(sim_.panel().chosen, sim::Option::DisplayTest);
  EXPECT_EQ(sim_.scriptState(), 0);
  EXPECT_FALSE(sim_.identSeen());
}

TEST_F(SessionTest, AnUnacknowledgedScriptMessageCosts15Seconds) {
  requestAndIdentify(transaction('0', "00000012500"));
  sim_.optDenied_Click();
  sim_.cmdSendMsg_Click();
  completeSends();
  ASSERT_EQ(host_.sent.back(), golden("\x00\x12", "ECRA000Kobler opp;"));
  const std::size_t sent = host_.sent.size();
  advance(14999);
  EXPECT_EQ(host_.sent.size(), sent);
  // The lost acknowledgement delays the script but does not stop it: the second message follows
  // 15000 + 500 = 15500 ms after the first. advance() runs both the time-out and the pause it
  // starts.
  advance(1 + 500);  // the time-out, then the step's own pause
  EXPECT_EQ(host_.sent.back(), golden("\x00\x0E", "ECRA000Sender;"));
}

TEST_F(SessionTest, UnacknowledgedResultEndsTheConnection15SecondsLater) {
  arrive(frame(ident()));
  settle();
  ASSERT_EQ(host_.sent.back(), golden("\x00\x07", "ECRD 0;"));
  // In state 9 the result is out and only its acknowledgement is awaited. Without it the time-out
  // closes the connection and the state returns to 0.
  ASSERT_EQ(sim_.scriptState(), 9);
  advance(14999);
  EXPECT_TRUE(host_.connected);
  advance(1);
  EXPECT_FALSE(host_.connected);
  EXPECT_EQ(sim_.scriptState(), 0);
}

TEST_F(SessionTest, PausesHoldBackWhatArrivesAndHandleItAfterwardsInOrder) {
  requestAndIdentify(admin("01"));
  sim_.cmdSendMsg_Click();  // display test: its later steps pause 1000 ms
  completeSends();
  const std::size_t sent = host_.sent.size();
  arrive(ackFrame());
  ASSERT_TRUE(sim_.paused());
  // The control's next two acknowledgements arrive during the pause.
  arrive(ackFrame());
  advance(999);
  EXPECT_EQ(host_.sent.size(), sent);
  advance(1);
  EXPECT_EQ(host_.sent.size(), sent + 1);
  EXPECT_EQ(host_.sent.back(), golden("\x00\x29", "ECRA000Test av 33 karakter display tekst;"));
  EXPECT_TRUE(sim_.paused()) << "the queued acknowledgement started the next step's pause";
  advance(1000);
  EXPECT_EQ(host_.sent.back(), golden("\x00\x21", "ECRA000Norske karakterer: {|}[\\];"));
}

TEST_F(SessionTest, CancelIsTakenOnlyWhileATransactionIsPending) {
  requestAndIdentify(transaction('0', "00000012500"));
  arrive(frame(admin("10")));  // any code beginning with 1
  // State 13 waits for the simulator's own acknowledgement to finish sending. Only that completion
  // leads to state 14 and its pause, so frames from the control cannot hurry the cancel.
  EXPECT_EQ(sim_.scriptState(), 13);
  arrive(ackFrame());
  EXPECT_EQ(sim_.scriptState(), 13) << "an acknowledgement moves nothing in 13";
  completeSends();
  EXPECT_EQ(sim_.scriptState(), 14);
  EXPECT_TRUE(sim_.paused());
}

TEST_F(SessionTest, IdentificationOnItsOwnIsAnsweredThenTheResultFollows) {
  arrive(frame(ident()));
  EXPECT_EQ(host_.sent, Frames{kIdentReply});
  // State 12 waits for the reply's send to complete, then pauses 200 ms before the result. An
  // acknowledgement in between is ignored, so the result is neither sent early nor sent twice.
  EXPECT_EQ(sim_.scriptState(), 12);
  arrive(ackFrame());  // MSG_ACK in 12 sends nothing
  EXPECT_EQ(host_.sent.size(), 1u);
  completeSends();
  advance(199);
  EXPECT_EQ(host_.sent.size(), 1u);
  advance(1);
  EXPECT_EQ(host_.sent.back(), golden("\x00\x07", "ECRD 0;"));
}

TEST_F(SessionTest, AfterTheFirstIdentificationRequestsAreOfferedAtOnce) {
  arrive(frame(ident()));
  acknowledgeUntilClosed();
  // The simulator must be listening again before the next connection, and that happens on a timer,
  // not at the moment of closing.
  advance(500);  // the watchdog listens again
  connect();
  arrive(frame(transaction('0', "00000010000")));
  // That an identification has been seen outlives the connection. The state therefore stays 0
  // rather than going to 10, and Send is enabled before the acknowledgement has even gone out.
  EXPECT_EQ(sim_.scriptState(), 0);
  EXPECT_TRUE(sim_.panel().cmdSendMsgEnabled);
  completeSends();
  EXPECT_FALSE(sim_.paused()) << "no identification request this time";
}

}  // namespace
}  // namespace simtest
