#include "app/core/cd_player_controller.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "app/core/busy_scope.h"
#include "platform/core/string_table.h"

namespace velmaro {
namespace {

constexpr int32_t seekUnits(int minutes, int seconds, int frame) { return minutes * 60000 + seconds * 1000 + frame; }

const char* verbOf(TCdRequest r) {
    switch (r) {
        case TCdRequest::Play: return "play";
        case TCdRequest::Pause: return "pause";
        case TCdRequest::Resume: return "resume";
        case TCdRequest::Stop: return "stop";
        case TCdRequest::Eject: return "eject";
        case TCdRequest::CloseTray: return "close its tray";
    }
    return "obey";
}

std::string refusalText(const std::string& drive, const TCdFailure& f) {
    return "The CD drive " + drive + " refused to " + verbOf(f.request) + ": " + std::strerror(f.error) + ".";
}

std::string accessText(const std::string& drive, const std::string& group) {
    std::string text = "The CD drive " + drive + " may not be opened: " + std::strerror(EACCES) + ".";
    if (!group.empty()) text += " Members of the group \"" + group + "\" may open it.";
    return text;
}

}  // namespace

TCD::TCD(ICdView& view, ICdChain& chain, TCdDrive& drive, IPollTimer* timer)
    : view_(view), chain_(chain), drive_(drive), info_(timer) {
    info_.SetInterval(300);
    info_.SetPlayer(&drive_);
    info_.OnTimer = [this] { MMCDInfo1Timer(); };
    info_.OnDoorOpen = [this] { MMCDInfo1DoorOpen(); };
    info_.OnDoorClose = [this] { MMCDInfo1DoorClose(); };
    info_.OnDiscGone = [this] { MMCDInfo1DiscGone(); };
    info_.OnReady = [this] {
        view_.SetTrackTitles(info_.TrackTitles);
        // A real drive answers only once its disc has spun up, seconds after
        // the door closed or the power came on; the display that was set up
        // meanwhile shows no disc, so it is set up again now.
        if (powerTag_ == 1 && !doorOpen_ && info_.Tag == 0 && trackCount_ == 0) {
            if (busy_) {
                if (pendingDoor_ == TDoorEvent::None) pendingDoor_ = TDoorEvent::DiscRead;
            } else {
                runUnlessBusy([this] { FirstInd(); });
            }
        }
        showDiscText();
    };
    // A machine without a drive starts all the same; the window shows no disc.
    // Powered off, the drive is left alone.
    drive_.SetPolling(false);
    drive_.Open();
    info_.UpdateResting();
    for (size_t i = 0; i < enabled_.size(); ++i) enable(TCdControl(i), false);
    view_.SetDiscText(info_.DiscID);
}

template <class F>
void TCD::runUnlessBusy(F&& f) {
    if (busy_) return;
    {
        const TBusyScope busy(busy_);
        f();
        settle();
    }
    runPendingDoor();
}

void TCD::runPendingDoor() {
    while (pendingDoor_ != TDoorEvent::None && !busy_) {
        const TDoorEvent door = std::exchange(pendingDoor_, TDoorEvent::None);
        runUnlessBusy([this, door] { runDoor(door); });
    }
}

void TCD::doorEvent(TDoorEvent door) {
    if (busy_) {
        pendingDoor_ = door;
        return;
    }
    runUnlessBusy([this, door] { runDoor(door); });
}

void TCD::runDoor(TDoorEvent door) {
    switch (door) {
        case TDoorEvent::None: break;
        case TDoorEvent::Opened: doorOpened(); break;
        case TDoorEvent::Closed: doorClosed(); break;
        case TDoorEvent::DiscLeft: discLeft(); break;
        case TDoorEvent::DiscRead:
            if (powerTag_ == 1 && !doorOpen_ && info_.Tag == 0) FirstInd();
            break;
    }
}

void TCD::enable(TCdControl c, bool on) {
    enabled_[size_t(c)] = on;
    view_.SetEnabled(c, on);
}

void TCD::setElapsed(int m, int s) {
    elapsedMin_ = m;
    elapsedSec_ = s;
    view_.SetElapsed(m, s);
}

void TCD::showGrid(int track) {
    uint32_t lit = 0;
    if (track > 0 && trackCount_ > 0 && trackCount_ < kCdGridCells + 1) {
        for (int i = track - 1; i <= trackCount_ - 1; ++i) lit |= 1u << i;
    }
    view_.SetGrid(lit);
}

void TCD::showDiscText() {
    if (!drive_.IsOpen() && drive_.OpenError() == EACCES) {
        view_.SetDiscText(drive_.Name() + ": " + std::strerror(EACCES));
        return;
    }
    if (trackCount_ < 1 || !info_.AudioDiscPresent()) {
        view_.SetDiscText(LoadCompStr(kMsgNoDisc));
        return;
    }
    std::string text = info_.Artist + " - " + info_.Title;
    if (currentTrack_ > 0 && currentTrack_ <= int(info_.TrackTitles.size()))
        text += ": " + info_.TrackTitles[size_t(currentTrack_ - 1)];
    view_.SetDiscText(text);
}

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
        trackCount_ = int16_t(drive_.AudioTracks());
        view_.ProcessPendingMessages();
    }
    // One audio track is a disc that plays; a data disc is no disc. While
    // the door moves, the disc is not known yet.
    if (trackCount_ >= 1 && info_.AudioDiscPresent() && !awaiting(TAwait::Door)) {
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

void TCD::SetInd() {
    // The drive's count of the tracks it plays, not the number of titles an
    // ini entry names (nor a data session after the audio).
    trackCount_ = int16_t(drive_.AudioTracks());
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
    if (pauseTag_ != 1) setElapsed(MciTMSFMinute(pos), MciTMSFSecond(pos));
    if (!seekDragging_) view_.SetSeekPosition(seekUnits(elapsedMin_, elapsedSec_, MciTMSFFrame(pos)));
    const bool changed = t != currentTrack_;
    currentTrack_ = int16_t(t);
    view_.SetTrackLed(t);
    view_.SetCountLed(trackCount_);
    if (t < trackCount_) enable(TCdControl::Next, true);
    if (t == trackCount_) enable(TCdControl::Next, false);
    enable(TCdControl::Previous, t > 1);
    if (changed) showDiscText();
}

void TCD::play() {
    // The rest follows once the drive plays: a refused play must neither
    // switch the equalizer to the CD nor light PLAY.
    enable(TCdControl::Play, false);
    await(drive_.Play(), TAwait::Play);
}

void TCD::playStarted() {
    info_.Tag = 1;
    // Whatever the input recorded before this Play is stale: without this a
    // second and a half of old sound would play first, and the delay grow.
    chain_.ResetQueue();
    const bool wasRecording = chain_.InputRecording();
    if (chain_.SourceMode() != TSourceMode::Cd) {
        if (eq_) eq_->PressCd();
    } else if (!wasRecording) {
        chain_.StartInput();
    }
    if (!wasRecording && chain_.InputRecording()) startedInput_ = true;
    // Paused meanwhile (the seek bar pauses as it is pressed), the output
    // waits for the resume.
    if (pauseTag_ != 1) chain_.StartOutput();
    enable(TCdControl::Play, false);
    enable(TCdControl::Pause, true);
    enable(TCdControl::Stop, true);
    view_.SetLamp(TCdLamp::Stop, TCdColor::Maroon);
    view_.SetLamp(TCdLamp::Play, TCdColor::Lime);
}

void TCD::pause() {
    const uint64_t ticket = drive_.Pause();
    const bool resume = pauseTag_ == 1;
    showPaused(!resume);
    if (resume) {
        // A refused resume is tried once more by this Play: still one box.
        await(ticket, drive_.Play(), TAwait::Pause);
    } else {
        await(ticket, TAwait::Pause);
    }
}

void TCD::showPaused(bool paused) {
    chain_.StopOutput();
    view_.SetLamp(TCdLamp::Pause, paused ? TCdColor::Yellow : TCdColor::Olive);
    pauseTag_ = paused ? 1 : 0;
    if (!paused) {
        // The input kept recording during the pause.
        chain_.ResetQueue();
        chain_.OpenOutput();
        chain_.StartOutput();
    }
}

void TCD::stop() {
    drive_.Stop();
    // A play or pause still on its way is ended by this stop.
    std::erase_if(pending_, [](const TPending& p) { return p.what != TAwait::Door; });
    chain_.StopOutput();
    info_.Tag = 0;
    if (startedInput_) {
        startedInput_ = false;
        chain_.CloseInput();
    }
    if (!doorOpen_) drive_.SetStartPos(MciMakeTMSF(1, 0, 0, 0));
    view_.ProcessPendingMessages();
    showStopped();
    view_.ProcessPendingMessages();
}

void TCD::showStopped() {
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
}

void TCD::await(uint64_t first, uint64_t last, TAwait what) {
    if (first == 0) {
        // No drive took it.
        settled(what, true);
        return;
    }
    pending_.push_back({first, last, what});
    // Without a thread of its own the drive has answered already.
    settle();
}

bool TCD::awaiting(TAwait what) const {
    return std::any_of(pending_.begin(), pending_.end(), [&](const TPending& p) { return p.what == what; });
}

void TCD::settle() {
    // The refusals are published with the commands' completion: those of
    // the commands seen finished here are all among the ones taken next.
    uint64_t finished = 0;
    for (const TPending& p : pending_) {
        if (!drive_.Finished(p.last)) break;
        finished = p.last;
    }
    for (const TCdFailure& f : drive_.TakeFailures()) failures_.push_back(f);
    std::string error;
    const auto take = [&](const TPending& p) {
        bool refused = false;
        std::erase_if(failures_, [&](const TCdFailure& f) {
            if (!p.holds(f.ticket)) return false;
            if (error.empty()) error = refusalText(drive_.Name(), f);
            refused = true;
            return true;
        });
        return refused;
    };
    while (!pending_.empty() && pending_.front().last <= finished) {
        const TPending p = pending_.front();
        pending_.pop_front();
        settled(p.what, take(p));
    }
    // Refusals of commands nobody waits for (Next, Stop, a resume's Play).
    std::erase_if(failures_, [&](const TCdFailure& f) {
        if (std::any_of(pending_.begin(), pending_.end(), [&](const TPending& p) { return p.holds(f.ticket); }))
            return false;
        if (error.empty()) error = refusalText(drive_.Name(), f);
        return true;
    });
    if (!error.empty()) showError(error);
}

void TCD::settled(TAwait what, bool refused) {
    switch (what) {
        case TAwait::Play:
            if (!refused) {
                playStarted();
            } else if (powerTag_ == 1) {
                // Nothing plays: the keys as before the click.
                info_.Tag = 0;
                showStopped();
                enable(TCdControl::Play, trackCount_ >= 1 && !doorOpen_ && !awaiting(TAwait::Door));
            }
            break;
        case TAwait::Pause: {
            if (!refused || !Enabled(TCdControl::Stop)) break;
            // Show what the disc does: still playing, or still paused.
            const bool paused = drive_.Mode() == mpPaused;
            if (paused != (pauseTag_ == 1)) showPaused(paused);
            break;
        }
        case TAwait::Door:
            // The drive has been read since the door moved (or refused to
            // move): its keys follow what it holds now.
            if (powerTag_ == 1) {
                enable(TCdControl::Door, true);
                FirstInd();
            }
            break;
    }
}

void TCD::showError(const std::string& text) {
    // The box runs a nested event loop in which polls go on: one box at a time.
    if (showingError_) return;
    showingError_ = true;
    view_.ShowError(text);
    showingError_ = false;
}

void TCD::door() {
    info_.Tag = 0;
    if (started()) {
        stop();
        enable(TCdControl::Play, false);
        enable(TCdControl::Previous, false);
        enable(TCdControl::Next, false);
        view_.ProcessPendingMessages();
    }
    if (drive_.IsOpen()) {
        const uint64_t ticket = drive_.Mode() == mpOpen ? drive_.CloseDoor() : drive_.OpenDoor();
        // Until the drive has been read after the door moved, no key may act
        // on the disc it held: Play would start a disc that is leaving, and
        // a second press would take the door's old state.
        enable(TCdControl::Door, false);
        await(ticket, TAwait::Door);
        FirstInd();
        view_.ProcessPendingMessages();
        FirstInd();
    }
}

void TCD::doorOpened() {
    doorOpen_ = 1;
    discLeft();
}

void TCD::discLeft() {
    // Powered off, the display shows nothing to take back.
    if (powerTag_ != 1) return;
    if (started()) stop();
    enable(TCdControl::Play, false);
    enable(TCdControl::Previous, false);
    enable(TCdControl::Next, false);
    view_.SetLamp(TCdLamp::Stop, TCdColor::Maroon);
    view_.ProcessPendingMessages();
    FirstInd();
}

void TCD::doorClosed() {
    doorOpen_ = 0;
    if (powerTag_ == 1) FirstInd();
}

void TCD::RzBmpButton1Click() {
    runUnlessBusy([this] { play(); });
}

void TCD::RzBmpButton2Click() {
    runUnlessBusy([this] { pause(); });
}

void TCD::RzBmpButton3Click() {
    // Switched off, the window stopped the disc as it went off; a Stop that
    // another window presses in code now (the equalizer's "PL") would only
    // send the drive a command and light the keys of a dark face.
    if (powerTag_ == 0) return;
    runUnlessBusy([this] { stop(); });
}

void TCD::RzBmpButton4Click() { view_.HideWindow(); }

void TCD::RzBmpButton5Click() {
    runUnlessBusy([this] { drive_.Previous(); });
}

void TCD::RzBmpButton6Click() {
    runUnlessBusy([this] { drive_.Next(); });
}

void TCD::RzBmpButton7Click() {
    runUnlessBusy([this] { door(); });
}

void TCD::MMCDInfo1DoorOpen() { doorEvent(TDoorEvent::Opened); }
void TCD::MMCDInfo1DoorClose() { doorEvent(TDoorEvent::Closed); }
void TCD::MMCDInfo1DiscGone() { doorEvent(TDoorEvent::DiscLeft); }

void TCD::MMCDInfo1Timer() {
    if (busy_) return;
    // The outcomes of the commands given come in with the poll.
    runUnlessBusy([this] {
        settle();
        if (info_.Tag != 1) return;
        SetInd();
        // Shown playing, the disc ran out (at the end of its audio): the
        // window stops too, rather than showing a play that no longer runs.
        // (A paused disc moved to another track stops where it waits.)
        if (pauseTag_ != 1 && !awaiting(TAwait::Play) && !awaiting(TAwait::Pause) && drive_.Mode() == mpStopped)
            stop();
    });
}

void TCD::RzTrackBar1MouseDown() {
    runUnlessBusy([this] {
        seekDragging_ = 1;
        if (view_.SeekPosition() == 0) play();
        if (pauseTag_ != 1) pause();
    });
}

void TCD::RzTrackBar1MouseMove() {
    if (!seekDragging_) return;
    const int32_t ms = view_.SeekPosition();
    setElapsed(ms / 60000, ms / 1000 % 60);
}

void TCD::RzTrackBar1MouseUp() {
    // A release whose press was dropped (it came while a handler ran) must
    // not pause or resume the disc.
    if (!seekDragging_) return;
    runUnlessBusy([this] {
        seekDragging_ = 0;
        drive_.SetStartPos(MciMakeTMSF(uint32_t(currentTrack_), uint32_t(elapsedMin_), uint32_t(elapsedSec_), 0));
        pause();
    });
}

void TCD::MMWheel1Change(int value) {
    if (Enabled(TCdControl::Wheel) && chain_.SourceMode() == TSourceMode::Cd) chain_.SetCdVolume(value);
}

void TCD::VrSwitch1Change() {
    runUnlessBusy([this] {
        if (powerTag_ == 0) {
            drive_.SetPolling(true);
            view_.SetPowerLook(true);
            enable(TCdControl::LedPanels, true);
            enable(TCdControl::Door, true);
            enable(TCdControl::Wheel, true);
            view_.SetElapsed(0, 0);
            view_.SetLength(0, 0);
            FirstInd();
            powerTag_ = 1;
            if (!accessTold_ && !drive_.IsOpen() && drive_.OpenError() == EACCES) {
                accessTold_ = true;
                showError(accessText(drive_.Name(), drive_.AccessGroup()));
            }
        } else {
            if (started()) stop();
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
            drive_.SetPolling(false);
            info_.UpdateResting();
        }
    });
}

}  // namespace velmaro
