/*
 * Draws digits and a clock's colon as filled shapes scaled to the caller's cell.
 * paintSevenSegment() builds seven hexagons from the cell's size, asks sevenSegmentMask() which of
 * them the digit lights, and fills each in the lit or the unlit colour. No state is kept between
 * calls, and both paint functions restore the caller's painter.
 */
#include "platform/widgets/seven_segment.h"

#include <QPolygonF>
#include <algorithm>

namespace velmaro {

uint8_t sevenSegmentMask(int digit) {
    static constexpr uint8_t kMasks[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    // The range check comes before the lookup, so -1 or 10 gives 0, an unlit digit, and does not
    // read outside the table.
    return digit >= 0 && digit <= 9 ? kMasks[digit] : 0;
}

void paintSevenSegment(QPainter& p, const QRectF& cell, int digit, const QColor& on, const QColor& off) {
    const double w = cell.width(), h = cell.height();
    // A cell 10 wide and 20 high gets strokes of 1.6; below about 9.4 on the shorter side the
    // floor of 1.5 takes over.
    const double t = std::max(1.5, std::min(w, h) * 0.16);  // segment thickness
    const double x0 = cell.left() + t * 0.3, x1 = cell.right() - t * 0.3;
    const double y0 = cell.top() + t * 0.3, ym = cell.center().y(), y1 = cell.bottom() - t * 0.3;
    const double g = t * 0.18;  // gap between neighbouring segments
    auto horiz = [&](double y) {
        return QPolygonF({{x0 + g + t / 2, y}, {x0 + g + t, y - t / 2}, {x1 - g - t, y - t / 2},
                          {x1 - g - t / 2, y}, {x1 - g - t, y + t / 2}, {x0 + g + t, y + t / 2}});
    };
    auto vert = [&](double x, double ya, double yb) {
        return QPolygonF({{x, ya + g + t / 2}, {x + t / 2, ya + g + t}, {x + t / 2, yb - g - t},
                          {x, yb - g - t / 2}, {x - t / 2, yb - g - t}, {x - t / 2, ya + g + t}});
    };
    const double xl = x0 + t / 2, xr = x1 - t / 2;
    // The order is tied to the mask: the loop below tests bit i for segs[i], so swapping two
    // entries lights the wrong strokes.
    const QPolygonF segs[7] = {
        horiz(y0 + t / 2),     // a
        vert(xr, y0 + t / 2, ym),  // b
        vert(xr, ym, y1 - t / 2),  // c
        horiz(y1 - t / 2),     // d
        vert(xl, ym, y1 - t / 2),  // e
        vert(xl, y0 + t / 2, ym),  // f
        horiz(ym),             // g
    };
    const uint8_t mask = sevenSegmentMask(digit);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 7; ++i) {
        p.setBrush((mask >> i) & 1 ? on : off);
        p.drawPolygon(segs[i]);
    }
    p.restore();
}

void paintColon(QPainter& p, const QRectF& cell, const QColor& color) {
    // A 10 by 20 cell gets dots 2.2 across, centred 6 and 14 below its top.
    const double d = std::max(2.0, std::min(cell.width(), cell.height()) * 0.22);
    const double cx = cell.center().x();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(cx - d / 2, cell.top() + cell.height() * 0.3 - d / 2, d, d));
    p.drawEllipse(QRectF(cx - d / 2, cell.top() + cell.height() * 0.7 - d / 2, d, d));
    p.restore();
}

}  // namespace velmaro
