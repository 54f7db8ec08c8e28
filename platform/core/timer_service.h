#pragma once
// The periodic timer service: the program's one source of timed callbacks off
// the main thread (the connector's pause refresh, the falling peak marks of
// the level meter and the spectrum analyser).
//
// A threaded service runs each client's handler on a thread of its own when
// the client's interval has passed; a manual one (tests) runs them only when
// the test calls Tick, on the test's thread, so no test sleeps. Clients are
// added, suspended (not called; their interval restarts when resumed),
// resumed and removed from any thread.
//
// Cost: adding a client allocates; a tick does not. While no client is active
// (none, or all suspended) the thread sleeps without a deadline, so an idle
// player never wakes for its timers.
//
// Lock rules: the service's mutex guards its client table; a handler runs
// without it. Suspend and RemoveClient wait until a running call of that
// client has returned, except from inside that call (they then return at
// once), so once they return the client's data is free to change. A handler
// must therefore never wait for a thread that may be removing or suspending
// a client; handlers here only mark work as due or move peak counters.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/clock.h"

namespace velmaro {

class TTimerService {
public:
    enum class TMode { Threaded, Manual };
    using Handler = std::function<void()>;
    using ClientId = uint32_t;  // 0 = no client

    // clock (manual services only), when given, moves with every Tick, so
    // readings of the clock in a handler match the tick.
    explicit TTimerService(TMode mode = TMode::Threaded, TManualClock* clock = nullptr);
    ~TTimerService();
    TTimerService(const TTimerService&) = delete;
    TTimerService& operator=(const TTimerService&) = delete;

    // Any thread. handler runs each time intervalMs (at least 1) has passed,
    // from now on, until suspended or removed; added suspended, from its
    // Resume on (so an owner can keep the id before the handler may run).
    // Never returns 0.
    ClientId AddClient(uint32_t intervalMs, Handler handler, bool suspended = false);
    // Any thread. Unknown ids are ignored. A suspension asked for by another
    // thread while the client's handler runs wins over that handler: a
    // Resume of its own client from inside the call is then ignored (a
    // handler that rests its client and wakes it again cannot undo an
    // owner's suspension made meanwhile).
    void Suspend(ClientId id);
    void Resume(ClientId id);
    // Any thread. Afterwards the handler is not running (unless this is
    // called from inside it) and never runs again.
    void RemoveClient(ClientId id);

    bool IsSuspended(ClientId id) const;  // true for unknown ids
    int ClientCount() const;
    TMode Mode() const { return mode_; }

    // Manual services only (std::logic_error otherwise). Moves time on by ms,
    // running each client whenever its due time is reached (several times
    // when several intervals pass), in time order, clients due together in
    // the order they were added; a client added, suspended or removed by a
    // handler takes effect at once.
    void Tick(uint32_t ms);
    uint64_t NowMs() const;

    // Threaded services. While a faster periodic tick of the program runs
    // (the display tick), the service follows it: its thread no longer wakes
    // for the clients, and the tick calls Beat each time it runs, which runs
    // every client due by then on the tick's thread, once for every interval
    // that has passed (a client more than two intervals behind runs once).
    // Clients thus keep their rates and what they change is ready for the
    // tick's work, while the program wakes once per tick. Suspend and
    // RemoveClient keep their rules: a call running in Beat is waited for.
    void FollowBeats(bool on);
    void Beat();
    bool FollowsBeats() const;

    // Test hooks, called under the service's mutex: when RemoveClient starts
    // waiting for a running call to return; when the thread goes to sleep
    // without a deadline (no active client). Set them before the first client.
    std::function<void()> OnRemoveWaits;
    std::function<void()> OnSleeps;
    // Likewise, when Suspend starts waiting for a running call.
    std::function<void()> OnSuspendWaits;
    // Test hooks called on the calling thread without the service's mutex as
    // Suspend and Resume begin, so a test can hold a handler at that point.
    std::function<void(ClientId)> OnSuspend;
    std::function<void(ClientId)> OnResume;

private:
    struct Client {
        ClientId id = 0;
        uint64_t interval = 1;  // ms
        uint64_t due = 0;       // ms on the service's time line
        bool suspended = false;
        // Suspended by another thread during the running call: the call
        // cannot resume it.
        bool heldByOther = false;
        bool removed = false;
        Handler handler;
    };

    uint64_t NowLocked() const;
    Client* FindLocked(ClientId id) const;
    // The active client due first (earliest added among equals), or nullptr.
    Client* NextLocked() const;
    void EraseLocked(const Client* c);
    // Runs c's handler without the lock; c stays in the table meanwhile.
    void RunLocked(std::unique_lock<std::mutex>& lk, Client* c);
    void ThreadLoop();

    const TMode mode_;
    TManualClock* const clock_;
    const std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
    std::condition_variable cv_;        // the service's thread: the table changed
    std::condition_variable callDone_;  // Suspend and RemoveClient: a call returned
    std::vector<std::unique_ptr<Client>> clients_;  // in the order added
    ClientId nextId_ = 1;
    uint64_t manualNow_ = 0;  // ms; manual services
    ClientId running_ = 0;
    std::thread::id runningThread_;
    bool following_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// The process's service. Until one is installed, a threaded one is made on
// first use. setTimerService installs s (nullptr restores the default) and
// returns the one installed before; call it while no client exists.
TTimerService& timerService();
TTimerService* setTimerService(TTimerService* s);

// The displays' peak timers: clients of the process's service in whole steps
// of its 25 ms period.
inline constexpr int kMMTimerPeriodMs = 25;

// A client registration that remembers its service, so a display removes
// itself from the service it was added to.
struct TMMTimerClient {
    TTimerService* service = nullptr;
    TTimerService::ClientId id = 0;
    explicit operator bool() const { return service != nullptr && id != 0; }
};

// intervalMs is rounded up to whole periods (at least one). A client whose
// procedure reads the registration must be added suspended and resumed once
// the registration is stored: else its first call may come before that.
TMMTimerClient MMTimerAddClient(TTimerService::Handler proc, int intervalMs, bool suspended = false);
void MMTimerSuspend(const TMMTimerClient& c);
void MMTimerResume(const TMMTimerClient& c);
// Removes the client and clears c.
void MMTimerRemoveClient(TMMTimerClient& c);

// Installs a manual service for the life of a test scope.
class TMMManualTimerScope {
public:
    explicit TMMManualTimerScope(TManualClock* clock = nullptr)
        : service_(TTimerService::TMode::Manual, clock), previous_(setTimerService(&service_)) {}
    ~TMMManualTimerScope() { setTimerService(previous_); }
    TMMManualTimerScope(const TMMManualTimerScope&) = delete;
    TMMManualTimerScope& operator=(const TMMManualTimerScope&) = delete;
    TTimerService& Service() { return service_; }
    // Moves time on by whole 25 ms periods.
    void Tick(int periods = 1) { service_.Tick(static_cast<uint32_t>(periods * kMMTimerPeriodMs)); }

private:
    TTimerService service_;
    TTimerService* previous_;
};

}  // namespace velmaro
