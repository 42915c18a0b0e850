#pragma once
// PrinterSystem on the toolkit's printing: the installed printers through
// QPrinterInfo, a receipt document through QPrinter and QPainter, a new
// page when the current one is full. A PDF file in place of the printers
// serves the tests (and a machine without printers that wants the output).
#include <QFont>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QString>
#include <memory>

#include "app/PrinterSystem.h"

namespace desk {

class QtPrinterSystem final : public PrinterSystem {
 public:
  // The system's default printer is current at first.
  QtPrinterSystem();
  // Every document goes to this PDF file (overwritten by each document);
  // the printer list stays the system's.
  explicit QtPrinterSystem(const QString& pdfFile);
  ~QtPrinterSystem() override;

  std::vector<std::string> printerNames() const override;
  bool setCurrentPrinter(const std::string& deviceName) override;
  std::string currentPrinterName() const override;
  bool printLine(const std::string& line) override;
  bool endDocument() override;

 private:
  bool beginDocument();

  QPrinterInfo current_;
  QString pdfFile_;
  std::unique_ptr<QPrinter> printer_;
  QPainter painter_;
  QFont font_;
  int y_ = 0;
};

}  // namespace desk
