#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include "platform/core/event.h"
#include "platform/core/ticker.h"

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

TEST(ManualTicker, ClientsRunAtTheirDueTimesInTimeOrder) {
    TManualClock clock;
    TManualTicker ticker(&clock);
    std::vector<std::pair<char, int64_t>> runs;
    ticker.AddClient(25, [&] { runs.push_back({'a', clock.NowMicroseconds() / 1000}); });
    ticker.AddClient(30, [&] { runs.push_back({'b', clock.NowMicroseconds() / 1000}); });
    ticker.Tick(24);
    EXPECT_TRUE(runs.empty());
    ticker.Tick(36);  // now 60: a at 25 and 50, b at 30 and 60
    EXPECT_EQ(runs, (std::vector<std::pair<char, int64_t>>{{'a', 25}, {'b', 30}, {'a', 50}, {'b', 60}}));
    EXPECT_EQ(ticker.NowMs(), 60u);
    EXPECT_EQ(clock.NowMicroseconds(), 60'000);
}

TEST(ManualTicker, AClientRemovedByItsOwnHandlerNeverRunsAgain) {
    TManualTicker ticker;
    int runs = 0;
    TTickSource::ClientId id = 0;
    id = ticker.AddClient(10, [&] {
        ++runs;
        ticker.RemoveClient(id);
    });
    ticker.Tick(100);
    EXPECT_EQ(runs, 1);
}

TEST(ManualTicker, AZeroIntervalCountsAsOneMillisecond) {
    TManualTicker ticker;
    int runs = 0;
    ticker.AddClient(0, [&] { ++runs; });
    ticker.Tick(3);
    EXPECT_EQ(runs, 3);
}

TEST(ThreadTicker, RunsAClientOnItsOwnThreadAndNeverAfterItsRemoval) {
    TThreadTicker ticker;
    TEvent ticked(false);
    std::atomic<int> runs{0};
    std::thread::id ranOn;
    const auto id = ticker.AddClient(1, [&] {
        ranOn = std::this_thread::get_id();
        ++runs;
        ticked.SetEvent();
    });
    ASSERT_TRUE(ticked.WaitFor(5000));
    ticker.RemoveClient(id);
    const int removedAt = runs.load();
    EXPECT_NE(ranOn, std::this_thread::get_id());
    // Two ticks of another client pass; the removed one stays quiet.
    TEvent twice(false);
    std::atomic<int> other{0};
    const auto id2 = ticker.AddClient(1, [&] {
        if (++other == 2) twice.SetEvent();
    });
    ASSERT_TRUE(twice.WaitFor(5000));
    ticker.RemoveClient(id2);
    EXPECT_EQ(runs.load(), removedAt);
}
