#pragma once
// The equalizer window: a borderless, skinned 545 x 182 window with the
// spectrum analyser (fed by the main window's connector) or the equalizer's
// curve chart in its display panel, the view and curve-file buttons, the
// power switch, the overflow lamp and the system mixer's output volume knob.
// The TEqlz controller drives it; this class only lays out, paints and turns
// the controls' events into controller calls.
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "analysis/displays/level_scale.h"
#include "analysis/displays/spectrum.h"
#include "app/core/equalizer_controller.h"
#include "app/core/equalizer_chain.h"
#include "platform/mixer/mixer.h"
#include "platform/ui/display_tick.h"
#include "platform/ui/qt_dialogs.h"
#include "platform/widgets/bmp_button.h"
#include "platform/widgets/eq_chart.h"
#include "platform/widgets/power_switch.h"
#include "platform/widgets/skinned_window.h"
#include "platform/widgets/wheel.h"

class QSocketNotifier;

namespace velmaro {

class MainWindow;
class TPlayerChain;

class EqualizerWindow : public SkinnedWindow, public IEqlzView {
    Q_OBJECT
public:
    static constexpr int kWidth = 545;
    static constexpr int kHeight = 182;

    // Creates the window's part of the chain (the ten bands, the copied
    // device settings, the last curve) and attaches the analyser to the
    // chain's connector. chain and main outlive the window.
    EqualizerWindow(TPlayerChain& chain, MainWindow& main, const TColorTable& colors,
                    std::filesystem::path curveFolder, std::unique_ptr<TMixer> mixer, QWidget* parent = nullptr);
    // Keeps the curve, closes the wave input and detaches the analyser.
    ~EqualizerWindow() override;

    TEqlz& Controller() { return *form_; }
    // The power switch to on (as the main window's Play does).
    void PowerOn() { VrSwitch1->setPosition(1); }

    // IEqlzView
    void SetButtonEnabled(TEqButton b, bool on) override;
    bool ButtonEnabled(TEqButton b) const override;
    void SetChartVisible(bool on) override;
    bool ChartVisible() const override;
    void SetSpectrumKind(TMMSpectrumKind kind) override { Spectrum1->SetKind(kind); }
    void ShowCurve(const TEqCurve& curve) override;
    void ShowBandPoints(const TEqCurve& curve) override;
    void SetBandPointColors(TColor fill, TColor outline) override;
    void SetKnobEnabled(bool on) override;
    void SetKnobColors(TColor c) override;
    void ApplyColors(const TEqWindowColors& c) override;
    void SetOverflowColor(TColor c) override;
    void SetSourceLabelColors(TColor file, TColor cd) override;
    void ShowError(const std::string& text) override;

    TMMSpectrum* Spectrum1;
    TMMLevelScale* MMLevelScale1;
    EqChart* Chart1;
    PowerSwitch* VrSwitch1;
    Wheel* MMMixerWheel1;
    BmpButton* RzBmpButton7;  // "Spectrum"
    BmpButton* RzBmpButton8;  // "Equalizer"
    BmpButton* RzBmpButton1;  // "Reset Equalizer"
    BmpButton* RzBmpButton2;  // "Open Equalizer Settings..."
    BmpButton* RzBmpButton3;  // "Save Equalizer Settings..."
    BmpButton* RzBmpButton5;  // "CD", outside the window's face
    BmpButton* RzBmpButton6;  // "PL", likewise
    QLabel* Label1;  // "OVERFLOW"
    QLabel* Label2;  // "SPECTRUM"
    QLabel* Label3;  // "EQUALIZER"
    QLabel* Label4;  // the frequency caption
    QLabel* Label5;  // "FILE PLAYER"
    QLabel* Label6;  // "CD PLAYER"

protected:
    void keyPressEvent(QKeyEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    BmpButton* button(const QString& text, const char* hint, const QRect& r);
    void watchMixer();

    TPlayerChain& chain_;
    MainWindow& main_;
    TPlayerEqlzChain chainLink_;
    QtDialogs dialogs_;
    std::unique_ptr<TMixer> mixer_;
    std::vector<std::unique_ptr<QSocketNotifier>> mixerNotifiers_;
    std::unique_ptr<TEqlz> form_;
    TTickedTimer hiTimer_;  // the overflow lamp's reset, "HiTimer" among the children
    QList<QLabel*> dbCaptions_[3];
};

}  // namespace velmaro
