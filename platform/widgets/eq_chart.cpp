/*
 * Draws the chart and turns mouse events into signals; the points themselves change only through
 * setPoints, so a drag shows once the receiver of the signals hands back new values. toPixel is
 * the one mapping from chart values to pixels, used by paintEvent and by the hit test in pointAt,
 * which keeps the grip areas on the drawn points. The signals carry pixel rows, not chart values.
 */
#include "platform/widgets/eq_chart.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace velmaro {
namespace {

constexpr double kXMax = 100, kYMin = -120, kYMax = 120;
constexpr int kPointWidth = 6, kPointHeight = 3;
// A point is small; the pointer may miss it by this much and still take it.
constexpr int kGrip = 3;

}  // namespace

EqChart::EqChart(QWidget* parent) : QWidget(parent) {
    // Without tracking, moves would arrive only while a button is held, and the cursor could not
    // change over a point.
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent has to fill the whole rectangle first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void EqChart::setLine(const std::vector<double>& ys) {
    line_ = ys;
    update();
}

void EqChart::setPoints(const std::vector<double>& ys) {
    points_ = ys;
    update();
}

void EqChart::setLineColor(const QColor& c) {
    lineColor_ = c;
    update();
}

void EqChart::setPointColors(const QColor& fill, const QColor& outline) {
    fill_ = fill;
    outline_ = outline;
    update();
}

void EqChart::setBackColor(const QColor& c) {
    back_ = c;
    update();
}

QPointF EqChart::toPixel(double x, double y) const {
    // The y axis is turned over, as pixel rows grow downwards. In a 201 by 241 widget, (50, 0)
    // lands on (100, 120) and (100, -120) on the last pixel, (200, 240).
    return {x * (width() - 1) / kXMax, (kYMax - y) * (height() - 1) / (kYMax - kYMin)};
}

int EqChart::pointAt(const QPoint& p) const {
    for (int b = 0; b < int(points_.size()); ++b) {
        const QPointF c = toPixel(10.0 * b + 5, points_[size_t(b)]);
        // The halves are integer divisions, so the reach is 3 + 3 = 6 pixels sideways and 1 + 3 =
        // 4 up or down. Where grips overlap, the lowest index wins.
        if (std::abs(p.x() - c.x()) <= kPointWidth / 2 + kGrip && std::abs(p.y() - c.y()) <= kPointHeight / 2 + kGrip)
            return b;
    }
    return -1;
}

void EqChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), back_);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The 0 dB line, faint.
    QColor zero = lineColor_;
    zero.setAlpha(60);
    p.setPen(QPen(zero, 1, Qt::DotLine));
    p.drawLine(toPixel(0, 0), toPixel(kXMax, 0));
    if (!line_.empty()) {
        QPainterPath path(toPixel(1, line_[0]));
        for (size_t i = 1; i < line_.size(); ++i) path.lineTo(toPixel(double(i + 1), line_[i]));
        p.setClipRect(rect());
        p.setPen(QPen(lineColor_, 1.5));
        p.drawPath(path);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(outline_);
    p.setBrush(fill_);
    for (size_t b = 0; b < points_.size(); ++b) {
        const QPointF c = toPixel(10.0 * double(b) + 5, points_[b]);
        p.drawRect(QRectF(c.x() - kPointWidth / 2.0, c.y() - kPointHeight / 2.0, kPointWidth, kPointHeight));
    }
}

void EqChart::mousePressEvent(QMouseEvent* e) {
    const int b = pointAt(e->position().toPoint());
    if (e->button() == Qt::LeftButton && b >= 0) emit pointPressed(b, e->position().toPoint().y());
}

void EqChart::mouseMoveEvent(QMouseEvent* e) {
    setCursor(pointAt(e->position().toPoint()) >= 0 ? Qt::SplitVCursor : Qt::ArrowCursor);
    emit moved(e->position().toPoint().y(), e->buttons() != Qt::NoButton);
}

// Sent for any button, and also when the press hit no point.
void EqChart::mouseReleaseEvent(QMouseEvent*) { emit released(); }

}  // namespace velmaro
