/*
 * Checks events with auto and manual reset, alone, in groups, across threads and on the main
 * thread. A successful wait takes an auto-reset signal away, while a manual one stays until
 * ResetEvent. When a main dispatcher is installed, a wait on its thread also runs posted jobs.
 */
#include "platform/core/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/core/dispatcher.h"

using namespace velmaro;

TEST(Event, AutoResetGivesOneWaitPerSetAndManualResetStaysSet) {
    struct Case {
        bool manual;
        bool secondWait;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        TEvent e(c.manual);
        EXPECT_FALSE(e.WaitFor(0));
        e.SetEvent();
        EXPECT_TRUE(e.IsSet());
        EXPECT_TRUE(e.WaitFor(0));
        // The wait above used up the auto-reset signal, so only the manual event still answers.
        EXPECT_EQ(e.WaitFor(0), c.secondWait) << (c.manual ? "manual" : "auto");
        e.ResetEvent();
        EXPECT_FALSE(e.WaitFor(0));
    }
    TEvent initially(false, true);
    EXPECT_TRUE(initially.WaitFor(0));
}

TEST(Event, WaitForAnyAnswersTheFirstSignalledInArgumentOrder) {
    TEvent a(false), b(false), c(true);
    EXPECT_EQ(WaitForAny({&a, &b, &c}, 0), WAIT_TIMEOUT_INDEX);
    c.SetEvent();
    b.SetEvent();
    // c was set first, but b stands earlier in the list, so index 1 wins.
    EXPECT_EQ(WaitForAny({&a, &b, &c}, 0), 1);
    EXPECT_FALSE(b.IsSet()) << "the auto-reset event gave up its signal";
    EXPECT_EQ(WaitForAny({&a, &b, &c}, 0), 2);
    EXPECT_TRUE(c.IsSet());
}

TEST(Event, ATimedWaitEndsWithoutASignal) {
    TEvent e(true);
    EXPECT_FALSE(e.WaitFor(1));
}

TEST(Event, ASetFromAnotherThreadWakesAnEndlessWait) {
    TEvent go(false), done(false);
    std::atomic<int> index{-2};
    std::thread waiter([&] {
        TEvent other(true);
        go.SetEvent();
        index = WaitForAny({&other, &done}, INFINITE);
    });
    ASSERT_TRUE(go.WaitFor(INFINITE));
    // Works whether or not the waiter is already waiting, as the signal stays until a wait takes
    // it.
    done.SetEvent();
    waiter.join();
    EXPECT_EQ(index.load(), 1);
}

TEST(Event, EachAutoResetSignalWakesExactlyOneOfTwoWaiters) {
    TEvent e(false);
    std::atomic<int> woken{0};
    auto body = [&] {
        if (e.WaitFor(INFINITE)) ++woken;
    };
    std::thread t1(body), t2(body);
    e.SetEvent();
    while (woken.load() == 0) std::this_thread::yield();
    EXPECT_FALSE(e.IsSet()) << "the one waiter that woke took the signal";
    EXPECT_EQ(woken.load(), 1);
    e.SetEvent();
    // Only the second signal frees the remaining waiter; joining before it would hang.
    t1.join();
    t2.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_FALSE(e.IsSet());
}

TEST(Event, AWaitOnTheMainThreadKeepsRunningPostedJobs) {
    HeadlessDispatcher dispatcher;
    // The dispatcher is a local reached through a global pointer, so it must be unset before the
    // test returns.
    setMainDispatcher(&dispatcher);
    TEvent done(false);
    bool ranOnMain = false;
    std::thread worker([&] {
        // Blocks until the main thread runs the job: only a pumping wait can.
        dispatcher.invoke([&] { ranOnMain = dispatcher.isMainThread(); });
        done.SetEvent();
    });
    EXPECT_TRUE(done.WaitFor(INFINITE));
    worker.join();
    setMainDispatcher(nullptr);
    EXPECT_TRUE(ranOnMain);
}

TEST(Event, AMainThreadTimeoutStillPumps) {
    HeadlessDispatcher dispatcher;
    setMainDispatcher(&dispatcher);
    TEvent never(true);
    int ran = 0;
    dispatcher.post([&] { ++ran; });
    EXPECT_FALSE(never.WaitFor(1));
    setMainDispatcher(nullptr);
    // The job was posted before the wait, which ran it although the event never came.
    EXPECT_EQ(ran, 1);
}
