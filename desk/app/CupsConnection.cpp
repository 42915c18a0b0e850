#include "app/CupsConnection.h"

namespace desk {

CupsConnection::CupsConnection(std::chrono::milliseconds talkLimit) {
  http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kCupsConnectMs, nullptr);
  deadline_ = std::chrono::steady_clock::now() + talkLimit;
  if (http_ != nullptr) httpSetTimeout(http_, kCupsWaitStepSeconds, stillWaiting, this);
}

// Called each time a wait step runs out: wait on while the limit allows.
int CupsConnection::stillWaiting(http_t* /*http*/, void* connection) {
  return std::chrono::steady_clock::now() < static_cast<CupsConnection*>(connection)->deadline_ ? 1 : 0;
}

CupsConnection::~CupsConnection() {
  if (http_ != nullptr) httpClose(http_);
}

}  // namespace desk
