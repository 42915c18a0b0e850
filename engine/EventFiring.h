#pragma once
// Event threads of the engine: every STATUS or RESULT event is delivered on a
// short-lived thread of its own, so that the protocol thread never waits for
// the host's handler. The engine keeps count of them, because none may
// outlive it: closing and destroying the engine wait for the ones still
// running, but only for a bounded time, so that a handler that blocks (or a
// host that is itself waiting in the close) cannot hang the shutdown.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace kp {

// How long closing or destroying the engine waits for event threads.
inline constexpr int kEventThreadJoinMs = 3000;

// The stack of an event thread, which runs one handler call (the host's own
// when the host takes its calls on the event thread) and a few log lines.
// Sanitizer builds put far more on a stack.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KP_EVENT_STACK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KP_EVENT_STACK_SANITIZED 1
#endif
#endif
#ifdef KP_EVENT_STACK_SANITIZED
inline constexpr std::size_t kEventThreadStackBytes = 1024 * 1024;
#else
inline constexpr std::size_t kEventThreadStackBytes = 256 * 1024;
#endif

// Marks the calling thread as delivering an event while it lives: an event
// thread, or the host's thread while it runs a handler handed to it. Closing
// the engine from such a thread does not wait for the event threads, since
// the one delivering this very handler ends only after the handler returns.
class EventDeliveryScope {
public:
    EventDeliveryScope();
    ~EventDeliveryScope();
    EventDeliveryScope(const EventDeliveryScope&) = delete;
    EventDeliveryScope& operator=(const EventDeliveryScope&) = delete;

    // True on a thread inside such a scope.
    static bool Active();
};

struct EventThreadSet {
public:
    EventThreadSet();
    // Shutdown with the join timeout (kEventThreadJoinMs unless set).
    ~EventThreadSet();
    EventThreadSet(const EventThreadSet&) = delete;
    EventThreadSet& operator=(const EventThreadSet&) = delete;

    // Runs body on a new thread at raised priority (best effort), then
    // `after` under the set's lock unless Abandon was called meanwhile: body
    // must not touch the set's owner, `after` may (the owner's destructor
    // calls Abandon first). Returns 0, or the system's error number when no
    // thread could be created (nothing runs then).
    int Start(std::function<void()> body, std::function<void()> after = {});

    // Waits until every started thread has ended or timeoutMs has passed.
    // Ended threads are joined; any still running are let go: they keep only
    // the set's shared block alive, and after Abandon they no longer touch
    // the owner. True when none was left running.
    bool WaitAll(int timeoutMs);

    // Threads started and not yet ended.
    int Running() const;

    // The owner is going away: no `after` part runs from now on (one that is
    // running has ended when this returns).
    void Abandon();

    // WaitAll, then Abandon: what the owner's destructor calls before it
    // destroys anything an `after` part uses.
    bool Shutdown(int timeoutMs);

    // How long the destructor waits.
    void SetJoinTimeout(int timeoutMs);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::atomic<int> joinTimeoutMs_{kEventThreadJoinMs};
};

}  // namespace kp
