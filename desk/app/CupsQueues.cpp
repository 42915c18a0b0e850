/*
 * Asks the scheduler for its destinations and turns each into a PrinterQueue; an unreachable
 * scheduler gives an empty list.
 */
#include "app/CupsQueues.h"

#include "app/CupsConnection.h"
#include "platform/Cp1252.h"

namespace desk {

namespace {

// Null tells a missing option from an empty one. The view points into dest, so use it before
// cupsFreeDests.
std::optional<std::string_view> option(const cups_dest_t& dest, const char* name) {
  const char* value = cupsGetOption(name, dest.num_options, dest.options);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::vector<PrinterQueue> CupsQueues::queues() const {
  std::vector<PrinterQueue> list;
  CupsConnection connection;
  if (!connection) return list;
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(connection.get(), &dests);
  for (int i = 0; i < count; ++i) {
    const cups_dest_t& dest = dests[i];
    std::string shown = dest.name;
    if (dest.instance != nullptr) shown += std::string("/") + dest.instance;
    PrinterQueue queue;
    queue.name = kp::platform::Utf8ToCp1252(shown);
    // The bare queue name, without the instance that the shown name may carry.
    queue.queue = dest.name;
    queue.raw = IsRawQueue(option(dest, "printer-make-and-model").value_or(std::string_view()), option(dest, kRawOption));
    queue.isDefault = dest.is_default != 0;
    list.push_back(std::move(queue));
  }
  cupsFreeDests(count, dests);
  return list;
}

}  // namespace desk
