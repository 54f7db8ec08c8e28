#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/ui/display_tick.h"
#include "tests/support/ui/qt_app.h"

using namespace velmaro;
using namespace std::chrono_literals;

namespace {

// Time by hand, and a display tick that is never left running.
struct DisplayTickFixture : ::testing::Test {
    TDisplayTick::Clock::time_point now{};
    DisplayTickFixture() {
        velmaro::testing::qtApp();
        TDisplayTick::SetClockForTests([this] { return now; });
    }
    ~DisplayTickFixture() override {
        TDisplayTick::SetRunning(false, 0);
        TDisplayTick::SetClockForTests(nullptr);
    }
    int Ms() const { return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()); }

    // Beats every 30 ms until the next beat would reach endMs.
    void BeatUntil(int endMs) {
        while (Ms() + 30 < endMs) {
            now += 30ms;
            TDisplayTick::Beat();
        }
    }
};

std::unique_ptr<TTickedTimer> Recording(int intervalMs, std::vector<int>& steps, const DisplayTickFixture& f) {
    auto t = std::make_unique<TTickedTimer>();
    t->setInterval(intervalMs);
    QObject::connect(t.get(), &TTickedTimer::timeout, [&steps, &f] { steps.push_back(f.Ms()); });
    return t;
}

}  // namespace

// While the display tick runs the timers wake nothing of their own and step
// on its beats, keeping their rates: 150 ms falls on every fifth beat, 500 ms
// on the beat nearest each due time, never more than half a beat off.
TEST_F(DisplayTickFixture, TimersStepOnTheDisplayTicksBeatsAtTheirOwnRates) {
    std::vector<int> scroll, blink;
    auto a = Recording(150, scroll, *this);
    auto b = Recording(500, blink, *this);
    a->start();
    b->start();
    std::vector<int> fast;
    auto c = Recording(10, fast, *this);  // faster than the display tick: keeps its own pace
    c->start();
    EXPECT_TRUE(a->waitsOnItsOwn());
    TDisplayTick::SetRunning(true, 30);
    EXPECT_FALSE(a->waitsOnItsOwn());
    EXPECT_FALSE(b->waitsOnItsOwn());
    EXPECT_TRUE(c->waitsOnItsOwn());
    BeatUntil(3000);
    EXPECT_EQ(scroll, (std::vector<int>{150, 300, 450, 600, 750, 900, 1050, 1200, 1350, 1500, 1650, 1800, 1950, 2100,
                                        2250, 2400, 2550, 2700, 2850}));
    EXPECT_TRUE(fast.empty());  // beats never step it
    ASSERT_EQ(blink.size(), 5u);
    for (std::size_t i = 0; i < blink.size(); ++i) EXPECT_LE(std::abs(blink[i] - 500 * int(i + 1)), 15) << i;
}

// The display tick stops: each running timer waits on its own again for what
// is left of its interval; a stopped one stays stopped. A stall steps once and
// goes on from then instead of catching up.
TEST_F(DisplayTickFixture, WithoutTheDisplayTickTimersWakeOnTheirOwnAndDoNotCatchUp) {
    std::vector<int> steps, none;
    auto a = Recording(150, steps, *this);
    auto stopped = Recording(150, none, *this);
    a->start();
    stopped->start();
    stopped->stop();
    TDisplayTick::SetRunning(true, 30);
    BeatUntil(200);  // one step at 150
    TDisplayTick::SetRunning(false, 0);
    EXPECT_TRUE(a->waitsOnItsOwn());
    EXPECT_FALSE(stopped->waitsOnItsOwn());
    TDisplayTick::Beat();  // a beat of a stopped display tick does nothing
    EXPECT_EQ(steps, (std::vector<int>{150}));
    now += 10s;  // a stall
    TDisplayTick::SetRunning(true, 30);
    TDisplayTick::Beat();
    now += 30ms;
    TDisplayTick::Beat();
    EXPECT_EQ(steps.size(), 2u);
    EXPECT_TRUE(none.empty());
}

// A step may stop or delete other timers, and a timer deleted while the
// display tick runs is forgotten.
TEST_F(DisplayTickFixture, AStepMayStopOrDeleteTimers) {
    std::vector<int> steps, other;
    auto victim = Recording(30, other, *this);
    auto a = Recording(30, steps, *this);
    victim->start();
    a->start();
    QObject::connect(a.get(), &TTickedTimer::timeout, [&victim] { victim.reset(); });
    TDisplayTick::SetRunning(true, 30);
    now += 30ms;
    TDisplayTick::Beat();
    now += 30ms;
    TDisplayTick::Beat();
    EXPECT_EQ(steps.size(), 2u);
    EXPECT_LE(other.size(), 1u);
    EXPECT_EQ(victim, nullptr);
}

// Steps a handler says would change nothing are slept over: the next step
// comes when it falls due after them, and the rate goes on from there.
TEST_F(DisplayTickFixture, SkippedStepsAreSleptOver) {
    std::vector<int> steps;
    auto t = Recording(150, steps, *this);
    QObject::connect(t.get(), &TTickedTimer::timeout, [&] {
        if (steps.size() == 1) t->skip(3);
    });
    t->start();
    TDisplayTick::SetRunning(true, 30);
    BeatUntil(1100);
    EXPECT_EQ(steps, (std::vector<int>{150, 750, 900, 1050}));
}

// A timer with slack takes the wake-ups of the others (and the display
// tick's beats) when its step is due within the slack; one without slack
// does not step 100 ms early.
TEST_F(DisplayTickFixture, ATimerWithSlackRidesAlongWithOtherWakeUps) {
    std::vector<int> scroll, poll, blink;
    auto matrix = Recording(150, scroll, *this);
    auto slow = Recording(250, poll, *this);
    auto clock = Recording(1000, blink, *this);
    slow->setSlack(125);
    matrix->start();
    slow->start();
    clock->start();
    for (int k = 1; k <= 6; ++k) {
        now = TDisplayTick::Clock::time_point(std::chrono::milliseconds(150 * k));
        matrix->wakeNowForTests();
    }
    EXPECT_EQ(scroll, (std::vector<int>{150, 300, 450, 600, 750, 900}));
    // Due at 250, 500, 750 and 1000: taken at the matrix's 150, 450, 750 and
    // 900, so it keeps its rate.
    EXPECT_EQ(poll, (std::vector<int>{150, 450, 750, 900}));
    EXPECT_TRUE(blink.empty());  // due at 1000
    EXPECT_TRUE(slow->waitsOnItsOwn());  // for its next step, should nobody wake before
}

// Two timers started together fall due a fraction of a millisecond apart:
// the later one steps in the earlier one's wake-up, every time, and keeps
// its own rate.
TEST_F(DisplayTickFixture, TimersDueTogetherShareOneWakeUp) {
    std::vector<int> first, second;
    auto a = Recording(150, first, *this);
    auto b = Recording(150, second, *this);
    a->start();
    now += std::chrono::microseconds(400);
    b->start();
    for (int k = 1; k <= 4; ++k) {
        now = TDisplayTick::Clock::time_point(std::chrono::milliseconds(150 * k));
        a->wakeNowForTests();
    }
    EXPECT_EQ(first, (std::vector<int>{150, 300, 450, 600}));
    EXPECT_EQ(second, first);
    EXPECT_TRUE(b->waitsOnItsOwn());  // should the other stop, it wakes on its own
}

// A scroll that starts while the clock blinks puts its first step on the
// 50 ms grid the two share (20 ms late here), so every third blink falls on
// a step and takes no wake-up of its own; a timer that times something keeps
// its phase.
TEST_F(DisplayTickFixture, AScrollJoinsTheClocksGridAndSharesItsWakeUps) {
    std::vector<int> blink, scroll, lamp;
    auto clock = Recording(500, blink, *this);
    auto matrix = Recording(150, scroll, *this);
    auto timed = Recording(150, lamp, *this);
    matrix->setJoinsGrid(true);
    clock->start();
    now += 30ms;
    matrix->start();
    timed->start();
    EXPECT_EQ(matrix->due(), TDisplayTick::Clock::time_point(200ms));
    EXPECT_EQ(timed->due(), TDisplayTick::Clock::time_point(180ms));
    timed->stop();
    int wakes = 0;
    for (int ms = 31; ms <= 3000; ++ms) {
        now = TDisplayTick::Clock::time_point(std::chrono::milliseconds(ms));
        for (TTickedTimer* t : {clock.get(), matrix.get()})
            if (t->waitsOnItsOwn() && t->due() <= now) {
                t->wakeNowForTests();
                ++wakes;
            }
    }
    EXPECT_EQ(blink, (std::vector<int>{500, 1000, 1500, 2000, 2500, 3000}));
    EXPECT_EQ(scroll.size(), 19u);
    EXPECT_EQ(scroll.front(), 200);
    EXPECT_EQ(scroll.back(), 2900);
    EXPECT_EQ(wakes, 23);  // 25 steps, two of them on a blink
}
