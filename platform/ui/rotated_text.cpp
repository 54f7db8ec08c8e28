#include "platform/ui/rotated_text.h"

#include <QFontMetrics>

namespace velmaro {

QFont MakeFont(const QString& name, int sizeOrNegativePixels, bool bold) {
    QFont f(name);
    if (sizeOrNegativePixels < 0)
        f.setPixelSize(-sizeOrNegativePixels);
    else
        f.setPointSize(sizeOrNegativePixels > 0 ? sizeOrNegativePixels : 8);
    f.setBold(bold);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

void DrawRotatedText(QPainter& p, int x, int y, const QString& text, const QString& fontName, int size,
                     TMMTextAlign align) {
    p.save();
    p.setFont(MakeFont(fontName, size));
    const QFontMetrics fm(p.font());
    const int w = fm.horizontalAdvance(text);
    const int h = fm.height();
    switch (align) {
        case taLeftJustify:
            p.drawText(x, y - h / 2 + fm.ascent(), text);
            break;
        case taRightJustify:
            p.drawText(x - w, y - h / 2 + fm.ascent(), text);
            break;
        case taRotated90:
            // After turning by -90 degrees, +x runs up the control and +y to
            // the right: the text's end lies at y, its baseline-centred body
            // straddles x.
            p.translate(x, y + w);
            p.rotate(-90);
            p.drawText(0, -h / 2 + fm.ascent(), text);
            break;
    }
    p.restore();
}

}  // namespace velmaro
