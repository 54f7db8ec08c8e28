/*
 * Keeps one curve, a power flag and a spectrum kind, and pushes changes out to the window and the
 * sound chain. A reset, a drag or a loaded file changes curve_ and then goes through ApplyCurve,
 * which redraws the chart and sends the bands their gains. Colours follow from the power flag, the
 * kind and whether the chart shows, so SetEqColors has to run after those have changed. The source
 * buttons take the output down and bring it up again in a fixed order. FormCreate comes before the
 * other handlers, since it builds the bands and attaches the overflow handler.
 */
#include "app/core/equalizer_controller.h"

#include <exception>

#include "app/core/paths.h"

namespace velmaro {
namespace {

// Red sits in the low byte and blue in the high one: 0x0000FF is red, and 0x00FFFF, red plus
// green, is yellow.
constexpr TColor kYellow = 0x00FFFF;
constexpr TColor kRed = 0x0000FF;
constexpr TColor kMaroon = 0x000080;
constexpr TColor kGreen = 0x008000;
constexpr TColor kLime = 0x00FF00;

constexpr const char* kCurveFilter = "Equalizer  Files (*.eq)|*.eq|All Files (*)|*";

}  // namespace

TFileDialogOptions EqCurveOpenOptions(const std::filesystem::path& folder) {
    TFileDialogOptions o;
    o.Title = "Open Equalizer Settings";
    o.Filter = kCurveFilter;
    o.InitialDir = folder.string();
    return o;
}

TFileDialogOptions EqCurveSaveOptions(const std::filesystem::path& folder) {
    TFileDialogOptions o;
    o.Title = "Save Equalizer Settings";
    o.Filter = kCurveFilter;
    o.InitialDir = folder.string();
    o.DefaultExt = "eq";
    o.OverwritePrompt = true;
    return o;
}

// Index 1 and any value outside 2 .. 6 give skScroll, so a stray index still yields a valid kind.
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

TEqWindowColors EqWindowColors(const TColorTable& t, bool powerOn, int kindIndex, bool chartVisible) {
    // Slots count from 1 and the table from 0: c(25) reads t[24]. Slot 0 would wrap round to a
    // huge index.
    auto c = [&t](int k) { return t[size_t(k - 1)]; };
    TEqWindowColors r{};
    // With the power off, the kind and the chart play no part. BandFill and BandOutline stay
    // unset, so the band points keep their colours.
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
    // Slots 2, 4, 6 go to the scale or to the dB captions, never to both. Kind 3 with the chart
    // hidden gives the scale 2, 4, 6 and the captions 1, 3, 5; kind 6 or a visible chart gives the
    // reverse; kind 1 with the chart hidden gives both 1, 3, 5.
    const bool litScale = kindIndex >= 2 && kindIndex <= 5 && !chartVisible;
    r.Scale[0] = c(litScale ? 2 : 1), r.Scale[1] = c(litScale ? 4 : 3), r.Scale[2] = c(litScale ? 6 : 5);
    if (kindIndex == 6 || chartVisible) {
        r.DbCaptions[0] = c(2), r.DbCaptions[1] = c(4), r.DbCaptions[2] = c(6);
    } else {
        r.DbCaptions[0] = c(1), r.DbCaptions[1] = c(3), r.DbCaptions[2] = c(5);
        r.FilePlayerLabel = c(8);
    }
    r.SpectrumLabel = c(chartVisible ? 13 : 14);
    r.EqualizerLabel = c(chartVisible ? 14 : 13);
    r.Background = c(17);
    return r;
}

TEqlz::TEqlz(IEqlzView& view, IEqlzMainWindow& main, IEqlzChain& chain, DialogPort& dialogs,
             const TColorTable& colors, std::filesystem::path curveFolder)
    : view_(view),
      main_(main),
      chain_(chain),
      dialogs_(dialogs),
      colors_(colors),
      curveFolder_(std::move(curveFolder)) {}

TEqlz::~TEqlz() {
    // The handler captures this, and the chain is only borrowed, so it must not keep the handler
    // after this object is gone. If FormCreate never attached one, the chain is left alone.
    if (created_) chain_.SetOverflowHandler(nullptr);
}

// ---- creation and end --------------------------------------------------------

void TEqlz::FormCreate() {
    SetEqColors();
    kindIndex_ = 1;
    CopyDeviceSettings();
    // The bands have to exist before Button1Click below sends them their gains.
    chain_.BuildBands(44100);
    chain_.SetOverflowHandler([this] { EQPcmOverflow(); });
    created_ = true;
    chain_.SetVolume(main_.VolumeWheelValue());
    Button1Click();
    if (curveFolder_.empty()) {
        // Never the current folder instead: it may be anyone's.
        std::string why;
        // Called only for its reason text; the folder it returns is not used.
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

void TEqlz::FormClose() { chain_.CloseInput(); }

void TEqlz::FormDestroy() {
    // Written always; there is no one left to tell of a failure. Without a
    // data folder the user was told at creation.
    if (!curveFolder_.empty()) SaveEqCurve(NormalCurvePath(), curve_.EqCurve);
}

// ---- the curve ----------------------------------------------------------------

void TEqlz::SetBandGains() {
    std::array<float, kEqBands> gains{};
    for (int b = 0; b < kEqBands; ++b) gains[size_t(b)] = float(EqBandGain(curve_.EqCurve, b));
    chain_.SetBandGains(gains);
}

void TEqlz::ShowBands() {
    view_.ShowBandPoints(curve_.EqCurve);
    SetBandGains();
}

void TEqlz::ApplyCurve() {
    view_.ShowCurve(curve_.EqCurve);
    ShowBands();
}

void TEqlz::Button1Click() {
    curve_.Reset();
    ApplyCurve();
}

// Starts a drag and turns the points yellow until Chart1MouseUp restores slots 12 and 14. A band
// outside the table starts nothing.
void TEqlz::Chart1ClickSeries(int band, int y) {
    if (band < 0 || band >= kEqBands) return;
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
    // Applied on each move, not just at the release, so chart and sound follow the mouse during
    // the drag.
    ApplyCurve();
}

void TEqlz::Chart1MouseUp() {
    view_.SetBandPointColors(Slot(12), Slot(14));
    curve_.EndDrag();
}

void TEqlz::RzBmpButton2Click() {
    const std::optional<TFileDialogResult> chosen = dialogs_.OpenFile(EqCurveOpenOptions(curveFolder_));
    if (!chosen) return;
    // Loading goes into a copy, so a file that fails half way leaves the current curve, and the
    // sound, as they were.
    TEqCurve read = curve_.EqCurve;
    const TEqFileResult r = LoadEqCurve(chosen->FileName, read);
    if (!r.ok) {
        view_.ShowError(r.error);
        return;
    }
    curve_.EqCurve = read;
    ApplyCurve();
}

void TEqlz::RzBmpButton3Click() {
    const std::optional<TFileDialogResult> chosen = dialogs_.SaveFile(EqCurveSaveOptions(curveFolder_));
    if (!chosen) return;
    const TEqFileResult r = SaveEqCurve(chosen->FileName, curve_.EqCurve);
    if (!r.ok) view_.ShowError(r.error);
}

// ---- views, lamp, power ---------------------------------------------------------

void TEqlz::SetKind() { view_.SetSpectrumKind(SpectrumKindOf(kindIndex_)); }

void TEqlz::RzBmpButton7Click() {
    // Already in the spectrum view: the next kind.
    if (view_.ButtonEnabled(TEqButton::Equalizer) && ++kindIndex_ > 6) kindIndex_ = 1;
    view_.SetChartVisible(false);
    view_.SetButtonEnabled(TEqButton::Equalizer, true);
    for (TEqButton b : {TEqButton::Reset, TEqButton::Open, TEqButton::Save}) view_.SetButtonEnabled(b, false);
    SetKind();
    SetEqColors();
}

// Disabling the Equalizer button does double duty: it also tells RzBmpButton7Click that the chart
// is showing, so the two must change together.
void TEqlz::RzBmpButton8Click() {
    view_.SetChartVisible(true);
    view_.SetButtonEnabled(TEqButton::Equalizer, false);
    for (TEqButton b : {TEqButton::Reset, TEqButton::Open, TEqButton::Save}) view_.SetButtonEnabled(b, true);
    SetEqColors();
}

// Lights the lamp only. The next MMHiTimer1Timer tick puts it out, with the same slot
// EqWindowColors picks for Overflow: 11 with power, 22 without.
void TEqlz::EQPcmOverflow() { view_.SetOverflowColor(Slot(12)); }

void TEqlz::MMHiTimer1Timer() { view_.SetOverflowColor(Slot(PoweredOn() ? 11 : 22)); }

// Flips powerTag_ on each call instead of reading the switch's position, so it must run exactly
// once per movement of the switch.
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
    // Playback is stopped first, while the window still counts as powered.
    if (main_.StopEnabled()) main_.PressStop();
    powerTag_ = 0;
    // Returns to the spectrum view, but may also step the kind, and it enables the Equalizer
    // button. That is why the kind is reset and the buttons are disabled after this call and not
    // before.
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
    // EqWindowColors sets fill and outline together, so testing one covers both.
    if (c.BandFill) view_.SetBandPointColors(*c.BandFill, *c.BandOutline);
}

// ---- the source switch ------------------------------------------------------------

void TEqlz::TestFullDuplexOnce() {
    if (duplexTested_) return;
    // Set before the test, so the message appears at most once in this object's life. The outcome
    // blocks nothing: the caller goes on with the switch either way.
    duplexTested_ = true;
    if (chain_.InputFullDuplex()) return;
    std::string text = "You need a \"Full-Duplex\" device to run this demo";
    if (chain_.InputStereo()) text += "\n\rSome older devices do not support Full-Duplex in stereo.";
    view_.ShowError(text);
}

// Moves the sound to the card's input. A playing file is stopped and the output closed and
// reopened first; otherwise only the input, meters and volume are switched before both devices are
// started.
void TEqlz::RzBmpButton5Click() {
    if (main_.SourceMode() == TSourceMode::File && chain_.OutputPlaying()) {
        // The main window's Stop first: the output's stop event then finds
        // advancing off and does not load the next entry of the list.
        main_.PressStop();
        // A stop or a close asked while the device's thread is inside the
        // chain ends when that buffer is done; the chain is relinked only
        // after it.
        chain_.StopOutput();
        chain_.WaitOutputStopped();
        chain_.CloseOutput();
        chain_.WaitOutputClosed();
        // The output is free now: the test does not find it busy.
        TestFullDuplexOnce();
        // Reopened before the relink, while the output is still stopped; it starts only at the
        // end.
        chain_.OpenOutput();
        chain_.LinkCdChain();
    }
    // Returns at once if the test already ran above; this call covers a press made while no file
    // was playing.
    TestFullDuplexOnce();
    main_.SetSourceMode(TSourceMode::Cd);
    chain_.UseCdInput();
    if (cd_) {
        chain_.SetLevelMeters(cd_->CdLevel1(), cd_->CdLevel2());
        chain_.SetVolume(cd_->CdWheelValue());
    }
    // The input goes first because it fills the ring buffer the output draws from.
    chain_.StartInput();
    chain_.StartOutput();
    view_.SetSourceLabelColors(kGreen, kLime);
}

// Returns to the file chain. The devices are taken down only when coming from CD mode; a press in
// file mode merely sets the input, meters and volume again.
void TEqlz::RzBmpButton6Click() {
    if (main_.SourceMode() == TSourceMode::Cd) {
        chain_.StopOutput();
        chain_.WaitOutputStopped();
        // A CD drive that cannot stop (no drive, no disc, an open door) does
        // not keep the player out of file mode.
        if (cd_) {
            try {
                cd_->PressStop();
            } catch (const std::exception&) {
            }
        }
        // Asked again after the CD player's Stop, so the close below follows a completed wait
        // whatever that Stop did.
        chain_.StopOutput();
        chain_.WaitOutputStopped();
        // The capture device is not held once nothing listens to it.
        chain_.CloseInput();
        chain_.WaitInputClosed();
        chain_.CloseOutput();
        chain_.WaitOutputClosed();
        // Left open but not started: playback waits for a later start.
        chain_.OpenOutput();
    }
    chain_.UseFileInput();
    chain_.SetLevelMeters(main_.MainLevel1(), main_.MainLevel2());
    chain_.SetVolume(main_.VolumeWheelValue());
    main_.SetSourceMode(TSourceMode::File);
}

}  // namespace velmaro
