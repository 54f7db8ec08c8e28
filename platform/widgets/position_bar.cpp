#include "platform/widgets/position_bar.h"

#include <QEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace velmaro {

PositionBar::PositionBar(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void PositionBar::setMax(int max) {
    max_ = std::max(0, max);
    setPosition(position_);
    update();
}

void PositionBar::setPosition(int pos) {
    pos = std::clamp(pos, 0, max_);
    if (pos == position_) return;
    const int before = drawnOffset();
    position_ = pos;
    // Playback moves the position every few ticks, the thumb a pixel every
    // few seconds: only a change that shows is painted.
    if (drawnOffset() != before) update();
    emit positionChanged(position_);
}

int PositionBar::drawnOffset() const {
    const double span = width() - thumbWidth();
    return max_ > 0 ? int(span * position_ / max_) : 0;
}

void PositionBar::setTrackColor(const QColor& c) {
    track_ = c;
    update();
}

void PositionBar::setBackground(const QColor& c) {
    background_ = c;
    update();
}

int PositionBar::positionAt(int x) const {
    const int span = width() - thumbWidth();
    if (span <= 0 || max_ <= 0) return 0;
    const int rel = std::clamp(x - thumbWidth() / 2, 0, span);
    return int((int64_t(rel) * max_ + span / 2) / span);
}

void PositionBar::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(e);
}

void PositionBar::mousePressEvent(QMouseEvent* e) {
    if (!isEnabled()) return;
    held_ = true;
    setPosition(positionAt(int(e->position().x())));
    emit pressed();
}

void PositionBar::mouseMoveEvent(QMouseEvent* e) {
    if (!held_) return;
    setPosition(positionAt(int(e->position().x())));
    emit moved();
}

void PositionBar::mouseReleaseEvent(QMouseEvent*) {
    if (!held_) return;
    held_ = false;
    emit released();
}

void PositionBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double gh = std::max(3.0, height() * 0.28);
    const QRectF groove(thumbWidth() / 2.0, (height() - gh) / 2.0, width() - thumbWidth(), gh);
    p.setPen(QPen(QColor(0, 0, 0), 1));
    p.setBrush(QColor(12, 14, 16));
    p.drawRoundedRect(groove, gh / 2, gh / 2);
    const double frac = max_ > 0 ? double(position_) / max_ : 0.0;
    QRectF fill = groove;
    fill.setWidth(groove.width() * frac);
    p.setPen(Qt::NoPen);
    QColor t = track_;
    t.setAlpha(isEnabled() ? 200 : 90);
    p.setBrush(t);
    if (fill.width() > 0) p.drawRoundedRect(fill, gh / 2, gh / 2);
    // The thumb.
    const double tx = groove.left() + groove.width() * frac - thumbWidth() / 2.0;
    QRectF thumb(tx, 1, thumbWidth(), height() - 2);
    QLinearGradient g(thumb.topLeft(), thumb.topRight());
    g.setColorAt(0, QColor(150, 156, 166));
    g.setColorAt(0.5, QColor(90, 96, 106));
    g.setColorAt(1, QColor(50, 54, 60));
    p.setPen(QPen(QColor(10, 10, 12), 1));
    p.setBrush(isEnabled() ? QBrush(g) : QBrush(QColor(60, 62, 66)));
    p.drawRoundedRect(thumb, 2, 2);
}

}  // namespace velmaro
