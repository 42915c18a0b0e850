#pragma once
// Hands one finished receipt document to a print queue as a single raw job.
#include <string>

namespace desk {

class RawJobSender {
 public:
  virtual ~RawJobSender() = default;
  // queue is the scheduler's queue name; data goes unchanged. True only
  // when the queue took the whole job.
  virtual bool send(const std::string& queue, const std::string& title, const std::string& data) = 0;
};

}  // namespace desk
