#pragma once
// RawJobSender on the scheduler: one job with one raw document, so nothing
// on the way filters, converts or pages the bytes.
#include <chrono>

#include "app/CupsConnection.h"
#include "app/RawJobSender.h"

namespace desk {

class CupsJobSender final : public RawJobSender {
 public:
  // talkLimit: how long the whole hand-over may take once connected.
  explicit CupsJobSender(std::chrono::milliseconds talkLimit = kCupsTalkLimit) : talkLimit_(talkLimit) {}
  bool send(const std::string& queue, const std::string& title, const std::string& data) override;

 private:
  std::chrono::milliseconds talkLimit_;
};

}  // namespace desk
