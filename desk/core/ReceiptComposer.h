#pragma once
// One receipt in output order: the top text, the receipt's lines with the
// tear line framed by the bottom and top texts, the last piece, the place
// of the receipt log's own rows, and the bottom text. Texts are
// Windows-1252 and still hold their print escapes.
#include <string>
#include <string_view>
#include <vector>

namespace desk {

inline constexpr const char* kTearLineMark = "RIV HER";

struct ReceiptStep {
  enum class Kind {
    PrintLine,  // one line to the list, the printer and the receipt log
    LogRows,    // here the receipt log gets its rows after the receipt
  };
  Kind kind = Kind::PrintLine;
  std::string text;
};

struct ReceiptInput {
  std::string text;  // printNormal followed by printSignature
  bool banners = false;
  bool terminalHeader = true;
  std::string toppTekst;
  std::string bunnTekst;
};

// printBanner: the pieces of a top or bottom text, cut at each CR LF (an
// empty piece too); a last piece that is empty is dropped, so is an empty text.
std::vector<std::string> BannerPieces(std::string_view text);

// handleResult's output steps, in order; exactly one LogRows step.
std::vector<ReceiptStep> ComposeReceipt(const ReceiptInput& input);

}  // namespace desk
