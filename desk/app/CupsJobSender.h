#pragma once
// RawJobSender on the scheduler: one job with one raw document, so nothing
// on the way filters, converts or pages the bytes.
#include "app/RawJobSender.h"

namespace desk {

class CupsJobSender final : public RawJobSender {
 public:
  bool send(const std::string& queue, const std::string& title, const std::string& data) override;
};

}  // namespace desk
