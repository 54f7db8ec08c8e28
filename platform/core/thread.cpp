/*
 * Runs a descendant's Execute on a std::thread and gives it a ring of messages to wait on. Resume
 * starts Run, which records the id, names the thread, calls Execute, keeps what it threw and sets
 * finished_ last; the timed WaitFor waits for that event before it joins. Terminate only raises a
 * flag and signals the queue, so Execute has to look and return by itself.
 */
#include "platform/core/thread.h"

#include <pthread.h>

#include "platform/core/dispatcher.h"

namespace velmaro {

void SetCurrentThreadName(const std::string& name) {
    // Linux refuses a longer name outright instead of shortening it.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// At least one slot, since positions are taken modulo the ring's size.
TMessageQueue::TMessageQueue(std::size_t capacity) : ring_(capacity == 0 ? 1 : capacity) {}

bool TMessageQueue::Post(const TThreadMessage& msg) {
    std::lock_guard lk(mutex_);
    if (count_ == ring_.size()) return false;
    // With 4 slots, head_ 3 and count_ 2, slots 3 and 0 are taken and the message goes to slot 1.
    ring_[(head_ + count_) % ring_.size()] = msg;
    ++count_;
    NotifyWaitersLocked();
    return true;
}

bool TMessageQueue::Peek(TThreadMessage& msg, bool remove) {
    std::lock_guard lk(mutex_);
    if (count_ == 0) return false;
    msg = ring_[head_];
    if (remove) {
        head_ = (head_ + 1) % ring_.size();
        --count_;
    }
    return true;
}

std::size_t TMessageQueue::RemoveIf(const std::function<bool(const TThreadMessage&)>& pred) {
    std::lock_guard lk(mutex_);
    std::size_t kept = 0;
    const std::size_t n = ring_.size();
    for (std::size_t i = 0; i < count_; ++i) {
        const TThreadMessage m = ring_[(head_ + i) % n];
        // Compacts in place: kept never passes i, so a write only hits slots already read. pred
        // runs under the mutex and must not call this queue.
        if (!pred(m)) ring_[(head_ + kept++) % n] = m;
    }
    const std::size_t dropped = count_ - kept;
    count_ = kept;
    return dropped;
}

void TMessageQueue::SetTerminated() {
    std::lock_guard lk(mutex_);
    terminated_ = true;
    NotifyWaitersLocked();
}

std::size_t TMessageQueue::Count() const {
    std::lock_guard lk(mutex_);
    return count_;
}

TMMThreadEx::TMMThreadEx(std::size_t queueCapacity) : queue_(queueCapacity) {}

TMMThreadEx::~TMMThreadEx() {
    if (thread_.joinable()) {
        Terminate();
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();  // never happens with the rules above; do not self-join
        } else {
            thread_.join();
        }
    }
}

void TMMThreadEx::Resume() {
    if (started_.exchange(true, std::memory_order_acq_rel)) return;
    try {
        // Held until id_ is stored. Otherwise a thread that ended quickly could clear id_ first,
        // and this store would bring the dead id back.
        std::lock_guard lk(idMutex_);
        thread_ = std::thread([this] { Run(); });
        id_ = thread_.get_id();
    } catch (...) {
        // Lets a later Resume try again after a failed start.
        started_.store(false, std::memory_order_release);
        throw;
    }
}

void TMMThreadEx::Run() {
    {
        // Resume stores the id as well; taking the mutex here makes sure the
        // id is visible before Execute runs.
        std::lock_guard lk(idMutex_);
        id_ = std::this_thread::get_id();
    }
    if (const std::string name = ThreadName(); !name.empty()) SetCurrentThreadName(name);
    try {
        Execute();
    } catch (...) {
        // An exception leaving a std::thread's function would end the whole process, so it is kept
        // for FatalException.
        std::lock_guard lk(idMutex_);
        fatal_ = std::current_exception();
    }
    {
        // A finished thread's id may be reused by a new thread: forget it.
        std::lock_guard lk(idMutex_);
        id_ = std::thread::id();
    }
    // Last, so that whoever sees the event also finds fatal_ stored and the id cleared.
    finished_.SetEvent();
}

void TMMThreadEx::Terminate() {
    terminated_.store(true, std::memory_order_release);
    queue_.SetTerminated();
}

void TMMThreadEx::WaitFor() {
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
    // join pumps nothing: a thread inside Synchronize would wait for the main thread while that
    // waits for it.
    if (mainDispatcher().isMainThread()) finished_.WaitFor(INFINITE);
    thread_.join();
}

bool TMMThreadEx::WaitFor(uint32_t timeoutMs) {
    if (!thread_.joinable()) return true;
    if (thread_.get_id() == std::this_thread::get_id()) return false;
    if (!finished_.WaitFor(timeoutMs)) return false;
    thread_.join();
    return true;
}

std::thread::id TMMThreadEx::ThreadID() const {
    std::lock_guard lk(idMutex_);
    return id_;
}

void TMMThreadEx::Synchronize(const std::function<void()>& method) { mainDispatcher().invoke(method); }

std::exception_ptr TMMThreadEx::FatalException() const {
    std::lock_guard lk(idMutex_);
    return fatal_;
}

}  // namespace velmaro
