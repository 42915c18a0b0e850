#pragma once
// The system's printers as the desk uses them: their device names in the
// system's order, one current printer, lines printed on its current page,
// and the end of the document that sends the page out. Names and lines are
// Windows-1252.
#include <string>
#include <vector>

namespace desk {

// The document (job) name of every receipt.
inline constexpr const char* kPrintDocumentName = "KaveloPAYdesk";

class PrinterSystem {
 public:
  virtual ~PrinterSystem() = default;

  virtual std::vector<std::string> printerNames() const = 0;
  // The first printer whose device name equals deviceName exactly becomes
  // current; false (current printer unchanged) when there is none.
  virtual bool setCurrentPrinter(const std::string& deviceName) = 0;
  // Empty when there is no printer at all.
  virtual std::string currentPrinterName() const = 0;
  // One line on the current page, starting a document when none is open.
  virtual bool printLine(const std::string& line) = 0;
  // Ends the open document, which prints it; nothing when none is open.
  virtual bool endDocument() = 0;
};

}  // namespace desk
