#pragma once
// Events (manual and auto reset) and the waits on them.
//
// A wait on the main thread runs through mainDispatcher().waitPumping, so the
// jobs device threads post (or invoke, blocking) keep running while the main
// thread waits for them: a stop that waits for a device thread never deadlocks
// with that thread's Synchronize. Setting an event that the main thread waits
// for calls wake() of the dispatcher that wait pumps, so it ends at once.
//
// Lock rules: each waitable object has its own mutex guarding its state and its
// list of waiters; a waiter's own mutex is taken inside it, never the reverse.
// The dispatcher's wake() is called with the object's mutex held; the
// dispatcher runs no job under its own mutex, so this cannot invert.
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

namespace velmaro {

inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;  // a time-out that never ends
inline constexpr int WAIT_TIMEOUT_INDEX = -1;      // WaitForAny's answer on a time-out

namespace detail {
struct Waiter;
}

// Something a thread can wait for: an event, a thread's message queue.
class TWaitable {
public:
    TWaitable() = default;
    TWaitable(const TWaitable&) = delete;
    TWaitable& operator=(const TWaitable&) = delete;
    virtual ~TWaitable() = default;

protected:
    // With mutex_ held: whether a waiter may return for this object now. An
    // auto-reset event consumes its signal here.
    virtual bool TryAcquireLocked() = 0;
    // With mutex_ held: wakes every thread waiting on this object.
    void NotifyWaitersLocked();

    mutable std::mutex mutex_;

private:
    friend int WaitForAny(std::span<TWaitable* const> objects, uint32_t timeoutMs);
    std::vector<detail::Waiter*> waiters_;
};

// Any thread (the main thread waits pumping). Waits until one of objects is
// signalled or timeoutMs milliseconds (real time; INFINITE for none) passed.
// Returns the index of the first signalled object in argument order (whose
// signal an auto-reset event gives up), or WAIT_TIMEOUT_INDEX. timeoutMs 0
// only tests. The objects must outlive the wait.
int WaitForAny(std::span<TWaitable* const> objects, uint32_t timeoutMs);
inline int WaitForAny(std::initializer_list<TWaitable*> objects, uint32_t timeoutMs) {
    return WaitForAny(std::span<TWaitable* const>(objects.begin(), objects.size()), timeoutMs);
}

class TEvent final : public TWaitable {
public:
    // manualReset: stays set until ResetEvent; otherwise one wait that sees it
    // set resets it (only one waiter wakes for each SetEvent).
    explicit TEvent(bool manualReset, bool initialState = false);

    // Any thread, never blocks beyond the event's own mutex; allocates nothing.
    void SetEvent();
    void ResetEvent();
    // Any thread. Looks without consuming an auto-reset signal.
    bool IsSet() const;
    // Any thread (the main thread waits pumping). True when signalled within
    // timeoutMs milliseconds; an auto-reset event is reset by the wait.
    bool WaitFor(uint32_t timeoutMs);

protected:
    bool TryAcquireLocked() override;

private:
    const bool manualReset_;
    bool set_;
};

}  // namespace velmaro
