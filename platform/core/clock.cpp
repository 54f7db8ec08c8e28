/*
 * Routes TimeGetExactTime and timeGetTime through one atomic pointer to the installed clock, with
 * the steady clock standing in for null. Local time of day goes its own way, from the wall clock
 * plus a cached UTC offset.
 */
#include "platform/core/clock.h"

#include <chrono>
#include <ctime>
#include <utility>

namespace velmaro {

int64_t TSteadyClock::NowMicroseconds() const {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {
TSteadyClock g_steady;
std::atomic<TClock*> g_clock{nullptr};
}  // namespace

TClock& currentClock() {
    if (TClock* c = g_clock.load(std::memory_order_acquire)) return *c;
    return g_steady;
}

void setCurrentClock(TClock* c) { g_clock.store(c, std::memory_order_release); }

// Keeps the raw pointer, null included, so the destructor can restore the default too. Nested
// scopes must end in reverse order.
TScopedClock::TScopedClock(TClock& c) : previous_(g_clock.load(std::memory_order_acquire)) {
    setCurrentClock(&c);
}

TScopedClock::~TScopedClock() { setCurrentClock(previous_); }

int64_t TimeGetExactTime() { return currentClock().NowMicroseconds(); }

uint32_t timeGetTime() {
    // Truncation to 32 bits is the wrap the callers expect.
    return static_cast<uint32_t>(static_cast<uint64_t>(TimeGetExactTime() / 1000));
}

namespace {
// The % operator keeps the sign of a: -1 % 1000 is -1, where this gives 999.
int64_t FloorMod(int64_t a, int64_t m) { return ((a % m) + m) % m; }

int64_t SystemUtcMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

int64_t SystemOffsetAt(int64_t utcSeconds) {
    tzset();  // a zone the user chose since the last look
    const auto t = static_cast<time_t>(utcSeconds);
    tm local{};
    if (localtime_r(&t, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}
}  // namespace

TLocalTime::TLocalTime() : TLocalTime(SystemUtcMs, SystemOffsetAt) {}

TLocalTime::TLocalTime(UtcMs utcMs, OffsetAt offsetAt) : utcMs_(std::move(utcMs)), offsetAt_(std::move(offsetAt)) {}

int TLocalTime::MillisecondsOfDay() {
    const int64_t utc = utcMs_();
    if (!known_ || utc >= recheckAtMs_ || utc < lastMs_) {
        offsetMs_ = offsetAt_((utc - FloorMod(utc, 1000)) / 1000) * 1000;
        // With utc 125'000 and an offset of 30 s, the local minute is 35'000 ms old, so the next
        // look falls at 125'000 - 35'000 + 60'000 = 150'000.
        recheckAtMs_ = utc - FloorMod(utc + offsetMs_, 60'000) + 60'000;
        known_ = true;
    }
    lastMs_ = utc;
    return static_cast<int>(FloorMod(utc + offsetMs_, 86'400'000));
}

}  // namespace velmaro
