/*
 * Runs an equalizer and spectrum window: its views and power switch, the curve that sets the
 * filter gains, and the change between file playback and a captured source. User actions arrive as
 * handler calls, change the curve or the chain, and go back to the view as colours, button states
 * and points. Every change of curve ends in ApplyCurve, which updates both the picture and the
 * filters. FormCreate must run first, since it creates the ten bands the gains are written to. The
 * source handlers stop and close devices in steps and wait after each request before they go on.
 */
#include "app/core/eqlz.h"

#include <chrono>
#include <exception>

#include "app/core/paths.h"
#include "app/core/player_chain.h"
#include "engine/chain/pcm.h"
#include "platform/core/dispatcher.h"
#include "platform/core/message_box.h"

namespace velmaro {
namespace {

constexpr TColor kYellow = 0x00FFFF;
constexpr TColor kRed = 0x0000FF;
constexpr TColor kMaroon = 0x000080;
constexpr TColor kGreen = 0x008000;
constexpr TColor kLime = 0x00FF00;

// A stop or a close asked while the device thread is inside the chain ends
// when that buffer is done; the chain is relinked only after it. Bounded, and
// the wait pumps the main thread, so the device's posted work runs.
void WaitForOutput(TMMWaveOut& out, bool closed) {
    // The wait reports nothing back, so callers carry on after a timeout just as after success.
    // Because it pumps the main thread, other handlers may run before it returns, and state read
    // earlier may have changed.
    mainDispatcher().waitPumping(
        [&out, closed] {
            const TMMWaveOutState st = out.State();
            // A paused output does not count as stopped: both bits must be clear.
            return closed ? (st & wsOpen) == 0 : (st & (wsPlaying | wsPaused)) == 0;
        },
        std::chrono::seconds(5));
}

void WaitForInputClosed(TMMWaveIn& in) {
    // Satisfied when no state bit other than wiClosed is set, whether or not wiClosed itself is.
    mainDispatcher().waitPumping([&in] { return (in.State() & ~wiClosed) == 0; }, std::chrono::seconds(5));
}

// Runs one step whose failure must not stop the ones after it.
template <class F>
void Guarded(F&& f) {
    // Swallows exceptions derived from std::exception; anything else still propagates to the
    // caller.
    try {
        f();
    } catch (const std::exception&) {
    }
}

}  // namespace

// Kinds run from 1 to 6. Kind 1 has no case of its own and takes the default, as would any number
// out of range.
TMMSpectrumKind SpectrumKindOf(int kindIndex) {
    switch (kindIndex) {
        case 2: return skBars;
        case 3: return skDots;
        case 4: return skLines;
        case 5: return skPeaks;
        case 6: return skVLines;
        default: return skScroll;
    }
}

// Picks window colours from the table by power state, spectrum kind and visible view. BandFill and
// BandOutline are set together while on and left empty while off; SetEqColors tests just the first
// before reading both, so they must stay paired. While on, CdPlayerLabel is not assigned, and
// FilePlayerLabel is assigned only with the chart hidden and a kind other than 6.
TEqWindowColors EqWindowColors(const TColorTable& t, bool powerOn, int kindIndex, bool chartVisible) {
    auto c = [&t](int k) { return t[size_t(k - 1)]; };
    TEqWindowColors r{};
    if (!powerOn) {
        r.SpectrumBar[0] = c(25), r.SpectrumBar[1] = c(4), r.SpectrumBar[2] = c(6);
        r.SpectrumInactive[0] = c(25), r.SpectrumInactive[1] = c(26), r.SpectrumInactive[2] = c(27);
        r.Overflow = c(22);
        r.GradientEnd = c(15), r.GradientStart = c(16);
        r.Panel = c(15), r.PanelBevel = c(30);
        r.FrequencyCaption = c(21);
        r.SpectrumBevelLight = c(15), r.SpectrumBevelShadow = c(15), r.SpectrumBorderSpace = c(21);
        r.Scale[0] = c(25), r.Scale[1] = c(26), r.Scale[2] = c(27);
        r.DbCaptions[0] = c(25), r.DbCaptions[1] = c(26), r.DbCaptions[2] = c(27);
        r.Background = c(15);
        r.FilePlayerLabel = c(24), r.CdPlayerLabel = c(24);
        r.SpectrumLabel = c(21), r.EqualizerLabel = c(21);
        return r;
    }
    r.BandFill = c(12), r.BandOutline = c(14);
    r.SpectrumBar[0] = c(2), r.SpectrumBar[1] = c(4), r.SpectrumBar[2] = c(6);
    r.SpectrumInactive[0] = c(1), r.SpectrumInactive[1] = c(3), r.SpectrumInactive[2] = c(5);
    r.Overflow = c(11);
    r.GradientEnd = c(17), r.GradientStart = c(18);
    r.Panel = c(17), r.PanelBevel = c(20);
    r.FrequencyCaption = c(14);
    r.SpectrumBevelLight = c(17), r.SpectrumBevelShadow = c(17), r.SpectrumBorderSpace = c(14);
    // The scale and the dB captions are not lit together. With the chart hidden, kind 3 gives
    // scale slots 2, 4, 6 and caption slots 1, 3, 5; kind 6 gives the reverse, and kind 1 leaves
    // both at 1, 3, 5. A visible chart lights the captions whatever the kind.
    const bool litScale = kindIndex >= 2 && kindIndex <= 5 && !chartVisible;
    r.Scale[0] = c(litScale ? 2 : 1), r.Scale[1] = c(litScale ? 4 : 3), r.Scale[2] = c(litScale ? 6 : 5);
    if (kindIndex == 6 || chartVisible) {
        r.DbCaptions[0] = c(2), r.DbCaptions[1] = c(4), r.DbCaptions[2] = c(6);
    } else {
        r.DbCaptions[0] = c(1), r.DbCaptions[1] = c(3), r.DbCaptions[2] = c(5);
        r.FilePlayerLabel = c(8);
    }
    // The label of the view on show takes the brighter role, slot 14, and the other takes 13.
    r.SpectrumLabel = c(chartVisible ? 13 : 14);
    r.EqualizerLabel = c(chartVisible ? 14 : 13);
    r.Background = c(17);
    return r;
}

TEqlz::TEqlz(IEqlzView& view, IEqlzMainWindow& main, TPlayerChain& chain, const TColorTable& colors,
             std::filesystem::path curveFolder)
    : view_(view), main_(main), chain_(chain), colors_(colors), curveFolder_(std::move(curveFolder)) {}

TEqlz::~TEqlz() {
    // The handler set in FormCreate captures this, so it must not outlive the object. Before
    // FormCreate has run no such handler was installed, and the chain is left as it is.
    if (created_) chain_.EQRight().OnPcmOverflow = nullptr;
}

// ---- creation and end --------------------------------------------------------

void TEqlz::FormCreate() {
    SetEqColors();
    kindIndex_ = 1;
    CopyDeviceSettings();
    TMMEqualizer& eq = chain_.EQRight();
    eq.SetSampleRate(44100);
    eq.Filters().BeginUpdate();
    eq.Filters().Clear();
    // The order of adding fixes each band's index, by which SetBandGains later pairs it with a
    // curve point.
    for (const TEqBand& b : EqBandTable) eq.Filters().Add(b.F1, b.F2, 0.0f);
    eq.Filters().EndUpdate();
    eq.OnPcmOverflow = [this](TComponent*) { EQPcmOverflow(); };
    created_ = true;
    chain_.MasterVolume().SetVolume(main_.VolumeWheelValue());
    // Puts the flat curve on screen and into the filters. It has to follow the adding of the
    // bands, because SetBandGains returns early with fewer than ten.
    Button1Click();
    if (curveFolder_.empty()) {
        // Never the current folder instead: it may be anyone's.
        std::string why;
        // Called for its explanation alone; the returned folder is not used.
        UserDataFolder(&why);
        view_.ShowError("The equalizer curve is not kept for the next start. " +
                        (why.empty() ? std::string("There is no folder for the program's data.") : why));
        return;
    }
    // The last session's curve; a missing or damaged file leaves the flat one.
    TEqCurve read = curve_.EqCurve;
    if (LoadEqCurve(NormalCurvePath(), read).ok) {
        curve_.EqCurve = read;
        ApplyCurve();
    }
}

void TEqlz::CopyDeviceSettings() { chain_.CopyOutputSettingsToInput(); }

void TEqlz::FormClose() { chain_.MMWaveIn().CloseDevice(); }

void TEqlz::FormDestroy() {
    // Written always; there is no one left to tell of a failure. Without a
    // data folder the user was told at creation.
    if (!curveFolder_.empty()) SaveEqCurve(NormalCurvePath(), curve_.EqCurve);
}

// ---- the curve ----------------------------------------------------------------

void TEqlz::SetBandGains() {
    TMMEQFilterList& bands = chain_.EQRight().Filters();
    // With the bands not yet made there is nothing to set, and indexing them would run past the
    // list.
    if (bands.Count() < kEqBands) return;
    bool changed = false;
    // The gain is compared as float, the same conversion used when it is written below, so
    // rounding from double does not look like a change. A point at 55 units is 10 dB. Moves that
    // leave all ten gains as they were skip the filter update.
    for (int b = 0; b < kEqBands; ++b) changed |= bands[b]->Gain() != float(EqBandGain(curve_.EqCurve, b));
    if (!changed) return;
    // Ten bands, one filter design.
    bands.BeginUpdate();
    for (int b = 0; b < kEqBands; ++b) bands[b]->SetValue(2, float(EqBandGain(curve_.EqCurve, b)));
    bands.EndUpdate();
}

// Despite its name this also changes the sound, since the gains are derived from the same points
// it shows.
void TEqlz::ShowBands() {
    view_.ShowBandPoints(curve_.EqCurve);
    SetBandGains();
}

// To be called after each change of curve_.EqCurve; without it the picture and the filters keep
// the old curve.
void TEqlz::ApplyCurve() {
    view_.ShowCurve(curve_.EqCurve);
    ShowBands();
}

void TEqlz::Button1Click() {
    curve_.Reset();
    ApplyCurve();
}

void TEqlz::Chart1ClickSeries(int band, int y) {
    if (band < 0 || band >= kEqBands) return;
    // Yellow marks a drag in progress; Chart1MouseUp puts back slots 12 and 14, the same pair
    // EqWindowColors gives for the lit state.
    view_.SetBandPointColors(kYellow, Slot(12));
    curve_.StartDrag(band, y);
}

void TEqlz::Chart1MouseMove(int y, bool buttonDown) {
    if (!curve_.Dragging) return;
    // The release went elsewhere (another window took the mouse): the drag
    // is over, and this move is not part of it.
    if (!buttonDown) {
        Chart1MouseUp();
        return;
    }
    curve_.DragTo(y);
    ApplyCurve();
}

// Ends the drag but keeps the curve as last bent. Without a running drag it merely repaints the
// points.
void TEqlz::Chart1MouseUp() {
    view_.SetBandPointColors(Slot(12), Slot(14));
    curve_.EndDrag();
}

void TEqlz::RzBmpButton2Click() {
    std::string path;
    if (!view_.RunOpenDialog(curveFolder_, path)) return;
    // Loading goes into a copy, so a bad file leaves the curve, the picture and the filters
    // untouched.
    TEqCurve read = curve_.EqCurve;
    const TEqFileResult r = LoadEqCurve(path, read);
    if (!r.ok) {
        view_.ShowError(r.error);
        return;
    }
    curve_.EqCurve = read;
    ApplyCurve();
}

void TEqlz::RzBmpButton3Click() {
    std::string path;
    if (!view_.RunSaveDialog(curveFolder_, path)) return;
    const TEqFileResult r = SaveEqCurve(path, curve_.EqCurve);
    if (!r.ok) view_.ShowError(r.error);
}

// ---- views, lamp, power ---------------------------------------------------------

void TEqlz::SetKind() { view_.SetSpectrumKind(SpectrumKindOf(kindIndex_)); }

// Shows the spectrum, or steps to its next kind when it is already showing. The enabled state of
// the Equalizer button serves as the record of which view is up: coming from the chart, the first
// press returns to the same kind, and a further press advances it. After kind 6 the count wraps to
// 1.
void TEqlz::RzBmpButton7Click() {
    // Already in the spectrum view: the next kind.
    if (view_.ButtonEnabled(TEqButton::Equalizer) && ++kindIndex_ > 6) kindIndex_ = 1;
    view_.SetChartVisible(false);
    view_.SetButtonEnabled(TEqButton::Equalizer, true);
    for (TEqButton b : {TEqButton::Reset, TEqButton::Open, TEqButton::Save}) view_.SetButtonEnabled(b, false);
    SetKind();
    // Comes after the change of view, because the colours depend on ChartVisible and on the new
    // kind.
    SetEqColors();
}

void TEqlz::RzBmpButton8Click() {
    view_.SetChartVisible(true);
    // Besides blocking a second press, this tells RzBmpButton7Click that the chart is showing.
    view_.SetButtonEnabled(TEqButton::Equalizer, false);
    for (TEqButton b : {TEqButton::Reset, TEqButton::Open, TEqButton::Save}) view_.SetButtonEnabled(b, true);
    SetEqColors();
}

// Lights the overflow lamp; it stays lit until MMHiTimer1Timer sets it back to the unlit slot for
// the current power state.
void TEqlz::EQPcmOverflow() { view_.SetOverflowColor(Slot(12)); }

void TEqlz::MMHiTimer1Timer() { view_.SetOverflowColor(Slot(PoweredOn() ? 11 : 22)); }

// Each call flips the power state held in powerTag_, where 0 is off. Switching on resets the
// spectrum to kind 1 and enables the knob and both view buttons, but not Reset, Open and Save,
// which belong to the chart view.
void TEqlz::VrSwitch1Change() {
    if (powerTag_ == 0) {
        powerTag_ = 1;
        kindIndex_ = 1;
        SetKind();
        view_.SetKnobEnabled(true);
        view_.SetButtonEnabled(TEqButton::Spectrum, true);
        view_.SetButtonEnabled(TEqButton::Equalizer, true);
        view_.SetKnobColors(kRed);
        SetEqColors();
        return;
    }
    // Playback is stopped through the main window while this window still counts as on.
    if (main_.StopEnabled()) main_.PressStop();
    powerTag_ = 0;
    // Reused to leave the chart view. It may advance the kind and it enables the Equalizer button,
    // which is why the kind is set back to 1 and the buttons are disabled after it and not before.
    RzBmpButton7Click();
    kindIndex_ = 1;
    SetKind();
    view_.SetKnobEnabled(false);
    for (TEqButton b : {TEqButton::Spectrum, TEqButton::Equalizer, TEqButton::Reset, TEqButton::Open, TEqButton::Save})
        view_.SetButtonEnabled(b, false);
    view_.SetKnobColors(kMaroon);
    SetEqColors();
}

void TEqlz::SetEqColors() {
    const TEqWindowColors c = EqWindowColors(colors_, PoweredOn(), kindIndex_, view_.ChartVisible());
    view_.ApplyColors(c);
    // While off there are no band colours to apply, and the points keep those they had.
    if (c.BandFill) view_.SetBandPointColors(*c.BandFill, *c.BandOutline);
}

// ---- the source switch ------------------------------------------------------------

void TEqlz::TestFullDuplexOnce() {
    if (duplexTested_) return;
    // Set before the test, so the message appears at most once for each object, whatever the
    // result.
    duplexTested_ = true;
    TMMWaveIn& in = chain_.MMWaveIn();
    WAVEFORMATEX f{};
    // The question is asked for the format the capture device is set to, with any bit length other
    // than b16Bit treated as 8.
    pcmBuildWaveHeader(&f, in.GetBitLength() == b16Bit ? 16 : 8, in.GetMode() == mStereo ? 2 : 1,
                       uint32_t(in.GetSampleRate()));
    if (IsFullDuplexDevice(in.GetDeviceID(), &f)) return;
    std::string text = "You need a \"Full-Duplex\" device to run this demo";
    if (in.GetMode() == mStereo) text += "\n\rSome older devices do not support Full-Duplex in stereo.";
    // The result only informs the user; the caller goes on with the switch either way.
    MessageDlg(text, mtError, mbOK);
}

void TEqlz::RzBmpButton5Click() {
    TMMWaveOut& out = chain_.WaveOut();
    TMMRingBuffer& ring = chain_.MMRingBuffer1();
    TMMVolume& volume = chain_.MasterVolume();
    // A restart of the output is needed only when a file is being played; otherwise the switch
    // starts at the duplex test below.
    if (main_.SourceMode() == 1 && (out.State() & wsPlaying) != 0) {
        // The main window's Stop first: the output's stop event then finds
        // advancing off and does not load the next entry of the list.
        main_.PressStop();
        out.StopDevice();
        WaitForOutput(out, false);
        out.CloseDevice();
        WaitForOutput(out, true);
        // The output is free now: the test does not find it busy.
        TestFullDuplexOnce();
        out.OpenDevice();
        out.ResetDevice();
        // Links ring buffer, volume, equalizer and output in the order the sound passes them,
        // after the waits above so that no buffer is still inside the chain.
        ring.SetOutput(&volume);
        volume.SetOutput(&chain_.EQRight());
        chain_.EQRight().SetOutput(&out);
    }
    // Serves the path that skipped the block above; after that block the flag makes it return at
    // once.
    TestFullDuplexOnce();
    main_.SetSourceMode(2);
    // The volume stage is where the sources meet: it reads the ring buffer in this mode and the
    // converter in file mode.
    volume.SetInput(&ring);
    // Without a CD window the levels and the volume stay as the file player left them.
    if (cd_) {
        chain_.MMConnector1().SetLevel1(cd_->CdLevel1());
        chain_.MMConnector1().SetLevel2(cd_->CdLevel2());
        volume.SetVolume(cd_->CdWheelValue());
    }
    chain_.MMWaveIn().StartDevice();
    out.StartDevice();
    view_.SetSourceLabelColors(kGreen, kLime);
}

void TEqlz::RzBmpButton6Click() {
    TMMWaveOut& out = chain_.WaveOut();
    // Devices are taken down only when leaving mode 2. The lines after this block run in any case,
    // so pressing the button in file mode still restores the input link and the levels.
    if (main_.SourceMode() == 2) {
        out.StopDevice();
        WaitForOutput(out, false);
        // A CD drive that cannot stop (no drive, no disc, an open door) does
        // not keep the player out of file mode.
        if (cd_) Guarded([this] { cd_->PressStop(); });
        out.StopDevice();
        WaitForOutput(out, false);
        // The capture device is not held once nothing listens to it.
        chain_.MMWaveIn().CloseDevice();
        WaitForInputClosed(chain_.MMWaveIn());
        out.CloseDevice();
        WaitForOutput(out, true);
        // The output is opened and reset but not started, so nothing plays until a later start.
        out.OpenDevice();
        out.ResetDevice();
    }
    // Undoes the input link made by RzBmpButton5Click; the links from the volume onwards are the
    // same for both sources.
    chain_.MasterVolume().SetInput(&chain_.Converter());
    chain_.MMConnector1().SetLevel1(main_.MainLevel1());
    chain_.MMConnector1().SetLevel2(main_.MainLevel2());
    chain_.MasterVolume().SetVolume(main_.VolumeWheelValue());
    main_.SetSourceMode(1);
}

}  // namespace velmaro
