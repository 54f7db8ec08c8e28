#pragma once
// The CD player window: a borderless, skinned 545 x 182 window with the disc
// and track display, the track grid, the PR/TR counters, the elapsed and
// length clocks, the level meters, the seek bar, the transport and door keys,
// the power switch and the CD volume wheel. The TCD controller drives it; the
// window forwards its controls' events to the controller and runs the disc
// poll's timer on the Qt event loop. The program creates it hidden and no
// menu shows it; the equalizer window uses its Stop, meters and wheel.
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "analysis/displays/level.h"
#include "analysis/displays/level_scale.h"
#include "app/core/cd_player_controller.h"
#include "platform/ui/display_tick.h"
#include "platform/widgets/bmp_button.h"
#include "platform/widgets/led_clock.h"
#include "platform/widgets/led_matrix.h"
#include "platform/widgets/led_number.h"
#include "platform/widgets/number_grid.h"
#include "platform/widgets/position_bar.h"
#include "platform/widgets/power_switch.h"
#include "platform/widgets/skinned_window.h"
#include "platform/widgets/wheel.h"

namespace velmaro {

class QtPollTimer final : public IPollTimer {
public:
    explicit QtPollTimer(std::function<void()> onTick);
    // A status poll: it may ride along with other wake-ups up to half an
    // interval early.
    void SetInterval(int ms) override {
        timer_.setInterval(ms);
        timer_.setSlack(ms / 2);
    }
    void SetEnabled(bool on) override;
    void SetResting(bool resting) override {
        if (resting)
            timer_.rest();
        else
            timer_.wake();
    }

private:
    // Polls on the display tick's beats while one runs.
    TTickedTimer timer_;
};

class CdPlayerWindow : public SkinnedWindow, public ICdView, public ICdPlayerWindow {
    Q_OBJECT
public:
    static constexpr int kWidth = 545;
    static constexpr int kHeight = 182;

    // drive and chain: kept by the caller, outlive the window. cdVolume: the
    // stored "CD_Volume", the wheel's first value.
    CdPlayerWindow(TCdDrive& drive, ICdChain& chain, int cdVolume = 16384, QWidget* parent = nullptr);
    ~CdPlayerWindow() override;

    TCD& Controller() { return *form_; }
    void SetEqualizer(IEqualizerWindow* eq) { form_->SetEqualizer(eq); }
    // Where the main window stands: showing places this window above it.
    std::function<QPoint()> MainWindowPos;

    // ICdPlayerWindow
    void PressStop() override;
    TMMDisplaySink* CdLevel1() override;
    TMMDisplaySink* CdLevel2() override;
    int CdWheelValue() const override { return MMWheel1->value(); }

    // ICdView
    void SetEnabled(TCdControl control, bool on) override;
    void SetLamp(TCdLamp lamp, TCdColor color) override;
    void SetElapsed(int minutes, int seconds) override;
    void SetLength(int minutes, int seconds) override;
    void SetTrackLed(int v) override { MMLEDPanel1->setValue(v); }
    void SetCountLed(int v) override { MMLEDPanel2->setValue(v); }
    void SetGrid(uint32_t litCells) override { VrCalendar1->setLit(litCells); }
    void SetSeekMax(int32_t max) override { RzTrackBar1->setMax(max); }
    void SetSeekPosition(int32_t pos) override { RzTrackBar1->setPosition(pos); }
    int32_t SeekPosition() const override { return RzTrackBar1->position(); }
    void SetSeekTrackColor(TCdColor c) override;
    void SetPowerLook(bool on) override;
    void SetDiscText(const std::string& text) override;
    void SetTrackTitles(const std::vector<std::string>& titles) override;
    void ProcessPendingMessages() override;
    void HideWindow() override { hide(); }
    void ShowError(const std::string& text) override;

    static QColor colorOf(TCdColor c);

    // Controls, named as the controller knows them.
    BmpButton* RzBmpButton1;  // play
    BmpButton* RzBmpButton2;  // pause
    BmpButton* RzBmpButton3;  // stop
    BmpButton* RzBmpButton4;  // close box
    BmpButton* RzBmpButton5;  // previous
    BmpButton* RzBmpButton6;  // next
    BmpButton* RzBmpButton7;  // door
    BmpButton* RzBmpButton8;  // playlist (never enabled)
    BmpButton* RzBmpButton9;  // recent files (never enabled)
    PowerSwitch* VrSwitch1;
    NumberGrid* VrCalendar1;
    LedNumber* MMLEDPanel1;  // PR
    LedNumber* MMLEDPanel2;  // TR
    LedClock* VrClock2;      // ELAPSED
    LedClock* VrClock3;      // LENGTH
    LedMatrix* discMatrix;
    PositionBar* RzTrackBar1;
    Wheel* MMWheel1;
    TMMLevel* MMLevel1;
    TMMLevel* MMLevel2;
    TMMLevelScale* MMLevelScale1;
    QLabel* Label9;   // "PLAY"
    QLabel* Label10;  // "STOP"
    QLabel* Label11;  // "PAUSE"

protected:
    void showEvent(QShowEvent*) override;

private:
    QtPollTimer pollTimer_;
    std::unique_ptr<TCD> form_;
    QList<QLabel*> powerCaptions_;  // "L", "R", "dB", "ELAPSED", "LENGTH", "PR", "TR"
};

}  // namespace velmaro
