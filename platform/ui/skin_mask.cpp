#include "platform/ui/skin_mask.h"

#include <QImage>

namespace velmaro {

QBitmap SkinMask(const QString& path, const QSize& size) {
    QImage img(path);
    if (img.isNull()) return {};
    img = img.convertToFormat(QImage::Format_RGB32);
    if (img.size() != size) img = img.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return QBitmap::fromImage(img.createMaskFromColor(qRgb(255, 255, 255), Qt::MaskInColor));
}

}  // namespace velmaro
