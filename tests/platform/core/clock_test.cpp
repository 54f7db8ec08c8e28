#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include "platform/core/event.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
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

// A wall clock and a time zone by hand; counts the zone's look-ups.
struct ZoneByHand {
    int64_t utcMs = 0;
    std::function<int64_t(int64_t)> offset = [](int64_t) { return 0; };
    int lookUps = 0;
    TLocalTime time{[this] { return utcMs; }, [this](int64_t s) {
                        ++lookUps;
                        return offset(s);
                    }};
    int64_t expected() const {
        const int64_t day = 86'400'000, local = utcMs + offset(utcMs / 1000) * 1000;
        return ((local % day) + day) % day;
    }
};

// Read twice a second for three minutes, in zones east and west of UTC and
// half an hour off: always the local time, with a look-up per local minute.
TEST(LocalTime, LooksTheZoneUpOncePerMinute) {
    for (const int64_t offsetS : {0, 3600, -10800, 19800}) {
        ZoneByHand z;
        z.offset = [offsetS](int64_t) { return offsetS; };
        z.utcMs = 1'700'000'000'000 + 12'345;
        for (int i = 0; i < 360; ++i, z.utcMs += 500) ASSERT_EQ(z.time.MillisecondsOfDay(), z.expected()) << offsetS << " " << i;
        EXPECT_EQ(z.lookUps, 4) << offsetS;  // the first reading and three new minutes
    }
}

// Summer time starts at a minute: the reading before it shows the old hour,
// the first one at it the new; the day wraps at local midnight; a clock set
// back or far ahead looks again.
TEST(LocalTime, FollowsAnOffsetChangeMidnightAndAClockSetBack) {
    ZoneByHand z;
    const int64_t change = 1'711'846'800;  // a UTC second on a minute
    z.offset = [](int64_t s) { return s < change ? 3600 : 7200; };
    z.utcMs = change * 1000 - 1;
    const int before = z.time.MillisecondsOfDay();
    EXPECT_EQ(before, z.expected());
    z.utcMs += 1;
    EXPECT_EQ(z.time.MillisecondsOfDay(), before + 3'600'001);  // a millisecond and an hour on

    z.offset = [](int64_t) { return 3600; };
    z.utcMs = 1'700'002'800'000 - 1;  // 23:59:59.999 local, 22:59:59.999 UTC
    EXPECT_EQ(z.time.MillisecondsOfDay(), 86'399'999);
    z.utcMs += 1;
    EXPECT_EQ(z.time.MillisecondsOfDay(), 0);

    const int lookUps = z.lookUps;
    z.utcMs -= 10'000;
    EXPECT_EQ(z.time.MillisecondsOfDay(), z.expected());
    EXPECT_EQ(z.lookUps, lookUps + 1);
    z.utcMs += 5 * 3'600'000;
    EXPECT_EQ(z.time.MillisecondsOfDay(), z.expected());
    EXPECT_EQ(z.lookUps, lookUps + 2);
}

// The system's zone gives what the C library's local time gives.
TEST(LocalTime, TheSystemZoneAgreesWithTheCLibrary) {
    TLocalTime local;
    const int ms = local.MillisecondsOfDay();
    const time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    const int libc = (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) * 1000;
    const int apart = std::abs(ms - libc);  // a second's rounding, or midnight between the two
    EXPECT_TRUE(apart <= 2000 || apart >= 86'400'000 - 2000) << ms << " " << libc;
}
