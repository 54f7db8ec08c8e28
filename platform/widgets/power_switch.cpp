/*
 * Draws a two-position lever with a lamp above it and flips it on a left click. Clicks and outside
 * callers both go through setPosition, the one place that changes the state, asks for the matching
 * repaint and emits changed().
 */
#include "platform/widgets/power_switch.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

namespace velmaro {

PowerSwitch::PowerSwitch(QWidget* parent) : QWidget(parent) { setCursor(Qt::PointingHandCursor); }

void PowerSwitch::setPosition(int pos) {
    pos = pos ? 1 : 0;
    // Any nonzero value has become 1 by now, so 5 on a switch already on emits nothing. This also
    // lets a changed() handler set the same position again without a loop.
    if (pos == position_) return;
    position_ = pos;
    update();
    emit changed();
}

void PowerSwitch::setLedColor(const QColor& on, const QColor& off) {
    on_ = on;
    off_ = off;
    update();
}

void PowerSwitch::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && isEnabled()) setPosition(1 - position_);
}

void PowerSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Slot.
    p.setPen(QPen(QColor(5, 5, 6), 1));
    p.setBrush(QColor(18, 19, 22));
    const QRectF slot(r.center().x() - r.width() * 0.3, r.top() + r.height() * 0.22, r.width() * 0.6, r.height() * 0.74);
    p.drawRoundedRect(slot, 3, 3);
    // Lever: up is on.
    const double lh = slot.height() * 0.5;
    // The lever fills half the slot, one pixel in from its end. In a widget 52 high the slot runs
    // from 12 to 49 and the lever is 18.5 high, so its top is at 13 when on and 29.5 when off.
    QRectF lever(slot.left() + 1, position_ ? slot.top() + 1 : slot.bottom() - lh - 1, slot.width() - 2, lh);
    QLinearGradient g(lever.topLeft(), lever.bottomLeft());
    g.setColorAt(0, QColor(170, 176, 186));
    g.setColorAt(1, QColor(70, 74, 82));
    p.setBrush(g);
    p.drawRoundedRect(lever, 2, 2);
    // Lamp above the slot.
    const double d = std::min(r.width() * 0.4, r.height() * 0.16);
    p.setPen(Qt::NoPen);
    p.setBrush(position_ ? on_ : off_);
    p.drawEllipse(QRectF(r.center().x() - d / 2, r.top() + 1, d, d));
}

}  // namespace velmaro
