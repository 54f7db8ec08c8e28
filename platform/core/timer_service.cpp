/*
 * Keeps a table of clients with due times on a millisecond time line and calls their handlers,
 * earliest due first. Tick, Beat and ThreadLoop drive it in the same way: NextLocked picks a
 * client, its due time is moved on, and RunLocked calls the handler with the mutex released. While
 * a call runs, running_ and runningThread_ name it, so Suspend and RemoveClient can wait on
 * callDone_ or see that they are inside it. Changes to the table notify cv_, which makes the
 * thread choose again.
 */
#include "platform/core/timer_service.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "platform/core/thread.h"

namespace velmaro {

TTimerService::TTimerService(TMode mode, TManualClock* clock)
    : mode_(mode), clock_(mode == TMode::Manual ? clock : nullptr) {}

TTimerService::~TTimerService() {
    {
        // Set under the mutex so the thread cannot miss it between testing stop_ and going to
        // sleep. A handler already running is finished before the join returns.
        std::lock_guard lk(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

uint64_t TTimerService::NowLocked() const {
    if (mode_ == TMode::Manual) return manualNow_;
    // Counted from origin_ on the steady clock, so changes to the wall clock do not shift due
    // times.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - origin_)
                                     .count());
}

// A client removed during its own call stays in the table until the call returns, but is already
// unknown here.
TTimerService::Client* TTimerService::FindLocked(ClientId id) const {
    for (const auto& c : clients_)
        if (c->id == id && !c->removed) return c.get();
    return nullptr;
}

TTimerService::Client* TTimerService::NextLocked() const {
    Client* best = nullptr;
    for (const auto& c : clients_) {
        if (c->suspended || c->removed) continue;
        // Strictly less: among equal due times the one found first stays.
        if (!best || c->due < best->due) best = c.get();
    }
    return best;
}

// c must be in the table, as erasing end() is undefined. The client is destroyed, so c dangles
// afterwards.
void TTimerService::EraseLocked(const Client* c) {
    clients_.erase(std::find_if(clients_.begin(), clients_.end(), [c](const auto& p) { return p.get() == c; }));
}

TTimerService::ClientId TTimerService::AddClient(uint32_t intervalMs, Handler handler, bool suspended) {
    auto c = std::make_unique<Client>();
    // With an interval of 0 the due time would never move on and Tick would loop forever.
    c->interval = std::max<uint32_t>(intervalMs, 1);
    c->handler = std::move(handler);
    c->suspended = suspended;
    ClientId id;
    {
        std::lock_guard lk(mutex_);
        id = nextId_++;
        // After the largest id the counter wraps past 0, which stands for no client and, in
        // running_, for no call.
        if (nextId_ == 0) nextId_ = 1;
        c->id = id;
        c->due = NowLocked() + c->interval;
        clients_.push_back(std::move(c));
        // The thread starts with the first client. Its loop begins by taking the mutex, so it sees
        // the table after this block ends.
        if (mode_ == TMode::Threaded && !thread_.joinable() && !stop_)
            thread_ = std::thread([this] {
                SetCurrentThreadName("timer");
                ThreadLoop();
            });
    }
    cv_.notify_all();
    return id;
}

void TTimerService::Suspend(ClientId id) {
    if (OnSuspend) OnSuspend(id);
    std::unique_lock lk(mutex_);
    Client* c = FindLocked(id);
    if (c == nullptr) return;
    c->suspended = true;
    // Waiting from inside the client's own call would deadlock, as the call could then never
    // return.
    if (running_ == id && runningThread_ != std::this_thread::get_id()) {
        c->heldByOther = true;
        if (OnSuspendWaits) OnSuspendWaits();
        // c is not used after the wait: a removal meanwhile may have erased it.
        callDone_.wait(lk, [&] { return running_ != id; });
    }
}

void TTimerService::Resume(ClientId id) {
    if (OnResume) OnResume(id);
    {
        std::lock_guard lk(mutex_);
        Client* c = FindLocked(id);
        if (c == nullptr) return;
        const bool ownCall = running_ == id && runningThread_ == std::this_thread::get_id();
        if (ownCall && c->heldByOther) return;
        // A Resume from outside the call lifts the hold, so the handler may again rest and wake
        // its client.
        if (!ownCall) c->heldByOther = false;
        // Resuming an active client leaves its due time alone, so repeated calls cannot keep
        // postponing it.
        if (!c->suspended) return;
        c->suspended = false;
        c->due = NowLocked() + c->interval;
    }
    cv_.notify_all();
}

void TTimerService::RemoveClient(ClientId id) {
    std::unique_lock lk(mutex_);
    Client* c = FindLocked(id);
    if (c == nullptr) return;
    // Marked before any wait, so NextLocked cannot pick it again while the mutex is released.
    c->removed = true;
    if (running_ == id) {
        // From inside the call itself the caller erases it when the call
        // returns; a call on another thread may still touch the client's
        // owner, so wait for it.
        if (runningThread_ == std::this_thread::get_id()) return;
        if (OnRemoveWaits) OnRemoveWaits();
        callDone_.wait(lk, [&] { return running_ != id; });
        return;  // erased by the thread that ran it
    }
    EraseLocked(c);
    // The thread may be sleeping until this client's due time and must choose a new deadline.
    cv_.notify_all();
}

bool TTimerService::IsSuspended(ClientId id) const {
    std::lock_guard lk(mutex_);
    const Client* c = FindLocked(id);
    return c == nullptr || c->suspended;
}

int TTimerService::ClientCount() const {
    std::lock_guard lk(mutex_);
    return static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return !c->removed; }));
}

uint64_t TTimerService::NowMs() const {
    std::lock_guard lk(mutex_);
    return NowLocked();
}

// Entered and left with lk held. The table holds pointers, so c stays valid when the handler adds
// clients and the vector grows. Callers must not use c afterwards, as it may be erased here.
void TTimerService::RunLocked(std::unique_lock<std::mutex>& lk, Client* c) {
    running_ = c->id;
    runningThread_ = std::this_thread::get_id();
    lk.unlock();
    try {
        // The client stays in the table until the call returns, so the
        // handler is called in place: no copy, no allocation.
        if (c->handler) c->handler();
    } catch (...) {
        // One client's failure must not stop the others.
    }
    lk.lock();
    running_ = 0;
    runningThread_ = std::thread::id();
    c->heldByOther = false;
    if (c->removed) EraseLocked(c);
    // Only those waiting for this call to return: the service's thread
    // sleeping while the display tick runs its clients is not woken.
    callDone_.notify_all();
}

void TTimerService::Tick(uint32_t ms) {
    if (mode_ != TMode::Manual) throw std::logic_error("Tick needs a manual timer service");
    std::unique_lock lk(mutex_);
    const uint64_t end = manualNow_ + ms;
    for (;;) {
        Client* c = NextLocked();
        // Time stops at each due time on the way. With one client of interval 40, Tick(100) from 0
        // runs it at 40 and 80, then ends at 100 with the next run due at 120.
        const uint64_t to = (c && c->due <= end) ? c->due : end;
        if (clock_) clock_->Advance(static_cast<int64_t>(to - manualNow_) * 1000);
        manualNow_ = to;
        if (!c || c->due > end) return;
        // Moved on before the call, so a Resume inside the handler can set a new due time that
        // stays.
        c->due += c->interval;
        RunLocked(lk, c);
    }
}

void TTimerService::FollowBeats(bool on) {
    if (mode_ != TMode::Threaded) return;
    {
        std::lock_guard lk(mutex_);
        following_ = on;
    }
    // Wakes the thread either to drop its deadline and sleep, or to take the clients over again.
    cv_.notify_all();
}

bool TTimerService::FollowsBeats() const {
    std::lock_guard lk(mutex_);
    return following_;
}

void TTimerService::Beat() {
    std::unique_lock lk(mutex_);
    if (!following_) return;
    // Read once, so clients falling due while handlers run wait for the next beat and the loop
    // ends.
    const uint64_t now = NowLocked();
    for (;;) {
        Client* c = NextLocked();
        if (!c || c->due > now) return;
        // After a stall the missed runs merge into one.
        if (now - c->due >= 2 * c->interval) c->due = now;
        // With interval 25 and now 100, a client due at 60 runs for 60 and 85 and is next due at
        // 110; one due at 50 runs once and is next due at 125.
        c->due += c->interval;
        RunLocked(lk, c);
    }
}

void TTimerService::ThreadLoop() {
    std::unique_lock lk(mutex_);
    while (!stop_) {
        Client* c = following_ ? nullptr : NextLocked();
        if (c == nullptr) {
            if (OnSleeps) OnSleeps();
            // Following counts as having no client, so the thread sleeps until following ends with
            // an active client present, or until stop_.
            cv_.wait(lk, [&] { return stop_ || (!following_ && NextLocked() != nullptr); });
            continue;
        }
        const uint64_t now = NowLocked();
        if (now < c->due) {
            cv_.wait_until(lk, origin_ + std::chrono::milliseconds(c->due));
            continue;  // the table may have changed meanwhile
        }
        // A late thread does not run a burst of missed ticks: they merge.
        c->due += c->interval;
        // With interval 25 and due 100, a run at 110 keeps the rhythm and is next due at 125; a
        // run at 160 is next due at 185.
        if (c->due <= now) c->due = now + c->interval;
        RunLocked(lk, c);
    }
}

namespace {
std::atomic<TTimerService*> g_installed{nullptr};
}

TTimerService& timerService() {
    if (TTimerService* s = g_installed.load(std::memory_order_acquire)) return *s;
    // Built on the first call that finds none installed; the language makes this initialisation
    // safe between threads.
    static TTimerService service;
    return service;
}

TTimerService* setTimerService(TTimerService* s) { return g_installed.exchange(s); }

TMMTimerClient MMTimerAddClient(TTimerService::Handler proc, int intervalMs, bool suspended) {
    TTimerService& s = timerService();
    // With 25 ms periods, 30 gives 2 periods (50 ms), 25 gives 1, and 0 or less is raised to 1.
    const int periods = std::max((intervalMs + kMMTimerPeriodMs - 1) / kMMTimerPeriodMs, 1);
    return {&s, s.AddClient(static_cast<uint32_t>(periods * kMMTimerPeriodMs), std::move(proc), suspended)};
}

void MMTimerSuspend(const TMMTimerClient& c) {
    if (c) c.service->Suspend(c.id);
}

void MMTimerResume(const TMMTimerClient& c) {
    if (c) c.service->Resume(c.id);
}

void MMTimerRemoveClient(TMMTimerClient& c) {
    if (c) c.service->RemoveClient(c.id);
    // Cleared so that a second removal through c does nothing.
    c = {};
}

}  // namespace velmaro
