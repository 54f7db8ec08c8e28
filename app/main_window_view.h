#pragma once
// The main player window's face: a borderless, skinned 547 x 182 window with
// the LED display panel, the position bar, the transport keys, the power
// switch and the volume wheel. It only lays out and paints; the controller
// drives the controls it exposes.
#include <QLabel>
#include <QWidget>
#include <array>
#include <utility>

#include "app/core/player_ports.h"
#include "platform/widgets/bmp_button.h"
#include "platform/widgets/led_clock.h"
#include "platform/widgets/led_matrix.h"
#include "platform/widgets/led_mode.h"
#include "platform/widgets/led_number.h"
#include "platform/widgets/position_bar.h"
#include "platform/widgets/power_switch.h"
#include "platform/widgets/skinned_window.h"
#include "platform/widgets/wheel.h"

namespace velmaro {

class MainWindowView : public SkinnedWindow {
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

    // Each transport key with the command it stands for.
    using TTransportKeys = std::array<std::pair<TPlayerCommand, BmpButton*>, 7>;
    // The file player's transport keys, dark until a file is loaded:
    // previous, play, pause, stop, next and, a group apart, open and the
    // playlist editor. The compact panel carries the same row.
    static TTransportKeys addTransportKeys(KeyRow& row, BmpButton*& previous, BmpButton*& play, BmpButton*& pause,
                                           BmpButton*& stop, BmpButton*& next, BmpButton*& open,
                                           BmpButton*& playlist);

    // Places the level meters (made by their owner) in their slots.
    void setLevelMeters(QWidget* left, QWidget* right, QWidget* scale);

    // Colours of the panel's glass: its background, and the strip along its
    // top that runs from the gradient's start colour to its end colour.
    void setGlassColors(const QColor& glass, const QColor& gradientStart, const QColor& gradientEnd);
    QColor gradientStart() const { return facePanel().stripStart; }
    QColor gradientEnd() const { return facePanel().stripEnd; }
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

signals:
    // The face was asked for its context menu at globalPos.
    void contextMenuAt(const QPoint& globalPos);

protected:
    void contextMenuEvent(QContextMenuEvent*) override;

    TTransportKeys transportKeys_{};

private:
    QRect levelSlot_;
};

}  // namespace velmaro
