/*
 * Loads a mask image and fits it to a size as a bitmap made by matching pure white.
 */
#include "platform/ui/skin_mask.h"

namespace velmaro {

QImage LoadSkinMask(const QString& path) {
    const QImage img(path);
    return img.isNull() ? img : img.convertToFormat(QImage::Format_RGB32);
}

QBitmap FitSkinMask(const QImage& mask, const QSize& size) {
    if (mask.isNull()) return {};
    QImage img = mask.convertToFormat(QImage::Format_RGB32);
    // Fast scaling blends no pixels; smoothing would make off-whites that the exact match misses.
    if (img.size() != size) img = img.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return QBitmap::fromImage(img.createMaskFromColor(qRgb(255, 255, 255), Qt::MaskInColor));
}

}  // namespace velmaro
