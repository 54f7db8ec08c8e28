/*
 * Turns a position between 0 and max_ into a thumb on a groove, and mouse presses and drags back
 * into positions. Both ways end in setPosition, which clamps, asks for a repaint only when the
 * thumb moves by a pixel, and emits positionChanged. Painting copies the groove from two prepared
 * images and draws the thumb over it. Clearing empty_ is the sign that both images are out of
 * date; PaintScreen remakes them when the size of empty_ differs from the widget's.
 */
#include "platform/widgets/position_bar.h"

#include <QEvent>
#include <QPaintEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace velmaro {

PositionBar::PositionBar(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void PositionBar::setMax(int max) {
    max_ = std::max(0, max);
    setPosition(position_);
    // The full repaint is needed even when the position stays: the same position lies elsewhere
    // under a new maximum, and setPosition reckons the old thumb place with the new max_ already
    // in force.
    update();
}

void PositionBar::setPosition(int pos) {
    pos = std::clamp(pos, 0, max_);
    if (pos == position_) return;
    // Must be taken before position_ changes, or the old thumb would not be cleared.
    const int before = drawnOffset();
    position_ = pos;
    // Playback moves the position every few ticks, the thumb a pixel every
    // few seconds: only a change that shows is painted, and only between
    // where the thumb was and where it is.
    if (const int after = drawnOffset(); after != before)
        TScreenWriter::Changed(*this, *this, thumbRect(before) | thumbRect(after));
    emit positionChanged(position_);
}

int PositionBar::drawnOffset() const {
    const double span = width() - thumbWidth();
    // Cut to whole pixels: at width 300 the span is 290, so with max_ 1000 positions 500 and 501
    // both give 145 and the step between them paints nothing.
    return max_ > 0 ? int(span * position_ / max_) : 0;
}

// One pixel wider on the left and two on the right than the thumb, to take in its antialiased
// outline.
QRect PositionBar::thumbRect(int offset) const { return QRect(offset - 1, 0, thumbWidth() + 3, height()); }

void PositionBar::setTrackColor(const QColor& c) {
    track_ = c;
    empty_ = QImage();
    update();
}

void PositionBar::setBackground(const QColor& c) {
    background_ = c;
    empty_ = QImage();
    update();
}

void PositionBar::resizeEvent(QResizeEvent* e) {
    empty_ = QImage();
    QWidget::resizeEvent(e);
}

int PositionBar::positionAt(int x) const {
    const int span = width() - thumbWidth();
    if (span <= 0 || max_ <= 0) return 0;
    const int rel = std::clamp(x - thumbWidth() / 2, 0, span);
    // Adding half the span rounds to the nearest position, and the 64-bit product keeps a large
    // max_ from overflowing. At width 300 and max_ 1000, x = 150 gives rel 145 and 145145 / 290 =
    // 500.
    return int((int64_t(rel) * max_ + span / 2) / span);
}

void PositionBar::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) {
        // The fill's opacity depends on the enabled state and is baked into filled_, so the images
        // must be redrawn.
        empty_ = QImage();
        update();
    }
    QWidget::changeEvent(e);
}

void PositionBar::mousePressEvent(QMouseEvent* e) {
    if (!isEnabled()) return;
    held_ = true;
    // The position is set before the signal, so whoever handles pressed() already reads the new
    // one; positionChanged, if any, comes first.
    setPosition(positionAt(int(e->position().x())));
    emit pressed();
}

void PositionBar::mouseMoveEvent(QMouseEvent* e) {
    if (!held_) return;
    setPosition(positionAt(int(e->position().x())));
    emit moved();
}

void PositionBar::mouseReleaseEvent(QMouseEvent*) {
    // A release is reported only after a press that was taken, so one on a disabled bar emits
    // neither signal.
    if (!held_) return;
    held_ = false;
    emit released();
}

void PositionBar::drawFaces() {
    const double gh = std::max(3.0, height() * 0.28);
    const QRectF groove(thumbWidth() / 2.0, (height() - gh) / 2.0, width() - thumbWidth(), gh);
    empty_ = QImage(size(), QImage::Format_RGB32);
    {
        QPainter p(&empty_);
        p.fillRect(rect(), background_);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(QColor(0, 0, 0), 1));
        p.setBrush(QColor(12, 14, 16));
        p.drawRoundedRect(groove, gh / 2, gh / 2);
    }
    // The first painter has ended with its block, so the copy holds the finished empty groove;
    // painting on filled_ then detaches it and leaves empty_ unchanged.
    filled_ = empty_;
    QPainter p(&filled_);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    QColor t = track_;
    t.setAlpha(isEnabled() ? 200 : 90);
    p.setBrush(t);
    p.drawRoundedRect(groove, gh / 2, gh / 2);
}

// The groove comes from the two faces: filled left of the thumb's centre,
// empty right of it. The thumb covers the rounded end the fill would have.
void PositionBar::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    PaintScreen(p, e->rect());
}

void PositionBar::PaintScreen(QPainter& p, const QRect& dirty) {
    if (empty_.size() != size()) drawFaces();
    // The thumb sits on whole pixels, so what shows changes with the drawn offset alone.
    const int offset = drawnOffset();
    const double centre = offset + thumbWidth() / 2.0;
    // At position 0 nothing is taken from the filled image. Otherwise the split is under the
    // thumb's centre: offset 145 gives column 150.
    const int split = position_ > 0 ? int(centre) : 0;
    const QRect left = dirty & QRect(0, 0, split, height());
    const QRect right = dirty & QRect(split, 0, width() - split, height());
    if (!left.isEmpty()) p.drawImage(left, filled_, left);
    if (!right.isEmpty()) p.drawImage(right, empty_, right);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF thumb(centre - thumbWidth() / 2.0, 1, thumbWidth(), height() - 2);
    QLinearGradient g(thumb.topLeft(), thumb.topRight());
    g.setColorAt(0, QColor(150, 156, 166));
    g.setColorAt(0.5, QColor(90, 96, 106));
    g.setColorAt(1, QColor(50, 54, 60));
    p.setPen(QPen(QColor(10, 10, 12), 1));
    p.setBrush(isEnabled() ? QBrush(g) : QBrush(QColor(60, 62, 66)));
    p.drawRoundedRect(thumb, 2, 2);
}

}  // namespace velmaro
