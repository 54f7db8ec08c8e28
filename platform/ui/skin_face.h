#pragma once
// The face the player's skinned windows share: a brushed-metal body with a
// rounded edge, and a glass display panel with a bevel in the scheme's colour
// and, where the window has one, a gradient strip along its top.
#include <QColor>
#include <QFont>
#include <QRect>

class QLabel;
class QPainter;

namespace velmaro {

struct TSkinPanel {
    QRect rect;
    QColor glass{Qt::black};
    QColor bevel{0, 255, 255};
    // The strip along the panel's top: none while stripHeight is 0.
    QColor stripStart{Qt::black}, stripEnd{Qt::black};
    qreal stripTop = 2, stripHeight = 0, stripRadius = 1.5;
};

// Paints the body over window (the widget's rectangle) and the panel on it.
void PaintSkinFace(QPainter& p, const QRect& window, const TSkinPanel& panel);

// The face's captions: a narrow sans serif of px pixels.
QFont SkinCaptionFont(int px, bool bold = true);
// Sets the colour a caption is written in.
void SetCaptionColor(QLabel* label, const QColor& c);

}  // namespace velmaro
