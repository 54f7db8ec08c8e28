/*
 * Checks when a timer service calls its clients, and what suspending or removing them does. The
 * manual services move by Tick, 25 ms a tick, so the counts are exact; one test uses a real timer
 * thread to show that a removal waits for a running callback.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/ui/mm_timer.h"

using namespace velmaro;

TEST(TimerService, ManualTicksCallClientsWhenTheirIntervalHasPassed) {
    TMMTimerService s(TMMTimerService::TMode::Manual);
    int fast = 0, slow = 0;
    s.AddClient([&] { ++fast; }, 25);
    s.AddClient([&] { ++slow; }, 100);
    s.Tick(7);
    EXPECT_EQ(fast, 7);
    // Seven ticks are 175 ms: one full 100 ms and 75 left over, so the eighth tick brings the
    // second call.
    EXPECT_EQ(slow, 1);
    s.Tick(1);
    EXPECT_EQ(slow, 2);
}

TEST(TimerService, SuspendedClientsAreSkippedAndRestartTheirInterval) {
    TMMTimerService s(TMMTimerService::TMode::Manual);
    int calls = 0;
    const auto id = s.AddClient([&] { ++calls; }, 75);
    s.Tick(2);  // 50 of 75 ms elapsed
    s.Suspend(id);
    EXPECT_TRUE(s.IsSuspended(id));
    // These 125 ms exceed the interval, yet none of them count while the client is suspended.
    s.Tick(5);
    EXPECT_EQ(calls, 0);
    s.Resume(id);
    s.Tick(2);  // elapsed restarted at 0: 50 ms again, still not due
    EXPECT_EQ(calls, 0);
    s.Tick(1);
    EXPECT_EQ(calls, 1);
}

TEST(TimerService, AClientMayRemoveItselfOrAnotherFromItsCallback) {
    TMMTimerService s(TMMTimerService::TMode::Manual);
    int a = 0, b = 0;
    // Declared before the callbacks because the first one captures both by reference; idB gets its
    // value before the first tick.
    TMMTimerService::TClientId idA = 0, idB = 0;
    idA = s.AddClient(
        [&] {
            ++a;
            s.RemoveClient(idA);
            s.RemoveClient(idB);
        },
        25);
    idB = s.AddClient([&] { ++b; }, 25);
    s.Tick(3);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);  // removed before its turn in the same period
    EXPECT_EQ(s.ClientCount(), 0);
}

TEST(TimerService, RemovingWaitsForARunningCallbackOnTheTimerThread) {
    TMMTimerService s(TMMTimerService::TMode::Threaded, 1);
    std::mutex m;
    std::condition_variable cv;
    bool removerWaits = false, removerReturned = false;
    bool finished = false;
    std::promise<void> entered;
    std::atomic<bool> first{true};
    // Tells the held callback that RemoveClient has begun to wait, which is what lets that
    // callback finish.
    s.OnRemoveWaits = [&] {
        std::lock_guard lk(m);
        removerWaits = true;
        cv.notify_all();
    };
    const auto id = s.AddClient(
        [&] {
            // Only the first call goes on: a promise can be set just once, and later ticks would
            // throw.
            if (!first.exchange(false)) return;
            entered.set_value();
            // Held until the remover is known to wait (or, were it broken,
            // has already returned).
            std::unique_lock lk(m);
            // Waiting releases the mutex, so the hook can set its flag; the condition also covers
            // a notification that came before the wait.
            cv.wait(lk, [&] { return removerWaits || removerReturned; });
            finished = true;
        },
        1);
    // Starts the remover only once the callback is running, or there would be nothing to wait for.
    entered.get_future().wait();
    std::thread remover([&] {
        // Called without the mutex, which the callback needs in order to finish.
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
        // Removing also clears the caller's handle, so it tests false.
        EXPECT_FALSE(c);
        scope.Tick(1);
    }
    // Four ticks before the suspension and one after it give five; the four suspended ticks and
    // the one after the removal add nothing.
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(&MMTimerService(), &MMTimerService());
    // With the scope gone, the process-wide service is the threaded one again.
    EXPECT_EQ(MMTimerService().Mode(), TMMTimerService::TMode::Threaded);
}
