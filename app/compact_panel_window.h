#pragma once
// The compact panel: a borderless strip at the top right of the screen with
// the transport keys, the elapsed and total clocks and the entry index and
// count. Its keys press the main window's keys; it shows what the controller
// tells the main view, and each showing copies the main window's state again.
// It carries the main window's menu, takes dropped files, and is dragged with
// the left button by its face or any display.
#include <QLabel>
#include <QWidget>

#include "app/core/player_displays.h"
#include "app/main_window_view.h"
#include "platform/ui/colors.h"
#include "platform/widgets/bmp_button.h"
#include "platform/widgets/led_clock.h"
#include "platform/widgets/led_colors.h"
#include "platform/widgets/led_number.h"
#include "platform/widgets/skinned_window.h"

namespace velmaro {

class MainWindow;

class TCompact : public SkinnedWindow, public IPanelDisplay {
    Q_OBJECT
public:
    static constexpr int kWidth = 396;
    static constexpr int kHeight = 44;

    // Tells main that it exists; main must outlive it.
    explicit TCompact(MainWindow& main, QWidget* parent = nullptr);
    ~TCompact() override;

    LedClock* VrClock2;  // elapsed
    LedClock* VrClock3;  // total
    LedNumber* MMLEDPanel1;  // index
    LedNumber* MMLEDPanel2;  // count
    BmpButton* RzBmpButton7;  // open
    BmpButton* RzBmpButton8;  // playlist editor
    BmpButton* RzBmpButton1;  // play
    BmpButton* RzBmpButton2;  // pause
    BmpButton* RzBmpButton3;  // stop
    BmpButton* RzBmpButton5;  // previous
    BmpButton* RzBmpButton6;  // next
    QList<QLabel*> captions;  // "ELAPSED", "LENGTH", "PR", "TR"

    // IPanelDisplay
    void SetElapsedHoursDigits(int v) override;
    void SetElapsedMinutesDigits(int v) override;
    void SetTotalClock(int hoursDigits, int minutesDigits) override;
    void SetIndexLed(int v) override;
    void SetCountLed(int v) override;
    void SetLedPanelsEnabled(bool on) override;
    void SetCommandEnabled(TPlayerCommand command, bool on) override;
    void SetDisplayColors(const TMainWindowColors& c) override;

protected:
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    MainWindow& main_;
    // Each key stands for the main window's command of the same name.
    MainWindowView::TTransportKeys keys_;
    QColor background_{Qt::black}, bevel_{colorFromBgr(clTeal)};
};

}  // namespace velmaro
