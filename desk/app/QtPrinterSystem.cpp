/*
 * Paints receipt lines onto a printer or PDF document. The first printLine opens the document
 * through beginDocument, later ones move y_ down the page, and endDocument closes it; an active
 * painter is the sign that a document is open. The target is fixed when the document opens, so a
 * new current printer counts from the next one.
 */
#include "app/QtPrinterSystem.h"

#include <QFontMetrics>

#include "app/DeskText.h"

namespace desk {

namespace {

// The receipt printer's own font is not known here; a fixed-pitch font
// keeps the terminal's columns.
QFont receiptFont() {
  QFont font(QStringLiteral("Courier"));
  font.setStyleHint(QFont::TypeWriter);
  font.setPointSize(10);
  return font;
}

}  // namespace

QtPrinterSystem::QtPrinterSystem() : current_(QPrinterInfo::defaultPrinter()), font_(receiptFont()) {}

QtPrinterSystem::QtPrinterSystem(const QString& pdfFile) : QtPrinterSystem() { pdfFile_ = pdfFile; }

// A document still open is finished and not dropped.
QtPrinterSystem::~QtPrinterSystem() { endDocument(); }

std::vector<std::string> QtPrinterSystem::printerNames() const {
  std::vector<std::string> names;
  for (const QPrinterInfo& info : QPrinterInfo::availablePrinters()) names.push_back(toCp1252(info.printerName()));
  return names;
}

bool QtPrinterSystem::setCurrentPrinter(const std::string& deviceName) {
  for (const QPrinterInfo& info : QPrinterInfo::availablePrinters()) {
    if (toCp1252(info.printerName()) == deviceName) {
      current_ = info;
      return true;
    }
  }
  return false;
}

std::string QtPrinterSystem::currentPrinterName() const { return toCp1252(current_.printerName()); }

bool QtPrinterSystem::beginDocument() {
  if (painter_.isActive()) return true;
  // A PDF file needs no printer; without one there must be a current printer.
  if (pdfFile_.isEmpty() && current_.isNull()) return false;
  printer_ = pdfFile_.isEmpty() ? std::make_unique<QPrinter>(current_, QPrinter::HighResolution)
                                : std::make_unique<QPrinter>(QPrinter::HighResolution);
  printer_->setDocName(QString::fromLatin1(kPrintDocumentName));
  if (!pdfFile_.isEmpty()) {
    printer_->setOutputFormat(QPrinter::PdfFormat);
    printer_->setOutputFileName(pdfFile_);
  }
  if (!painter_.begin(printer_.get())) {
    printer_.reset();
    return false;
  }
  // Set after begin, which resets the painter's state.
  painter_.setFont(font_);
  y_ = 0;
  return true;
}

bool QtPrinterSystem::printLine(const std::string& line) {
  if (!beginDocument()) return false;
  // Measured for the printer's resolution and not the screen's.
  const QFontMetrics metrics(painter_.font(), printer_.get());
  const int pageHeight = printer_->pageLayout().paintRectPixels(printer_->resolution()).height();
  // With a page of 1000, a height of 40 and a spacing of 45, a line at 945 fits and one at 990
  // starts a new page. At the top a line is drawn even if it is too tall.
  if (y_ > 0 && y_ + metrics.height() > pageHeight) {
    if (!printer_->newPage()) return false;
    y_ = 0;
  }
  // drawText takes the baseline, hence the ascent.
  painter_.drawText(0, y_ + metrics.ascent(), fromCp1252(line));
  y_ += metrics.lineSpacing();
  return true;
}

bool QtPrinterSystem::endDocument() {
  if (!painter_.isActive()) return true;
  // The painter must end before the printer it paints on is destroyed.
  const bool ended = painter_.end();
  printer_.reset();
  return ended;
}

}  // namespace desk
