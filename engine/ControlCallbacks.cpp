#include "engine/ControlCallbacks.h"

#include <atomic>

namespace kp {

namespace {
// Installed by the control on the host's thread and read by event threads.
std::atomic<IControlCallbacks*> g_callbacks{nullptr};
}  // namespace

void SetControlCallbacks(IControlCallbacks* callbacks)
{
    g_callbacks.store(callbacks);
}

IControlCallbacks* GetControlCallbacks()
{
    return g_callbacks.load();
}

}  // namespace kp
