/*
 * Draws straight into the scan lines of a 32-bit image. Rectangles are cut to the canvas once and
 * then filled row by row, and solid horizontal and vertical lines are rectangles one pixel thick,
 * while dotted and sloped lines test pixel by pixel. Copies between images go through one routine
 * that works on raw row addresses and relies on its caller to have clipped. None of the drawing
 * routines takes the drawing lock itself.
 */
#include "platform/ui/dib_canvas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velmaro {

// Created on the first call, so the order of static initialisation in other units does not matter.
std::recursive_mutex& DIBDrawingLock() {
    static std::recursive_mutex lock;
    return lock;
}

// A QImage with a zero side is null and has no scan lines, hence the minimum of 1.
TMMDIBCanvas::TMMDIBCanvas(int width, int height)
    : image_(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32) {
    // QImage leaves new pixels uninitialised; this value is opaque black.
    image_.fill(0xFF000000u);
}

void TMMDIBCanvas::SetSize(int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    // An unchanged size keeps the old pixels, so a caller that wants a clean canvas must fill it.
    if (width == image_.width() && height == image_.height()) return;
    image_ = QImage(width, height, QImage::Format_RGB32);
    image_.fill(0xFF000000u);
}

void TMMDIBCanvas::SetBitsPerPixel(int bits) {
    if (bits != 8 && bits != 24) throw EMMDIBError("Bitlength not supported yet");
    bitsPerPixel_ = bits;
}

// Reads without a bounds check, unlike SetPixel: x and y must lie on the canvas.
TColor TMMDIBCanvas::Pixel(int x, int y) const { return PixelToColor(RawPixel(x, y)); }

void TMMDIBCanvas::Fill(uint32_t pixel) { image_.fill(pixel); }

void TMMDIBCanvas::FillRect(const TRect& r, uint32_t pixel) {
    const TRect c = r.Intersected({0, 0, Width(), Height()});
    if (c.IsEmpty()) return;
    for (int y = c.Top; y < c.Bottom; ++y) std::fill_n(ScanLine(y) + c.Left, c.Width(), pixel);
}

void TMMDIBCanvas::FillRectDotted(const TRect& r, uint32_t pixel) {
    const TRect c = r.Intersected({0, 0, Width(), Height()});
    if (c.IsEmpty()) return;
    // The pattern is anchored at the rectangle's own lowest row and first
    // column, so clipping does not shift it.
    for (int y = c.Bottom - 1; y >= c.Top; --y) {
        // For rows 10 to 14 this draws 14, 12 and 10. If the canvas ends after row 13, the loop
        // starts there, skips it and still draws 12 and 10.
        if ((r.Bottom - 1 - y) & 1) continue;
        uint32_t* line = ScanLine(y);
        // With r.Left = -3 and c.Left = 0 the distance is odd, so x starts at 1, in step with -3
        // and -1.
        int x = c.Left + ((c.Left - r.Left) & 1);
        for (; x < c.Right; x += 2) line[x] = pixel;
    }
}

void TMMDIBCanvas::SetPixel(int x, int y, uint32_t pixel) {
    if (x >= 0 && y >= 0 && x < Width() && y < Height()) ScanLine(y)[x] = pixel;
}

void TMMDIBCanvas::HLine(int x1, int x2, int y, uint32_t pixel) {
    if (x1 > x2) std::swap(x1, x2);
    FillRect({x1, y, x2 + 1, y + 1}, pixel);
}

void TMMDIBCanvas::VLine(int x, int y1, int y2, uint32_t pixel) {
    if (y1 > y2) std::swap(y1, y2);
    FillRect({x, y1, x + 1, y2 + 1}, pixel);
}

void TMMDIBCanvas::DottedHLine(int x1, int x2, int y, uint32_t pixel) {
    if (y < 0 || y >= Height()) return;
    if (x1 > x2) std::swap(x1, x2);
    uint32_t* line = ScanLine(y);
    // Starts at x1 even when that is off the canvas, which keeps the dots in phase.
    for (int x = x1; x <= x2; x += 2)
        if (x >= 0 && x < Width()) line[x] = pixel;
}

void TMMDIBCanvas::DottedVLine(int x, int y1, int y2, uint32_t pixel) {
    if (x < 0 || x >= Width()) return;
    if (y1 > y2) std::swap(y1, y2);
    for (int y = y1; y <= y2; y += 2)
        if (y >= 0 && y < Height()) ScanLine(y)[x] = pixel;
}

void TMMDIBCanvas::Line(int x1, int y1, int x2, int y2, uint32_t pixel) {
    const int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
    const int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
    // dy is negative, so err balances the two axes. From (0, 0) to (3, 1) it starts at 2 and the
    // pixels set are (0, 0), (1, 0) and (2, 1).
    int err = dx + dy;
    int x = x1, y = y1;
    while (x != x2 || y != y2) {
        SetPixel(x, y, pixel);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void TMMDIBCanvas::CopyFrom(const TMMDIBCanvas& src, int dx, int dy) {
    const TRect dst = TRect{dx, dy, dx + src.Width(), dy + src.Height()}.Intersected(
        {0, 0, Width(), Height()});
    if (dst.IsEmpty()) return;
    // Clipped edges move the source too: dx = -2 reads from source column 2.
    CopyPixels32(src.image_, QRect(dst.Left - dx, dst.Top - dy, dst.Width(), dst.Height()), image_,
                 QPoint(dst.Left, dst.Top));
}

void CopyPixels32(const QImage& src, const QRect& from, QImage& dst, QPoint to) {
    if (from.isEmpty()) return;
    const auto bytes = static_cast<std::size_t>(from.width()) * 4;
    const auto srcLine = static_cast<std::size_t>(src.bytesPerLine());
    const auto dstLine = static_cast<std::size_t>(dst.bytesPerLine());
    const uchar* s = src.constBits() + std::size_t(from.top()) * srcLine + std::size_t(from.left()) * 4;
    // bits() detaches a shared image, so it is called once, before the loop.
    uchar* d = dst.bits() + std::size_t(to.y()) * dstLine + std::size_t(to.x()) * 4;
    for (int row = 0; row < from.height(); ++row, s += srcLine, d += dstLine) std::memcpy(d, s, bytes);
}

void TMMDIBCanvas::ScrollDown(int rows, uint32_t fillPixel) {
    const int h = Height();
    rows = std::clamp(rows, 0, h);
    // The rows lie one after the other: one move of the whole block.
    if (rows > 0 && rows < h) {
        const auto line = static_cast<std::size_t>(image_.bytesPerLine());
        uchar* const bits = image_.bits();
        // Source and target overlap, which memcpy does not allow.
        std::memmove(bits + std::size_t(rows) * line, bits, std::size_t(h - rows) * line);
    }
    FillRect({0, 0, Width(), rows}, fillPixel);
}

}  // namespace velmaro
