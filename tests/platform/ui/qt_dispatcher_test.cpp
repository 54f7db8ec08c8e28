/*
 * Checks how a QtDispatcher runs queued work on the main thread: from Qt's event loop, from an
 * explicit pump, or while waitPumping blocks. Where an exception ends up depends on the route: the
 * handler gets it from the event loop, the caller gets it from pump, and invoke carries it back to
 * the thread that asked. Jobs capture the tests' locals by reference, so threads are joined before
 * those go away.
 */
#include "platform/ui/qt_dispatcher.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "tests/support/ui/qt_app.h"

using namespace velmaro;
using namespace std::chrono_literals;

class QtDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override { velmaro::testing::qtApp(); }
};

TEST_F(QtDispatcherTest, JobsPostedFromAnotherThreadRunOnTheMainThreadThroughTheEventLoop) {
    QtDispatcher d;
    std::atomic<int> ran{0};
    bool allOnMain = true;
    std::thread t([&] {
        EXPECT_FALSE(d.isMainThread());
        for (int i = 0; i < 100; ++i)
            d.post([&] {
                allOnMain = allOnMain && d.isMainThread();
                ++ran;
            });
    });
    // The main thread runs no jobs while it joins, so this returns only because post does not wait
    // for its job; all 100 are queued by then.
    t.join();
    // Only the Qt event loop runs here, no explicit pump.
    for (int i = 0; i < 500 && ran < 100; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(ran, 100);
    EXPECT_TRUE(allOnMain);
}

TEST_F(QtDispatcherTest, InvokeFromAThreadWaitsForTheMainThreadAndCarriesExceptionsBack) {
    QtDispatcher d;
    std::atomic<bool> done{false};
    int value = 0;
    bool caught = false;
    std::thread t([&] {
        d.invoke([&] { value = 42; });
        try {
            d.invoke([] { throw std::runtime_error("refused"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
        done = true;
        // done is set first, so that the woken wait finds its condition true.
        d.wake();
    });
    // Both invoke calls block their thread until this one runs the job, so the join has to come
    // after the pumping.
    EXPECT_TRUE(d.waitPumping([&] { return done.load(); }, 10s));
    t.join();
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(caught);
}

TEST_F(QtDispatcherTest, WaitPumpingKeepsDeliveringQtEventsWhileItWaits) {
    QtDispatcher d;
    bool timerFired = false;
    QTimer::singleShot(20, [&] { timerFired = true; });
    // The flag changes only when this thread handles the timer's event; a wait that merely slept
    // would run out its ten seconds and return false.
    EXPECT_TRUE(d.waitPumping([&] { return timerFired; }, 10s));
}

TEST_F(QtDispatcherTest, WaitPumpingGivesUpAtItsTimeout) {
    QtDispatcher d;
    EXPECT_FALSE(d.waitPumping([] { return false; }, 30ms));
}

TEST_F(QtDispatcherTest, AJobThatThrowsFromTheEventLoopIsReportedAndTheLaterJobsStillRun) {
    QtDispatcher d;
    std::vector<std::string> errors;
    d.setExceptionHandler([&](std::exception_ptr e) {
        try {
            // An exception_ptr cannot be read directly; rethrowing it is the way to its text.
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            errors.push_back(ex.what());
        }
    });
    int after = 0;
    d.post([] { throw std::runtime_error("bad file"); });
    d.post([&] { ++after; });
    // The rounds are limited so that a lost job fails the test and does not hang it.
    for (int i = 0; i < 200 && after == 0; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(errors, std::vector<std::string>{"bad file"});
    EXPECT_EQ(after, 1);
    EXPECT_EQ(d.pendingCount(), 0u);
}

TEST_F(QtDispatcherTest, RemovePostedDropsOnlyTheOwnersJobs) {
    QtDispatcher d;
    int a = 0, b = 0;
    // Only the addresses of these two matter, as the keys that tell the owners apart.
    int ownerA = 0, ownerB = 0;
    d.post([&] { ++a; }, &ownerA);
    d.post([&] { ++b; }, &ownerB);
    d.removePosted(&ownerA);
    d.pump();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
}

TEST_F(QtDispatcherTest, AnExplicitPumpThrowsToItsCallerAndKeepsTheRest) {
    QtDispatcher d;
    int after = 0;
    d.post([] { throw std::runtime_error("x"); });
    d.post([&] { ++after; });
    EXPECT_THROW(d.pump(), std::runtime_error);
    // The job that threw has left the queue, so the one still pending is the increment.
    EXPECT_EQ(d.pendingCount(), 1u);
    d.pump();
    EXPECT_EQ(after, 1);
}
