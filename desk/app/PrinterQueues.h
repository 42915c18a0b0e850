#pragma once
// The system's print queues as the desk chooses among them, and the rule
// that says which of them take a receipt raw: the Windows-1252 bytes as
// they stand, so that the printer's own control codes in the receipt's top
// and bottom texts reach it, in place of a painted page.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desk {

// What the scheduler reports as the make and model of a queue set up
// without a driver.
inline constexpr std::string_view kRawMakeAndModel = "Local Raw Printer";
// The destination option that sends a queue's receipts raw although it has
// a driver.
inline constexpr const char* kRawOption = "raw";

struct PrinterQueue {
  std::string name;   // the device name the desk shows and stores (Windows-1252)
  std::string queue;  // the scheduler's own queue name (UTF-8), without an instance
  bool raw = false;
  bool isDefault = false;
};

class QueueList {
 public:
  virtual ~QueueList() = default;
  // In the system's order; empty when no scheduler answers.
  virtual std::vector<PrinterQueue> queues() const = 0;
};

// Raw when the queue has no driver, or when the destination's raw option is
// set to anything but false, no or off (the bare option counts as set).
bool IsRawQueue(std::string_view makeAndModel, std::optional<std::string_view> rawOption);

}  // namespace desk
