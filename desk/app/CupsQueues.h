#pragma once
// The scheduler's destinations as the desk's queue list: queues and their
// instances ("queue/instance", as the toolkit names them) in the
// scheduler's order, each marked raw by its make and model or its raw
// option (the user's or the system's lpoptions).
#include "app/PrinterQueues.h"

namespace desk {

class CupsQueues final : public QueueList {
 public:
  std::vector<PrinterQueue> queues() const override;
};

}  // namespace desk
