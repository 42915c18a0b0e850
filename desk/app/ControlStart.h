#pragma once
// Creating the payment control the way a registered host program does: by
// its ProgID through the loader. What failed is told in a text for the
// cashier, with the way to register the library.
#include <QString>
#include <memory>

#include "app/KaveloPayClient.h"

namespace desk {

struct ControlStart {
  std::unique_ptr<KaveloPayClient> client;  // null when it failed
  QString failure;                          // the message for the cashier
};

ControlStart CreateKaveloPayControl();

// The text shown when the control cannot be created.
QString ControlFailureText(kp::HRESULT hr, const QString& detail);

}  // namespace desk
