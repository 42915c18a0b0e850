#include "platform/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kp::platform {
namespace {

// A nice value a little above the process's, like an above-normal thread.
constexpr int kAboveNormalNiceStep = 5;

void RaisePriority() {
    // On Linux the nice value is per thread when addressed by thread id.
    const id_t tid = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return;
    // An ordinary user may not lower the nice value; that is fine.
    ::setpriority(PRIO_PROCESS, tid, current - kAboveNormalNiceStep);
}

}  // namespace

std::thread StartThread(std::function<void()> body, ThreadPriority priority) {
    return std::thread([body = std::move(body), priority]() {
        if (priority == ThreadPriority::AboveNormal) RaisePriority();
        body();
    });
}

}  // namespace kp::platform
