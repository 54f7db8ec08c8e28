#pragma once
// Periodic ticks for the program's timers (the display timer, the shared peak
// timer service). Timers take their ticks from tickSource(): a thread on
// steady_clock in the program; in tests a TManualTicker, which runs the due
// handlers only when the test calls Tick, so no test sleeps.
//
// Lock rules: each ticker has one mutex guarding its client table; handlers
// run outside it. RemoveClient waits for a handler that is running on another
// thread, so a handler must not wait for the thread that removes it.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/core/clock.h"

namespace velmaro {

class TTickSource {
public:
    using Handler = std::function<void()>;
    using ClientId = uint64_t;
    virtual ~TTickSource() = default;
    // Any thread. handler runs on the ticker's thread each time intervalMs
    // (at least 1) has passed, from now on, until removed. Never returns 0.
    virtual ClientId AddClient(uint32_t intervalMs, Handler handler) = 0;
    // Any thread. Afterwards the handler is not running (unless this is
    // called from inside it) and never runs again. Unknown ids are ignored.
    virtual void RemoveClient(ClientId id) = 0;
};

// Time moves only through Tick; the handlers run on the thread calling Tick.
class TManualTicker final : public TTickSource {
public:
    // clock, when given, is advanced with every Tick, so readings of
    // TimeGetExactTime in a handler match the tick.
    explicit TManualTicker(TManualClock* clock = nullptr) : clock_(clock) {}
    ClientId AddClient(uint32_t intervalMs, Handler handler) override;
    void RemoveClient(ClientId id) override;
    // Test thread. Moves time on by ms, running each client whenever its next
    // due time is reached (several times when several intervals passed), in
    // time order; a client added or removed by a handler takes effect at once.
    void Tick(uint32_t ms);
    uint64_t NowMs() const;

private:
    struct Client {
        uint32_t interval;
        uint64_t due;
        Handler handler;
    };
    mutable std::mutex mutex_;
    std::map<ClientId, Client> clients_;
    ClientId nextId_ = 1;
    uint64_t now_ = 0;
    TManualClock* clock_;
};

// One thread that sleeps until the next due client. Started with the first
// client; joined by the destructor.
class TThreadTicker final : public TTickSource {
public:
    TThreadTicker() = default;
    ~TThreadTicker() override;
    ClientId AddClient(uint32_t intervalMs, Handler handler) override;
    void RemoveClient(ClientId id) override;

private:
    void Run();
    struct Client {
        std::chrono::steady_clock::duration interval;
        std::chrono::steady_clock::time_point due;
        Handler handler;
    };
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<ClientId, Client> clients_;
    ClientId nextId_ = 1;
    ClientId running_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

// The installed tick source (a process-wide TThreadTicker until one is set).
TTickSource& tickSource();
// Installs t (nullptr restores the default). Call with no timer running.
void setTickSource(TTickSource* t);

}  // namespace velmaro
