/*
 * Paints a push button with QPainter: a shaded cap, then a glyph or, for Glyph::Text, the button's
 * own text(). The setters and the enter and leave handlers change a field and call update(), so
 * the drawing waits for Qt's paint event. paintEvent combines those fields with isDown() and
 * isEnabled() from QAbstractButton, which also handles the clicks. Glyph sizes are fractions of
 * the key's shorter side.
 */
#include "platform/widgets/bmp_button.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace velmaro {

BmpButton::BmpButton(Glyph glyph, QWidget* parent) : QAbstractButton(parent), glyph_(glyph) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void BmpButton::setGlyph(Glyph g) {
    glyph_ = g;
    update();
}

void BmpButton::setGlyphColor(const QColor& c) {
    glyphColor_ = c;
    update();
}

void BmpButton::enterEvent(QEnterEvent* e) {
    hover_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void BmpButton::leaveEvent(QEvent* e) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void BmpButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const bool down = isDown();
    // The half-pixel inset puts the one-pixel rim on whole pixels inside the widget: a 34 by 22
    // key gives a rectangle of 33 by 21.
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    // The key: a rounded metal cap with a dark rim.
    QLinearGradient cap(r.topLeft(), r.bottomLeft());
    // Brightens the upper two stops of the raised cap; the largest sum, 84 + 18 = 102, stays
    // within a colour's range. A pressed cap ignores it.
    const int lift = !isEnabled() ? 0 : hover_ ? 18 : 8;
    if (down) {
        cap.setColorAt(0, QColor(20, 22, 26));
        cap.setColorAt(1, QColor(48, 52, 60));
    } else {
        cap.setColorAt(0, QColor(70 + lift, 74 + lift, 84 + lift));
        cap.setColorAt(0.5, QColor(40 + lift, 43 + lift, 50 + lift));
        cap.setColorAt(1, QColor(22, 24, 28));
    }
    p.setPen(QPen(QColor(8, 8, 10), 1.0));
    p.setBrush(cap);
    p.drawRoundedRect(r, 3, 3);

    QColor c = glyphColor_;
    if (!isEnabled()) c = QColor(90, 96, 104);
    const QPointF ctr = r.center() + (down ? QPointF(0.5, 1.0) : QPointF(0, 0));
    const double s = std::min(r.width(), r.height()) * 0.42;  // glyph half-height
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // dir mirrors the shape about x: with 1 the base lies at x - 0.5 s and the tip at x + 0.55 s.
    auto tri = [&](double x, double dir) {  // a triangle pointing right (dir 1) or left (-1)
        QPolygonF t({{x - dir * s * 0.5, ctr.y() - s * 0.6}, {x + dir * s * 0.55, ctr.y()},
                     {x - dir * s * 0.5, ctr.y() + s * 0.6}});
        p.drawPolygon(t);
    };
    switch (glyph_) {
        case Glyph::Play: tri(ctr.x(), 1); break;
        case Glyph::Pause:
            p.drawRect(QRectF(ctr.x() - s * 0.5, ctr.y() - s * 0.55, s * 0.32, s * 1.1));
            p.drawRect(QRectF(ctr.x() + s * 0.18, ctr.y() - s * 0.55, s * 0.32, s * 1.1));
            break;
        case Glyph::Stop: p.drawRect(QRectF(ctr.x() - s * 0.5, ctr.y() - s * 0.5, s, s)); break;
        case Glyph::Previous:
            // In units of s from the centre, the bar ends at -0.65 and the triangles span -0.7 to
            // 0.35 and 0 to 1.05. Their overlap does not show, as they share one brush and have no
            // outline.
            p.drawRect(QRectF(ctr.x() - s * 0.85, ctr.y() - s * 0.55, s * 0.2, s * 1.1));
            tri(ctr.x() - s * 0.15, -1);
            tri(ctr.x() + s * 0.55, -1);
            break;
        case Glyph::Next:
            tri(ctr.x() - s * 0.55, 1);
            tri(ctr.x() + s * 0.15, 1);
            p.drawRect(QRectF(ctr.x() + s * 0.65, ctr.y() - s * 0.55, s * 0.2, s * 1.1));
            break;
        case Glyph::Eject:
        case Glyph::Open: {
            QPolygonF t({{ctr.x() - s * 0.7, ctr.y() + s * 0.1}, {ctr.x(), ctr.y() - s * 0.65},
                         {ctr.x() + s * 0.7, ctr.y() + s * 0.1}});
            p.drawPolygon(t);
            p.drawRect(QRectF(ctr.x() - s * 0.7, ctr.y() + s * 0.35, s * 1.4, s * 0.28));
            break;
        }
        case Glyph::Playlist:
            for (int i = 0; i < 3; ++i) {
                const double y = ctr.y() - s * 0.55 + i * s * 0.45;
                p.drawRect(QRectF(ctr.x() - s * 0.8, y, s * 0.22, s * 0.22));
                p.drawRect(QRectF(ctr.x() - s * 0.45, y, s * 1.25, s * 0.22));
            }
            break;
        case Glyph::Power: {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(c, std::max(1.5, s * 0.2), Qt::SolidLine, Qt::RoundCap));
            // Qt takes arc angles in sixteenths of a degree, anticlockwise from three o'clock: 300
            // degrees from 120 end at 60, leaving a gap at the top for the line.
            p.drawArc(QRectF(ctr.x() - s * 0.6, ctr.y() - s * 0.55, s * 1.2, s * 1.2), 120 * 16, 300 * 16);
            p.drawLine(QPointF(ctr.x(), ctr.y() - s * 0.75), QPointF(ctr.x(), ctr.y() - s * 0.05));
            break;
        }
        case Glyph::Text: {
            QFont f = font();
            f.setPixelSize(std::max(8, int(s * 1.1)));
            f.setBold(true);
            p.setFont(f);
            p.setPen(c);
            // The text is centred in r rather than placed from ctr, so the pressed shift is
            // applied again here.
            p.drawText(r.translated(down ? QPointF(0.5, 1.0) : QPointF()), Qt::AlignCenter, text());
            break;
        }
    }
}

}  // namespace velmaro
