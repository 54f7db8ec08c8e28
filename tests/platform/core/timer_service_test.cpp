#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/event.h"
#include "platform/core/timer_service.h"

using namespace velmaro;

TEST(TimerService, ManualTicksCallClientsWhenTheirIntervalHasPassed) {
    TMMManualTimerScope timer;
    TTimerService& s = timer.Service();
    int fast = 0, slow = 0;
    s.AddClient(25, [&] { ++fast; });
    s.AddClient(100, [&] { ++slow; });
    timer.Tick(7);
    EXPECT_EQ(fast, 7);
    EXPECT_EQ(slow, 1);
    timer.Tick(1);
    EXPECT_EQ(slow, 2);
}

TEST(TimerService, SuspendedClientsAreSkippedAndRestartTheirInterval) {
    TMMManualTimerScope timer;
    TTimerService& s = timer.Service();
    int calls = 0;
    const auto id = s.AddClient(75, [&] { ++calls; });
    timer.Tick(2);  // 50 of 75 ms elapsed
    s.Suspend(id);
    EXPECT_TRUE(s.IsSuspended(id));
    timer.Tick(5);
    EXPECT_EQ(calls, 0);
    s.Resume(id);
    timer.Tick(2);  // elapsed restarted at 0: 50 ms again, still not due
    EXPECT_EQ(calls, 0);
    timer.Tick(1);
    EXPECT_EQ(calls, 1);
}

TEST(TimerService, AClientMayRemoveItselfOrAnotherFromItsCallback) {
    TMMManualTimerScope timer;
    TTimerService& s = timer.Service();
    int a = 0, b = 0;
    TTimerService::ClientId idA = 0, idB = 0;
    idA = s.AddClient(25, [&] {
        ++a;
        s.RemoveClient(idA);
        s.RemoveClient(idB);
    });
    idB = s.AddClient(25, [&] { ++b; });
    timer.Tick(3);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);  // removed before its turn in the same period
    EXPECT_EQ(s.ClientCount(), 0);
}

TEST(TimerService, RemovingWaitsForARunningCallbackOnTheTimerThread) {
    TTimerService s;
    std::mutex m;
    std::condition_variable cv;
    bool removerWaits = false, removerReturned = false;
    bool finished = false;
    std::promise<void> entered;
    std::atomic<bool> first{true};
    s.OnRemoveWaits = [&] {
        std::lock_guard lk(m);
        removerWaits = true;
        cv.notify_all();
    };
    const auto id = s.AddClient(1, [&] {
        if (!first.exchange(false)) return;
        entered.set_value();
        // Held until the remover is known to wait (or, were it broken, has
        // already returned).
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return removerWaits || removerReturned; });
        finished = true;
    });
    entered.get_future().wait();
    std::thread remover([&] {
        s.RemoveClient(id);
        std::lock_guard lk(m);
        removerReturned = true;
        EXPECT_TRUE(finished);  // returned only after the callback did
        cv.notify_all();
    });
    remover.join();
    EXPECT_TRUE(removerWaits);
    EXPECT_EQ(s.ClientCount(), 0);
}

TEST(TimerService, TheManualScopeReplacesTheProcessServiceForDisplays) {
    int calls = 0;
    {
        TMMManualTimerScope scope;
        TMMTimerClient c = MMTimerAddClient([&] { ++calls; }, 25);
        EXPECT_EQ(c.service, &scope.Service());
        scope.Tick(4);
        MMTimerSuspend(c);
        scope.Tick(4);
        MMTimerResume(c);
        scope.Tick(1);
        MMTimerRemoveClient(c);
        EXPECT_FALSE(c);
        scope.Tick(1);
    }
    EXPECT_EQ(calls, 5);
    {
        // Added suspended, a client first runs a period after its resume.
        TMMManualTimerScope scope;
        TMMTimerClient c = MMTimerAddClient([&] { ++calls; }, 25, true);
        scope.Tick(3);
        EXPECT_EQ(calls, 5);
        MMTimerResume(c);
        scope.Tick(1);
        EXPECT_EQ(calls, 6);
        MMTimerRemoveClient(c);
    }
    EXPECT_EQ(&timerService(), &timerService());
    EXPECT_EQ(timerService().Mode(), TTimerService::TMode::Threaded);
}

TEST(TimerService, ClientsRunAtTheirDueTimesInTimeOrder) {
    TManualClock clock;
    TTimerService ticker(TTimerService::TMode::Manual, &clock);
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

TEST(TimerService, AClientRemovedByItsOwnHandlerNeverRunsAgain) {
    TTimerService ticker(TTimerService::TMode::Manual);
    int runs = 0;
    TTimerService::ClientId id = 0;
    id = ticker.AddClient(10, [&] {
        ++runs;
        ticker.RemoveClient(id);
    });
    ticker.Tick(100);
    EXPECT_EQ(runs, 1);
}

TEST(TimerService, AZeroIntervalCountsAsOneMillisecond) {
    TTimerService ticker(TTimerService::TMode::Manual);
    int runs = 0;
    ticker.AddClient(0, [&] { ++runs; });
    ticker.Tick(3);
    EXPECT_EQ(runs, 3);
}

TEST(TimerService, RunsAClientOnItsOwnThreadAndNeverAfterItsRemoval) {
    TTimerService ticker;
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

TEST(TimerService, TheThreadSleepsWithoutADeadlineWhileNoClientIsActive) {
    TTimerService s;
    TEvent slept(false);
    s.OnSleeps = [&] { slept.SetEvent(); };
    TEvent ticked(false);
    const auto id = s.AddClient(1, [&] { ticked.SetEvent(); });
    ASSERT_TRUE(ticked.WaitFor(5000));
    s.Suspend(id);
    EXPECT_TRUE(slept.WaitFor(5000));
    slept.ResetEvent();
    ticked.ResetEvent();
    s.Resume(id);
    ASSERT_TRUE(ticked.WaitFor(5000));
    s.RemoveClient(id);
    EXPECT_TRUE(slept.WaitFor(5000));
}

// Following a faster tick, the thread sleeps without a deadline and the
// clients run on the tick's thread when it beats; a client far behind runs
// once. When the tick stops, the service's own thread takes over again.
TEST(TimerService, FollowingBeatsRunsClientsOnTheBeatingThreadOnly) {
    // Everything the service's thread touches outlives the service, which
    // joins its thread first (the thread says it sleeps once more at the end).
    TEvent slept(false);
    TEvent ranOnThread(false);
    std::atomic<int> onBeat{0}, onThread{0};
    const auto self = std::this_thread::get_id();
    TTimerService s;
    s.OnSleeps = [&] { slept.SetEvent(); };
    s.FollowBeats(true);
    const auto id = s.AddClient(1, [&] {
        if (std::this_thread::get_id() == self) {
            ++onBeat;
        } else {
            ++onThread;
            ranOnThread.SetEvent();
        }
    });
    ASSERT_TRUE(slept.WaitFor(5000));
    // Wait for at least three intervals to pass (no sleep: the clock is read).
    const uint64_t start = s.NowMs();
    while (s.NowMs() < start + 3) std::this_thread::yield();
    s.Beat();
    EXPECT_EQ(onBeat.load(), 1);  // three or more intervals behind: one run
    EXPECT_EQ(onThread.load(), 0);
    s.FollowBeats(false);
    EXPECT_FALSE(s.FollowsBeats());
    ASSERT_TRUE(ranOnThread.WaitFor(5000));
    s.Beat();  // not following: does nothing
    EXPECT_EQ(onBeat.load(), 1);
    s.RemoveClient(id);
}

namespace {
// Allocations made on this thread while counting is on.
thread_local bool g_counting = false;
thread_local int g_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (g_counting) ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Not inlined: gcc would otherwise pair the free with the caller's new and
// call them mismatched.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(TimerService, TicksAllocateNothing) {
    TTimerService s(TTimerService::TMode::Manual);
    std::vector<int> seen;
    seen.reserve(200);
    // A handler too big for the small-object buffer of std::function: a copy
    // per tick would allocate.
    std::array<char, 64> ballast{};
    s.AddClient(5, [&seen, ballast] { seen.push_back(ballast[0]); });
    s.AddClient(7, [&seen] { seen.push_back(1); });
    g_counting = true;
    s.Tick(500);
    g_counting = false;
    EXPECT_EQ(seen.size(), 100u + 71u);
    EXPECT_EQ(g_allocations, 0);
}
