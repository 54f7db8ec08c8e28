/*
 * Pins down the canvas pixel by pixel: colour conversion, rounding, fills, lines, scrolling,
 * copying and the shared drawing lock. Most drawing tests paint white on a fresh canvas and
 * compare it with a small character picture made by Rows, so edges, clipping and dot phase can be
 * read off directly. Colours go in as pixels through ColorToPixel and come back from Pixel as
 * TColor values.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/colors.h"
#include "platform/ui/dib_canvas.h"
#include "tests/support/ui/qt_app.h"

using namespace velmaro;

namespace {

// The canvas as rows of characters: '.' for the background, 'x' for c.
std::vector<std::string> Rows(const TMMDIBCanvas& cv, TColor c) {
    std::vector<std::string> rows;
    for (int y = 0; y < cv.Height(); ++y) {
        std::string r;
        for (int x = 0; x < cv.Width(); ++x) r += cv.Pixel(x, y) == c ? 'x' : '.';
        rows.push_back(r);
    }
    return rows;
}

}  // namespace

TEST(Colors, FormLibraryValuesTurnIntoExactPixels) {
    EXPECT_EQ(ColorToPixel(clRed), 0xFFFF0000u);
    EXPECT_EQ(ColorToPixel(clAqua), 0xFF00FFFFu);
    // A TColor keeps blue in the high byte and red in the low one, while a pixel has red high and
    // an opaque alpha: 12 34 56 becomes 56 34 12 behind FF.
    EXPECT_EQ(ColorToPixel(0x00123456), 0xFF563412u);
    EXPECT_EQ(PixelToColor(ColorToPixel(0x00123456)), 0x00123456);
    EXPECT_EQ(ColorToRGB(clBtnFace), clSilver);
    EXPECT_EQ(ColorToRGB(clInfoText), clBlack);
}

// Rounding halves away from zero would turn 2.5 into 3; the values just beside 2.5 show that only
// exact halves get the even treatment.
TEST(Colors, RoundingTakesHalvesToTheEvenNeighbour) {
    const struct {
        double v;
        long long r;
    } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
                 {2.4999, 2}, {2.5001, 3}, {-2.6, -3}, {7.0, 7}};
    for (const auto& c : cases) EXPECT_EQ(RoundHalfEven(c.v), c.r) << c.v;
}

TEST(DIBCanvas, IsTrueColourWhateverDepthIsAskedFor) {
    TMMDIBCanvas cv(3, 2);
    EXPECT_EQ(cv.Image().format(), QImage::Format_RGB32);
    cv.SetBitsPerPixel(24);
    EXPECT_EQ(cv.BitsPerPixel(), 24);
    EXPECT_THROW(cv.SetBitsPerPixel(16), EMMDIBError);
    EXPECT_EQ(cv.BitsPerPixel(), 24);
    cv.FillRect({0, 0, 3, 2}, ColorToPixel(0x00010203));
    EXPECT_EQ(cv.Pixel(2, 1), 0x00010203);
}

TEST(DIBCanvas, FillsCoverExactlyTheRectangleAndClip) {
    TMMDIBCanvas cv(6, 4);
    const uint32_t w = ColorToPixel(clWhite);
    cv.FillRect({1, 1, 3, 3}, w);
    // Right and bottom are exclusive, so clipping to the 6 by 4 canvas leaves columns 4 and 5 of
    // rows 2 and 3.
    cv.FillRect({4, 2, 99, 99}, w);
    cv.FillRect({-5, -5, 1, 1}, w);
    EXPECT_EQ(Rows(cv, clWhite), (std::vector<std::string>{"x.....", ".xx...", ".xx.xx", "....xx"}));
}

TEST(DIBCanvas, DottedFillStartsAtTheFirstPixelOfTheLowestRow) {
    TMMDIBCanvas cv(5, 5);
    cv.FillRectDotted({0, 0, 5, 4}, ColorToPixel(clWhite));
    EXPECT_EQ(Rows(cv, clWhite),
              (std::vector<std::string>{".....", "x.x.x", ".....", "x.x.x", "....."}));
    // Clipping keeps the pattern anchored to the rectangle, not to the canvas.
    TMMDIBCanvas clipped(4, 4);
    // The dots count from column -1, so 1 and 3 are lit; counted from the canvas edge they would
    // be 0 and 2.
    clipped.FillRectDotted({-1, 0, 4, 4}, ColorToPixel(clWhite));
    EXPECT_EQ(Rows(clipped, clWhite), (std::vector<std::string>{"....", ".x.x", "....", ".x.x"}));
}

TEST(DIBCanvas, LinesLeaveTheirLastPixelAndDottedLinesEverySecond) {
    TMMDIBCanvas cv(6, 4);
    const uint32_t w = ColorToPixel(clWhite);
    cv.Line(0, 0, 5, 3, w);
    EXPECT_EQ(Rows(cv, clWhite), (std::vector<std::string>{"x.....", ".xx...", "...xx.", "......"}));
    cv.Fill(ColorToPixel(clBlack));
    cv.DottedHLine(0, 5, 0, w);
    cv.DottedVLine(5, 1, 3, w);
    EXPECT_EQ(Rows(cv, clWhite), (std::vector<std::string>{"x.x.x.", ".....x", "......", ".....x"}));
}

TEST(DIBCanvas, ScrollingDownMovesRowsAndFillsTheTop) {
    TMMDIBCanvas cv(2, 5);
    // A different colour per row exposes a wrong copy order: moving rows from the top down would
    // put 0x10 in row 4 instead of 0x30.
    for (int y = 0; y < 5; ++y) cv.FillRect({0, y, 2, y + 1}, ColorToPixel(0x10 * (y + 1)));
    cv.ScrollDown(2, ColorToPixel(clWhite));
    const TColor expect[] = {clWhite, clWhite, 0x10, 0x20, 0x30};
    for (int y = 0; y < 5; ++y) EXPECT_EQ(cv.Pixel(1, y), expect[y]) << y;
}

TEST(DIBCanvas, CopyFromPlacesTheSourceClipped) {
    TMMDIBCanvas src(2, 2), dst(3, 3);
    src.Fill(ColorToPixel(clWhite));
    dst.CopyFrom(src, 2, 1);
    EXPECT_EQ(Rows(dst, clWhite), (std::vector<std::string>{"...", "..x", "..x"}));
}

TEST(DIBCanvas, TheDrawingLockIsOneForTheProcessAndNests) {
    TMMDIBCanvas a, b;
    a.BeginDraw();
    b.BeginDraw();  // nested: the same recursive lock
    bool otherGotIt = true;
    // The attempt needs another thread, because a recursive lock would let its owner in again.
    std::thread t([&] { otherGotIt = DIBDrawingLock().try_lock(); });
    t.join();
    EXPECT_FALSE(otherGotIt);
    b.EndDraw();
    a.EndDraw();
    std::thread t2([&] {
        otherGotIt = DIBDrawingLock().try_lock();
        // A recursive lock must be released by the thread that took it, so this happens before the
        // thread ends.
        if (otherGotIt) DIBDrawingLock().unlock();
    });
    t2.join();
    EXPECT_TRUE(otherGotIt);
}
