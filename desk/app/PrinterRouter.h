#pragma once
// The PrinterSystem the desk uses: the system's queues listed once, in the
// system's order, each sent to the painted backend or, when the queue is
// marked raw, to the raw backend.
#include <string>

#include "app/PrinterQueues.h"
#include "app/PrinterSystem.h"

namespace desk {

class PrinterRouter final : public PrinterSystem {
 public:
  // The system's default queue is current at first (none when there is no
  // default).
  PrinterRouter(const QueueList& queues, PrinterSystem& painted, PrinterSystem& raw);

  std::vector<std::string> printerNames() const override;
  bool setCurrentPrinter(const std::string& deviceName) override;
  std::string currentPrinterName() const override;
  // Fails while no printer is current.
  bool printLine(const std::string& line) override;
  // Ends whichever backend has a document open.
  bool endDocument() override;

 private:
  bool choose(const PrinterQueue& queue);
  PrinterSystem& backend() const { return currentRaw_ ? raw_ : painted_; }

  const QueueList& queues_;
  PrinterSystem& painted_;
  PrinterSystem& raw_;
  std::string current_;
  bool currentRaw_ = false;
};

}  // namespace desk
