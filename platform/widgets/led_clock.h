#pragma once
// An LED clock of hours and minutes. Running, it shows the time of day with
// a blinking colon; custom, it shows whatever hours and minutes it is given
// (the player uses them for minutes and seconds). It keeps its face in an
// image: a change paints the part it concerns there, and a blink copies the
// colon's part as it looks lit or dark, drawn once for the digits shown.
#include <QColor>
#include <QImage>
#include <QRegion>
#include <QTime>
#include <QWidget>
#include <functional>

#include "platform/core/clock.h"
#include "platform/ui/display_tick.h"
#include "platform/ui/screen_writer.h"

namespace velmaro {

class LedClock : public QWidget, public IScreenSource {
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
    void resizeEvent(QResizeEvent*) override;
    const QImage& ScreenFace(const QRect& part) override;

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
    // Paints the clock inside dirty.
    void paintFace(QPainter& p, const QRect& dirty) const;
    // r of the face is to be painted again; it reaches the window when the
    // pass ends. The colon's images no longer match.
    void repaintPart(const QRect& r);
    // The whole face again, through a paint event (colours, mode).
    void repaintAll();
    // Paints what is stale of the face, making it at the widget's size first.
    void bringFaceUpToDate();
    // Turns the colon to colonLit_ in the face and the window.
    void blinkColon();
    void dropColonFaces() { colonFaces_[0] = colonFaces_[1] = QImage(); }
    Mode mode_ = Mode::Custom;
    int hours_ = 0, minutes_ = 0;
    bool blink_ = true, colonLit_ = true;
    TTickedTimer timer_;
    TLocalTime localTime_;
    std::function<QTime()> now_ = [this] { return QTime::fromMSecsSinceStartOfDay(localTime_.MillisecondsOfDay()); };
    QColor high_{0, 255, 255}, low_{0, 40, 40}, background_{Qt::black};
    QImage face_;
    QRegion stale_;
    // The colon's part of the face dark [0] and lit [1], for the digits shown.
    QImage colonFaces_[2];
    QRect colonPart_;
};

}  // namespace velmaro
