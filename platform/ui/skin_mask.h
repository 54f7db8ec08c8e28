#pragma once
// The outline of a skinned window from a mask bitmap: white pixels are cut
// away, every other colour belongs to the window. The bitmap is fitted to the
// window's size, so one mask serves windows of slightly different sizes.
#include <QBitmap>
#include <QSize>
#include <QString>

namespace velmaro {

// A null bitmap when path cannot be read.
QBitmap SkinMask(const QString& path, const QSize& size);

}  // namespace velmaro
