/*
 * Chooses between the two backends by the raw mark of the current queue. Selection goes through
 * choose, which keeps the current name and the backend in step; printLine then follows that
 * choice, while endDocument goes to both backends.
 */
#include "app/PrinterRouter.h"

namespace desk {

PrinterRouter::PrinterRouter(const QueueList& queues, PrinterSystem& painted, PrinterSystem& raw)
    : queues_(queues), painted_(painted), raw_(raw) {
  for (const PrinterQueue& queue : queues_.queues()) {
    if (queue.isDefault) {
      choose(queue);
      break;
    }
  }
}

std::vector<std::string> PrinterRouter::printerNames() const {
  std::vector<std::string> names;
  for (const PrinterQueue& queue : queues_.queues()) names.push_back(queue.name);
  return names;
}

bool PrinterRouter::setCurrentPrinter(const std::string& deviceName) {
  for (const PrinterQueue& queue : queues_.queues()) {
    // The first queue with the name decides, even when its backend refuses it.
    if (queue.name == deviceName) return choose(queue);
  }
  return false;
}

bool PrinterRouter::choose(const PrinterQueue& queue) {
  PrinterSystem& target = queue.raw ? raw_ : painted_;
  // The backend must accept the printer before anything changes here, so a refusal leaves the
  // earlier choice in force.
  if (!target.setCurrentPrinter(queue.name)) return false;
  current_ = queue.name;
  currentRaw_ = queue.raw;
  return true;
}

std::string PrinterRouter::currentPrinterName() const { return current_; }

bool PrinterRouter::printLine(const std::string& line) {
  if (current_.empty()) return false;
  return backend().printLine(line);
}

bool PrinterRouter::endDocument() {
  // Both are called before the results are joined, since && alone would skip the second after a
  // failure. A document may still be open in the backend used before a change of printer.
  const bool painted = painted_.endDocument();
  const bool raw = raw_.endDocument();
  return painted && raw;
}

}  // namespace desk
