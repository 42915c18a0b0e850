/*
 * Builds the output of one receipt as a list of steps and prints nothing itself. The receipt text
 * is cut at each LF, a tear line is surrounded by banner texts, and the step for the log's own
 * rows follows the last piece. A caller has to carry out the steps in order.
 */
#include "core/ReceiptComposer.h"

namespace desk {
namespace {

void AddLine(std::vector<ReceiptStep>& steps, std::string text) {
  steps.push_back({ReceiptStep::Kind::PrintLine, std::move(text)});
}

void AddBanner(std::vector<ReceiptStep>& steps, std::string_view text) {
  for (std::string& piece : BannerPieces(text)) AddLine(steps, std::move(piece));
}

}  // namespace

// "A\r\n\r\nB" gives "A", an empty piece and "B", while "A\r\n" gives "A" alone. A CR or LF on its
// own stays in its piece.
std::vector<std::string> BannerPieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::string piece;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      pieces.push_back(std::move(piece));
      piece.clear();
      ++i;
    } else {
      piece += text[i];
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

std::vector<ReceiptStep> ComposeReceipt(const ReceiptInput& input) {
  std::vector<ReceiptStep> steps;
  const bool topText = input.banners && !input.terminalHeader;
  bool bottomDone = false;
  if (topText) AddBanner(steps, input.toppTekst);

  const std::string_view text = input.text;
  std::size_t start = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', start)) {
    const std::string_view line = text.substr(start, lf - start);
    start = lf + 1;
    if (line.find(kTearLineMark) == std::string_view::npos) {
      AddLine(steps, std::string(line));
      continue;
    }
    if (input.banners) AddBanner(steps, input.bunnTekst);
    // With a tear line the bottom text has already gone out above it, so it is not repeated at the
    // end.
    bottomDone = true;
    AddLine(steps, {});
    AddLine(steps, std::string(line));
    AddLine(steps, {});
    if (topText) AddBanner(steps, input.toppTekst);
  }
  // The rest after the last LF goes out without the tear-line check.
  AddLine(steps, std::string(text.substr(start)));

  steps.push_back({ReceiptStep::Kind::LogRows, {}});
  if (input.banners && !bottomDone) AddBanner(steps, input.bunnTekst);
  return steps;
}

}  // namespace desk
