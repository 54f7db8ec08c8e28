#pragma once
// The off-screen bitmap canvas the displays compose their pictures on.
//
// Pixels are 32-bit (QImage::Format_RGB32) whatever depth a control asks for:
// 8-bit palette canvases of the original design become true-colour canvases
// with exact colours. Fills and lines write scan lines directly, so every
// pixel lands where the drawing routines put it; nothing is antialiased.
//
// Lock rules: one drawing lock for the whole process (DIBDrawingLock) is held
// by every composing pass of every display, begun with BeginDraw and ended with
// EndDraw (or a TMMDIBDrawGuard). It is recursive, so a pass may call helpers
// that take it again. It may be taken while holding a display connector's lock,
// never the other way round; the peak timer callbacks never take it.
#include <cstdint>
#include <mutex>

#include <QImage>

#include "platform/core/errors.h"
#include "platform/ui/colors.h"
#include "platform/ui/geometry.h"

namespace velmaro {

VELMARO_DECLARE_ERROR(EMMDIBError);

std::recursive_mutex& DIBDrawingLock();

class TMMDIBCanvas {
public:
    TMMDIBCanvas(int width = 1, int height = 1);

    // Main thread. Sizes below 1 count as 1; the new area is black.
    void SetSize(int width, int height);
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }

    // The depth a control asked for (8 or 24); storage is 32-bit regardless.
    int BitsPerPixel() const { return bitsPerPixel_; }
    void SetBitsPerPixel(int bits);

    void BeginDraw() { DIBDrawingLock().lock(); }
    void EndDraw() { DIBDrawingLock().unlock(); }

    QImage& Image() { return image_; }
    const QImage& Image() const { return image_; }
    uint32_t* ScanLine(int y) { return reinterpret_cast<uint32_t*>(image_.scanLine(y)); }
    const uint32_t* ScanLine(int y) const {
        return reinterpret_cast<const uint32_t*>(image_.constScanLine(y));
    }

    TColor Pixel(int x, int y) const;
    uint32_t RawPixel(int x, int y) const { return ScanLine(y)[x]; }

    // All drawing is clipped to the canvas. Colours are pixel values from
    // ColorToPixel, converted once per pass by the caller.
    void Fill(uint32_t pixel);
    void FillRect(const TRect& r, uint32_t pixel);
    // Every second pixel of every second row, starting with the first pixel of
    // the rectangle's lowest row: the dotted LED look.
    void FillRectDotted(const TRect& r, uint32_t pixel);
    void SetPixel(int x, int y, uint32_t pixel);
    void HLine(int x1, int x2, int y, uint32_t pixel);  // x1..x2 inclusive
    void VLine(int x, int y1, int y2, uint32_t pixel);  // y1..y2 inclusive
    // One pixel set, one left out, starting with the first.
    void DottedHLine(int x1, int x2, int y, uint32_t pixel);
    void DottedVLine(int x, int y1, int y2, uint32_t pixel);
    // A Bresenham line from (x1, y1) towards (x2, y2); the end pixel is left
    // out, as a pen's line-to leaves it.
    void Line(int x1, int y1, int x2, int y2, uint32_t pixel);

    // Copies the whole of src (clipped to both) to (dx, dy).
    void CopyFrom(const TMMDIBCanvas& src, int dx = 0, int dy = 0);
    // Moves rows 0 .. Height - rows - 1 down by rows and fills the top rows.
    void ScrollDown(int rows, uint32_t fillPixel);

private:
    QImage image_;
    int bitsPerPixel_ = 8;
};

// Copies the rectangle from of the 32-bit image src to dst with its top left
// at to; both rectangles must lie inside their images. Row addresses come
// from the start of each image (scanLine checks for a shared image on every
// call, bits once).
void CopyPixels32(const QImage& src, const QRect& from, QImage& dst, QPoint to);

class TMMDIBDrawGuard {
public:
    TMMDIBDrawGuard() { DIBDrawingLock().lock(); }
    ~TMMDIBDrawGuard() { DIBDrawingLock().unlock(); }
    TMMDIBDrawGuard(const TMMDIBDrawGuard&) = delete;
    TMMDIBDrawGuard& operator=(const TMMDIBDrawGuard&) = delete;
};

}  // namespace velmaro
