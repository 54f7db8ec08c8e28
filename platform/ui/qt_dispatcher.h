#pragma once
// The main-thread dispatcher over the Qt event loop. Posted jobs are queued
// here and run from one Qt event at a time, so they interleave with painting
// and input like any other event. waitPumping keeps the whole event loop
// running (not only the jobs) until its predicate holds.
//
// Lock rules: mutex_ guards the queue and the pending-event flag only; no job
// and no Qt call runs under it.
#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/dispatcher.h"

namespace velmaro {

class QtDispatcher final : public Dispatcher {
public:
    // Main thread, once the Qt application object exists. The constructing
    // thread is the main thread.
    QtDispatcher();
    ~QtDispatcher() override;

    void post(Job job, const void* owner = nullptr) override;
    void removePosted(const void* owner) override;
    bool isMainThread() const override;
    void pump() override;
    bool waitPumping(const std::function<bool()>& pred, std::chrono::milliseconds timeout) override;
    void wake() override;

    // Where an exception from a job run by the event loop goes (a job run by
    // an explicit pump throws to its caller). The default shows it in an
    // error box.
    using ExceptionHandler = std::function<void(std::exception_ptr)>;
    void setExceptionHandler(ExceptionHandler h);

    std::size_t pendingCount() const;

private:
    class Receiver;
    friend class Receiver;
    void runFromEventLoop();
    void scheduleLocked();

    std::unique_ptr<Receiver> receiver_;
    mutable std::mutex mutex_;
    std::deque<PostedJob> queue_;
    bool eventPending_ = false;
    std::atomic<bool> woken_{false};
    std::atomic<int> waiters_{0};  // waitPumping calls under way
    std::thread::id mainId_;
    ExceptionHandler onException_;
};

}  // namespace velmaro
