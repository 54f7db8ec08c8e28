/*
 * Exercises the CD player window, TCD, without a screen, sound hardware or a real drive. The
 * window is built over a fake view that keeps what it was last told, a fake chain that logs output
 * and input calls in order, and a simulated disc run by a manual clock. A test calls a key handler
 * or changes the disc, lets a poll carry the drive's state to the window, then checks view, chain
 * and drive. CdPlayer polls straight after a command, while ThreadedCdPlayer must first wait for
 * the drive's own thread to go idle.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "app/core/cd_player_controller.h"
#include "cd_fixture.h"
#include "platform/core/message_box.h"
#include "support/cd_shutdown.h"

namespace velmaro {
namespace {

using testing::Frames;
using testing::SimulatedDrive;

// Keeps the last value the window wrote to each display element. The counters and times start at
// -1, which no test expects from the window, so a check for 0 also proves that the window wrote
// the zero.
struct FakeCdView : ICdView {
    std::map<TCdControl, bool> enabled;
    std::map<TCdLamp, TCdColor> lamps;
    int elapsedMin = -1, elapsedSec = -1, lengthMin = -1, lengthSec = -1;
    int pr = -1, tr = -1;
    uint32_t grid = 0;
    int32_t seekMax = -1, seekPos = 0;
    TCdColor seekColor = TCdColor::Black;
    bool powerLook = false;
    std::string discText;
    bool hidden = false;
    // Runs while a handler lets messages run: a user's click, a poll.
    std::function<void()> duringMessages;

    void SetEnabled(TCdControl c, bool on) override { enabled[c] = on; }
    void SetLamp(TCdLamp l, TCdColor c) override { lamps[l] = c; }
    void SetElapsed(int m, int s) override { elapsedMin = m, elapsedSec = s; }
    void SetLength(int m, int s) override { lengthMin = m, lengthSec = s; }
    void SetTrackLed(int v) override { pr = v; }
    void SetCountLed(int v) override { tr = v; }
    void SetGrid(uint32_t lit) override { grid = lit; }
    void SetSeekMax(int32_t m) override { seekMax = m; }
    // The same field serves both directions: the window moves the bar here and reads it back
    // through SeekPosition(), so a test that assigns seekPos plays the user dragging the thumb.
    void SetSeekPosition(int32_t p) override { seekPos = p; }
    int32_t SeekPosition() const override { return seekPos; }
    void SetSeekTrackColor(TCdColor c) override { seekColor = c; }
    void SetPowerLook(bool on) override { powerLook = on; }
    void SetDiscText(const std::string& t) override { discText = t; }
    void SetTrackTitles(const std::vector<std::string>&) override {}
    void ProcessPendingMessages() override {
        // The hook is taken out before it runs. A handler started from inside the hook may come
        // back here, and then finds it empty, so one hook runs once and can't recurse.
        if (auto f = std::exchange(duringMessages, nullptr)) f();
    }
    void HideWindow() override { hidden = true; }
    // Errors are appended rather than overwritten, so a test can tell one message box from two
    // with the same text.
    void ShowError(const std::string& t) override { errors.push_back(t); }
    std::vector<std::string> errors;
};

// Records the chain calls in order. The equalizer's "CD" switches the source
// and starts the input, as the equalizer window does.
struct FakeCdChain : ICdChain, IEqualizerWindow {
    std::vector<std::string> log;
    TSourceMode mode = TSourceMode::File;
    bool recording = false;
    int volume = -1;

    TSourceMode SourceMode() const override { return mode; }
    void ResetQueue() override { log.push_back("ResetQueue"); }
    void OpenOutput() override { log.push_back("OpenOutput"); }
    void StartOutput() override { log.push_back("StartOutput"); }
    void StopOutput() override { log.push_back("StopOutput"); }
    bool InputRecording() const override { return recording; }
    void StartInput() override {
        log.push_back("StartInput");
        recording = true;
    }
    void CloseInput() override {
        log.push_back("CloseInput");
        recording = false;
    }
    // The volume is kept out of the log, so turning the wheel can't disturb a check on the order
    // of chain calls. The initial -1 means that no volume has been passed on.
    void SetCdVolume(int v) override { volume = v; }
    void PressCd() override {
        // Sets recording directly and doesn't log StartInput. A log with PressCd therefore shows a
        // Play that had to switch the source, and a log with StartInput shows one that found CD
        // mode already set.
        log.push_back("PressCd");
        mode = TSourceMode::Cd;
        recording = true;
    }
    void PressPl() override {}
};

// The window works on the view, the chain and the drive declared above it. Members are destroyed
// in reverse order, so form must stay last to go first.
struct CdPlayer {
    SimulatedDrive disc;
    FakeCdView view;
    FakeCdChain chain;
    TCD form;
    // An empty optional gives a drive without a disc.
    explicit CdPlayer(std::optional<TCdToc> toc) : disc(std::move(toc)), form(view, chain, *disc.drive) {
        form.SetEqualizer(&chain);
        // One poll takes place with the power still off, so tests begin with a window that has
        // been polled but not switched on.
        form.MMCDInfo1().Poll();
    }
    // The power switch, and the poll that follows, which reads the disc's titles.
    void powerOn() {
        // The handler toggles: the first call switches the power on and a second one switches it
        // off, so calling powerOn() twice does not leave the player on.
        form.VrSwitch1Change();
        form.MMCDInfo1().Poll();
    }
    // One poll of the disc information, after the drive moved on.
    void tick(double seconds = 0.3) {
        // The clock counts microseconds: the default 0.3 s advances it by 300000. With 0 the poll
        // runs without any playing time passing.
        disc.clock.Advance(int64_t(seconds * 1e6));
        form.MMCDInfo1().Poll();
    }
    bool on(TCdControl c) const { return form.Enabled(c); }
};

// The player over the drive as the program runs it, on the drive's own
// thread. The thread's poll period is long: the drive is read when a test
// steps it.
struct ThreadedCdPlayer {
    // Declared before the drive, because the backend that the drive owns keeps this clock's
    // address and must be destroyed first.
    TManualClock clock;
    // Not an owner. The drive takes over the backend in the constructor, so this pointer is good
    // for as long as drive lives.
    TSimulatedCdBackend* sim = nullptr;
    std::unique_ptr<TCdDrive> drive;
    FakeCdView view;
    FakeCdChain chain;
    std::unique_ptr<TCD> form;

    explicit ThreadedCdPlayer(std::optional<TCdToc> toc, const std::function<void(TSimulatedCdBackend&)>& script = {},
                              IPollTimer* timer = nullptr) {
        auto b = std::make_unique<TSimulatedCdBackend>(&clock);
        sim = b.get();
        sim->InsertDisc(std::move(toc));
        // The script runs before the drive exists, so settings such as an open error or slot
        // loading are in place before the drive's thread can touch the backend.
        if (script) script(*sim);
        drive = std::make_unique<TCdDrive>(std::move(b), true, 60000);
        form = std::make_unique<TCD>(view, chain, *drive, timer);
        form->SetEqualizer(&chain);
    }
    // The drive's thread runs what it was given and reads the drive; then
    // the window's poll comes.
    void step(double seconds = 0) {
        clock.Advance(int64_t(seconds * 1e6));
        // Without the wait the poll could see the state from before the last command. A fatal
        // failure here returns from step() and not from the calling test, so the poll is skipped
        // and the test goes on with a recorded failure.
        ASSERT_TRUE(drive->WaitIdle(10000));
        form->MMCDInfo1().Poll();
    }
    void powerOn() {
        form->VrSwitch1Change();
        step();
    }
    void play() {
        form->RzBmpButton1Click();
        step();
    }
    bool on(TCdControl c) const { return form->Enabled(c); }
};

// Builds the expected grid mask with both ends included, bit 0 standing for track 1. cells(0, 11)
// is 0xFFF, cells(2, 11) is 0xFFC, and a range with from above to gives 0. Bits must stay below
// 32.
uint32_t cells(int from, int to) {
    uint32_t m = 0;
    for (int i = from; i <= to; ++i) m |= 1u << i;
    return m;
}

TEST(CdPlayerWindow, PowerOffStartsEverythingDisabled) {
    CdPlayer p(TSimulatedCdBackend::AudioDisc(12));
    // A readable disc is already in the drive and has been polled, so it is the power switch alone
    // that keeps these controls disabled.
    for (TCdControl c : {TCdControl::Play, TCdControl::Pause, TCdControl::Stop, TCdControl::Previous,
                         TCdControl::Next, TCdControl::Door, TCdControl::LedPanels, TCdControl::Wheel,
                         TCdControl::SeekBar})
        EXPECT_FALSE(p.on(c));
    p.powerOn();
    EXPECT_TRUE(p.view.powerLook);
    EXPECT_TRUE(p.on(TCdControl::Door));
    EXPECT_TRUE(p.on(TCdControl::Wheel));
    EXPECT_TRUE(p.on(TCdControl::Play));
    EXPECT_TRUE(p.on(TCdControl::Next));
    EXPECT_EQ(p.view.pr, 1);
    EXPECT_EQ(p.view.tr, 12);
    // While stopped, the display stands at track 1 and every one of the 12 tracks has its cell
    // lit.
    EXPECT_EQ(p.view.grid, cells(0, 11));
    EXPECT_EQ(p.view.lamps[TCdLamp::Stop], TCdColor::Red);
    EXPECT_EQ(p.view.discText, "New Artist - New Title: Track 1");
    // 200 s per track: 3:20, frame 0.
    EXPECT_EQ(p.view.lengthMin, 3);
    EXPECT_EQ(p.view.lengthSec, 20);
    // The seek bar counts a thousand units per second, so a track of 200 s ends at 200000.
    EXPECT_EQ(p.view.seekMax, 200000);

    // Play comes first so that the power goes off with the disc turning. The status of None below
    // then shows that switching off also stopped the audio.
    p.form.RzBmpButton1Click();
    p.form.VrSwitch1Change();
    EXPECT_FALSE(p.view.powerLook);
    EXPECT_EQ(p.disc.sim->Subchannel().status, TCdAudioStatus::None);
    // Unwatched, the drive tells nothing it could have learnt before.
    EXPECT_EQ(p.disc.drive->Mode(), mpNotReady);
    for (TCdControl c : {TCdControl::Play, TCdControl::Pause, TCdControl::Stop, TCdControl::Door,
                         TCdControl::Wheel, TCdControl::SeekBar})
        EXPECT_FALSE(p.on(c));
    EXPECT_EQ(p.view.grid, 0u);
}

struct GridCase {
    int track;
    uint32_t grid;
    bool previous, next;
};

// The lit cells are the current track and those after it: at track 3 of 12 bits 2 to 11 are lit,
// at track 12 just bit 11. Previous is disabled on the first track and Next on the last.
TEST(CdPlayerWindow, GridCountersAndTrackKeysFollowTheTrackOf12) {
    const GridCase cases[] = {
        {1, cells(0, 11), false, true},
        {3, cells(2, 11), true, true},
        {12, cells(11, 11), true, false},
    };
    for (const GridCase& c : cases) {
        // Each case gets a new player, so the track reached by one case can't carry over into the
        // next.
        CdPlayer p(TSimulatedCdBackend::AudioDisc(12));
        p.powerOn();
        p.form.RzBmpButton1Click();
        // The drive is moved directly and not with the window's key, so the window has to learn
        // the track from the poll. Track 3 takes two steps, and track 1 takes none.
        for (int t = 1; t < c.track; ++t) p.disc.drive->Next();
        p.tick();
        EXPECT_EQ(p.view.pr, c.track);
        EXPECT_EQ(p.view.tr, 12);
        EXPECT_EQ(p.view.grid, c.grid) << c.track;
        EXPECT_EQ(p.on(TCdControl::Previous), c.previous) << c.track;
        EXPECT_EQ(p.on(TCdControl::Next), c.next) << c.track;
    }
}

TEST(CdPlayerWindow, ThirtyTracksLightNoCell) {
    CdPlayer p(TSimulatedCdBackend::AudioDisc(30, 60));
    p.powerOn();
    EXPECT_EQ(p.view.tr, 30);
    EXPECT_EQ(p.view.grid, 0u);
    p.form.RzBmpButton1Click();
    // 26 steps from track 1 reach track 27. It isn't the last of the 30, so Next must still be
    // enabled although the grid stays dark.
    for (int t = 1; t < 27; ++t) p.disc.drive->Next();
    p.tick();
    EXPECT_EQ(p.view.pr, 27);
    EXPECT_EQ(p.view.tr, 30);
    EXPECT_EQ(p.view.grid, 0u);
    EXPECT_TRUE(p.on(TCdControl::Next));
}

// Three different causes must look the same to the user. The data disc has one track, starting at
// frame 150, and since it isn't audio it counts as no tracks at all.
TEST(CdPlayerWindow, NoDiscNoDriveAndDataDiscShowNoDisc) {
    struct Case {
        const char* name;
        std::optional<TCdToc> disc;
        bool present;
    } cases[] = {
        {"no disc", std::nullopt, true},
        {"no drive", TSimulatedCdBackend::AudioDisc(5), false},
        {"data disc", TSimulatedCdBackend::Disc({150}, 30000, true), true},
    };
    for (auto& c : cases) {
        SimulatedDrive d(c.disc);
        // Set before the window is built, so in the "no drive" case the window never sees the
        // drive as present until the checks are done.
        d.sim->SetPresent(c.present);
        FakeCdView view;
        FakeCdChain chain;
        TCD form(view, chain, *d.drive);
        form.MMCDInfo1().Poll();
        form.VrSwitch1Change();
        EXPECT_FALSE(form.Enabled(TCdControl::Play)) << c.name;
        EXPECT_FALSE(form.Enabled(TCdControl::SeekBar)) << c.name;
        EXPECT_EQ(view.pr, 0) << c.name;
        EXPECT_EQ(view.tr, 0) << c.name;
        // Maroon is the dark state of the Stop lamp. With a disc loaded and stopped the same lamp
        // is red.
        EXPECT_EQ(view.lamps[TCdLamp::Stop], TCdColor::Maroon) << c.name;
        EXPECT_EQ(view.discText, "No Disc") << c.name;
        form.RzBmpButton7Click();  // the door key does no harm without a drive
    }
}

TEST(CdPlayerWindow, ASingleTrackDiscPlays) {
    CdPlayer p(TSimulatedCdBackend::AudioDisc(1));
    p.powerOn();
    EXPECT_EQ(p.view.tr, 1);
    ASSERT_TRUE(p.on(TCdControl::Play));
    p.form.RzBmpButton1Click();
    EXPECT_EQ(p.disc.drive->Mode(), mpPlaying);
    p.tick(5);
    EXPECT_EQ(p.view.elapsedSec, 5);
    // Track 1 is both first and last here, so both track keys are disabled even while the disc
    // plays.
    EXPECT_FALSE(p.on(TCdControl::Next));
    EXPECT_FALSE(p.on(TCdControl::Previous));
}

TEST(CdPlayerWindow, SeekBarArithmetic) {
    // Track 4 is 4:05 and 10 frames long.
    std::vector<uint32_t> starts = {Frames(0, 2, 0), Frames(3, 0, 0), Frames(6, 0, 0), Frames(9, 0, 0)};
    // The second argument is where the last track ends: its start at 9:00 plus its length of 4:05
    // and 10 frames.
    CdPlayer p(TSimulatedCdBackend::Disc(starts, Frames(9, 0, 0) + Frames(4, 5, 10)));
    p.powerOn();
    p.form.RzBmpButton1Click();
    for (int i = 0; i < 3; ++i) p.disc.drive->Next();
    p.tick(0);
    // 4:05 is 245 s and gives 245000, to which the 10 frames are added as 10 plain units. They
    // aren't converted to thousandths of a second, which would give 133.
    EXPECT_EQ(p.view.seekMax, 245010);

    // A release whose press never arrived leaves the disc playing.
    p.form.RzTrackBar1MouseUp();
    EXPECT_EQ(p.disc.drive->Mode(), mpPlaying);

    p.view.seekPos = 1000;
    // Pressing the mouse on the bar pauses the disc for the length of the drag, and the release
    // seeks and resumes it. The drive must not play on while the thumb is held.
    p.form.RzTrackBar1MouseDown();
    EXPECT_TRUE(p.form.Paused());
    EXPECT_EQ(p.disc.drive->Mode(), mpPaused);
    p.view.seekPos = 150500;  // 2:30.5
    // Moving shows the time under the thumb before any seek: 150500 units are 150 s, shown as
    // 2:30, and the remaining 500 are dropped.
    p.form.RzTrackBar1MouseMove();
    EXPECT_EQ(p.view.elapsedMin, 2);
    EXPECT_EQ(p.view.elapsedSec, 30);
    p.form.RzTrackBar1MouseUp();
    EXPECT_FALSE(p.form.SeekDragging());
    EXPECT_FALSE(p.form.Paused());
    EXPECT_EQ(p.disc.drive->Mode(), mpPlaying);
    // The seek goes to the whole second within the current track, here track 4 at 2:30 and frame
    // 0. One second of play then puts the bar at 151000, not 151500.
    EXPECT_EQ(p.disc.drive->Position(), MciMakeTMSF(4, 2, 30, 0));
    p.tick(1);
    EXPECT_EQ(p.view.seekPos, 151000);
}

TEST(CdPlayerWindow, EveryPlayAndResumeEmptiesTheRingBufferFirst) {
    CdPlayer p(TSimulatedCdBackend::AudioDisc(12));
    p.powerOn();
    p.form.RzBmpButton1Click();
    // The queue is emptied before anything else, so sound left from the earlier source isn't
    // played ahead of the disc. PressCd appears because the chain was still in file mode.
    EXPECT_EQ(p.chain.log, (std::vector<std::string>{"ResetQueue", "PressCd", "StartOutput"}));
    EXPECT_EQ(p.view.lamps[TCdLamp::Play], TCdColor::Lime);

    // Stop closes the input its Play started; Play in CD mode starts it again.
    p.chain.log.clear();
    p.form.RzBmpButton3Click();
    EXPECT_EQ(p.chain.log, (std::vector<std::string>{"StopOutput", "CloseInput"}));
    EXPECT_FALSE(p.chain.recording);
    p.chain.log.clear();
    p.form.RzBmpButton1Click();
    EXPECT_EQ(p.chain.log, (std::vector<std::string>{"ResetQueue", "StartInput", "StartOutput"}));
    EXPECT_EQ(p.disc.drive->Position(), MciMakeTMSF(1, 0, 0, 0));

    p.chain.log.clear();
    // A pause stops the output but leaves the input recording, so neither CloseInput nor
    // StartInput appears in the log below. On the resume the queue is emptied before the output is
    // opened and started again.
    p.form.RzBmpButton2Click();
    EXPECT_EQ(p.view.lamps[TCdLamp::Pause], TCdColor::Yellow);
    p.form.RzBmpButton2Click();
    EXPECT_EQ(p.view.lamps[TCdLamp::Pause], TCdColor::Olive);
    EXPECT_EQ(p.chain.log,
              (std::vector<std::string>{"StopOutput", "StopOutput", "ResetQueue", "OpenOutput", "StartOutput"}));
    EXPECT_EQ(p.disc.drive->Mode(), mpPlaying);

    // An input that was recording before Play is not this window's to close.
    CdPlayer q(TSimulatedCdBackend::AudioDisc(12));
    // CD mode with the input already running means Play has nothing to switch or start: neither
    // PressCd nor StartInput is logged. Stop then logs no CloseInput.
    q.chain.mode = TSourceMode::Cd;
    q.chain.recording = true;
    q.powerOn();
    q.form.RzBmpButton1Click();
    q.form.RzBmpButton3Click();
    EXPECT_TRUE(q.chain.recording);
    EXPECT_EQ(q.chain.log, (std::vector<std::string>{"ResetQueue", "StartOutput", "StopOutput"}));
}

// Stop must clear the paused state as well. If it stayed set, the next Play would start with a
// window that believes it is paused, and the Pause key would try to resume a disc that is already
// playing.
TEST(CdPlayerWindow, StoppingWhilePausedLeavesTheNextPlayRunning) {
    CdPlayer p(TSimulatedCdBackend::AudioDisc(12));
    p.powerOn();
    p.form.RzBmpButton1Click();
    p.form.RzBmpButton2Click();
    p.form.RzBmpButton3Click();
    EXPECT_FALSE(p.form.Paused());
    p.form.RzBmpButton1Click();
    p.tick(3);
    EXPECT_EQ(p.view.elapsedSec, 3);
    EXPECT_EQ(p.view.seekPos, 3000);
    p.form.RzBmpButton2Click();
    EXPECT_EQ(p.disc.drive->Mode(), mpPaused);
    EXPECT_EQ(p.view.lamps[TCdLamp::Pause], TCdColor::Yellow);
}

TEST(CdPlayerWindow, ADiscReadAfterThePowerCameOnIsShown) {
    // A real drive reports no disc until it has spun up.
    CdPlayer p(std::nullopt);
    p.powerOn();
    EXPECT_EQ(p.view.tr, 0);
    p.disc.sim->InsertDisc(TSimulatedCdBackend::AudioDisc(9));
    p.tick();
    EXPECT_EQ(p.view.tr, 9);
    EXPECT_EQ(p.view.pr, 1);
    EXPECT_TRUE(p.on(TCdControl::Play));
    EXPECT_EQ(p.view.discText, "New Artist - New Title: Track 1");

    // Read while a handler runs, it is shown once the handler has ended.
    CdPlayer q(std::nullopt);
    q.powerOn();
    // The disc arrives and is polled from inside the Stop handler. The count must stay 0 there and
    // become 4 after the handler returns, with no further poll. If the hook never ran, no disc
    // would be inserted and the last check would fail.
    q.view.duringMessages = [&] {
        q.disc.sim->InsertDisc(TSimulatedCdBackend::AudioDisc(4));
        q.tick();
        EXPECT_EQ(q.view.tr, 0);
    };
    q.form.RzBmpButton3Click();
    EXPECT_EQ(q.view.tr, 4);
}

TEST(CdPlayerWindow, WheelSetsTheVolumeOnlyInCdMode) {
    CdPlayer p(TSimulatedCdBackend::AudioDisc(3));
    // Turned with the power off, then powered on but in file mode: both are dropped, which the -1
    // below proves. In CD mode the wheel value is passed on unchanged.
    p.form.MMWheel1Change(1000);
    p.powerOn();
    p.form.MMWheel1Change(2000);
    EXPECT_EQ(p.chain.volume, -1);
    p.chain.mode = TSourceMode::Cd;
    p.form.MMWheel1Change(3000);
    EXPECT_EQ(p.chain.volume, 3000);
}

TEST(CdPlayerWindow, TheDoorPressedTwiceOpensItOnce) {
    CdPlayer p(TSimulatedCdBackend::AudioDisc(12));
    p.powerOn();
    p.form.RzBmpButton1Click();
    // The second press arrives while the first one's handler lets messages run.
    p.view.duringMessages = [&] { p.form.RzBmpButton7Click(); };
    p.form.RzBmpButton7Click();
    EXPECT_TRUE(p.disc.sim->TrayOpen());
    EXPECT_EQ(p.disc.drive->Mode(), mpOpen);
    EXPECT_FALSE(p.on(TCdControl::Play));
    EXPECT_FALSE(p.on(TCdControl::Stop));
    EXPECT_EQ(p.view.tr, 0);

    // A stop clicked while Stop runs does nothing either.
    p.disc.sim->SetTrayOpen(false);
    p.tick();
    p.form.RzBmpButton1Click();
    p.chain.log.clear();
    p.view.duringMessages = [&] { p.form.RzBmpButton3Click(); };
    p.form.RzBmpButton3Click();
    // A nested Stop that ran would add its own calls, so the exact log shows that just one of the
    // two clicks acted.
    EXPECT_EQ(p.chain.log, (std::vector<std::string>{"StopOutput", "CloseInput"}));
}

TEST(CdPlayerWindow, DoorOpenedAtTheDriveStopsAndClosingShowsTheNewDisc) {
    CdPlayer p(TSimulatedCdBackend::AudioDisc(12));
    p.powerOn();
    p.form.RzBmpButton1Click();
    // The tray opens on the drive itself, with no key pressed. The window finds out at the next
    // poll and must then stop and clear its display as it would after its own door key.
    p.disc.sim->SetTrayOpen(true);
    p.tick();
    EXPECT_TRUE(p.form.DoorSeenOpen());
    EXPECT_FALSE(p.on(TCdControl::Play));
    EXPECT_FALSE(p.on(TCdControl::Stop));
    EXPECT_EQ(p.view.lamps[TCdLamp::Stop], TCdColor::Maroon);
    EXPECT_EQ(p.view.tr, 0);
    EXPECT_EQ(p.view.discText, "No Disc");

    p.disc.sim->InsertDisc(TSimulatedCdBackend::AudioDisc(7));
    p.disc.sim->SetTrayOpen(false);
    p.tick();
    EXPECT_FALSE(p.form.DoorSeenOpen());
    EXPECT_EQ(p.view.tr, 7);
    EXPECT_TRUE(p.on(TCdControl::Play));
    EXPECT_EQ(p.form.MMCDInfo1().NumTracks, 7);
}

TEST(CdPlayerWindow, ADoorEventDuringAHandlerRunsAfterIt) {
    CdPlayer p(TSimulatedCdBackend::AudioDisc(12));
    p.powerOn();
    p.form.RzBmpButton1Click();
    // The tray is pulled open while Stop lets messages run, and a poll comes.
    p.view.duringMessages = [&] {
        p.disc.sim->SetTrayOpen(true);
        p.tick();
    };
    // No poll follows the handler. The open door seen by the nested poll must be remembered and
    // acted on when Stop ends, or the checks below would still find the old disc.
    p.form.RzBmpButton3Click();
    EXPECT_TRUE(p.form.DoorSeenOpen());
    EXPECT_FALSE(p.on(TCdControl::Play));
    EXPECT_EQ(p.view.tr, 0);
}

// Without a drive a poll does nothing, so the poll timer rests; a drive
// found when the power comes on (the window opens the device again) wakes
// it, and it polls while the device is open or the disc is playing.
TEST(CdPlayerWindow, ThePollRestsWhileNoDriveIsOpen) {
    struct Timer : IPollTimer {
        bool enabled = false, resting = false;
        void SetInterval(int) override {}
        void SetEnabled(bool on) override { enabled = on; }
        void SetResting(bool r) override { resting = r; }
    } timer;
    SimulatedDrive d(TSimulatedCdBackend::AudioDisc(3));
    // The drive is missing before the window is built, so the timer is enabled but resting from
    // the start.
    d.sim->SetPresent(false);
    FakeCdView view;
    FakeCdChain chain;
    TCD form(view, chain, *d.drive, &timer);
    form.SetEqualizer(&chain);
    EXPECT_TRUE(timer.enabled);
    EXPECT_TRUE(timer.resting);
    form.MMCDInfo1().Poll();
    EXPECT_TRUE(timer.resting);
    d.sim->SetPresent(true);  // plugged in
    form.VrSwitch1Change();
    EXPECT_FALSE(timer.resting);
    form.MMCDInfo1().Poll();
    EXPECT_FALSE(timer.resting);
    EXPECT_EQ(view.tr, 3);
    // Set by hand to stand for a disc being played. With the device closed next, this flag is the
    // one reason left for the timer to keep running.
    form.MMCDInfo1().Tag = 1;  // playing: the display follows the disc
    d.drive->Close();
    form.MMCDInfo1().Poll();
    EXPECT_FALSE(timer.resting);
}

// One refused command: before brings the player to the right state and may be empty, request and
// error tell the backend what to refuse and with which errno, press triggers it, and box is the
// exact message expected.
struct RefusalCase {
    const char* name;
    std::function<void(ThreadedCdPlayer&)> before;
    TCdRequest request;
    int error;
    std::function<void(ThreadedCdPlayer&)> press;
    const char* box;
    std::function<void(ThreadedCdPlayer&)> check;  // the window shows what the drive does
};

TEST(CdPlayerWindow, ARefusedCommandShowsOneBoxAndTheWindowFollowsTheDrive) {
    const RefusalCase cases[] = {
        {"play", nullptr, TCdRequest::Play, EBUSY, [](ThreadedCdPlayer& p) { p.form->RzBmpButton1Click(); },
         "The CD drive simulated drive refused to play: Device or resource busy.",
         [](ThreadedCdPlayer& p) {
             EXPECT_NE(p.view.lamps[TCdLamp::Play], TCdColor::Lime);
             // The chain stays untouched until the drive accepts the play, so a refusal leaves the
             // earlier source as it was.
             EXPECT_TRUE(p.chain.log.empty());  // no switch to the CD, no output
             EXPECT_TRUE(p.on(TCdControl::Play));
             EXPECT_FALSE(p.on(TCdControl::Stop));
             EXPECT_EQ(p.form->MMCDInfo1().Tag, 0);
         }},
        {"pause", [](ThreadedCdPlayer& p) { p.play(); }, TCdRequest::Pause, EIO,
         [](ThreadedCdPlayer& p) { p.form->RzBmpButton2Click(); },
         "The CD drive simulated drive refused to pause: Input/output error.",
         [](ThreadedCdPlayer& p) {
             EXPECT_EQ(p.drive->Mode(), mpPlaying);
             EXPECT_FALSE(p.form->Paused());
             EXPECT_EQ(p.view.lamps[TCdLamp::Pause], TCdColor::Olive);
             // The output is running again after the refused pause, since the disc is still
             // playing and must stay audible.
             EXPECT_EQ(p.chain.log.back(), "StartOutput");
         }},
        {"resume",
         [](ThreadedCdPlayer& p) {
             p.play();
             p.form->RzBmpButton2Click();
             p.step();
         },
         TCdRequest::Resume, EIO, [](ThreadedCdPlayer& p) { p.form->RzBmpButton2Click(); },
         "The CD drive simulated drive refused to resume: Input/output error.",
         [](ThreadedCdPlayer& p) {
             EXPECT_EQ(p.drive->Mode(), mpPaused);
             EXPECT_TRUE(p.form->Paused());
             EXPECT_EQ(p.view.lamps[TCdLamp::Pause], TCdColor::Yellow);
             EXPECT_EQ(p.chain.log.back(), "StopOutput");
         }},
        {"eject", nullptr, TCdRequest::Eject, EBUSY, [](ThreadedCdPlayer& p) { p.form->RzBmpButton7Click(); },
         "The CD drive simulated drive refused to eject: Device or resource busy.",
         [](ThreadedCdPlayer& p) {
             EXPECT_FALSE(p.sim->TrayOpen());
             EXPECT_TRUE(p.on(TCdControl::Door));
             EXPECT_TRUE(p.on(TCdControl::Play));
             EXPECT_EQ(p.view.tr, 5);
         }},
        {"close",
         [](ThreadedCdPlayer& p) {
             // The tray is opened at the drive and the step lets the window see it, so that the
             // door key then asks for closing and not for ejecting.
             p.sim->SetTrayOpen(true);
             p.step();
         },
         TCdRequest::CloseTray, EPERM, [](ThreadedCdPlayer& p) { p.form->RzBmpButton7Click(); },
         "The CD drive simulated drive refused to close its tray: Operation not permitted.",
         [](ThreadedCdPlayer& p) {
             EXPECT_EQ(p.drive->Mode(), mpOpen);
             EXPECT_TRUE(p.on(TCdControl::Door));
             EXPECT_FALSE(p.on(TCdControl::Play));
             EXPECT_EQ(p.view.tr, 0);
         }},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadedCdPlayer p(TSimulatedCdBackend::AudioDisc(5));
        p.powerOn();
        ASSERT_EQ(p.view.tr, 5);
        // A std::function made from nullptr is empty, and calling it would throw.
        if (c.before) c.before(p);
        p.chain.log.clear();
        // The refusal is set after the preparation, so the plays and pauses that lead up to the
        // case still succeed. Clearing the log before it means that the checks see just the calls
        // made by the refused press.
        p.sim->Refuse(c.request, c.error);
        c.press(p);
        p.step();
        // The second step gives the window another poll after the refusal, which must not bring up
        // a second box.
        p.step();
        // Fatal, because the next line reads the first element and would run past the end of an
        // empty vector.
        ASSERT_EQ(p.view.errors.size(), 1u);
        EXPECT_EQ(p.view.errors[0], c.box);
        c.check(p);
    }
}

TEST(CdPlayerWindow, ADiscOutAndInOfASlotIsReadAgain) {
    ThreadedCdPlayer p(TSimulatedCdBackend::AudioDisc(12), [](TSimulatedCdBackend& s) { s.SetSlotLoading(true); });
    p.powerOn();
    ASSERT_EQ(p.view.tr, 12);
    p.play();
    // Copied before the disc is swapped, because the window's own DiscID changes when the next
    // disc is read.
    const std::string first = p.form->MMCDInfo1().DiscID;

    p.sim->InsertDisc(std::nullopt);  // taken out; a slot shows no open tray
    p.step();
    EXPECT_FALSE(p.form->DoorSeenOpen());
    EXPECT_EQ(p.view.tr, 0);
    EXPECT_EQ(p.view.discText, "No Disc");
    EXPECT_FALSE(p.on(TCdControl::Play));
    EXPECT_FALSE(p.on(TCdControl::Stop));
    EXPECT_EQ(p.form->MMCDInfo1().Tag, 0);

    p.sim->InsertDisc(TSimulatedCdBackend::AudioDisc(7));
    p.step();
    EXPECT_EQ(p.view.tr, 7);
    EXPECT_EQ(p.view.grid, cells(0, 6));
    EXPECT_EQ(p.form->MMCDInfo1().NumTracks, 7);
    EXPECT_NE(p.form->MMCDInfo1().DiscID, first);
    EXPECT_TRUE(p.on(TCdControl::Play));

    // Out and another in, both between two of the window's polls.
    const std::string second = p.form->MMCDInfo1().DiscID;
    p.sim->InsertDisc(std::nullopt);
    // The drive reads the empty slot here but the window isn't polled. At its next poll it finds a
    // disc both before and after, and must still notice that the disc changed.
    ASSERT_TRUE(p.drive->WaitIdle(10000));
    p.sim->InsertDisc(TSimulatedCdBackend::AudioDisc(3));
    p.step();
    EXPECT_EQ(p.view.tr, 3);
    EXPECT_EQ(p.form->MMCDInfo1().NumTracks, 3);
    EXPECT_NE(p.form->MMCDInfo1().DiscID, second);

    // The door key gives the disc out of the slot.
    p.form->RzBmpButton7Click();
    p.step();
    EXPECT_EQ(p.view.tr, 0);
    EXPECT_FALSE(p.on(TCdControl::Play));
    EXPECT_TRUE(p.on(TCdControl::Door));
}

TEST(CdPlayerWindow, AfterTheDoorKeyNoKeyActsUntilTheDriveHasBeenRead) {
    ThreadedCdPlayer p(TSimulatedCdBackend::AudioDisc(12));
    p.powerOn();
    p.play();
    p.sim->HoldNext(TCdRequest::Eject);  // a slow eject
    p.form->RzBmpButton7Click();
    // Waits until the drive's thread is inside the eject. step() can't be used while it is held,
    // since the drive would not become idle, so the window is polled directly.
    ASSERT_TRUE(p.sim->WaitHeld(10000));
    p.form->MMCDInfo1().Poll();  // a poll while the tray moves
    for (TCdControl c : {TCdControl::Play, TCdControl::Pause, TCdControl::Stop, TCdControl::Previous,
                         TCdControl::Next, TCdControl::Door})
        EXPECT_FALSE(p.on(c)) << int(c);
    p.sim->Release();
    p.step();
    EXPECT_EQ(p.drive->Mode(), mpOpen);
    EXPECT_FALSE(p.on(TCdControl::Play));
    EXPECT_TRUE(p.on(TCdControl::Door));
    // Counts the one play from before the eject: nothing started the disc again while the tray was
    // moving.
    EXPECT_EQ(p.sim->PlayCount(), 1);

    p.form->RzBmpButton7Click();  // closes it again
    // Checked before any step: the key disables Play at once, without waiting for the drive to
    // answer.
    EXPECT_FALSE(p.on(TCdControl::Play));
    p.step();
    p.step();
    EXPECT_EQ(p.view.tr, 12);
    EXPECT_TRUE(p.on(TCdControl::Play));
}

TEST(CdPlayerWindow, AnEnhancedDiscShowsAndPlaysOnlyItsAudio) {
    // Three tracks of 100 s, then a data session.
    ThreadedCdPlayer p(TSimulatedCdBackend::EnhancedDisc(3, 100, 300));
    p.powerOn();
    EXPECT_EQ(p.view.tr, 3);
    EXPECT_EQ(p.view.grid, cells(0, 2));
    p.play();
    p.form->RzBmpButton6Click();
    p.form->RzBmpButton6Click();
    p.step();
    EXPECT_EQ(p.view.pr, 3);
    EXPECT_FALSE(p.on(TCdControl::Next));
    EXPECT_EQ(p.view.lengthMin, 1);  // 1:40, without the data session
    EXPECT_EQ(p.view.lengthSec, 40);
    p.form->RzBmpButton6Click();  // never onto the data track
    // Track 3 lasts 100 s. After 99 s it must still be playing, and 2 s more pass its end, where
    // the drive must stop and not run on into the data session.
    p.step(99);
    EXPECT_EQ(p.view.pr, 3);
    EXPECT_EQ(p.drive->Mode(), mpPlaying);
    p.step(2);
    EXPECT_EQ(p.drive->Mode(), mpStopped);
    // The window stops with it, back at the first track.
    EXPECT_EQ(p.view.pr, 1);
    EXPECT_FALSE(p.on(TCdControl::Stop));
    EXPECT_TRUE(p.on(TCdControl::Play));
    EXPECT_EQ(p.view.lamps[TCdLamp::Play], TCdColor::Green);
    EXPECT_EQ(p.form->MMCDInfo1().Tag, 0);
    EXPECT_TRUE(p.view.errors.empty());
}

TEST(CdPlayerWindow, ADiscThatRanOutStopsTheWindowButAPausedOneMovedOnWaits) {
    ThreadedCdPlayer p(TSimulatedCdBackend::AudioDisc(3, 100));
    p.powerOn();
    p.play();
    p.form->RzBmpButton2Click();
    p.form->RzBmpButton6Click();  // next, while paused
    // Two polls pass after the track change. The window must not take the paused disc for one that
    // has run out, so it stays paused and Stop stays enabled.
    p.step();
    p.step();
    EXPECT_TRUE(p.form->Paused());
    EXPECT_TRUE(p.on(TCdControl::Stop));
    p.form->RzBmpButton2Click();  // resumes, on the track it moved to
    p.step();
    EXPECT_EQ(p.drive->Mode(), mpPlaying);
    EXPECT_EQ(p.view.pr, 2);
    // Tracks 2 and 3 last 200 s together, so 201 s from the start of track 2 run past the end of
    // the disc.
    p.step(201);
    EXPECT_FALSE(p.on(TCdControl::Stop));
    EXPECT_EQ(p.view.lamps[TCdLamp::Play], TCdColor::Green);
}

TEST(CdPlayerWindow, PoweredOffTheDriveIsSentNothing) {
    struct Timer : IPollTimer {
        bool resting = false;
        void SetInterval(int) override {}
        void SetEnabled(bool) override {}
        void SetResting(bool r) override { resting = r; }
    } timer;
    ThreadedCdPlayer p(TSimulatedCdBackend::AudioDisc(5), {}, &timer);
    p.step();
    p.step();
    // Two steps with the power off must not send a single command, as the count is taken from the
    // backend itself.
    EXPECT_EQ(p.sim->CommandCount(), 0);
    EXPECT_TRUE(timer.resting);
    p.powerOn();
    EXPECT_FALSE(timer.resting);
    EXPECT_EQ(p.view.tr, 5);
    EXPECT_GT(p.sim->CommandCount(), 0);
    p.play();

    p.form->VrSwitch1Change();
    p.step();
    EXPECT_EQ(p.sim->Subchannel().status, TCdAudioStatus::None);
    EXPECT_TRUE(timer.resting);
    // Taken after the step that carried out the power-off, so the stop command is already included
    // and any later increase would be unwanted traffic.
    const int seen = p.sim->CommandCount();
    p.step();
    p.step();
    EXPECT_EQ(p.sim->CommandCount(), seen);

    // What changed meanwhile is seen when the power comes back.
    p.sim->InsertDisc(TSimulatedCdBackend::AudioDisc(8));
    p.powerOn();
    EXPECT_EQ(p.view.tr, 8);
    EXPECT_EQ(p.form->MMCDInfo1().NumTracks, 8);
}

TEST(CdPlayerWindow, ClosingDuringASlowEjectDoesNotWaitForIt) {
    TManualClock clock;  // outlives the backend
    testing::TCdShutdown shutdown;
    auto b = std::make_unique<TSimulatedCdBackend>(&clock);
    TSimulatedCdBackend& sim = *b;
    sim.InsertDisc(TSimulatedCdBackend::AudioDisc(5));
    // Done while the backend is still at hand, before its ownership moves to the drive. The sim
    // reference stays usable only until the drive is destroyed.
    shutdown.Watch(sim);
    auto drive = std::make_unique<TCdDrive>(std::move(b), true, 60000);
    FakeCdView view;
    FakeCdChain chain;
    auto form = std::make_unique<TCD>(view, chain, *drive);
    form->VrSwitch1Change();
    ASSERT_TRUE(drive->WaitIdle(10000));
    sim.HoldNext(TCdRequest::Eject);
    form->RzBmpButton7Click();
    ASSERT_TRUE(sim.WaitHeld(10000));
    // The program ends while the eject runs: the window, then the drive.
    EXPECT_TRUE(shutdown.EndsWhileHeld(sim, [&] {
        // The window goes first because it works on the drive. Both must end while the eject is
        // still held.
        form.reset();
        drive.reset();
    }));
    EXPECT_TRUE(shutdown.BackendGone());
}

TEST(CdPlayerWindow, ADriveTheUserMayNotOpenSaysSoOnce) {
    ThreadedCdPlayer p(TSimulatedCdBackend::AudioDisc(5),
                       [](TSimulatedCdBackend& s) { s.SetOpenError(EACCES, "cdrom"); });
    // The open error is already set, but a window that is off must not put up a box about it.
    p.step();
    EXPECT_TRUE(p.view.errors.empty());  // the window is hidden and off at start
    p.powerOn();
    ASSERT_EQ(p.view.errors.size(), 1u);
    EXPECT_EQ(p.view.errors[0],
              "The CD drive simulated drive may not be opened: Permission denied. "
              "Members of the group \"cdrom\" may open it.");
    EXPECT_EQ(p.view.discText, "simulated drive: Permission denied");
    EXPECT_FALSE(p.on(TCdControl::Play));
    p.form->VrSwitch1Change();
    // Switching off and on meets the same error again. The disc text must show it once more, while
    // the count of boxes stays at one.
    p.powerOn();
    EXPECT_EQ(p.view.errors.size(), 1u);
    EXPECT_EQ(p.view.discText, "simulated drive: Permission denied");
}

TEST(CdPlayerWindow, CloseBoxHides) {
    CdPlayer p(TSimulatedCdBackend::AudioDisc(2));
    // The power is still off here, and the close key has to work all the same.
    p.form.RzBmpButton4Click();
    EXPECT_TRUE(p.view.hidden);
}

}  // namespace
}  // namespace velmaro
