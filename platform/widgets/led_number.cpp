/*
 * Shows an integer as a row of seven-segment digits. The setters store state and ask for a
 * repaint; paintEvent then asks digitAt for each cell, so digits are worked out from the value at
 * paint time and none are stored.
 */
#include "platform/widgets/led_number.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>

#include "platform/widgets/led_colors.h"
#include "platform/widgets/seven_segment.h"

namespace velmaro {

LedNumber::LedNumber(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void LedNumber::setDigits(int n) {
    digits_ = std::clamp(n, 1, 9);
    updateGeometry();
    update();
}

void LedNumber::setRange(int minimum, int maximum) {
    min_ = minimum;
    // A maximum below the minimum is raised to it, since std::clamp needs its bounds in order;
    // setValue then brings the current value into the new range.
    max_ = std::max(minimum, maximum);
    setValue(value_);
}

void LedNumber::setValue(int v) {
    v = std::clamp(v, min_, max_);
    if (v == value_) return;
    value_ = v;
    update();
}

void LedNumber::setColors(const QColor& led, const QColor& inactive, const QColor& background) {
    led_ = led;
    inactive_ = inactive;
    background_ = background;
    update();
}

void LedNumber::setZeroBlank(bool on) {
    if (on == zeroBlank_) return;
    zeroBlank_ = on;
    update();
}

void LedNumber::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(e);
}

int LedNumber::digitAt(int i) const {
    if (i < 0 || i >= digits_ || !isEnabled()) return -1;
    int v = value_ < 0 ? -value_ : value_;
    const int fromRight = digits_ - 1 - i;
    for (int k = 0; k < fromRight; ++k) v /= 10;
    // The test is on what is left of the value, not on the digit: in three cells, 105 leaves 10 in
    // the middle and its zero shows, while 7 leaves 0 there and stays dark. The last cell is
    // exempt, so 0 still shows.
    if (zeroBlank_ && v == 0 && fromRight > 0) return -1;  // a leading zero stays dark
    return v % 10;
}

void LedNumber::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    const double h = height() - 4.0;
    const double digitW = std::min((width() - 4.0) / digits_, h * 0.62);
    double x = (width() - digitW * digits_) / 2.0;
    for (int i = 0; i < digits_; ++i, x += digitW)
        paintSevenSegment(p, QRectF(x, 2.0, digitW, h).adjusted(1, 0, -1, 0), digitAt(i), led_, unlitLed(inactive_, background_, 0.16));
}

}  // namespace velmaro
