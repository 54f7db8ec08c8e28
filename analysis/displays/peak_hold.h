#pragma once
// A held peak mark and its countdown, shared between the main thread (which
// raises it while drawing) and the shared timer's thread (which lets it fall).
// Both halves live in one atomic word, so neither thread ever sees a new peak
// with an old countdown or loses the other's update.
#include <atomic>
#include <cstdint>

#include "platform/core/timer_service.h"

namespace velmaro {

class TAtomicPeak {
public:
    int32_t Peak() const { return PeakOf(word_.load(std::memory_order_relaxed)); }
    int32_t Count() const { return CountOf(word_.load(std::memory_order_relaxed)); }
    // Whether the mark stands above the bottom; one side of TPeakFallRest's
    // hand-shake, hence ordered with every other step of it.
    bool Raised() const { return PeakOf(word_.load(std::memory_order_seq_cst)) > 0; }

    void Set(int32_t peak, int32_t count) { word_.store(Pack(peak, count), std::memory_order_relaxed); }
    void Clear() { Set(0, 0); }

    // Main thread: the countdown is cleared, the peak stays.
    void ClearCount() {
        uint64_t w = word_.load(std::memory_order_relaxed);
        while (!word_.compare_exchange_weak(w, Pack(PeakOf(w), 0), std::memory_order_relaxed)) {
        }
    }

    // Main thread: a value n at or above the peak (and above 0) becomes the
    // peak with a fresh countdown. Returns whether it did. The raise is the
    // other side of TPeakFallRest's hand-shake (see Raised).
    bool Raise(int32_t n, int32_t count) {
        if (n <= 0) return false;
        uint64_t w = word_.load(std::memory_order_relaxed);
        do {
            if (n < PeakOf(w)) return false;
        } while (!word_.compare_exchange_weak(w, Pack(n, count), std::memory_order_seq_cst));
        return true;
    }

    // Timer thread, once per tick: while a peak is held the countdown runs;
    // when it has run out the peak drops at once (speed 0) or falls one unit
    // and waits speed ticks. Returns whether the peak moved.
    bool Fall(int32_t speed) {
        uint64_t w = word_.load(std::memory_order_relaxed);
        uint64_t next;
        bool moved;
        do {
            const int32_t peak = PeakOf(w);
            if (peak <= 0) return false;
            int32_t count = CountOf(w) - 1;
            moved = count <= 0;
            if (!moved)
                next = Pack(peak, count);
            else if (speed == 0)
                next = Pack(0, 0);
            else
                next = Pack(peak - 1, speed);
        } while (!word_.compare_exchange_weak(w, next, std::memory_order_relaxed));
        return moved;
    }

private:
    static uint64_t Pack(int32_t peak, int32_t count) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(peak)) << 32) | static_cast<uint32_t>(count);
    }
    static int32_t PeakOf(uint64_t w) { return static_cast<int32_t>(static_cast<uint32_t>(w >> 32)); }
    static int32_t CountOf(uint64_t w) { return static_cast<int32_t>(static_cast<uint32_t>(w)); }

    std::atomic<uint64_t> word_{0};
};

// Lets a display's peak-fall client of the shared timer sleep while every
// peak mark rests at the bottom (stopped, paused, silence), so the timer
// thread has nothing to wake up for, and wakes it when a mark is raised.
// Each side publishes its own change before it looks at the other's, and
// every one of those steps is sequentially consistent (the marks' Raise and
// Raised too), so of two sides that cross at least one sees the other: a
// mark raised while the client goes to rest always gets it going again. The
// owner's own suspension (switched off, tables reallocated) is never undone
// by the tick waking its client: the timer service ignores that wake-up.
class TPeakFallRest {
public:
    // Timer thread, inside the client's procedure, once the peaks fell:
    // anyRaised() tells whether some mark is still above the bottom (asked
    // through TAtomicPeak::Raised).
    template <class AnyRaised>
    void RestIfIdle(const TMMTimerClient& client, AnyRaised anyRaised) {
        if (anyRaised()) return;
        MMTimerSuspend(client);
        resting_.store(true, std::memory_order_seq_cst);
        if (anyRaised() && resting_.exchange(false)) MMTimerResume(client);
    }

    // Main thread, after raising a mark (TAtomicPeak::Raise).
    void Wake(const TMMTimerClient& client) {
        if (resting_.load(std::memory_order_seq_cst) && resting_.exchange(false)) MMTimerResume(client);
    }

private:
    std::atomic<bool> resting_{false};
};

}  // namespace velmaro
