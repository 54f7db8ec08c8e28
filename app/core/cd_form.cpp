/*
 * Runs the CD player window: clicks, slider moves, the power switch and the events of info_ become
 * calls on the drive and the chain, and the outcome is written to the view. Steps that work the
 * drive go through guarded, one at a time, because they let messages run midway; a door event that
 * arrives meanwhile waits in pendingDoor_. FirstInd sets the display up for a disc, and SetInd
 * refreshes it on timer ticks while info_.Tag is 1. The steps share powerTag_, pauseTag_,
 * doorOpen_ and the control states in enabled_.
 */
#include "app/core/cd_form.h"

#include "platform/core/string_table.h"

namespace velmaro {
namespace {

// The seek bar's unit is the millisecond, with the frame number added as it stands: 2:05 and frame
// 30 give 120000 + 5000 + 30 = 125030.
constexpr int32_t seekUnits(int minutes, int seconds, int frame) { return minutes * 60000 + seconds * 1000 + frame; }

}  // namespace

TCD::TCD(ICdView& view, ICdChain& chain, TCdDrive& drive, IPollTimer* timer)
    : view_(view), chain_(chain), drive_(drive), info_(timer) {
    info_.SetInterval(300);
    info_.SetPlayer(&drive_);
    info_.OnTimer = [this] { MMCDInfo1Timer(); };
    info_.OnDoorOpen = [this] { MMCDInfo1DoorOpen(); };
    info_.OnDoorClose = [this] { MMCDInfo1DoorClose(); };
    info_.OnReady = [this] {
        view_.SetTrackTitles(info_.TrackTitles);
        // A real drive answers only once its disc has spun up, seconds after
        // the door closed or the power came on; the display that was set up
        // meanwhile shows no disc, so it is set up again now.
        if (powerTag_ == 1 && !doorOpen_ && info_.Tag == 0 && trackCount_ == 0) {
            // A running step delays the set-up as event 3. A door event already waiting is left in
            // place, since both door handlers call FirstInd themselves.
            if (busy_) {
                if (pendingDoor_ == 0) pendingDoor_ = 3;
            } else {
                guarded([this] { FirstInd(); });
            }
        }
        showDiscText();
    };
    // A machine without a drive starts all the same; the window shows no disc.
    drive_.Open();
    info_.UpdateResting();
    // Going through enable tells the view as well, so the window and enabled_ start out in
    // agreement.
    for (size_t i = 0; i < enabled_.size(); ++i) enable(TCdControl(i), false);
    view_.SetDiscText(info_.DiscID);
}

// A call made while a step runs is dropped, not queued, so a second click during a slow drive
// command does nothing. Release clears busy_ even when f throws, and its block ends before
// runPendingDoor, which needs busy_ to be false.
template <class F>
void TCD::guarded(F&& f) {
    if (busy_) return;
    busy_ = true;
    struct Release {
        bool& b;
        ~Release() { b = false; }
    };
    {
        Release r{busy_};
        f();
    }
    runPendingDoor();
}

// The slot holds one event: 1 door opened, 2 door closed, 3 disc ready late. It is emptied before
// the handler runs, so an event arriving during the handler is kept and run next. Event 3 tests
// its conditions again, because the step that delayed it may have switched the power off, opened
// the door or started play.
void TCD::runPendingDoor() {
    while (pendingDoor_ != 0 && !busy_) {
        const int door = pendingDoor_;
        pendingDoor_ = 0;
        guarded([this, door] {
            if (door == 1) {
                doorOpened();
            } else if (door == 2) {
                doorClosed();
            } else if (powerTag_ == 1 && !doorOpen_ && info_.Tag == 0) {
                FirstInd();
            }
        });
    }
}

// The stored state also steers the logic: play enables Stop and stop disables it, so
// Enabled(TCdControl::Stop) tells the door and power steps whether a disc must be stopped first.
void TCD::enable(TCdControl c, bool on) {
    enabled_[size_t(c)] = on;
    view_.SetEnabled(c, on);
}

// The time is kept as well as shown, because RzTrackBar1MouseUp seeks to it and SetInd places the
// slider by it.
void TCD::setElapsed(int m, int s) {
    elapsedMin_ = m;
    elapsedSec_ = s;
    view_.SetElapsed(m, s);
}

// Lights one bit per cell for the current track and those after it: track 3 of 5 sets bits 2 to 4,
// which is 0x1C. Track 0, an empty disc or more tracks than the grid has cells leave it dark.
void TCD::showGrid(int track) {
    uint32_t lit = 0;
    if (track > 0 && trackCount_ > 0 && trackCount_ < kCdGridCells + 1) {
        for (int i = track - 1; i <= trackCount_ - 1; ++i) lit |= 1u << i;
    }
    view_.SetGrid(lit);
}

void TCD::showDiscText() {
    if (trackCount_ < 1 || !info_.AudioDiscPresent()) {
        view_.SetDiscText(LoadCompStr(kMsgNoDisc));
        return;
    }
    std::string text = info_.Artist + " - " + info_.Title;
    if (currentTrack_ > 0 && currentTrack_ <= int(info_.TrackTitles.size()))
        text += ": " + info_.TrackTitles[size_t(currentTrack_ - 1)];
    view_.SetDiscText(text);
}

// Reopens the drive and builds the display anew from what it reports. Its callers run under
// guarded, which matters because messages are processed between the drive calls: a timer tick in
// between must not start SetInd on half-set counts. With the door open the queries are skipped,
// the count stays 0 and the no-disc branch runs.
void TCD::FirstInd() {
    currentTrack_ = 0;
    trackCount_ = 0;
    drive_.Close();
    drive_.Open();
    info_.UpdateResting();
    view_.ProcessPendingMessages();
    if (!doorOpen_) {
        currentTrack_ = int16_t(MciTMSFTrack(drive_.Position()));
        view_.ProcessPendingMessages();
        trackCount_ = int16_t(drive_.Tracks());
        view_.ProcessPendingMessages();
    }
    // One audio track is a disc that plays; a data disc is no disc.
    if (trackCount_ >= 1 && info_.AudioDiscPresent()) {
        const uint32_t len = drive_.TrackLength(currentTrack_);
        view_.SetLength(MciMSFMinute(len), MciMSFSecond(len));
        const uint32_t pos = drive_.Position();
        setElapsed(MciTMSFMinute(pos), MciTMSFSecond(pos));
        view_.SetSeekMax(seekUnits(MciMSFMinute(len), MciMSFSecond(len), MciMSFFrame(len)));
        enable(TCdControl::SeekBar, true);
        view_.SetSeekTrackColor(TCdColor::Aqua);
        enable(TCdControl::Play, true);
        enable(TCdControl::Next, true);
        view_.SetLamp(TCdLamp::Stop, TCdColor::Red);
    } else {
        currentTrack_ = 0;
        trackCount_ = 0;
        setElapsed(0, 0);
        view_.SetLength(0, 0);
        enable(TCdControl::SeekBar, false);
        view_.SetSeekTrackColor(TCdColor::Black);
        enable(TCdControl::Play, false);
        view_.SetLamp(TCdLamp::Stop, TCdColor::Maroon);
    }
    view_.SetTrackLed(currentTrack_);
    view_.SetCountLed(trackCount_);
    showGrid(currentTrack_);
    showDiscText();
}

// Runs on timer ticks during play. The slider's range and the track length are reset only when the
// track differs from currentTrack_, so that field must keep its old value until both comparisons
// are done.
void TCD::SetInd() {
    // The drive's count, not the number of titles an ini entry names.
    trackCount_ = int16_t(drive_.Tracks());
    const uint32_t pos = drive_.Position();
    const int t = MciTMSFTrack(pos);
    if (t != currentTrack_) {
        view_.SetSeekPosition(0);
        enable(TCdControl::SeekBar, true);
        view_.SetSeekTrackColor(TCdColor::Aqua);
        showGrid(t);
        const uint32_t len = t != 0 ? drive_.TrackLength(t) : 0;
        view_.SetLength(MciMSFMinute(len), MciMSFSecond(len));
        view_.SetSeekMax(seekUnits(MciMSFMinute(len), MciMSFSecond(len), MciMSFFrame(len)));
    }
    // While paused the clock is left alone, so that a time picked by dragging is not overwritten;
    // the slider is likewise left alone while the mouse holds it.
    if (pauseTag_ != 1) setElapsed(MciTMSFMinute(pos), MciTMSFSecond(pos));
    if (!seekDragging_) view_.SetSeekPosition(seekUnits(elapsedMin_, elapsedSec_, MciTMSFFrame(pos)));
    const bool changed = t != currentTrack_;
    currentTrack_ = int16_t(t);
    view_.SetTrackLed(t);
    view_.SetCountLed(trackCount_);
    if (t < trackCount_) enable(TCdControl::Next, true);
    if (t == trackCount_) enable(TCdControl::Next, false);
    enable(TCdControl::Previous, t > 1);
    // Comes after currentTrack_ is updated, because showDiscText picks the title by it.
    if (changed) showDiscText();
}

// Setting Tag to 1 lets the timer call SetInd from now on.
void TCD::play() {
    info_.Tag = 1;
    // Whatever the input recorded before this Play is stale: without this a
    // second and a half of old sound would play first, and the delay grow.
    chain_.ResetQueue();
    const bool wasRecording = chain_.InputRecording();
    if (chain_.SourceMode() != 2) {
        drive_.Play();
        if (eq_) eq_->PressCd();
    } else {
        // The input starts before the drive, so that it is already recording when the disc begins
        // to sound.
        if (!wasRecording) chain_.StartInput();
        drive_.Play();
    }
    // Set only when this call turned recording on, here or through PressCd. stop closes the input
    // on this flag alone, so an input that was recording before is left running.
    if (!wasRecording && chain_.InputRecording()) startedInput_ = true;
    chain_.StartOutput();
    enable(TCdControl::Play, false);
    enable(TCdControl::Pause, true);
    enable(TCdControl::Stop, true);
    view_.SetLamp(TCdLamp::Stop, TCdColor::Maroon);
    view_.SetLamp(TCdLamp::Play, TCdColor::Lime);
}

// Works as a toggle: the first call halts the drive and the output, the second starts them again.
// RzTrackBar1MouseUp relies on the second half to resume after a seek.
void TCD::pause() {
    drive_.Pause();
    chain_.StopOutput();
    if (pauseTag_ != 1) {
        view_.SetLamp(TCdLamp::Pause, TCdColor::Yellow);
        pauseTag_ = 1;
    } else {
        view_.SetLamp(TCdLamp::Pause, TCdColor::Olive);
        pauseTag_ = 0;
        // The input kept recording during the pause.
        chain_.ResetQueue();
        chain_.OpenOutput();
        chain_.StartOutput();
        drive_.Play();
    }
}

// With Tag at 0, later timer ticks leave the zeroed clock and slider alone. The start position
// goes back to the beginning of track 1, except while the door is open.
void TCD::stop() {
    drive_.Stop();
    chain_.StopOutput();
    info_.Tag = 0;
    if (startedInput_) {
        startedInput_ = false;
        chain_.CloseInput();
    }
    if (!doorOpen_) drive_.SetStartPos(MciMakeTMSF(1, 0, 0, 0));
    view_.ProcessPendingMessages();
    setElapsed(0, 0);
    view_.SetSeekPosition(0);
    enable(TCdControl::Play, true);
    enable(TCdControl::Pause, false);
    enable(TCdControl::Stop, false);
    view_.SetLamp(TCdLamp::Play, TCdColor::Green);
    view_.SetLamp(TCdLamp::Stop, TCdColor::Red);
    view_.SetLamp(TCdLamp::Pause, TCdColor::Olive);
    // The olive lamp says "not paused": a flag left set would freeze the
    // clock on the next Play and make its first Pause resume instead.
    pauseTag_ = 0;
    view_.ProcessPendingMessages();
}

// doorOpen_ is not touched here. It changes when a poll sees the drive's new mode and raises a
// door event, which waits in pendingDoor_ if this step is still running.
void TCD::door() {
    info_.Tag = 0;
    if (Enabled(TCdControl::Stop)) {
        stop();
        // stop enables Play again, so the keys are disabled after it.
        enable(TCdControl::Play, false);
        enable(TCdControl::Previous, false);
        enable(TCdControl::Next, false);
        view_.ProcessPendingMessages();
    }
    if (drive_.IsOpen()) {
        if (drive_.Mode() == mpOpen) {
            drive_.CloseDoor();
        } else {
            drive_.OpenDoor();
        }
        FirstInd();
        view_.ProcessPendingMessages();
        FirstInd();
    }
}

// The flag is set first, so that stop leaves out SetStartPos and FirstInd asks the open drive for
// nothing.
void TCD::doorOpened() {
    doorOpen_ = 1;
    if (Enabled(TCdControl::Stop)) stop();
    enable(TCdControl::Play, false);
    enable(TCdControl::Previous, false);
    enable(TCdControl::Next, false);
    view_.SetLamp(TCdLamp::Stop, TCdColor::Maroon);
    view_.ProcessPendingMessages();
    FirstInd();
}

// The flag must be cleared first, or FirstInd would skip reading the new disc.
void TCD::doorClosed() {
    doorOpen_ = 0;
    FirstInd();
}

void TCD::RzBmpButton1Click() {
    guarded([this] { play(); });
}

void TCD::RzBmpButton2Click() {
    guarded([this] { pause(); });
}

void TCD::RzBmpButton3Click() {
    guarded([this] { stop(); });
}

void TCD::RzBmpButton4Click() { view_.HideWindow(); }

// Only the drive moves here; during play the next tick's SetInd notices the new track and updates
// the display.
void TCD::RzBmpButton5Click() {
    guarded([this] { drive_.Previous(); });
}

void TCD::RzBmpButton6Click() {
    guarded([this] { drive_.Next(); });
}

void TCD::RzBmpButton7Click() {
    guarded([this] { door(); });
}

// guarded would drop the event, and a poll reports each change of the door once, so it is stored
// instead. A newer door event replaces the one waiting.
void TCD::MMCDInfo1DoorOpen() {
    if (busy_) {
        pendingDoor_ = 1;
        return;
    }
    guarded([this] { doorOpened(); });
}

void TCD::MMCDInfo1DoorClose() {
    if (busy_) {
        pendingDoor_ = 2;
        return;
    }
    guarded([this] { doorClosed(); });
}

void TCD::MMCDInfo1Timer() {
    if (info_.Tag == 1 && !busy_) SetInd();
}

// Leaves pauseTag_ at 1 whether the disc was playing or paused, because the release calls pause to
// toggle it back to playing. At position 0 play runs first.
void TCD::RzTrackBar1MouseDown() {
    guarded([this] {
        seekDragging_ = 1;
        if (view_.SeekPosition() == 0) play();
        if (pauseTag_ != 1) pause();
    });
}

// Shows the time under the slider without moving the disc: 95500 gives 1 minute and 95 % 60 = 35
// seconds.
void TCD::RzTrackBar1MouseMove() {
    if (!seekDragging_) return;
    const int32_t ms = view_.SeekPosition();
    setElapsed(ms / 60000, ms / 1000 % 60);
}

void TCD::RzTrackBar1MouseUp() {
    // A release whose press was dropped (it came while a handler ran) must
    // not pause or resume the disc.
    if (!seekDragging_) return;
    guarded([this] {
        seekDragging_ = 0;
        drive_.SetStartPos(MciMakeTMSF(uint32_t(currentTrack_), uint32_t(elapsedMin_), uint32_t(elapsedSec_), 0));
        pause();
    });
}

void TCD::MMWheel1Change(int value) {
    if (Enabled(TCdControl::Wheel) && chain_.SourceMode() == 2) chain_.SetCdVolume(value);
}

// When switching on, powerTag_ is set after FirstInd, so an OnReady raised by the messages
// processed there asks for no second set-up. When switching off, stop comes first because it
// enables Play, which is then disabled.
void TCD::VrSwitch1Change() {
    guarded([this] {
        if (powerTag_ == 0) {
            view_.SetPowerLook(true);
            enable(TCdControl::LedPanels, true);
            enable(TCdControl::Door, true);
            enable(TCdControl::Wheel, true);
            view_.SetElapsed(0, 0);
            view_.SetLength(0, 0);
            FirstInd();
            powerTag_ = 1;
        } else {
            if (Enabled(TCdControl::Stop)) stop();
            view_.ProcessPendingMessages();
            enable(TCdControl::Play, false);
            enable(TCdControl::Previous, false);
            enable(TCdControl::Next, false);
            view_.SetLamp(TCdLamp::Stop, TCdColor::Maroon);
            view_.SetPowerLook(false);
            enable(TCdControl::LedPanels, false);
            enable(TCdControl::Door, false);
            enable(TCdControl::Wheel, false);
            setElapsed(0, 0);
            view_.SetLength(0, 0);
            view_.SetSeekPosition(0);
            enable(TCdControl::SeekBar, false);
            view_.SetSeekTrackColor(TCdColor::Black);
            view_.SetGrid(0);
            powerTag_ = 0;
        }
    });
}

}  // namespace velmaro
