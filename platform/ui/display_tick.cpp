#include "platform/ui/display_tick.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include <QCoreApplication>
#include <QEvent>

#include "platform/core/timer_service.h"
#include "platform/ui/screen_writer.h"

namespace velmaro {

namespace {

struct State {
    bool running = false;
    int intervalMs = 0;
    std::function<TDisplayTick::Clock::time_point()> now;
    std::vector<TTickedTimer*> timers;
};

State& state() {
    static State s;
    return s;
}

// Calls fn for every timer, as the list stands now: fn may stop, start or
// delete any timer, and a deleted one is skipped.
template <class Fn>
void ForEachTimer(Fn fn) {
    const auto& live = state().timers;
    // The copy lives on the stack while the list is short (it is a handful
    // of timers), so a beat allocates nothing.
    constexpr std::size_t kInPlace = 16;
    std::array<TTickedTimer*, kInPlace> inPlace{};
    std::vector<TTickedTimer*> onHeap;
    TTickedTimer* const* first = inPlace.data();
    const std::size_t n = live.size();
    if (n <= kInPlace) {
        std::copy(live.begin(), live.end(), inPlace.begin());
    } else {
        onHeap = live;
        first = onHeap.data();
    }
    for (std::size_t i = 0; i < n; ++i)
        if (std::find(live.begin(), live.end(), first[i]) != live.end()) fn(first[i]);
}

}  // namespace

TDisplayTick::Clock::time_point TDisplayTick::Now() { return state().now ? state().now() : Clock::now(); }

void TDisplayTick::SetClockForTests(std::function<Clock::time_point()> now) { state().now = std::move(now); }

bool TDisplayTick::Running() { return state().running; }

int TDisplayTick::IntervalMs() { return state().intervalMs; }

void TDisplayTick::SetRunning(bool on, int intervalMs) {
    State& s = state();
    s.intervalMs = on ? std::max(intervalMs, 1) : 0;
    if (on == s.running) return;
    s.running = on;
    timerService().FollowBeats(on);
    // The timers stop waking on their own, or start again where they were.
    ForEachTimer([](TTickedTimer* t) { t->arm(); });
}

void TDisplayTick::Beat() {
    State& s = state();
    if (!s.running) return;
    // The timer service's clients first (the peak marks fall), so the tick
    // draws what they changed.
    timerService().Beat();
    const auto now = Now();
    const auto halfBeat = std::chrono::milliseconds(s.intervalMs / 2);
    ForEachTimer([&](TTickedTimer* t) { t->beat(now, halfBeat); });
}

void TDisplayTick::PaintPending() {
    TScreenWriter::Flush();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

TTickedTimer::TTickedTimer(QObject* parent) : QObject(parent) {
    own_.setSingleShot(true);
    own_.setTimerType(Qt::PreciseTimer);
    connect(&own_, &QTimer::timeout, this, &TTickedTimer::ownWake);
    state().timers.push_back(this);
}

TTickedTimer::~TTickedTimer() {
    auto& v = state().timers;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void TTickedTimer::ownWake() {
    const TScreenWriter::THold hold;  // flushed below
    const auto now = TDisplayTick::Now();
    step(now);
    // The timers that may step early take this wake-up too.
    ForEachTimer([&](TTickedTimer* t) {
        if (t != this) t->rideAlong(now);
    });
    TDisplayTick::PaintPending();
}

void TTickedTimer::setInterval(int ms) {
    intervalMs_ = std::max(ms, 0);
    if (active_) start();
}

void TTickedTimer::start() {
    active_ = true;
    due_ = TDisplayTick::Now() + std::chrono::milliseconds(intervalMs_);
    if (joinsGrid_) joinAGrid();
    arm();
}

// A matrix's 150 ms steps and a clock's 500 ms blinks fall together every
// 1.5 s when their steps lie on one grid of 50 ms (their greatest common
// divisor), and then share a wake-up (see rideAlong). So a timer that may
// move its first step moves it to the nearest point of the grid it has in
// common with a timer that runs already: at most half that grid early or
// late, once; its rate is its own from there.
void TTickedTimer::joinAGrid() {
    using std::chrono::milliseconds;
    constexpr int kFinestGridMs = 10;
    if (intervalMs_ < kFinestGridMs) return;
    for (TTickedTimer* t : state().timers) {
        if (t == this || !t->active_ || t->resting_ || t->intervalMs_ <= 0) continue;
        const int grid = std::gcd(intervalMs_, t->intervalMs_);
        if (grid < kFinestGridMs) continue;
        const auto g = milliseconds(grid);
        auto off = (due_ - t->due_) % g;  // how far past a point of the grid
        if (off < off.zero()) off += g;
        due_ -= off * 2 < g ? off : off - g;
        return;
    }
}

void TTickedTimer::skip(int steps) {
    if (!active_ || steps <= 0) return;
    due_ += std::chrono::milliseconds(std::max(intervalMs_, 1)) * steps;
    arm();
}

void TTickedTimer::rest() {
    resting_ = true;
    own_.stop();
}

int TTickedTimer::wake() {
    if (!resting_) return 0;
    resting_ = false;
    if (!active_) return 0;
    const auto now = TDisplayTick::Now();
    const auto interval = std::chrono::milliseconds(std::max(intervalMs_, 1));
    int missed = 0;
    if (due_ <= now) {
        missed = static_cast<int>((now - due_) / interval) + 1;
        due_ += interval * missed;
    }
    arm();
    return missed;
}

void TTickedTimer::stop() {
    active_ = false;
    own_.stop();
}

bool TTickedTimer::followsBeats() const {
    // A timer faster than the display tick keeps its own pace.
    return TDisplayTick::Running() && intervalMs_ >= TDisplayTick::IntervalMs();
}

void TTickedTimer::arm() {
    if (!active_ || resting_ || followsBeats()) {
        own_.stop();
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due_ - TDisplayTick::Now());
    own_.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
}

void TTickedTimer::beat(TDisplayTick::Clock::time_point now, std::chrono::milliseconds halfBeat) {
    if (active_ && !resting_ && followsBeats() && due_ - now <= std::max(halfBeat, std::chrono::milliseconds(slackMs_)))
        step(now);
}

// Two timers started together (the two matrices of a new file) fall due a
// fraction of a millisecond apart: the second takes the first one's wake-up
// and paint instead of waking the program again straight after it.
void TTickedTimer::rideAlong(TDisplayTick::Clock::time_point now) {
    constexpr std::chrono::milliseconds kSameWake{2};
    if (active_ && !resting_ && due_ - now <= std::max(kSameWake, std::chrono::milliseconds(slackMs_))) step(now);
}

void TTickedTimer::step(TDisplayTick::Clock::time_point now) {
    if (!active_ || resting_) return;
    const auto interval = std::chrono::milliseconds(std::max(intervalMs_, 1));
    due_ += interval;
    // After a stall (a modal loop, a suspended machine) the steps go on from
    // now instead of running to catch up.
    if (due_ <= now) due_ = now + interval;
    arm();
    emit timeout();
}

}  // namespace velmaro
