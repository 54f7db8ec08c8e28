#pragma once
// TCD, the CD player window's controller: transport, door, power switch,
// track grid, PR/TR counters, elapsed and length clocks, seek bar and the CD
// volume wheel, over the drive layer (TCdDrive) and the disc information
// (TMMCDInfo). Its Play switches the equalizer window to the sound card's
// input, which carries the drive's audio through the ring buffer, the volume
// stage and the equalizer to the wave output.
//
// Main thread only; it takes no lock and never waits on the drive (the drive
// layer answers from its cached state). A command's outcome arrives with a
// later poll: what depends on it (Play's switch to the CD source and its
// lamps, the keys after the door moved) waits for it, and a refusal shows
// one error box naming the drive and the system's reason. The Qt window implements ICdView and
// forwards its controls' events to the handlers below.
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "app/core/cd_info.h"
#include "app/core/message_view.h"
#include "app/core/window_links.h"
#include "platform/cd/cd_drive.h"

namespace velmaro {

enum class TCdControl { Play, Pause, Stop, Previous, Next, Door, LedPanels, Wheel, SeekBar, Count };
enum class TCdLamp { Play, Pause, Stop };
enum class TCdColor { Black, Maroon, Red, Green, Lime, Olive, Yellow, Teal, Aqua };

inline constexpr int kCdGridCells = 25;

class ICdView : public IMessageView {
public:
    virtual ~ICdView() = default;
    virtual void SetEnabled(TCdControl control, bool on) = 0;
    virtual void SetLamp(TCdLamp lamp, TCdColor color) = 0;
    // The clocks show minutes:seconds in their hours:minutes fields.
    virtual void SetElapsed(int minutes, int seconds) = 0;
    virtual void SetLength(int minutes, int seconds) = 0;
    virtual void SetTrackLed(int v) = 0;  // "PR"
    virtual void SetCountLed(int v) = 0;  // "TR"
    // Bit i lights cell i, the cell of track i + 1.
    virtual void SetGrid(uint32_t litCells) = 0;
    virtual void SetSeekMax(int32_t max) = 0;
    virtual void SetSeekPosition(int32_t pos) = 0;
    virtual int32_t SeekPosition() const = 0;
    virtual void SetSeekTrackColor(TCdColor c) = 0;
    // The colours of the powered or unpowered face: labels, clocks' palette,
    // grid, wheel handle, the meters' scale.
    virtual void SetPowerLook(bool on) = 0;
    // What the disc is: "No Disc", or its artist and title and the current
    // track's title; the titles of the grid's cells.
    virtual void SetDiscText(const std::string& text) = 0;
    virtual void SetTrackTitles(const std::vector<std::string>& titles) = 0;
    virtual void ProcessPendingMessages() = 0;
    virtual void HideWindow() = 0;
};

// The CD chain as this window drives it.
class ICdChain {
public:
    virtual ~ICdChain() = default;
    virtual TSourceMode SourceMode() const = 0;
    virtual void ResetQueue() = 0;           // the ring buffer
    virtual void OpenOutput() = 0;           // the wave output device
    virtual void StartOutput() = 0;
    virtual void StopOutput() = 0;
    virtual bool InputRecording() const = 0;  // the wave input
    virtual void StartInput() = 0;
    virtual void CloseInput() = 0;
    virtual void SetCdVolume(int value) = 0;  // the volume stage, 0 .. 32768
};

class TCD {
public:
    // Opens the drive (AutoOpen); without one the window shows no disc.
    // timer: the disc poll's timer (may be null in tests).
    TCD(ICdView& view, ICdChain& chain, TCdDrive& drive, IPollTimer* timer = nullptr);

    TMMCDInfo& MMCDInfo1() { return info_; }
    TCdDrive& MediaPlayer1() { return drive_; }
    // The equalizer window; null until start-up wires it.
    void SetEqualizer(IEqualizerWindow* eq) { eq_ = eq; }

    // Event handlers. A click that arrives while a door, stop, power or
    // transport handler is still running (they let messages run) does
    // nothing; a door event then waits until that handler has ended.
    void RzBmpButton1Click();  // Play
    void RzBmpButton2Click();  // Pause
    void RzBmpButton3Click();  // Stop; nothing while switched off
    void RzBmpButton4Click();  // close box
    void RzBmpButton5Click();  // previous track
    void RzBmpButton6Click();  // next track
    void RzBmpButton7Click();  // door
    void VrSwitch1Change();    // power
    void RzTrackBar1MouseDown();
    void RzTrackBar1MouseMove();
    void RzTrackBar1MouseUp();
    void MMWheel1Change(int value);
    void MMCDInfo1Timer();
    void MMCDInfo1DoorOpen();
    void MMCDInfo1DoorClose();
    void MMCDInfo1DiscGone();

    void FirstInd();
    void SetInd();

    // State, for the window and tests.
    bool Enabled(TCdControl c) const { return enabled_[size_t(c)]; }
    int PowerTag() const { return powerTag_; }
    int16_t CurrentTrack() const { return currentTrack_; }
    int16_t TrackCount() const { return trackCount_; }
    bool Paused() const { return pauseTag_ == 1; }
    bool SeekDragging() const { return seekDragging_ != 0; }
    bool DoorSeenOpen() const { return doorOpen_ != 0; }
    int ElapsedMinutes() const { return elapsedMin_; }
    int ElapsedSeconds() const { return elapsedSec_; }

private:
    // Runs a step of a handler unless another one is running (a drive's
    // command lets messages run), then takes the drive's answers to the
    // commands it finished (settle) and runs the door events that arrived
    // meanwhile.
    template <class F>
    void runUnlessBusy(F&& f);
    void runPendingDoor();
    // What the drive poll saw happen to the door or the disc.
    enum class TDoorEvent { None, Opened, Closed, DiscRead, DiscLeft };
    // A door event now, or after the handler that runs.
    void doorEvent(TDoorEvent door);
    void runDoor(TDoorEvent door);
    void enable(TCdControl c, bool on);
    void setElapsed(int m, int s);
    void showGrid(int track);
    void showDiscText();
    void play();
    void pause();
    void stop();
    void door();
    void doorOpened();
    void doorClosed();
    void discLeft();

    // Outcomes the display waits for, in the order the commands were given.
    enum class TAwait { Play, Pause, Door };
    // The commands [first, last] given for one key: one outcome, one box.
    struct TPending {
        uint64_t first, last;
        TAwait what;
        bool holds(uint64_t ticket) const { return ticket >= first && ticket <= last; }
    };
    void await(uint64_t first, uint64_t last, TAwait what);
    void await(uint64_t ticket, TAwait what) { await(ticket, ticket, what); }
    bool awaiting(TAwait what) const;
    // Takes the outcomes the drive has published.
    void settle();
    void settled(TAwait what, bool refused);
    void playStarted();
    void showStopped();
    // The PAUSE lamp and the output, paused or running.
    void showPaused(bool paused);
    // A play given or running: Stop has something to end.
    bool started() const { return Enabled(TCdControl::Stop) || awaiting(TAwait::Play); }
    void showError(const std::string& text);

    ICdView& view_;
    ICdChain& chain_;
    TCdDrive& drive_;
    TMMCDInfo info_;
    IEqualizerWindow* eq_ = nullptr;
    std::array<bool, size_t(TCdControl::Count)> enabled_{};
    int16_t currentTrack_ = 0;
    int16_t trackCount_ = 0;
    uint8_t seekDragging_ = 0;
    uint8_t doorOpen_ = 0;
    int pauseTag_ = 0;
    int powerTag_ = 0;
    int elapsedMin_ = 0, elapsedSec_ = 0;
    // Wave input this window started, closed again by Stop.
    bool startedInput_ = false;
    bool busy_ = false;
    // A door event seen while a handler ran (DiscRead: a disc was read while
    // the display showed none).
    TDoorEvent pendingDoor_ = TDoorEvent::None;
    std::deque<TPending> pending_;
    std::vector<TCdFailure> failures_;  // refusals whose command is not settled yet
    bool showingError_ = false;
    bool accessTold_ = false;
};

}  // namespace velmaro
