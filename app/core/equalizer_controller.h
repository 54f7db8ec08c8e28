#pragma once
// The equalizer window's controller: the curve the user drags onto the ten
// bands of EQRight, the curve files, the spectrum view and its kind cycle, the
// overflow lamp, the power switch, the window's colours, and the source
// switch that moves MasterVolume's input between the file chain and the
// sound card's input (the CD chain):
//
//   file: MMPCMConverter1 -> MasterVolume -> EQRight -> WaveOut -> MMConnector1
//   CD:   MMWaveIn -> MMRingBuffer1 -> MasterVolume -> EQRight -> WaveOut -> ...
//
// The chain's components belong to the chain object; this controller only
// links, starts and stops them. It runs on the main thread only, takes no
// lock, and reaches its window, the main window, the CD player window, the
// chain and the file dialogs through the ports below (recording fakes in the
// tests).
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "analysis/displays/display.h"
#include "app/core/color_scheme.h"
#include "app/core/eq_curve.h"
#include "app/core/message_view.h"
#include "app/core/window_links.h"
#include "platform/ui/dialog_ports.h"

namespace velmaro {

enum class TEqButton { Spectrum, Equalizer, Reset, Open, Save };

// What SetEqColors gives the window's elements. Unset optionals keep the
// element's colour as it is.
struct TEqWindowColors {
    TColor SpectrumBar[3];       // the analyser's bar colours 1 .. 3
    TColor SpectrumInactive[3];  // and its inactive ones
    TColor Overflow;             // "OVERFLOW"
    TColor GradientEnd, GradientStart;
    TColor Panel, PanelBevel;  // the display panel and its bevel
    TColor FrequencyCaption;
    TColor SpectrumBevelLight, SpectrumBevelShadow, SpectrumBorderSpace;
    TColor Scale[3];       // the level scale's zones
    TColor DbCaptions[3];  // "+6", "0", "-6" / "+15", "-15" / "+20", "-20"
    TColor Background;     // the level scale, the analyser, the chart
    std::optional<TColor> FilePlayerLabel, CdPlayerLabel;
    TColor SpectrumLabel, EqualizerLabel;
    std::optional<TColor> BandFill, BandOutline;
};
// kindIndex: 1 .. 6 as the kind cycle counts.
TEqWindowColors EqWindowColors(const TColorTable& table, bool powerOn, int kindIndex, bool chartVisible);

// The kind cycle's order: 1 skScroll, 2 skBars, 3 skDots, 4 skLines, 5 skPeaks,
// 6 skVLines.
TMMSpectrumKind SpectrumKindOf(int kindIndex);

// The window's face.
class IEqlzView : public IMessageView {
public:
    virtual ~IEqlzView() = default;
    virtual void SetButtonEnabled(TEqButton b, bool on) = 0;
    virtual bool ButtonEnabled(TEqButton b) const = 0;
    virtual void SetChartVisible(bool on) = 0;
    virtual bool ChartVisible() const = 0;
    virtual void SetSpectrumKind(TMMSpectrumKind kind) = 0;
    // The chart's line over the 120 points, and its ten band points.
    virtual void ShowCurve(const TEqCurve& curve) = 0;
    virtual void ShowBandPoints(const TEqCurve& curve) = 0;
    virtual void SetBandPointColors(TColor fill, TColor outline) = 0;
    // The output volume knob.
    virtual void SetKnobEnabled(bool on) = 0;
    virtual void SetKnobColors(TColor c) = 0;
    virtual void ApplyColors(const TEqWindowColors& colors) = 0;
    virtual void SetOverflowColor(TColor c) = 0;
    // "FILE PLAYER" and "CD PLAYER".
    virtual void SetSourceLabelColors(TColor file, TColor cd) = 0;
};

// The chain as this window drives it: EQRight's bands, MasterVolume's input
// and volume, the connector's level meters, the output and the sound card's
// input. The waits return once the device's thread has left the chain; they
// are bounded and pump the main thread, so the device's posted work runs.
class IEqlzChain {
public:
    virtual ~IEqlzChain() = default;
    // EQRight's bands: those of EqBandTable, flat, at sampleRate.
    virtual void BuildBands(int sampleRate) = 0;
    // The gains in dB, in one filter design; nothing when EQRight has fewer
    // bands or each band has its gain already.
    virtual void SetBandGains(const std::array<float, kEqBands>& gains) = 0;
    // EQRight's overflow event; empty detaches.
    virtual void SetOverflowHandler(std::function<void()> handler) = 0;
    virtual void CopyOutputSettingsToInput() = 0;
    virtual void SetVolume(int value) = 0;  // MasterVolume, 0 .. 32768
    virtual void SetLevelMeters(TMMDisplaySink* left, TMMDisplaySink* right) = 0;
    // MasterVolume's input: the ring buffer the sound card's input fills, or
    // the file chain's converter.
    virtual void UseCdInput() = 0;
    virtual void UseFileInput() = 0;
    // Ring buffer -> MasterVolume -> EQRight -> output.
    virtual void LinkCdChain() = 0;
    virtual bool OutputPlaying() const = 0;
    virtual void StopOutput() = 0;
    virtual void WaitOutputStopped() = 0;
    virtual void CloseOutput() = 0;
    virtual void WaitOutputClosed() = 0;
    // Opens the output and resets its position.
    virtual void OpenOutput() = 0;
    virtual void StartOutput() = 0;
    virtual void StartInput() = 0;
    virtual void CloseInput() = 0;
    virtual void WaitInputClosed() = 0;
    // Whether the input's device can record while the output plays, in the
    // input's format; and whether that format is stereo.
    virtual bool InputFullDuplex() = 0;
    virtual bool InputStereo() const = 0;
};

// The curve files' dialogs: where they start, what they show.
TFileDialogOptions EqCurveOpenOptions(const std::filesystem::path& folder);
TFileDialogOptions EqCurveSaveOptions(const std::filesystem::path& folder);

class TEqlz : public IEqualizerWindow {
public:
    // curveFolder: where "normal.eq0" lives and where the file dialogs start;
    // empty when there is no data folder: then the curve is not kept, and
    // creation says why.
    TEqlz(IEqlzView& view, IEqlzMainWindow& main, IEqlzChain& chain, DialogPort& dialogs, const TColorTable& colors,
          std::filesystem::path curveFolder);
    ~TEqlz() override;

    // The CD player window, when there is one (nullptr: "PL" presses no Stop
    // and "CD" leaves the meters and the volume with the main window).
    void SetCdPlayer(ICdPlayerWindow* cd) { cd_ = cd; }

    // Window handlers.
    void FormCreate();
    void FormClose();    // closes the wave input
    void FormDestroy();  // keeps the curve in "normal.eq0"

    // Copies the output device's buffer settings to the wave input and the
    // ring buffer; each refused one (a device open) is skipped. The input
    // keeps the system's default capture device.
    void CopyDeviceSettings();
    void SetEqColors();

    void Button1Click();  // "Reset Equalizer"
    // The chart: a press on band point band (0 .. 9) at row y, a move to row y
    // (buttonDown: whether any mouse button is still held), a release.
    void Chart1ClickSeries(int band, int y);
    void Chart1MouseMove(int y, bool buttonDown);
    void Chart1MouseUp();
    void RzBmpButton7Click();  // "Spectrum"
    void RzBmpButton8Click();  // "Equalizer"
    void RzBmpButton2Click();  // "Open Equalizer Settings..."
    void RzBmpButton3Click();  // "Save Equalizer Settings..."
    void VrSwitch1Change();    // the power switch moved
    void MMHiTimer1Timer();    // 250 ms
    void EQPcmOverflow();
    void RzBmpButton5Click();  // "CD"
    void RzBmpButton6Click();  // "PL"

    // IEqualizerWindow
    void PressCd() override { RzBmpButton5Click(); }
    void PressPl() override { RzBmpButton6Click(); }

    // State, for the window and for tests.
    bool PoweredOn() const { return powerTag_ == 1; }
    int SpectrumKindIndex() const { return kindIndex_; }
    const TEqCurveModel& Curve() const { return curve_; }
    std::filesystem::path NormalCurvePath() const { return curveFolder_ / "normal.eq0"; }
    bool DuplexTested() const { return duplexTested_; }

private:
    // Shows the curve and gives the bands their gains in one filter update.
    void ApplyCurve();
    void ShowBands();
    void SetBandGains();
    void SetKind();
    void TestFullDuplexOnce();
    TColor Slot(int k) const { return colors_[size_t(k - 1)]; }

    IEqlzView& view_;
    IEqlzMainWindow& main_;
    IEqlzChain& chain_;
    DialogPort& dialogs_;
    const TColorTable& colors_;
    const std::filesystem::path curveFolder_;
    ICdPlayerWindow* cd_ = nullptr;
    TEqCurveModel curve_;
    int powerTag_ = 0;
    int kindIndex_ = 1;
    bool duplexTested_ = false;
    bool created_ = false;
};

}  // namespace velmaro
