#pragma once
// An LED clock of hours and minutes. Running, it shows the time of day with
// a blinking colon; custom, it shows whatever hours and minutes it is given
// (the player uses them for minutes and seconds).
#include <QColor>
#include <QTime>
#include <QWidget>
#include <functional>

#include "platform/ui/display_tick.h"
#include "platform/ui/screen_writer.h"

namespace velmaro {

class LedClock : public QWidget, public IScreenPainter {
    Q_OBJECT
public:
    enum class Mode { Running, Custom };
    explicit LedClock(QWidget* parent = nullptr);

    void setMode(Mode m);
    Mode mode() const { return mode_; }
    void setHours(int h);
    void setMinutes(int m);
    int hours() const { return hours_; }
    int minutes() const { return minutes_; }
    void setBlink(bool on) { blink_ = on; }
    // Lit and unlit segments, and the background.
    void setColors(const QColor& high, const QColor& low, const QColor& background);
    // The source of the time of day (tests inject a fixed one).
    void setTimeSource(std::function<QTime()> now) { now_ = std::move(now); }
    // Reads the time of day again (the timer calls it every half second).
    void tick();
    bool colonLit() const { return colonLit_; }
    QSize sizeHint() const override { return {78, 28}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void PaintScreen(QPainter& p, const QRect& part) override;
    // Repaints r of the clock, straight into the window where it can.
    void repaintPart(const QRect& r) { TScreenWriter::Changed(*this, *this, r); }

private:
    // Where the four digits and the colon sit.
    struct Layout {
        QRectF digits[4];
        QRectF colon;
    };
    Layout layout() const;
    // Schedules the paint of the two digits from first on that differ
    // between two values shown there.
    void updateDigits(int before, int after, int first);
    Mode mode_ = Mode::Custom;
    int hours_ = 0, minutes_ = 0;
    bool blink_ = true, colonLit_ = true;
    TTickedTimer timer_;
    std::function<QTime()> now_ = [] { return QTime::currentTime(); };
    QColor high_{0, 255, 255}, low_{0, 40, 40}, background_{Qt::black};
};

}  // namespace velmaro
