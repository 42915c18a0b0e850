#pragma once
// Thread start with a raised priority as a best effort: an ordinary user may
// not raise it, which is never a failure.
#include <functional>
#include <thread>

namespace kp::platform {

enum class ThreadPriority { Normal, AboveNormal };

std::thread StartThread(std::function<void()> body, ThreadPriority priority = ThreadPriority::AboveNormal);

}  // namespace kp::platform
