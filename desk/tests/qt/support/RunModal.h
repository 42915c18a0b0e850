#pragma once
// Runs a desk dialog as its caller does (run(), modal), with whileShown
// posted into its modal loop. A dialog still open when the guard runs out
// is closed with Cancel, so that no test hangs; the result is then false.
#include <functional>

#include "app/ModalDialog.h"

namespace desktest {

inline constexpr int kModalGuardMs = 5000;

bool RunModal(desk::ModalDialog& dialog, const std::function<void()>& whileShown, int guardMs = kModalGuardMs);

}  // namespace desktest
