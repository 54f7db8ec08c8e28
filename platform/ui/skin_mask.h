#pragma once
// The outline of a skinned window from a mask bitmap: white pixels are cut
// away, every other colour belongs to the window. The bitmap is fitted to the
// window's size, so one mask serves windows of slightly different sizes.
#include <QBitmap>
#include <QImage>
#include <QSize>
#include <QString>

namespace velmaro {

// The mask bitmap at path; a null image when it cannot be read.
QImage LoadSkinMask(const QString& path);

// The outline of a window of size: a null bitmap when mask is null.
QBitmap FitSkinMask(const QImage& mask, const QSize& size);

}  // namespace velmaro
