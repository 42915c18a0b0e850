#pragma once
// Stand-in for the debugger output channel: standard error, and only when
// the environment variable KAVELOPAY_DEBUG_OUTPUT is set.
#include <string_view>

namespace kp::platform {

void DebugOutput(std::string_view text);

}  // namespace kp::platform
