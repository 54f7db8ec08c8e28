#pragma once
// Threads with a message queue, on std::thread.
//
// A TMMThreadEx is created suspended and starts on Resume. Execute runs on the
// new thread; the owner ends it with Terminate (and whatever event its Execute
// waits for) and joins it with WaitFor. Threads are always joined, never freed
// by themselves: whoever created the object destroys it after the join.
//
// Teardown: the base destructor cannot run a descendant's Execute safely (the
// descendant's members are gone by then), so a descendant whose Execute reads
// its own members must end and join the thread in its own destructor
// (Terminate(), set its wake-up event, WaitFor()). The base destructor joins a
// thread still running only as a last resort: it calls Terminate and wakes the
// message queue, which is enough for an Execute that looks at Terminated().
//
// Lock rules: the message queue has its own mutex (see event.h); the thread id
// is guarded by idMutex_; nothing else is shared.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/event.h"

namespace velmaro {

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

struct TThreadMessage {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// A bounded queue of messages: posting never allocates (the ring is made at
// construction), so a driver callback may post. As a waitable it is signalled
// while it holds a message (a wait does not take the message) and for good
// once its thread was told to terminate, so a wait on it always ends then.
class TMessageQueue final : public TWaitable {
public:
    explicit TMessageQueue(std::size_t capacity);
    // Any thread. False when the queue is full (the message is dropped).
    bool Post(const TThreadMessage& msg);
    // Any thread. Takes (remove) or reads the oldest message; false when empty.
    bool Peek(TThreadMessage& msg, bool remove = true);
    // Any thread. Drops every message for which pred holds, keeping the order
    // of the others; returns how many were dropped.
    std::size_t RemoveIf(const std::function<bool(const TThreadMessage&)>& pred);
    std::size_t Count() const;
    std::size_t Capacity() const { return ring_.size(); }
    // Any thread. Signals the queue for good (see above).
    void SetTerminated();

protected:
    bool TryAcquireLocked() override { return count_ > 0 || terminated_; }

private:
    std::vector<TThreadMessage> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    bool terminated_ = false;
};

// Names the calling thread for top -H, gdb and profilers (the kernel keeps
// 15 bytes of it).
void SetCurrentThreadName(const std::string& name);

class TMMThreadEx {
public:
    // Creates the thread object suspended (no thread runs yet).
    explicit TMMThreadEx(std::size_t queueCapacity = 1024);
    TMMThreadEx(const TMMThreadEx&) = delete;
    TMMThreadEx& operator=(const TMMThreadEx&) = delete;
    // Joins a thread still running (see the note at the top).
    virtual ~TMMThreadEx();

    // Creating thread. Starts Execute on a new thread; later calls do nothing.
    // Throws std::system_error when no thread can be made.
    void Resume();
    bool Suspended() const { return !started_.load(std::memory_order_acquire); }

    // Any thread. Asks Execute to end; wakes a wait on the message queue.
    void Terminate();
    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }

    // Not on the thread itself. Joins; does nothing when never started or
    // already joined. On the main thread the wait pumps the dispatcher.
    void WaitFor();
    // Not on the thread itself. Waits up to timeoutMs for Execute to return,
    // then joins; false on a time-out (the thread is then still running).
    bool WaitFor(uint32_t timeoutMs);
    // Any thread. True once Execute returned (or threw).
    bool Finished() const { return finished_.IsSet(); }
    // Set when Execute returns; a waitable for WaitForAny.
    TEvent& FinishedEvent() { return finished_; }

    // Any thread. The running thread's id; a default id before it started.
    std::thread::id ThreadID() const;
    bool IsCurrentThread() const { return ThreadID() == std::this_thread::get_id(); }

    // The thread. Runs method on the main thread and waits for it (an
    // exception it throws comes back here). On the main thread runs it at once.
    void Synchronize(const std::function<void()>& method);

    // Any thread. Stored and read by Execute; Linux gives an ordinary user no
    // real-time priorities, so the value is advisory.
    void SetPriority(TThreadPriority p) { priority_.store(p, std::memory_order_release); }
    TThreadPriority GetPriority() const { return priority_.load(std::memory_order_acquire); }

    // Any thread. Queues a message for the thread; false when the queue is full.
    bool PostThreadMessage(const TThreadMessage& msg) { return queue_.Post(msg); }
    TMessageQueue& MessageQueue() { return queue_; }

    // After Finished: what Execute threw, or nullptr.
    std::exception_ptr FatalException() const;

protected:
    // The new thread. Returns when Terminated() or the work is done.
    virtual void Execute() = 0;
    // The name the new thread takes before Execute; empty keeps the process's.
    virtual std::string ThreadName() const { return {}; }

private:
    void Run();

    TMessageQueue queue_;
    std::thread thread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<TThreadPriority> priority_{tpNormal};
    TEvent finished_{true};
    mutable std::mutex idMutex_;
    std::thread::id id_;
    std::exception_ptr fatal_;
};

}  // namespace velmaro
