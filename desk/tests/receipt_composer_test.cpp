// One receipt in output order with its top and bottom texts and the tear
// line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ReceiptComposer.h"

namespace {

using desk::ReceiptInput;
using desk::ReceiptStep;
using Lines = std::vector<std::string>;

// Marks the place of the log rows in the lists below, so that one comparison of strings checks
// both the texts and their order.
constexpr const char* kLogRows = "<log rows>";

// The steps as texts, the log rows' place marked.
Lines Compose(const ReceiptInput& input) {
  Lines out;
  for (const ReceiptStep& step : desk::ComposeReceipt(input))
    out.push_back(step.kind == ReceiptStep::Kind::LogRows ? kLogRows : step.text);
  return out;
}

// Only the pair CR LF cuts; a lone CR or LF stays in its piece. A pair at the end closes the last
// piece without opening another, so "Kiosken\r\n" is one piece and "\r\n\r\n" is two empty ones.
// The empty text has no pieces at all.
TEST(BannerPieces, CutAtEachCrLf) {
  struct Case {
    std::string text;
    Lines pieces;
  } const cases[] = {
      {"", {}},
      {"Kiosken", {"Kiosken"}},
      {"Kiosken\r\n", {"Kiosken"}},
      {"A\r\nB", {"A", "B"}},
      {"A\r\n\r\nB", {"A", "", "B"}},
      {"\r\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"A\rB\nC", {"A\rB\nC"}},
      {"A\r\nB\r", {"A", "B\r"}},
      {"A\n\r\nB", {"A\n", "B"}},
  };
  for (const Case& c : cases) EXPECT_EQ(desk::BannerPieces(c.text), c.pieces) << c.text;
}

// Each input holds the receipt text, banners on, terminal header on, then the top and bottom
// texts. The receipt is cut at LF, and unlike a banner it keeps an empty last line. A line with
// RIV HER that is not the last gets an empty line on both sides. With banners on, the bottom text
// goes before each such line, and after the log rows only when there is none. The top text appears
// only with the terminal header off, at the start and again after the tear line.
TEST(ComposeReceipt, StepsInOrder) {
  const std::string top = "Kiosken\r\nStorgata 1\r\n";
  // The doubled CR LF is the empty step expected between "Takk" and "Velkommen igjen".
  const std::string bottom = "Takk\r\n\r\nVelkommen igjen";
  struct Case {
    const char* what;
    ReceiptInput input;
    Lines steps;
  } const cases[] = {
      {"no LF: one line", {"GODKJENT", false, true, top, bottom}, {"GODKJENT", kLogRows}},
      {"empty text: one empty line", {"", false, true, top, bottom}, {"", kLogRows}},
      {"trailing LF: an empty last line", {"A\nB\n", false, true, top, bottom}, {"A", "B", "", kLogRows}},
      {"CR before LF stays in the line", {"A\r\nB", false, true, top, bottom}, {"A\r", "B", kLogRows}},
      {"tear line without banners",
       {"A\n- - RIV HER - -\nB", false, false, top, bottom},
       {"A", "", "- - RIV HER - -", "", "B", kLogRows}},
      {"tear line with banners, terminal header on",
       {"A\n- - RIV HER - -\nB", true, true, top, bottom},
       {"A", "Takk", "", "Velkommen igjen", "", "- - RIV HER - -", "", "B", kLogRows}},
      {"tear line with banners, terminal header off",
       {"A\n- - RIV HER - -\nB", true, false, top, bottom},
       {"Kiosken", "Storgata 1", "A", "Takk", "", "Velkommen igjen", "", "- - RIV HER - -", "", "Kiosken",
        "Storgata 1", "B", kLogRows}},
      {"banners without tear line, terminal header off",
       {"A\nB", true, false, top, bottom},
       {"Kiosken", "Storgata 1", "A", "B", kLogRows, "Takk", "", "Velkommen igjen"}},
      {"banners without tear line, terminal header on",
       {"A\nB\n", true, true, top, bottom},
       {"A", "B", "", kLogRows, "Takk", "", "Velkommen igjen"}},
      {"tear line as the last piece is an ordinary line",
       {"A\n- - RIV HER - -", true, false, top, bottom},
       {"Kiosken", "Storgata 1", "A", "- - RIV HER - -", kLogRows, "Takk", "", "Velkommen igjen"}},
      {"the mark is case-sensitive", {"A\nriv her\nB", true, true, top, ""}, {"A", "riv her", "B", kLogRows}},
      {"two tear lines: the bottom text at each",
       {"A\nRIV HER\nB\nRIV HER\nC", true, true, "", "Takk"},
       {"A", "Takk", "", "RIV HER", "", "B", "Takk", "", "RIV HER", "", "C", kLogRows}},
      {"banners with empty texts", {"A\nRIV HER\nB", true, false, "", ""}, {"A", "", "RIV HER", "", "B", kLogRows}},
      {"the tear line keeps its CR", {"A\r\nRIV HER\r\nB", false, true, top, bottom},
       {"A\r", "", "RIV HER\r", "", "B", kLogRows}},
      {"escapes are left for the outputs", {"\\x1BA", true, false, "\\x41", ""}, {"\\x41", "\\x1BA", kLogRows}},
  };
  for (const Case& c : cases) EXPECT_EQ(Compose(c.input), c.steps) << c.what;
}

}  // namespace
