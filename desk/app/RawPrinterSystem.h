#pragma once
// PrinterSystem for the raw queues: every line in Windows-1252 as it stands
// (the escapes' control codes included) followed by CR LF, and the whole
// document handed to its queue as one raw job when it ends. The queue is
// the one current when the document's first line came.
#include <string>

#include "app/PrinterQueues.h"
#include "app/PrinterSystem.h"
#include "app/RawJobSender.h"

namespace desk {

class RawPrinterSystem final : public PrinterSystem {
 public:
  // No printer is current at first.
  RawPrinterSystem(const QueueList& queues, RawJobSender& sender);
  // An open document is handed over.
  ~RawPrinterSystem() override;
  RawPrinterSystem(const RawPrinterSystem&) = delete;
  RawPrinterSystem& operator=(const RawPrinterSystem&) = delete;

  // The raw queues only.
  std::vector<std::string> printerNames() const override;
  bool setCurrentPrinter(const std::string& deviceName) override;
  std::string currentPrinterName() const override;
  bool printLine(const std::string& line) override;
  // A document the queue does not take is dropped, not kept for the next
  // one: the screen list still has it for a reprint, the receipt log too.
  bool endDocument() override;

 private:
  const QueueList& queues_;
  RawJobSender& sender_;
  PrinterQueue current_;
  bool open_ = false;
  std::string documentQueue_;
  std::string document_;
};

}  // namespace desk
