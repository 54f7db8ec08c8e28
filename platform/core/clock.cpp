#include "platform/core/clock.h"

#include <chrono>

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

TScopedClock::TScopedClock(TClock& c) : previous_(g_clock.load(std::memory_order_acquire)) {
    setCurrentClock(&c);
}

TScopedClock::~TScopedClock() { setCurrentClock(previous_); }

int64_t TimeGetExactTime() { return currentClock().NowMicroseconds(); }

uint32_t timeGetTime() {
    // Truncation to 32 bits is the wrap the callers expect.
    return static_cast<uint32_t>(static_cast<uint64_t>(TimeGetExactTime() / 1000));
}

}  // namespace velmaro
