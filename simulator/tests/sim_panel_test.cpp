// The operator panel's rules: what is offered for which request, the option
// handlers, the tip check and Send.

#include "SimFixture.h"

namespace simtest {
namespace {

using sim::Option;

// Exercises the operator's side of the session without a window: tests call the handlers a window
// would call and read the resulting panel state. A request decides which answers are enabled and
// which is preselected, an option handler then sets the inputs that go with it, and Send checks
// the tip before it starts the script of frames. requestAndIdentify() brings the session to the
// point where an answer can be given. Order matters, since choosing an option resets the tip and
// the issuer.
class PanelTest : public SimFixture {};

TEST_F(PanelTest, StartStateIsDisabledWithNothingChosen) {
  load();
  // A reference to the session's own panel, not a copy.
  const sim::Panel& p = sim_.panel();
  EXPECT_FALSE(p.fraResponseEnabled);
  EXPECT_FALSE(p.fraFunctionEnabled);
  for (bool on : p.optEnabled) {
    EXPECT_FALSE(on);
  }
  EXPECT_FALSE(p.txtTipsEnabled || p.comIssuerEnabled || p.chkPrintEnabled || p.chkResetTimerEnabled ||
               p.cmdSendMsgEnabled || p.cmdDisconnectEnabled);
  EXPECT_EQ(p.chosen, Option::None);
  EXPECT_EQ(p.comIssuerIndex, 0);
  EXPECT_TRUE(p.chkResetTimer);
  EXPECT_FALSE(p.chkPrint);
  EXPECT_FALSE(p.label3Visible);
  EXPECT_EQ(p.statusBar, "Ingen forbindelse, lytter p\xE5 port 9500");
}

TEST_F(PanelTest, RequestsOfferOnlyTheAnswersThatFitThem) {
  requestAndIdentify(admin("01"));
  const sim::Panel& p = sim_.panel();
  EXPECT_TRUE(p.enabled(Option::DisplayTest) && p.enabled(Option::Print));
  EXPECT_FALSE(p.enabled(Option::PinOk) || p.enabled(Option::SignOk) || p.enabled(Option::OfflOk) ||
               p.enabled(Option::Denied));
  EXPECT_EQ(p.chosen, Option::DisplayTest);
  EXPECT_TRUE(p.cmdSendMsgEnabled && p.cmdDisconnectEnabled && p.chkResetTimerEnabled);

  // A second request on the same connection replaces the first, answers and preselection alike. p
  // follows the change because it refers to the live panel.
  arrive(frame(transaction('0', "00000012500")));
  EXPECT_FALSE(p.enabled(Option::DisplayTest) || p.enabled(Option::Print));
  EXPECT_TRUE(p.enabled(Option::PinOk) && p.enabled(Option::SignOk) && p.enabled(Option::OfflOk) &&
              p.enabled(Option::Denied));
  EXPECT_EQ(p.chosen, Option::PinOk);
}

TEST_F(PanelTest, EachOptionSetsItsInputs) {
  requestAndIdentify(transaction('0', "00000012500"));
  struct Case {
    // A pointer to the handler, so each row runs the same checks on a different option.
    void (sim::Simulator::*click)();
    bool tip, issuer, largePrint;
    // Position in the issuer list, not its code. Only the signature option moves away from the
    // first entry.
    int issuerIndex;
  } const cases[] = {
      {&sim::Simulator::optDisplayTest_Click, false, false, false, 0},
      {&sim::Simulator::optPrint_Click, false, false, true, 0},
      {&sim::Simulator::optPinOk_Click, true, true, false, 0},
      {&sim::Simulator::optSignOk_Click, true, true, false, 1},
      {&sim::Simulator::optOfflOk_Click, false, true, false, 0},
      {&sim::Simulator::optDenied_Click, false, false, false, 0},
  };
  for (const auto& c : cases) {
    // Both inputs get values that no row expects, so what is found afterwards must come from the
    // handler and not from the row before.
    sim_.setTipsText("77");
    sim_.setIssuerIndex(5);
    (sim_.*c.click)();
    const sim::Panel& p = sim_.panel();
    EXPECT_EQ(p.txtTipsEnabled, c.tip);
    EXPECT_EQ(p.lblTipsEnabled, c.tip);
    EXPECT_EQ(p.comIssuerEnabled, c.issuer);
    EXPECT_EQ(p.chkPrintEnabled, c.largePrint);
    EXPECT_EQ(p.comIssuerIndex, c.issuerIndex);
    EXPECT_EQ(p.txtTips, "") << "the tip box is emptied";
  }
}

// Once an answer is on its way, a second Send or a change of choice would interfere with the
// running script.
TEST_F(PanelTest, SendDisablesTheWholePanel) {
  requestAndIdentify(transaction('0', "00000012500"));
  sim_.cmdSendMsg_Click();
  const sim::Panel& p = sim_.panel();
  EXPECT_FALSE(p.cmdSendMsgEnabled || p.cmdDisconnectEnabled || p.txtTipsEnabled || p.fraResponseEnabled);
  EXPECT_FALSE(p.enabled(Option::PinOk));
}

// Spaces around the number are dropped and an empty box means no tip. Inside, only digits are
// allowed, so a sign or a space in the middle is refused. The tip must also leave the total within
// 32 bits.
TEST_F(PanelTest, TipsAreTrimmedAndAddedOrRefusedWithTheTipBox) {
  struct Case {
    std::string text;
    bool accepted;
    std::int32_t tips;
  } const cases[] = {
      {"  250  ", true, 250},
      {"", true, 0},
      {"   ", true, 0},
      {"0007", true, 7},
      {"12a", false, 0},
      {"-5", false, 0},
      {"2 5", false, 0},
      {"2147471148", false, 0},  // with the amount of 125,00 one beyond 32 bits
      {"2147471147", true, 2147471147},
      {"99999999999999999999", false, 0},
  };
  requestAndIdentify(transaction('0', "00000012500"));
  for (const auto& c : cases) {
    SCOPED_TRACE("tip \"" + c.text + "\"");
    const std::size_t sent = host_.sent.size();
    const std::size_t boxes = host_.boxes.size();
    sim_.setTipsText(c.text);
    sim_.cmdSendMsg_Click();
    EXPECT_EQ(sim_.tips(), c.tips);
    if (c.accepted) {
      // Only the first frame of the script goes out here; the following ones wait for
      // acknowledgements.
      EXPECT_EQ(host_.sent.size(), sent + 1);
      EXPECT_EQ(host_.boxes.size(), boxes);
      EXPECT_EQ(sim_.scriptState(), 5);
    } else {
      EXPECT_EQ(host_.sent.size(), sent) << "nothing is sent";
      ASSERT_EQ(host_.boxes.size(), boxes + 1);
      EXPECT_EQ(host_.boxes.back().title, "Feil i inntasting");
      EXPECT_EQ(host_.boxes.back().text, "Feil i tips-bel\xF8p. Rett opp og pr\xF8v igjen.");
      // The box asks for the cursor to return to the tip field, where the text has been emptied
      // for another try.
      EXPECT_TRUE(host_.boxes.back().focusTips);
      EXPECT_EQ(sim_.panel().txtTips, "");
      EXPECT_TRUE(sim_.panel().cmdSendMsgEnabled) << "the request stays waiting";
      EXPECT_EQ(sim_.scriptState(), 0);
    }
    // The control gives up and asks again on a new connection.
    sim_.sockTerminal_Close();
    advance(500);
    connect();
    arrive(frame(transaction('0', "00000012500")));
    completeSends();
  }
}

TEST_F(PanelTest, EnterInTheTipBoxSends) {
  requestAndIdentify(transaction('0', "00000012500"));
  const std::size_t sent = host_.sent.size();
  // An ordinary key only passes through; the Enter key takes the same path as the Send button and
  // starts the script in state 5.
  sim_.txtTips_KeyPress('5');
  EXPECT_EQ(host_.sent.size(), sent);
  sim_.txtTips_KeyPress(sim::kKeyEnter);
  EXPECT_EQ(host_.sent.size(), sent + 1);
  EXPECT_EQ(sim_.scriptState(), 5);
}

TEST_F(PanelTest, ChosenIssuerGoesIntoTheResult) {
  requestAndIdentify(transaction('0', "00000012500"));
  // Must come after the request, whose preselected answer puts the list back to its first entry.
  // 11 is the last of the 12 entries.
  sim_.setIssuerIndex(11);  // "20"
  sim_.cmdSendMsg_Click();
  acknowledgeUntilClosed();
  // The result is the last frame before the close. Skipping its two length bytes leaves ECRD, two
  // spaces and the issuer code, 8 characters in all.
  EXPECT_EQ(host_.sent.back().substr(2, 8), "ECRD  20");
}

}  // namespace
}  // namespace simtest
