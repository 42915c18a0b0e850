/*
 * Collects receipt lines in memory and hands them to the sender as one job when the document ends.
 * open_ marks a document in progress, and the queue is noted at its first line, so choosing
 * another printer midway does not redirect it.
 */
#include "app/RawPrinterSystem.h"

#include <utility>

namespace desk {

namespace {

constexpr const char* kLineEnd = "\r\n";

}  // namespace

RawPrinterSystem::RawPrinterSystem(const QueueList& queues, RawJobSender& sender) : queues_(queues), sender_(sender) {}

RawPrinterSystem::~RawPrinterSystem() { endDocument(); }

std::vector<std::string> RawPrinterSystem::printerNames() const {
  std::vector<std::string> names;
  for (const PrinterQueue& queue : queues_.queues()) {
    if (queue.raw) names.push_back(queue.name);
  }
  return names;
}

bool RawPrinterSystem::setCurrentPrinter(const std::string& deviceName) {
  for (PrinterQueue& queue : queues_.queues()) {
    if (queue.raw && queue.name == deviceName) {
      // Moving is fine here because queues() returned a list of its own.
      current_ = std::move(queue);
      return true;
    }
  }
  return false;
}

std::string RawPrinterSystem::currentPrinterName() const { return current_.name; }

bool RawPrinterSystem::printLine(const std::string& line) {
  if (!open_) {
    // No queue has been chosen yet, so no document is opened.
    if (current_.queue.empty()) return false;
    open_ = true;
    documentQueue_ = current_.queue;
    document_.clear();
  }
  document_ += line;
  document_ += kLineEnd;
  return true;
}

bool RawPrinterSystem::endDocument() {
  if (!open_) return true;
  // The document is closed and emptied before sending, so after a failed send the next line starts
  // afresh and the old text is not sent again.
  open_ = false;
  const std::string data = std::exchange(document_, std::string());
  return sender_.send(documentQueue_, kPrintDocumentName, data);
}

}  // namespace desk
