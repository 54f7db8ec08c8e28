#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include "platform/core/event.h"

#include <atomic>
#include <thread>

using namespace velmaro;

TEST(Clock, AnInstalledManualClockDrivesBothReadings) {
    TManualClock clock(5'000'000);
    {
        TScopedClock scope(clock);
        EXPECT_EQ(TimeGetExactTime(), 5'000'000);
        EXPECT_EQ(timeGetTime(), 5000u);
        clock.AdvanceMs(30);
        clock.Advance(999);
        EXPECT_EQ(TimeGetExactTime(), 5'030'999);
        EXPECT_EQ(timeGetTime(), 5030u);
    }
    EXPECT_NE(&currentClock(), &clock) << "the scope restores the previous clock";
}

TEST(Clock, TheMillisecondCounterWrapsAt32Bits) {
    TManualClock clock((int64_t{1} << 32) * 1000 - 2000);
    TScopedClock scope(clock);
    const uint32_t before = timeGetTime();
    EXPECT_EQ(before, 0xFFFFFFFEu);
    clock.AdvanceMs(5);
    const uint32_t after = timeGetTime();
    EXPECT_EQ(after, 3u);
    EXPECT_EQ(after - before, 5u) << "unsigned differences survive the wrap";
}

TEST(Clock, TheSteadyClockNeverGoesBack) {
    TSteadyClock steady;
    const int64_t a = steady.NowMicroseconds();
    const int64_t b = steady.NowMicroseconds();
    EXPECT_LE(a, b);
}

