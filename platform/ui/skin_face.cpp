/*
 * Draws the shared window face back to front, body gradient, outline, glass panel and optional
 * strip, and restores the painter afterwards. The caption helpers build a font and recolour a
 * label only when its palette would change.
 */
#include "platform/ui/skin_face.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>

namespace velmaro {

void PaintSkinFace(QPainter& p, const QRect& window, const TSkinPanel& panel) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // bottom() is top + height - 1, so a window 100 high from 0 needs the + 1 to end the gradient
    // at 100.
    QLinearGradient body(0, window.top(), 0, window.bottom() + 1);
    body.setColorAt(0, QColor(64, 68, 76));
    body.setColorAt(0.45, QColor(38, 41, 47));
    body.setColorAt(1, QColor(22, 24, 28));
    p.fillRect(window, body);
    p.setPen(QPen(QColor(110, 116, 128), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(window).adjusted(1.5, 1.5, -1.5, -1.5), 15, 15);

    // The half-pixel inset centres the bevel on the edge pixels: a panel from 10 to 110 is
    // outlined from 10.5 to 109.5.
    const QRectF g = QRectF(panel.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(panel.bevel, 1.5));
    p.setBrush(panel.glass);
    p.drawRoundedRect(g, 5, 5);
    if (panel.stripHeight > 0) {
        QLinearGradient strip(g.topLeft(), g.topRight());
        strip.setColorAt(0, panel.stripStart);
        strip.setColorAt(1, panel.stripEnd);
        p.setPen(Qt::NoPen);
        p.setBrush(strip);
        p.drawRoundedRect(QRectF(g.left() + 3, g.top() + panel.stripTop, g.width() - 6, panel.stripHeight),
                          panel.stripRadius, panel.stripRadius);
    }
    p.restore();
}

void SetCaptionColor(QLabel* label, const QColor& c) {
    // Polls set the same colour over and over; a palette change is not free.
    // A colour the label only inherits is set, so it stays when the parent's changes.
    const QPalette& now = label->palette();
    bool same = true;
    for (const auto g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        same = same && now.isBrushSet(g, QPalette::WindowText) && now.color(g, QPalette::WindowText) == c;
    if (same) return;
    // Changing a copy keeps the label's other roles. setColor without a group fills all three
    // groups tested above, so a repeated call returns early.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, c);
    label->setPalette(pal);
}

QFont SkinCaptionFont(int px, bool bold) {
    QFont f("DejaVu Sans");
    f.setPixelSize(px);
    f.setBold(bold);
    f.setStretch(QFont::SemiCondensed);
    return f;
}

}  // namespace velmaro
