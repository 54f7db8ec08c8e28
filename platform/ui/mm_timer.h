#pragma once
// The shared periodic timer service that lets the displays' peak marks fall.
//
// One service ticks every 25 ms on a thread of its own and calls each client
// whose interval has elapsed. Clients are added, suspended (not called; their
// elapsed time restarts at 0), resumed and removed from any thread.
//
// Lock rules: the service's mutex guards its client list only; a client's
// procedure runs on the timer thread without it. Suspend and RemoveClient wait
// until a running call of that client has returned, except when called from
// inside a client procedure (they then return at once), so neither deadlocks
// from a callback, and once they return the client's data is free to change. A procedure must therefore never wait for a thread that may be
// removing a client; the displays' procedures only move peak counters.
//
// Tests use a manual service: no thread runs, and Tick advances the clock by
// whole periods on the caller's thread.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmaro {

class TMMTimerService {
public:
    enum class TMode { Threaded, Manual };
    using TProc = std::function<void()>;
    using TClientId = uint32_t;  // 0 = no client

    explicit TMMTimerService(TMode mode = TMode::Threaded, int periodMs = 25);
    ~TMMTimerService();
    TMMTimerService(const TMMTimerService&) = delete;
    TMMTimerService& operator=(const TMMTimerService&) = delete;

    // Any thread. intervalMs is rounded up to whole periods (at least one).
    TClientId AddClient(TProc proc, int intervalMs);
    void Suspend(TClientId id);
    void Resume(TClientId id);
    void RemoveClient(TClientId id);

    bool IsSuspended(TClientId id) const;
    int ClientCount() const;
    int PeriodMs() const { return periodMs_; }
    TMode Mode() const { return mode_; }

    // Manual services only: runs `periods` periods on the calling thread.
    void Tick(int periods = 1);

    // Test hook: called (under the service's mutex) when RemoveClient starts
    // waiting for a running call to return.
    std::function<void()> OnRemoveWaits;

private:
    struct Client {
        TClientId id = 0;
        TProc proc;
        int intervalMs = 25;
        int elapsedMs = 0;
        bool suspended = false;
        bool removed = false;
    };

    void RunPeriod();
    void ThreadLoop();
    bool AnyActiveLocked() const;
    Client* FindLocked(TClientId id) const;

    const TMode mode_;
    const int periodMs_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<Client>> clients_;
    TClientId nextId_ = 1;
    TClientId running_ = 0;
    std::thread::id runningThread_;
    bool stop_ = false;
    std::thread thread_;
};

// The process's service. Until one is installed, a threaded one is made on
// first use. SetMMTimerService installs s (nullptr restores the default) and
// returns the one installed before; call it while no display exists.
TMMTimerService& MMTimerService();
TMMTimerService* SetMMTimerService(TMMTimerService* s);

// A client registration that remembers its service, so a display removes
// itself from the service it was added to.
struct TMMTimerClient {
    TMMTimerService* service = nullptr;
    TMMTimerService::TClientId id = 0;
    explicit operator bool() const { return service != nullptr && id != 0; }
};

TMMTimerClient MMTimerAddClient(TMMTimerService::TProc proc, int intervalMs);
void MMTimerSuspend(const TMMTimerClient& c);
void MMTimerResume(const TMMTimerClient& c);
// Removes the client and clears c.
void MMTimerRemoveClient(TMMTimerClient& c);

// Installs a manual service for the life of a test scope.
class TMMManualTimerScope {
public:
    TMMManualTimerScope() : previous_(SetMMTimerService(&service_)) {}
    ~TMMManualTimerScope() { SetMMTimerService(previous_); }
    TMMTimerService& Service() { return service_; }
    void Tick(int periods = 1) { service_.Tick(periods); }

private:
    TMMTimerService service_{TMMTimerService::TMode::Manual};
    TMMTimerService* previous_;
};

}  // namespace velmaro
