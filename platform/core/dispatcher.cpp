/*
 * Carries jobs to the main thread through a queue guarded by a mutex and runs them there unlocked.
 * invoke is a post followed by a sleep until the job reports that it is done. waitPumping
 * alternates between pumping, testing its predicate and short sleeps, which is how an invoke from
 * another thread gets served meanwhile.
 */
#include "platform/core/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

namespace velmaro {

void Dispatcher::invoke(const Job& job) {
    if (isMainThread()) {
        job();
        return;
    }
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr error;
    };
    // Shared because the posted lambda may still be notifying or unlocking when the waiter has
    // seen done and returned. job can go by reference, since invoke stays here until it has run.
    auto st = std::make_shared<State>();
    post([st, &job] {
        try {
            job();
        } catch (...) {
            st->error = std::current_exception();
        }
        // error is written before done is set under m, so a waiter that sees done sees error too.
        std::lock_guard lk(st->m);
        st->done = true;
        st->cv.notify_all();
    });
    std::unique_lock lk(st->m);
    st->cv.wait(lk, [&] { return st->done; });
    if (st->error) std::rethrow_exception(st->error);
}

void Dispatcher::removeOwnedLocked(std::deque<PostedJob>& queue, const void* owner) {
    std::erase_if(queue, [owner](const PostedJob& j) { return j.owner == owner; });
}

void Dispatcher::runPosted(std::deque<PostedJob>& queue, std::mutex& mutex,
                           const std::function<void()>& putBackLocked) {
    std::deque<PostedJob> batch;
    {
        std::lock_guard lk(mutex);
        // Jobs posted from now on land in the emptied queue, so one that posts itself again cannot
        // keep this loop running.
        batch.swap(queue);
    }
    while (!batch.empty()) {
        PostedJob item = std::move(batch.front());
        batch.pop_front();
        try {
            item.job();
        } catch (...) {
            std::lock_guard lk(mutex);
            // Pushed back to front to keep the order: with B and C left and D posted meanwhile,
            // the queue becomes B, C, D. The job that threw is not put back.
            for (auto it = batch.rbegin(); it != batch.rend(); ++it) queue.push_front(std::move(*it));
            if (putBackLocked) putBackLocked();
            throw;
        }
    }
}

namespace {
std::atomic<Dispatcher*> g_installed{nullptr};
}

Dispatcher& mainDispatcher() {
    if (Dispatcher* d = g_installed.load(std::memory_order_acquire)) return *d;
    static HeadlessDispatcher fallback;
    return fallback;
}

void setMainDispatcher(Dispatcher* d) { g_installed.store(d, std::memory_order_release); }

HeadlessDispatcher::HeadlessDispatcher() : mainId_(std::this_thread::get_id()) {}

void HeadlessDispatcher::post(Job job, const void* owner) {
    {
        std::lock_guard lk(mutex_);
        queue_.push_back({std::move(job), owner});
    }
    cv_.notify_all();
}

void HeadlessDispatcher::removePosted(const void* owner) {
    std::lock_guard lk(mutex_);
    removeOwnedLocked(queue_, owner);
}

bool HeadlessDispatcher::isMainThread() const {
    std::lock_guard lk(mutex_);
    return std::this_thread::get_id() == mainId_;
}

void HeadlessDispatcher::pump() { runPosted(queue_, mutex_); }

bool HeadlessDispatcher::waitPumping(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Pumping comes before the test, so even a zero timeout runs the queued jobs once.
        pump();
        if (pred()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return pred();
        // wake() ends the wait at once; the slice bounds the cost of a caller
        // that changed the predicate's state without calling it.
        const auto until = std::min(deadline, now + std::chrono::milliseconds(10));
        std::unique_lock lk(mutex_);
        // woken_ remembers a wake() that came between the predicate's test and this wait, which
        // would otherwise be missed until the slice ends.
        cv_.wait_until(lk, until, [&] { return !queue_.empty() || woken_; });
        woken_ = false;
    }
}

void HeadlessDispatcher::wake() {
    {
        std::lock_guard lk(mutex_);
        woken_ = true;
    }
    cv_.notify_all();
}

void HeadlessDispatcher::bindToCurrentThread() {
    // mainId_ shares the queue's mutex because isMainThread may read it from any thread.
    std::lock_guard lk(mutex_);
    mainId_ = std::this_thread::get_id();
}

std::size_t HeadlessDispatcher::pendingCount() const {
    std::lock_guard lk(mutex_);
    return queue_.size();
}

}  // namespace velmaro
