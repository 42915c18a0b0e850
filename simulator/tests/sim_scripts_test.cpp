// The response scripts, byte for byte: one test per way to a result. The
// expected frames are written out from the frame and message layouts.

#include <cstdio>

#include "SimFixture.h"
#include "core/Scripts.h"

namespace simtest {
namespace {

using Frames = std::vector<std::string>;

// The 11-character amount counts in hundredths, so 00000012500 comes out as 125,00 on the receipts
// below.
const std::string kPurchase12500 = transaction('0', "00000012500");

// Each test first brings the session to the point where the operator may choose, picks an option,
// then compares every frame sent up to the disconnect.
class ScriptTest : public SimFixture {
 protected:
  // Sends the operator's choice and plays the control to the end.
  Frames sendAndRun() {
    // The click sends the script's first frame at once, before acknowledgeUntilClosed() takes its
    // own mark. Without this earlier mark the first frame would be missing from the returned list.
    const std::size_t mark = host_.sent.size();
    sim_.cmdSendMsg_Click();
    acknowledgeUntilClosed();
    EXPECT_FALSE(host_.connected) << "the simulator ends the connection after the result";
    return sentSince(mark);
  }
};

// The length counts everything after the two length bytes, from ECR to the semicolon: 3 + 1 + 3 +
// 10 + 1 = 18, which is 0x12.
const std::string kKoblerOpp = golden("\x00\x12", "ECRA000Kobler opp;");
const std::string kSender = golden("\x00\x0E", "ECRA000Sender;");
const std::string kVenter = golden("\x00\x0E", "ECRA000Venter;");
const std::string kGodkjent = golden("\x00\x10", "ECRA000Godkjent;");

// The length 0x70 (112) is fixed, so amountText must be exactly six characters, such as 125,00.
// Any other width would need new length bytes and different padding before the amount.
std::string pinReceipt(const std::string& amountText) {
  return golden("\x00\x70",
                "ECRB '*BAX: 111010-18500510\n08/03/2006 09:17\nbankaxept\n******00078-1\n"
                "REF:735 000017020012\nBEL\xD8P=        " + amountText + "\x0C;");
}

TEST_F(ScriptTest, ApprovedWithPin) {
  requestAndIdentify(kPurchase12500);
  ASSERT_EQ(sim_.panel().chosen, sim::Option::PinOk);
  // The stamps 09:17 and 20060308091700 are expected as fixed text: they do not follow the
  // fixture's clock, which is set to 14:05:09.
  const Frames expected = {
      kKoblerOpp, kSender, kVenter, kGodkjent, pinReceipt("125,00"),
      golden("\x00\x49", "ECRD  01******00078-1;20060308091700;0;001;123456ABCDEF;0000;00000012500;"),
  };
  EXPECT_EQ(sendAndRun(), expected);
  EXPECT_FALSE(sim_.financialPending());
}

TEST_F(ScriptTest, ApprovedWithPinAndTipCarriesTheSumOnReceiptAndResult) {
  requestAndIdentify(kPurchase12500);
  // The tip is in the same unit as the amount: 12500 + 500 = 13000, shown as 130,00 on the receipt
  // and 00000013000 in the result.
  sim_.setTipsText("500");
  const Frames frames = sendAndRun();
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[4], pinReceipt("130,00"));
  EXPECT_EQ(frames[5], golden("\x00\x49", "ECRD  01******00078-1;20060308091700;0;001;123456ABCDEF;0000;00000013000;"));
}

TEST_F(ScriptTest, ApprovedWithSignature) {
  requestAndIdentify(kPurchase12500);
  sim_.optSignOk_Click();
  // Both receipts share this head. The first ends in a tear-off line with 0x0E before 0x0C, the
  // second in a signature field. Their tails are 21 and 30 characters, hence lengths 0xA1 (161)
  // and 0xAA (170).
  const std::string head =
      "ECRB '*BAX: 111010-18500510\n08/03/2006 09:17\nVISA\n***********01736\nGYLDIG TIL 02/2019\n"
      "STED:998877\nREF:735 000010004170\nBEL\xD8P=        125,00\n";
  const Frames expected = {
      kKoblerOpp, kSender, kVenter, kGodkjent,
      golden("\x00\xA1", head + "\n\n.....RIV HER....\x0E\x0C;"),
      golden("\x00\xAA", head + "\nSIGNATUR\n\n................\n\x0C;"),
      golden("\x00\x4C", "ECRD  03***********01736;20060308091700;1;001;123456ABCDEF;0000;00000012500;"),
  };
  EXPECT_EQ(sendAndRun(), expected);
}

TEST_F(ScriptTest, ApprovedOffline) {
  requestAndIdentify(kPurchase12500);
  sim_.optOfflOk_Click();
  // This text passes 255 characters, so the high length byte is in use: 0x0182 is 256 + 130 = 386.
  // It carries the card number in full, while the receipt before it masks all but the last seven
  // digits.
  const std::string second =
      "ECRB '*BAX: 111010-56789012\n08/03/2006 09:17\n\n********************\nSignaturbasert\nbetaling\n"
      "M\xC5 FYLLES UT\n********************\n\nbankaxept\n5007450540900001249\nGYLDIG TIL 01/2013\n"
      "Servicekode: 000\nREF:031 000003\n\nFEIL: 2141-01\nMISTET\nFORBINDELSE\n\n"
      "BEL\xD8P=        125,00\n\nBankkortets\nkontrollnr.:\n          ......\n\nSIGNATUR\n\n\n"
      "................\n\n****************\nKORT BELASTET\n****************\n\x0C;";
  const Frames expected = {
      kKoblerOpp, kSender, kVenter, golden("\x00\x1F", "ECRA000Godkjennes med signatur;"),
      golden("\x00\x84",
             "ECRB '*BAX: 111010-56789012\n08/03/2006 09:17\nbankaxept\n************0001249\n"
             "REF:031 000003\nBEL\xD8P=        125,00\n\n\n.....RIV HER....\x0E\x0C;"),
      golden("\x01\x82", second),
      golden("\x00\x4F", "ECRD \"015007450540900001249;20060308091700;1;001;123456ABCDEF;0000;00000012500;"),
  };
  EXPECT_EQ(sendAndRun(), expected);
}

TEST_F(ScriptTest, Denied) {
  requestAndIdentify(kPurchase12500);
  sim_.optDenied_Click();
  // A refusal still prints a receipt, but its result has no card or amount fields. The character
  // after ECRD is an exclamation mark here and a space in the approved results.
  const Frames expected = {
      kKoblerOpp, kSender, kVenter, golden("\x00\x0E", "ECRA000Avvist;"),
      golden("\x00\x85",
             "ECRB '*BAX: 111010-18500510\n08/03/2006 09:17\nbankaxept\n************0001249\n"
             "REF:143 000019\nRESP: 58\n\nUGYLDIG TJENESTE\nFOR DETTE KORT\x0C;"),
      golden("\x00\x07", "ECRD!0;"),
  };
  EXPECT_EQ(sendAndRun(), expected);
}

TEST_F(ScriptTest, DisplayTest) {
  requestAndIdentify(admin("01"));
  ASSERT_EQ(sim_.panel().chosen, sim::Option::DisplayTest);
  const Frames expected = {
      golden("\x00\x17", "ECRA000Test av display;"),
      golden("\x00\x29", "ECRA000Test av 33 karakter display tekst;"),
      golden("\x00\x21", "ECRA000Norske karakterer: {|}[\\];"),
      golden("\x00\x13", "ECRA000Test ferdig;"),
      golden("\x00\x07", "ECRD 0;"),
  };
  EXPECT_EQ(sendAndRun(), expected);
}

// One batch of test lines numbered from `first`, as the print layout says.
std::string batch(int first) {
  std::string text = "ECRB '*";
  // The upper bound is included, so a batch has 47 lines of 21 characters. With 7 characters in
  // front and 2 behind, that is 987 + 9 = 996, or 0x03E4.
  for (int n = first; n <= first + 46; ++n) {
    char line[32];
    std::snprintf(line, sizeof line, "Testprint linje %04d\n", n);
    text += line;
  }
  return text + "\x0C;";
}

TEST_F(ScriptTest, PrintTestSendsOneBatchOf996Characters) {
  requestAndIdentify(admin("01"));
  sim_.optPrint_Click();
  const Frames expected = {golden("\x03\xE4", batch(0)), golden("\x00\x07", "ECRD 0;")};
  EXPECT_EQ(sendAndRun(), expected);
}

TEST_F(ScriptTest, LargePrintTestAnnouncesAndSendsTwentyThreeBatches) {
  requestAndIdentify(admin("01"));
  sim_.optPrint_Click();
  sim_.setPrintTicked(true);
  const Frames frames = sendAndRun();
  // Each of the 23 batches is preceded by an announcement, and one result ends the script: 23 * 2
  // + 1 = 47. Announcement n is therefore frame 2n and its batch is frame 2n + 1.
  ASSERT_EQ(frames.size(), 47u);
  EXPECT_EQ(frames[0], golden("\x00\x12", "ECRA000UTSKRIFT 0;"));
  EXPECT_EQ(frames[1], golden("\x03\xE4", batch(0)));
  EXPECT_EQ(frames[2], golden("\x00\x12", "ECRA000UTSKRIFT 1;"));
  // Batches start 46 lines apart but hold 47, so the last line of one is repeated as the first of
  // the next: 0 to 46, then 46 to 92. Batch 22 starts at 22 * 46 = 1012.
  EXPECT_EQ(frames[3], golden("\x03\xE4", batch(46)));
  EXPECT_EQ(frames[44], golden("\x00\x13", "ECRA000UTSKRIFT 22;"));
  EXPECT_EQ(frames[45], golden("\x03\xE4", batch(1012)));
  EXPECT_EQ(frames[46], golden("\x00\x07", "ECRD 0;"));
}

TEST_F(ScriptTest, LargePrintBoxCountsOnlyWithThePrintTest) {
  requestAndIdentify(admin("01"));
  sim_.optPrint_Click();
  sim_.setPrintTicked(true);
  sim_.optDisplayTest_Click();
  EXPECT_TRUE(sim_.panel().chkPrint) << "a ticked box stays ticked while disabled";
  const Frames frames = sendAndRun();
  // Four display texts and the result, so the ticked box added nothing.
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0], golden("\x00\x17", "ECRA000Test av display;"));
}

TEST_F(ScriptTest, CommunicationTest) {
  load();
  connect();
  arrive(frame(ident()));
  ASSERT_EQ(host_.sent.size(), 1u);
  EXPECT_EQ(host_.sent[0], golden("\x00\x17", "ECRb  1234567812345600;"));
  acknowledgeUntilClosed();
  const Frames expected = {golden("\x00\x17", "ECRb  1234567812345600;"), golden("\x00\x07", "ECRD 0;")};
  EXPECT_EQ(host_.sent, expected);
  EXPECT_FALSE(host_.connected);
}

// The operator has not pressed Send, so the result is the short one without card fields, although
// an option is already preselected.
TEST_F(ScriptTest, CancelWhileTheRequestWaitsForTheOperator) {
  requestAndIdentify(kPurchase12500);
  const std::size_t mark = host_.sent.size();
  arrive(frame(admin("12")));
  ASSERT_EQ(sentSince(mark), Frames{ackFrame()});
  EXPECT_FALSE(sim_.panel().cmdSendMsgEnabled) << "Send cannot start a second script";
  acknowledgeUntilClosed();
  const Frames expected = {
      ackFrame(),
      golden("\x00\x1B", "ECRA000AVBRUTT AV OPERAT\\R;"),
      golden("\x00\x52", "ECRB '*BAX: 111010-18500510\n08/03/2006 09:17\nFEIL: 0015-01\n\nAVBRUTT AV\nOPERAT\\R\n\x0C;"),
      golden("\x00\x07", "ECRD!0;"),
  };
  EXPECT_EQ(sentSince(mark), expected);
}

// The cancel request, an administrative one, has set the amount to 0; the
// card fields stay those of the operator's last choice.
TEST_F(ScriptTest, CancelDuringAPinScriptCarriesItsCardFields) {
  requestAndIdentify(kPurchase12500);
  sim_.cmdSendMsg_Click();
  // Lets the script's first message go out, so that the cancel request meets a running script.
  settle();
  const std::size_t mark = host_.sent.size();
  arrive(frame(admin("12")));
  acknowledgeUntilClosed();
  const Frames frames = sentSince(mark);
  ASSERT_FALSE(frames.empty());
  // The amount is padded to 11 zeros, so the frame is as long as the approved PIN result, 0x49.
  EXPECT_EQ(frames.back(), golden("\x00\x49", "ECRD!001******00078-1;20060308091700;0;001;123456ABCDEF;0000;00000000000;"));
}

// The line is always 20 characters: 6 for the label and its equals sign, 14 for the right-aligned
// amount. At most nine of those hold the amount, so 100000000, which would read 1000000,00, loses
// its leading 1.
TEST(AmountLine, WidthSeparatorAndCut) {
  struct Case {
    std::int32_t total;
    std::string line;
  } const cases[] = {
      {0, "BEL\xD8P=          0,00"},
      {12550, "BEL\xD8P=        125,50"},
      {5, "BEL\xD8P=          0,05"},
      {99999999, "BEL\xD8P=     999999,99"},
      {100000000, "BEL\xD8P=     000000,00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sim::amountLine(c.total), c.line) << c.total;
    EXPECT_EQ(sim::amountLine(c.total).size(), 20u);
  }
}

// Lengths that are multiples of 256 have a low byte of 0, so swapped bytes would show. The
// expected strings are given an explicit size of 2, because a zero byte would otherwise end them
// early.
TEST(FrameText, LengthBytesHighFirst) {
  EXPECT_EQ(sim::frameText(std::string(256, 'x')).substr(0, 2), std::string("\x01\x00", 2));
  EXPECT_EQ(sim::frameText(std::string(768, 'x')).substr(0, 2), std::string("\x03\x00", 2));
  EXPECT_EQ(sim::frameText("ECR[00];"), ackFrame());
}

}  // namespace
}  // namespace simtest
