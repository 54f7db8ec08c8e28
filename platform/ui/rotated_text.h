#pragma once
// Text at a point in a named font, the way the scales label their ticks.
#include <QPainter>
#include <QString>

#include "platform/ui/colors.h"

namespace velmaro {

enum TMMTextAlign {
    taLeftJustify,   // starts at the point, vertically centred on it
    taRightJustify,  // ends at the point, vertically centred on it
    taRotated90,     // turned to read upwards, centred on x, its top end at y
};

// Font size is in points; the colour is the painter's pen colour.
void DrawRotatedText(QPainter& p, int x, int y, const QString& text, const QString& fontName, int size,
                     TMMTextAlign align);

// A font as the form library names it: a negative height is a pixel height.
QFont MakeFont(const QString& name, int sizeOrNegativePixels, bool bold = false);

}  // namespace velmaro
