#pragma once
// The process's clock. Everything that measures time (time-outs counted in
// timeGetTime milliseconds, the connector's microsecond pacing) reads it
// through currentClock(), so a test can install a ManualClock and move time by
// hand instead of sleeping.
#include <atomic>
#include <cstdint>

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

}  // namespace velmaro
