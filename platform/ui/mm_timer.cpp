/*
 * Calls registered procedures at intervals counted in fixed periods, which pass either on a
 * background thread or, in manual mode, through Tick. Both ways lead to RunPeriod, which copies
 * the client list under the mutex and then calls the due procedures with the mutex free. running_
 * and runningThread_ tell Suspend and RemoveClient whether a call is in progress and on which
 * thread, and cv_ signals its end. The free functions route to the installed service or else to a
 * default one.
 */
#include "platform/ui/mm_timer.h"
#include "platform/core/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>

namespace velmaro {

TMMTimerService::TMMTimerService(TMode mode, int periodMs)
    : mode_(mode), periodMs_(std::max(periodMs, 1)) {}

// stop_ is set under the mutex so that the timer thread cannot find it false and then miss the
// notification. The join also waits for a procedure in progress, so the members outlive the
// thread's last use of them.
TMMTimerService::~TMMTimerService() {
    {
        std::lock_guard lk(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

TMMTimerService::Client* TMMTimerService::FindLocked(TClientId id) const {
    for (const auto& c : clients_)
        if (c->id == id) return c.get();
    return nullptr;
}

bool TMMTimerService::AnyActiveLocked() const {
    return std::any_of(clients_.begin(), clients_.end(),
                       [](const auto& c) { return !c->suspended; });
}

// A threaded service starts its thread with the first client. Ids count up from 1 and skip 0 on
// wrap-around, because running_ uses 0 for no call in progress.
TMMTimerService::TClientId TMMTimerService::AddClient(TProc proc, int intervalMs) {
    auto c = std::make_shared<Client>();
    c->proc = std::move(proc);
    c->intervalMs = std::max(intervalMs, 1);
    TClientId id;
    {
        std::lock_guard lk(mutex_);
        id = nextId_++;
        if (nextId_ == 0) nextId_ = 1;
        c->id = id;
        clients_.push_back(std::move(c));
        if (mode_ == TMode::Threaded && !thread_.joinable() && !stop_)
            thread_ = std::thread([this] {
            SetCurrentThreadName("peak-timer");
            ThreadLoop();
        });
    }
    cv_.notify_all();
    return id;
}

void TMMTimerService::Suspend(TClientId id) {
    std::unique_lock lk(mutex_);
    Client* c = FindLocked(id);
    if (c == nullptr) return;
    c->suspended = true;
    c->elapsedMs = 0;
    // Once Suspend returns the client's data may be reallocated: a call in
    // progress elsewhere must end first.
    if (running_ == id && runningThread_ != std::this_thread::get_id())
        cv_.wait(lk, [&] { return running_ != id; });
}

void TMMTimerService::Resume(TClientId id) {
    {
        std::lock_guard lk(mutex_);
        if (Client* c = FindLocked(id)) c->suspended = false;
    }
    // Wakes a timer thread that sleeps without a deadline because no client was active.
    cv_.notify_all();
}

void TMMTimerService::RemoveClient(TClientId id) {
    std::unique_lock lk(mutex_);
    auto it = std::find_if(clients_.begin(), clients_.end(),
                           [id](const auto& c) { return c->id == id; });
    if (it == clients_.end()) return;
    (*it)->removed = true;
    // RunPeriod may still hold this client in its snapshot; the removed flag makes it pass over
    // the client there.
    clients_.erase(it);
    // A call in progress on another thread may still touch the client's
    // owner: wait for it. From inside the call itself, waiting would never end.
    if (running_ == id && runningThread_ != std::this_thread::get_id()) {
        if (OnRemoveWaits) OnRemoveWaits();
        cv_.wait(lk, [&] { return running_ != id; });
    }
}

bool TMMTimerService::IsSuspended(TClientId id) const {
    std::lock_guard lk(mutex_);
    const Client* c = FindLocked(id);
    // An id that is not in the list, such as a removed one, counts as suspended.
    return c == nullptr || c->suspended;
}

int TMMTimerService::ClientCount() const {
    std::lock_guard lk(mutex_);
    return static_cast<int>(clients_.size());
}

void TMMTimerService::Tick(int periods) {
    if (mode_ != TMode::Manual) throw std::logic_error("Tick needs a manual timer service");
    for (int i = 0; i < periods; ++i) RunPeriod();
}

// Works on a copy of the list, so a procedure may add or remove clients during the loop. A client
// added meanwhile is first counted in the next period.
void TMMTimerService::RunPeriod() {
    std::vector<std::shared_ptr<Client>> snapshot;
    {
        std::lock_guard lk(mutex_);
        snapshot = clients_;
    }
    for (const auto& c : snapshot) {
        TProc proc;
        {
            std::lock_guard lk(mutex_);
            if (c->removed || c->suspended) continue;
            c->elapsedMs += periodMs_;
            if (c->elapsedMs < c->intervalMs) continue;
            // The remainder is kept to hold the average rate: with 25 ms periods and a 60 ms
            // interval the count reaches 75, the call leaves 15, and the next call comes two
            // periods later at 65.
            c->elapsedMs -= c->intervalMs;
            // Set in the same locked section as the check of the flags, so a Suspend from another
            // thread either prevents this call or sees it and waits.
            running_ = c->id;
            runningThread_ = std::this_thread::get_id();
            proc = c->proc;
        }
        try {
            if (proc) proc();
        } catch (...) {
            // A client's failure must not stop the others' peaks from falling.
        }
        {
            std::lock_guard lk(mutex_);
            running_ = 0;
            runningThread_ = std::thread::id();
        }
        cv_.notify_all();
    }
}

void TMMTimerService::ThreadLoop() {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(periodMs_);
    auto deadline = clock::now() + period;
    std::unique_lock lk(mutex_);
    while (!stop_) {
        if (!AnyActiveLocked()) {
            cv_.wait(lk, [&] { return stop_ || AnyActiveLocked(); });
            deadline = clock::now() + period;
            continue;
        }
        if (cv_.wait_until(lk, deadline, [&] { return stop_; })) break;
        lk.unlock();
        RunPeriod();
        lk.lock();
        // Counting from the old deadline keeps short rounds from adding drift. With a 25 ms period
        // and a deadline of 100, a round ending at 110 leaves 125; one ending at 140 moves it to
        // 165.
        deadline += period;
        const auto now = clock::now();
        if (deadline < now) deadline = now + period;  // fell behind: do not catch up in a burst
    }
}

namespace {
std::atomic<TMMTimerService*> g_installed{nullptr};
}

TMMTimerService& MMTimerService() {
    if (TMMTimerService* s = g_installed.load()) return *s;
    static TMMTimerService service;
    return service;
}

// The service is not owned: whoever installs s must keep it alive while it is installed.
TMMTimerService* SetMMTimerService(TMMTimerService* s) { return g_installed.exchange(s); }

TMMTimerClient MMTimerAddClient(TMMTimerService::TProc proc, int intervalMs) {
    TMMTimerService& s = MMTimerService();
    return {&s, s.AddClient(std::move(proc), intervalMs)};
}

void MMTimerSuspend(const TMMTimerClient& c) {
    if (c) c.service->Suspend(c.id);
}

void MMTimerResume(const TMMTimerClient& c) {
    if (c) c.service->Resume(c.id);
}

void MMTimerRemoveClient(TMMTimerClient& c) {
    if (c) c.service->RemoveClient(c.id);
    c = {};
}

}  // namespace velmaro
