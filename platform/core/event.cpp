#include "platform/core/event.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>

#include "platform/core/dispatcher.h"

namespace velmaro {
namespace detail {

// One waiting thread. A waitable that changes takes the waiter's mutex inside
// its own, sets signalled and wakes it; a waiter on the main thread is woken
// through the dispatcher instead, since it sleeps inside waitPumping.
struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool signalled = false;
    Dispatcher* viaDispatcher = nullptr;  // the one whose waitPumping sleeps
};

}  // namespace detail

void TWaitable::NotifyWaitersLocked() {
    for (detail::Waiter* w : waiters_) {
        if (w->viaDispatcher) {
            w->viaDispatcher->wake();
            continue;
        }
        {
            std::lock_guard lk(w->m);
            w->signalled = true;
        }
        w->cv.notify_all();
    }
}

int WaitForAny(std::span<TWaitable* const> objects, uint32_t timeoutMs) {
    using clock = std::chrono::steady_clock;
    const bool infinite = timeoutMs == INFINITE;
    const auto deadline = clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);

    auto tryAll = [&]() -> int {
        for (std::size_t i = 0; i < objects.size(); ++i) {
            std::lock_guard lk(objects[i]->mutex_);
            if (objects[i]->TryAcquireLocked()) return static_cast<int>(i);
        }
        return WAIT_TIMEOUT_INDEX;
    };

    int found = tryAll();
    if (found != WAIT_TIMEOUT_INDEX || timeoutMs == 0 || objects.empty()) return found;

    detail::Waiter waiter;
    Dispatcher& dispatcher = mainDispatcher();
    if (dispatcher.isMainThread()) waiter.viaDispatcher = &dispatcher;

    // Registers the waiter and tests each object under its mutex in one step,
    // so no signal falls between the test and the registration.
    auto registerAll = [&]() -> int {
        for (std::size_t i = 0; i < objects.size(); ++i) {
            std::lock_guard lk(objects[i]->mutex_);
            if (objects[i]->TryAcquireLocked()) {
                for (std::size_t j = 0; j < i; ++j) {
                    std::lock_guard lk2(objects[j]->mutex_);
                    std::erase(objects[j]->waiters_, &waiter);
                }
                return static_cast<int>(i);
            }
            objects[i]->waiters_.push_back(&waiter);
        }
        return WAIT_TIMEOUT_INDEX;
    };
    auto unregisterAll = [&] {
        for (TWaitable* o : objects) {
            std::lock_guard lk(o->mutex_);
            std::erase(o->waiters_, &waiter);
        }
    };

    found = registerAll();
    if (found != WAIT_TIMEOUT_INDEX) return found;

    if (waiter.viaDispatcher) {
        // The main thread keeps running posted jobs while it waits.
        auto pred = [&] {
            if (found == WAIT_TIMEOUT_INDEX) found = tryAll();
            return found != WAIT_TIMEOUT_INDEX;
        };
        constexpr auto kSlice = std::chrono::hours(1);
        for (;;) {
            auto left = infinite ? kSlice
                                 : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            if (left > kSlice) left = kSlice;
            if (left.count() < 0) left = std::chrono::milliseconds(0);
            bool ok = false;
            try {
                ok = dispatcher.waitPumping(pred, std::chrono::duration_cast<std::chrono::milliseconds>(left));
            } catch (...) {
                unregisterAll();
                throw;
            }
            if (ok || (!infinite && clock::now() >= deadline)) break;
        }
        unregisterAll();
        return found;
    }

    for (;;) {
        {
            std::unique_lock lk(waiter.m);
            if (infinite) {
                waiter.cv.wait(lk, [&] { return waiter.signalled; });
            } else {
                waiter.cv.wait_until(lk, deadline, [&] { return waiter.signalled; });
            }
            waiter.signalled = false;
        }
        // Still registered: a signal arriving meanwhile sets signalled again.
        found = tryAll();
        if (found != WAIT_TIMEOUT_INDEX) break;
        if (!infinite && clock::now() >= deadline) break;
    }
    unregisterAll();
    return found;
}

TEvent::TEvent(bool manualReset, bool initialState) : manualReset_(manualReset), set_(initialState) {}

void TEvent::SetEvent() {
    std::lock_guard lk(mutex_);
    set_ = true;
    NotifyWaitersLocked();
}

void TEvent::ResetEvent() {
    std::lock_guard lk(mutex_);
    set_ = false;
}

bool TEvent::IsSet() const {
    std::lock_guard lk(mutex_);
    return set_;
}

bool TEvent::WaitFor(uint32_t timeoutMs) { return WaitForAny({this}, timeoutMs) == 0; }

bool TEvent::TryAcquireLocked() {
    if (!set_) return false;
    if (!manualReset_) set_ = false;
    return true;
}

}  // namespace velmaro
