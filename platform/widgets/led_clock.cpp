#include "platform/widgets/led_clock.h"

#include <QPaintEvent>
#include <QPainter>
#include <utility>

#include "platform/widgets/led_colors.h"
#include "platform/widgets/seven_segment.h"

namespace velmaro {

LedClock::LedClock(QWidget* parent) : QWidget(parent) {
    timer_.setInterval(500);
    connect(&timer_, &TTickedTimer::timeout, this, &LedClock::tick);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LedClock::setMode(Mode m) {
    mode_ = m;
    colonLit_ = true;
    if (m == Mode::Running) {
        tick();
        timer_.start();
    } else {
        timer_.stop();
    }
    update();
}

void LedClock::setHours(int h) {
    if (h == hours_) return;
    const int before = hours_;
    hours_ = h;
    updateDigits(before, h, 0);
}

void LedClock::setMinutes(int m) {
    if (m == minutes_) return;
    const int before = minutes_;
    minutes_ = m;
    updateDigits(before, m, 2);
}

// A new second changes one digit as a rule: only the digits that differ are
// painted again.
void LedClock::updateDigits(int before, int after, int first) {
    const auto digitsOf = [](int v) {
        v = ((v % 100) + 100) % 100;
        return std::pair{v / 10, v % 10};
    };
    const auto [b1, b2] = digitsOf(before);
    const auto [a1, a2] = digitsOf(after);
    const Layout l = layout();
    if (b1 != a1) repaintPart(l.digits[first].toAlignedRect());
    if (b2 != a2) repaintPart(l.digits[first + 1].toAlignedRect());
}

void LedClock::setColors(const QColor& high, const QColor& low, const QColor& background) {
    high_ = high;
    low_ = low;
    background_ = background;
    update();
}

void LedClock::tick() {
    if (mode_ != Mode::Running) return;
    const QTime t = now_();
    const bool sameTime = t.hour() == hours_ && t.minute() == minutes_;
    hours_ = t.hour();
    minutes_ = t.minute();
    colonLit_ = blink_ ? !colonLit_ : true;
    // A blink repaints the colon alone.
    if (sameTime)
        repaintPart(layout().colon.toAlignedRect());
    else
        repaintPart(rect());
}

LedClock::Layout LedClock::layout() const {
    Layout l;
    const double h = height() - 4.0;
    const double digitW = std::min((width() - 4.0) / 4.6, h * 0.62);
    const double colonW = digitW * 0.6;
    const double total = digitW * 4 + colonW;
    double x = (width() - total) / 2.0;
    const double y = 2.0;
    for (int i = 0; i < 4; ++i) {
        if (i == 2) {
            l.colon = QRectF(x, y, colonW, h);
            x += colonW;
        }
        l.digits[i] = QRectF(x, y, digitW, h).adjusted(1, 0, -1, 0);
        x += digitW;
    }
    return l;
}

void LedClock::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    PaintScreen(p, e->rect());
}

void LedClock::PaintScreen(QPainter& p, const QRect& dirty) {
    p.fillRect(dirty, background_);
    const Layout l = layout();
    const QColor unlit = unlitLed(low_, background_, 0.16);
    if (l.colon.intersects(dirty)) paintColon(p, l.colon, colonLit_ ? high_ : unlit);
    const int hh = ((hours_ % 100) + 100) % 100, mm = ((minutes_ % 100) + 100) % 100;
    const int digits[4] = {hh / 10, hh % 10, mm / 10, mm % 10};
    for (int i = 0; i < 4; ++i)
        if (l.digits[i].intersects(dirty)) paintSevenSegment(p, l.digits[i], digits[i], high_, unlit);
}

}  // namespace velmaro
