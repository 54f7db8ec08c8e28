/*
 * Keeps an integer inside a range and lets the user change it by dragging or with the mouse wheel.
 * Both ways end in setValue(), which clamps, repaints and emits changed(), so listeners hear of
 * user and program changes alike. The handle's angle is worked out from value and range at each
 * paint.
 */
#include "platform/widgets/wheel.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace velmaro {

Wheel::Wheel(QWidget* parent) : QWidget(parent) { setCursor(Qt::SizeVerCursor); }

void Wheel::setRange(int minimum, int maximum) {
    min_ = minimum;
    // A maximum below the minimum is raised to it, because std::clamp needs ordered bounds;
    // setValue() then pulls the old value into the new range and reports it if it moved.
    max_ = std::max(minimum, maximum);
    setValue(value_);
}

void Wheel::setValue(int v) {
    v = std::clamp(v, min_, max_);
    if (v == value_) return;
    value_ = v;
    update();
    emit changed();
}

void Wheel::setHandleColor(const QColor& c) {
    handle_ = c;
    update();
}

void Wheel::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(e);
}

void Wheel::mousePressEvent(QMouseEvent* e) {
    if (!isEnabled() || e->button() != Qt::LeftButton) return;
    dragging_ = true;
    dragY_ = int(e->position().y());
    // Moves are measured from the value at the press, not from the last move, so rounding errors
    // do not pile up. Over the default range 10 pixels up add 2185 (10 * 218.45, rounded).
    dragValue_ = value_;
}

void Wheel::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_) return;
    // A drag of 150 pixels sweeps the whole range.
    const double per = double(max_ - min_) / 150.0;
    setValue(dragValue_ + int(std::lround((dragY_ - e->position().y()) * per)));
}

void Wheel::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void Wheel::wheelEvent(QWheelEvent* e) {
    if (!isEnabled()) return;
    const int steps = e->angleDelta().y() / 120;
    // A step is a 32nd of the range, 1024 of 32768, and at least 1 where the range is shorter than
    // 32.
    setValue(value_ + steps * std::max(1, (max_ - min_) / 32));
    e->accept();
}

void Wheel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double d = std::min(width(), height()) - 2.0;
    const QRectF r((width() - d) / 2, (height() - d) / 2, d, d);
    QRadialGradient g(r.center() - QPointF(d * 0.15, d * 0.2), d * 0.7);
    g.setColorAt(0, QColor(130, 136, 146));
    g.setColorAt(0.6, QColor(52, 56, 63));
    g.setColorAt(1, QColor(20, 21, 24));
    p.setPen(QPen(QColor(6, 6, 8), 1));
    p.setBrush(g);
    p.drawEllipse(r);
    // The handle mark sweeps 270 degrees, from lower left to lower right.
    const double frac = max_ > min_ ? double(value_ - min_) / (max_ - min_) : 0.0;
    // A value halfway gives 225 - 135 = 90 degrees, straight up; the sine is negated below because
    // y grows downwards on the screen.
    const double angle = (225.0 - 270.0 * frac) * M_PI / 180.0;
    const QPointF c = r.center();
    const QPointF a = c + QPointF(std::cos(angle), -std::sin(angle)) * d * 0.18;
    const QPointF b = c + QPointF(std::cos(angle), -std::sin(angle)) * d * 0.42;
    p.setPen(QPen(isEnabled() ? handle_ : QColor(70, 70, 74), std::max(2.0, d * 0.08), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(a, b);
}

}  // namespace velmaro
