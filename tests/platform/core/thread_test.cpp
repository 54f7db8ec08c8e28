/*
 * Checks the thread base through a small descendant whose Execute runs a lambda from the test, and
 * the message queue both through a thread and alone. A thread is built suspended, started by
 * Resume, asked to end by Terminate and joined by WaitFor. Results in plain variables are read
 * only after that join, which makes the thread's writes visible to the test.
 */
#include "platform/core/thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/core/dispatcher.h"

using namespace velmaro;

namespace {

// Runs a body given by the test; joins in its own destructor, as the
// descendants of the thread base must.
class TBodyThread final : public TMMThreadEx {
public:
    explicit TBodyThread(std::function<void(TBodyThread&)> body, std::size_t capacity = 16)
        : TMMThreadEx(capacity), body_(std::move(body)) {}
    // Joining cannot be left to the base destructor: by then body_ is destroyed and Execute no
    // longer resolves to this class. Terminate comes first so that a body polling Terminated
    // leaves its loop before the join.
    ~TBodyThread() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(TBodyThread&)> body_;
};

}  // namespace

TEST(Thread, ExecuteRunsOnANewThreadOnlyAfterResume) {
    std::atomic<bool> ran{false};
    std::thread::id seen;
    TBodyThread t([&](TBodyThread& self) {
        seen = std::this_thread::get_id();
        EXPECT_TRUE(self.IsCurrentThread());
        ran = true;
    });
    EXPECT_TRUE(t.Suspended());
    EXPECT_EQ(t.ThreadID(), std::thread::id());
    EXPECT_FALSE(ran.load());
    t.Resume();
    t.Resume();  // a second call does nothing
    t.WaitFor();
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(t.Finished());
    EXPECT_NE(seen, std::this_thread::get_id());
    EXPECT_EQ(t.ThreadID(), std::thread::id()) << "a finished thread's id is forgotten";
}

TEST(Thread, TerminateEndsAWaitOnTheMessageQueue) {
    std::vector<uint32_t> handled;
    TBodyThread t([&](TBodyThread& self) {
        TThreadMessage m;
        while (!self.Terminated()) {
            if (self.MessageQueue().Peek(m)) {
                handled.push_back(m.message);
                continue;
            }
            // Sleeps until a message arrives or Terminate is called; the loop then checks
            // Terminated again before it peeks.
            WaitForAny({&self.MessageQueue()}, INFINITE);
        }
    });
    t.Resume();
    // Both messages must be taken before Terminate, because the body tests Terminated before each
    // Peek and could leave the second one unhandled.
    ASSERT_TRUE(t.PostThreadMessage({1, 0, 0}));
    ASSERT_TRUE(t.PostThreadMessage({2, 0, 0}));
    // Wait until both were taken, without sleeping: the queue empties.
    while (t.MessageQueue().Count() != 0) std::this_thread::yield();
    t.Terminate();
    t.WaitFor();
    // An empty queue shows only that the message was taken, perhaps not yet recorded; the join
    // above closes that gap.
    EXPECT_EQ(handled, (std::vector<uint32_t>{1, 2}));
}

TEST(Thread, AnExceptionFromExecuteIsKept) {
    TBodyThread t([](TBodyThread&) { throw std::runtime_error("device gone"); });
    t.Resume();
    t.WaitFor();
    ASSERT_TRUE(t.FatalException());
    EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::runtime_error);
}

TEST(Thread, SynchronizeRunsOnTheMainThreadWhileItWaitsForTheThread) {
    HeadlessDispatcher dispatcher;
    setMainDispatcher(&dispatcher);
    bool onMain = false;
    // The main thread is blocked in WaitFor when this call needs it, so the wait itself has to run
    // the closure or both would hang.
    TBodyThread t([&](TBodyThread& self) { self.Synchronize([&] { onMain = dispatcher.isMainThread(); }); });
    t.Resume();
    EXPECT_TRUE(t.WaitFor(INFINITE));
    setMainDispatcher(nullptr);
    EXPECT_TRUE(onMain);
}

TEST(Thread, ATimedWaitForAThreadStillRunningFails) {
    TEvent release(true);
    TBodyThread t([&](TBodyThread&) { release.WaitFor(INFINITE); });
    t.Resume();
    EXPECT_FALSE(t.WaitFor(1));
    EXPECT_FALSE(t.Finished());
    release.SetEvent();
    EXPECT_TRUE(t.WaitFor(INFINITE));
}

TEST(Thread, ANeverStartedThreadIsDestroyedWithoutJoining) {
    auto t = std::make_unique<TBodyThread>([](TBodyThread&) { FAIL() << "must not run"; });
    t.reset();
}

TEST(MessageQueue, KeepsOrderRefusesWhenFullAndDropsByPredicate) {
    TMessageQueue q(3);
    EXPECT_TRUE(q.Post({1, 10, 0}));
    EXPECT_TRUE(q.Post({2, 20, 0}));
    EXPECT_TRUE(q.Post({1, 30, 0}));
    EXPECT_FALSE(q.Post({3, 40, 0})) << "full";
    EXPECT_EQ(q.RemoveIf([](const TThreadMessage& m) { return m.message == 1; }), 2u);
    TThreadMessage m;
    // With false the message stays queued, which is why 20 comes out again first in the drain
    // below.
    ASSERT_TRUE(q.Peek(m, false));
    EXPECT_EQ(m.wParam, 20u);
    // One message is left of three places, so exactly two more fit.
    EXPECT_TRUE(q.Post({4, 50, 0}));  // wraps around the ring
    EXPECT_TRUE(q.Post({5, 60, 0}));
    std::vector<uintptr_t> order;
    while (q.Peek(m)) order.push_back(m.wParam);
    EXPECT_EQ(order, (std::vector<uintptr_t>{20, 50, 60}));
    EXPECT_EQ(WaitForAny({&q}, 0), WAIT_TIMEOUT_INDEX) << "an empty queue is not signalled";
}
