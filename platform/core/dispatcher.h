#pragma once
// The main-thread dispatcher: the one way work reaches the main thread.
//
// Device threads hand events to the main thread with post (fire and forget)
// or invoke (blocking until the main thread ran it). The main thread runs
// posted jobs in pump, and every wait on the main thread goes through
// waitPumping, so a device thread blocked in invoke never deadlocks a stop.
//
// Lock rules: the dispatcher's own mutex guards its queue only; no job runs
// under it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmaro {

class Dispatcher {
public:
    using Job = std::function<void()>;
    virtual ~Dispatcher() = default;

    // Any thread. Queues job to run on the main thread. owner tags the job so
    // removePosted can drop it (a component being destroyed drops its own).
    virtual void post(Job job, const void* owner = nullptr) = 0;
    // Any thread. Drops queued jobs tagged with owner.
    virtual void removePosted(const void* owner) = 0;
    // Any thread.
    virtual bool isMainThread() const = 0;
    // Main thread. Runs the jobs queued so far (and any they post meanwhile
    // are left for the next pump).
    virtual void pump() = 0;
    // Main thread. Runs queued jobs until pred() holds or timeout passes.
    // Returns pred(). Whoever makes pred() true should call wake(), so the
    // wait ends at once rather than at its next 10 ms look.
    virtual bool waitPumping(const std::function<bool()>& pred, std::chrono::milliseconds timeout) = 0;
    // Any thread. Makes a waitPumping test its predicate again.
    virtual void wake() = 0;

    // Any thread. On the main thread runs job at once; elsewhere posts it and
    // blocks until the main thread has run it. An exception thrown by job is
    // carried back to the caller.
    void invoke(const Job& job);

protected:
    // A posted job and the owner it is tagged with.
    struct PostedJob {
        Job job;
        const void* owner;
    };
    // Under mutex, the queue's guard: drops the jobs tagged with owner.
    static void removeOwnedLocked(std::deque<PostedJob>& queue, const void* owner);
    // Main thread. Takes every job queued now (under mutex) and runs them in
    // order without the lock. When one throws, what has not run goes back to
    // the front of queue and putBackLocked (if any) runs, both under mutex,
    // so nothing is lost; then the exception goes on to the caller.
    static void runPosted(std::deque<PostedJob>& queue, std::mutex& mutex,
                          const std::function<void()>& putBackLocked = nullptr);
};

// The process's dispatcher. Until one is installed, a headless one bound to
// the first thread that asks is created.
Dispatcher& mainDispatcher();
// Installs d (nullptr restores the default headless one). Not thread-safe:
// call at start-up or in a test's set-up, with no device running.
void setMainDispatcher(Dispatcher* d);

// A dispatcher without a toolkit: a queue pumped by whoever is the main thread.
// Engine tests and command-line tools use it.
class HeadlessDispatcher final : public Dispatcher {
public:
    // The constructing thread becomes the main thread.
    HeadlessDispatcher();
    void post(Job job, const void* owner = nullptr) override;
    void removePosted(const void* owner) override;
    bool isMainThread() const override;
    void pump() override;
    bool waitPumping(const std::function<bool()>& pred, std::chrono::milliseconds timeout) override;
    void wake() override;

    // Makes the calling thread the main thread.
    void bindToCurrentThread();
    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<PostedJob> queue_;
    bool woken_ = false;
    std::thread::id mainId_;
};

}  // namespace velmaro
