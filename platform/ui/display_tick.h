#pragma once
// Periodic screen updates that share the display tick's wake-ups.
//
// The display tick is the fast tick that feeds the meters while a file
// plays. Whoever drives it says when it runs (TDisplayTick::SetRunning) and
// calls TDisplayTick::Beat() on every tick. While it runs, a TTickedTimer
// (the LED matrix's scroll, the clocks' blink, a window's slow poll) takes
// its steps on those beats instead of waking the program for them: a step is
// taken on the first beat that comes at most half a beat before the step is
// due, and the next step falls due one interval after this one was, so the
// timer keeps its own rate and is never more than half a beat off it. What
// the timer updates is then painted in the same pass as the meters. While
// no display tick runs, and always for a timer faster than the display
// tick, the timer wakes on its own, on time. The timer
// service's clients (the falling peak marks) follow the display tick the
// same way (TTimerService::FollowBeats).
//
// Main thread only.
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>

namespace velmaro {

class TDisplayTick {
public:
    using Clock = std::chrono::steady_clock;

    // The display tick started (on) or stopped, ticking every intervalMs.
    static void SetRunning(bool on, int intervalMs);
    static bool Running();
    static int IntervalMs();
    // The display tick ran: every timer whose step is due takes it.
    static void Beat();
    // Paints what the wake-up changed now, in the same pass of the event
    // loop, instead of going round it once more for the windows' updates.
    static void PaintPending();

    static Clock::time_point Now();
    // Tests drive time by hand; nullptr restores the steady clock.
    static void SetClockForTests(std::function<Clock::time_point()> now);
};

class TTickedTimer : public QObject {
    Q_OBJECT
public:
    explicit TTickedTimer(QObject* parent = nullptr);
    ~TTickedTimer() override;

    void setInterval(int ms);
    int interval() const { return intervalMs_; }
    // How early a step may be taken when the program is awake anyway (for
    // another of these timers or the display tick): 0, the default, keeps
    // the steps on time (a step due within 2 ms of another timer's wake-up
    // is taken in it); a poll that nobody watches to the millisecond can
    // ride along with the others instead of waking on its own.
    void setSlack(int ms) { slackMs_ = std::max(ms, 0); }
    int slack() const { return slackMs_; }
    // Whether the first step after a start may move by up to half the grid
    // the timer shares with one that runs already (the greatest common
    // divisor of their intervals, from 10 ms), so that the steps of both
    // fall together now and then and share a wake-up: for a timer whose
    // phase nobody sees (a scroll), not for one that times something.
    void setJoinsGrid(bool on) { joinsGrid_ = on; }
    // Starts, or starts again: the first step is one interval from now.
    void start();
    void stop();
    // From the timeout handler: the next steps steps would change nothing, so
    // the timer sleeps over them; the step after them comes when it falls due.
    void skip(int steps);
    // The steps would change nothing until the owner says otherwise (its
    // window is hidden, the lamp it resets is out): the timer neither wakes
    // nor steps, but keeps its pace. wake() brings it back on the same grid
    // and says how many steps it slept over, for an owner that catches up.
    void rest();
    int wake();
    bool resting() const { return resting_; }
    bool isActive() const { return active_; }
    // When the next step falls due.
    TDisplayTick::Clock::time_point due() const { return due_; }
    // Whether it waits on a wake-up of its own now (no display tick runs).
    bool waitsOnItsOwn() const { return own_.isActive(); }
    // Tests: as if its own wake-up came now.
    void wakeNowForTests() { ownWake(); }

signals:
    void timeout();

private:
    friend class TDisplayTick;
    void beat(TDisplayTick::Clock::time_point now, std::chrono::milliseconds halfBeat);
    // Another timer woke the program: a step due within the slack is taken.
    void rideAlong(TDisplayTick::Clock::time_point now);
    void step(TDisplayTick::Clock::time_point now);
    // Puts the first step on a grid shared with a running timer.
    void joinAGrid();
    void ownWake();
    bool followsBeats() const;
    void arm();

    int intervalMs_ = 0;
    int slackMs_ = 0;
    bool joinsGrid_ = false;
    bool active_ = false;
    bool resting_ = false;
    TDisplayTick::Clock::time_point due_{};
    QTimer own_;
};

}  // namespace velmaro
