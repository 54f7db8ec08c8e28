#pragma once
// The process's clock. Everything that measures time (time-outs counted in
// timeGetTime milliseconds, the connector's microsecond pacing) reads it
// through currentClock(), so a test can install a ManualClock and move time by
// hand instead of sleeping.
#include <atomic>
#include <cstdint>
#include <functional>

namespace velmaro {

class TClock {
public:
    virtual ~TClock() = default;
    // Any thread, never blocks. Monotonic microseconds from an arbitrary origin.
    virtual int64_t NowMicroseconds() const = 0;
};

// steady_clock; the default.
class TSteadyClock final : public TClock {
public:
    int64_t NowMicroseconds() const override;
};

// Moves only when told. Readings and moves are atomic, so a test thread may
// advance it while a device thread reads it.
class TManualClock final : public TClock {
public:
    explicit TManualClock(int64_t startMicroseconds = 0) : now_(startMicroseconds) {}
    int64_t NowMicroseconds() const override { return now_.load(std::memory_order_acquire); }
    void Set(int64_t microseconds) { now_.store(microseconds, std::memory_order_release); }
    void Advance(int64_t microseconds) { now_.fetch_add(microseconds, std::memory_order_acq_rel); }
    void AdvanceMs(int64_t milliseconds) { Advance(milliseconds * 1000); }

private:
    std::atomic<int64_t> now_;
};

// The installed clock (a TSteadyClock until one is installed).
TClock& currentClock();
// Installs c (nullptr restores the steady clock). Call with no device running,
// at start-up or in a test's set-up; the caller keeps c alive while installed.
void setCurrentClock(TClock* c);

// Installs a clock for one scope and restores the previous one after it.
class TScopedClock {
public:
    explicit TScopedClock(TClock& c);
    ~TScopedClock();
    TScopedClock(const TScopedClock&) = delete;
    TScopedClock& operator=(const TScopedClock&) = delete;

private:
    TClock* previous_;
};

// Microseconds of the installed clock.
int64_t TimeGetExactTime();
// Milliseconds of the installed clock, wrapping at 2^32 like the system's
// millisecond counter: compare readings by unsigned difference.
uint32_t timeGetTime();

// The time of day where the user is, for a clock read twice a second. The C
// library's local time looks at the time zone file on every call that asks
// it to (QTime::currentTime does), which costs more than the rest of a blink
// together. Here the offset from UTC is looked up again only when the local
// minute it gives has ended (a change of daylight saving time, like any
// change of the offset, falls on a minute), and when the wall clock went
// back: a new time zone shows from the next minute on. One owner.
class TLocalTime {
public:
    // Wall clock in UTC milliseconds, and the offset from UTC in seconds in
    // force at a UTC second (tests give both).
    using UtcMs = std::function<int64_t()>;
    using OffsetAt = std::function<int64_t(int64_t utcSeconds)>;
    TLocalTime();
    TLocalTime(UtcMs utcMs, OffsetAt offsetAt);
    // Milliseconds since local midnight.
    int MillisecondsOfDay();

private:
    UtcMs utcMs_;
    OffsetAt offsetAt_;
    bool known_ = false;
    int64_t offsetMs_ = 0;
    int64_t lastMs_ = 0;       // the reading before
    int64_t recheckAtMs_ = 0;  // where the local minute ends
};

}  // namespace velmaro
