/*
 * Checks the dispatcher that runs jobs on the main thread without a window system. Jobs posted or
 * invoked wait in a queue until the main thread pumps; invoke also blocks its caller until the job
 * has run and passes its exception on.
 */
#include "platform/core/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velmaro;

TEST(HeadlessDispatcher, InvokeFromAnotherThreadRunsOnTheMainThreadAndWaits) {
    HeadlessDispatcher d;
    std::atomic<bool> ran{false};
    bool ranOnMain = false;
    std::thread t([&] {
        d.invoke([&] { ranOnMain = d.isMainThread(); });
        ran = true;
    });
    // Has to come before the join: the worker stays blocked in invoke until this thread pumps.
    ASSERT_TRUE(d.waitPumping([&] { return ran.load(); }, std::chrono::seconds(10)));
    t.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(HeadlessDispatcher, InvokeCarriesTheExceptionBack) {
    HeadlessDispatcher d;
    std::atomic<bool> caught{false};
    std::thread t([&] {
        try {
            d.invoke([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
    });
    d.waitPumping([&] { return caught.load(); }, std::chrono::seconds(10));
    t.join();
    EXPECT_TRUE(caught);
}

TEST(HeadlessDispatcher, RemovePostedDropsOnlyTheOwnersJobs) {
    HeadlessDispatcher d;
    int a = 0, b = 0;
    // Only the addresses serve as owner keys; the values are never read.
    int ownerA, ownerB;
    d.post([&] { ++a; }, &ownerA);
    d.post([&] { ++b; }, &ownerB);
    d.removePosted(&ownerA);
    d.pump();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
}

TEST(HeadlessDispatcher, WaitPumpingTimesOutWhenNothingHappens) {
    HeadlessDispatcher d;
    EXPECT_FALSE(d.waitPumping([] { return false; }, std::chrono::milliseconds(1)));
}
