#include "app/CupsConnection.h"

namespace desk {

namespace {

// Called when a wait runs out: give up instead of waiting again.
int giveUp(http_t* /*http*/, void* /*data*/) { return 0; }

}  // namespace

CupsConnection::CupsConnection() {
  http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kCupsConnectMs, nullptr);
  if (http_ != nullptr) httpSetTimeout(http_, kCupsWaitSeconds, giveUp, nullptr);
}

CupsConnection::~CupsConnection() {
  if (http_ != nullptr) httpClose(http_);
}

}  // namespace desk
