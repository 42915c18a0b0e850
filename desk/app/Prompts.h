#pragma once
// The message boxes the desk shows the cashier, all with the program's
// title. Texts come as the window builds them, lines separated by CR LF.
#include <QString>

namespace desk {

class Prompts {
 public:
  virtual ~Prompts() = default;
  // A box with only an OK button.
  virtual void message(const QString& text) = 0;
  // A box with OK and Cancel; true for OK.
  virtual bool okCancel(const QString& text) = 0;
};

}  // namespace desk
