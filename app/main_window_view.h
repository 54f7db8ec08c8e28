#pragma once
// The main player window's face: a borderless, skinned 547 x 182 window with
// the LED display panel, the position bar, the transport keys, the power
// switch and the volume wheel. It only lays out and paints; the controller
// drives the controls it exposes.
#include <QLabel>
#include <QWidget>

#include "platform/widgets/bmp_button.h"
#include "platform/widgets/led_clock.h"
#include "platform/widgets/led_matrix.h"
#include "platform/widgets/led_mode.h"
#include "platform/widgets/led_number.h"
#include "platform/widgets/position_bar.h"
#include "platform/widgets/power_switch.h"
#include "platform/widgets/wheel.h"
#include "platform/widgets/window_drag.h"

namespace velmaro {

class MainWindowView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 547;
    static constexpr int kHeight = 182;
    // The level meters and the scale between them.
    static constexpr int kMeterWidth = 143;
    static constexpr int kMeterHeight = 11;
    static constexpr int kScaleWidth = 151;
    static constexpr int kScaleHeight = 13;

    explicit MainWindowView(QWidget* parent = nullptr);

    // Shapes the window by a mask bitmap: its white pixels are cut away.
    // Returns false (and leaves the window rectangular) when it cannot be read.
    bool loadSkinMask(const QString& path);

    // Places the level meters (made by their owner) in their slots.
    void setLevelMeters(QWidget* left, QWidget* right, QWidget* scale);

    // Colours of the panel's glass: its background, and the strip along its
    // top that runs from the gradient's start colour to its end colour.
    void setGlassColors(const QColor& glass, const QColor& gradientStart, const QColor& gradientEnd);
    QColor gradientStart() const { return gradientStart_; }
    QColor gradientEnd() const { return gradientEnd_; }
    void setBevelColor(const QColor& c);
    static void setLabelColor(QLabel* label, const QColor& c);

    // Text displays.
    LedMatrix* VrMatrix1;
    LedMatrix* VrMatrix2;
    // Clocks: time of day, elapsed, total.
    LedClock* VrClock1;
    LedClock* VrClock2;
    LedClock* VrClock3;
    // Numbers: index, count, bit rate, sample rate.
    LedNumber* MMLEDPanel1;
    LedNumber* MMLEDPanel2;
    LedNumber* ledBitRate;
    LedNumber* ledRate;
    LedMode* ledMode;
    QLabel* lblBitRate;
    QLabel* Label18;  // "KHz"
    QLabel* lblLayer;
    QLabel* lblLayer2;
    QLabel* Label9;   // "PLAY"
    QLabel* Label10;  // "STOP"
    QLabel* Label11;  // "PAUSE"
    // Captions that follow the LED colours.
    QList<QLabel*> captions;
    // Transport.
    BmpButton* RzBmpButton1;  // play
    BmpButton* RzBmpButton2;  // pause
    BmpButton* RzBmpButton3;  // stop
    BmpButton* RzBmpButton5;  // previous
    BmpButton* RzBmpButton6;  // next
    BmpButton* RzBmpButton7;  // open
    BmpButton* RzBmpButton8;  // playlist editor
    PositionBar* RzTrackBar1;
    PowerSwitch* VrSwitch1;
    Wheel* MMWheel1;
    // The face of the borderless window moves it.
    WindowDrag* Drag;

signals:
    // The window was dragged by its face: the owner may move it.
    void contextMenuAt(const QPoint& globalPos);

protected:
    void paintEvent(QPaintEvent*) override;

    void contextMenuEvent(QContextMenuEvent*) override;

private:
    QLabel* caption(const QString& text, const QRect& r, Qt::Alignment a = Qt::AlignCenter);
    QRect panel_;

    QRect levelSlot_;
    QColor glass_{Qt::black}, gradientStart_{128, 128, 128}, gradientEnd_{Qt::black}, bevel_{0, 255, 255};
};

}  // namespace velmaro
