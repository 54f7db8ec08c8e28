// The spectrum analyser's drawing: background, grid, the six kinds, the
// inactive picture and the peak hold and fall.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis/displays/spectrum.h"

namespace velmaro {

namespace {
constexpr int kMinLineSpacing = 10;
// The canvas scroll, the marked rows and the picture scroll in DrawFrame must all move by this
// same amount.
constexpr int kScrollRows = 2;
// Pixels set on one row of a waterfall frame this close together reach the
// screen as one rectangle.
constexpr int kRunGap = 32;
}  // namespace

void TMMSpectrum::CalcZones() {
    spotHeight_ = std::max(spotHeight_, 1);
    // The topmost spot needs no gap above it, hence the added spotSpace_. H_ = 102 with spots of 3
    // and gaps of 1 gives 25 spots over 99 rows, and an offset of 1.
    numSpots_ = std::max((H_ + spotSpace_) / (spotHeight_ + spotSpace_), 1);
    spotOffset_ = (H_ - ((spotHeight_ + spotSpace_) * numSpots_ - spotSpace_)) / 2;
    for (int i = 0; i < 2; ++i) {
        const double p = points_[i];
        switch (kind_) {
            case skDots: zones_[i] = static_cast<int>(RoundHalfEven(H_ - p * H_ / 100)); break;
            case skLines:
            case skVLines: zones_[i] = static_cast<int>(RoundHalfEven(p * H_ / 100)); break;
            case skBars:
            case skPeaks: zones_[i] = static_cast<int>(RoundHalfEven(p * numSpots_ / 100)); break;
            case skScroll: zones_[i] = static_cast<int>(RoundHalfEven(p * H_ / 3 / 100)); break;
        }
    }
    // The waterfall draws its new line in the top third and lets it scroll down from there. With
    // H_ = 240 the baseline is 160, so height 0 lies on row 80. Elsewhere height 0 lies on the
    // bottom row.
    baseline_ = kind_ == skScroll ? H_ - H_ / 3 : 1;
    DrawInactiveImage();
    UpdateData();
}

uint32_t TMMSpectrum::ZonePixelForHeight(int h) const {
    return h <= zones_[0] ? passColors_[0] : h <= zones_[1] ? passColors_[1] : passColors_[2];
}

// ---- a frame ---------------------------------------------------------------

void TMMSpectrum::DrawFrame(bool clearAll) {
    if (barCapacity_ == 0) return;
    TMMDIBDrawGuard lock;
    TMMDIBCanvas& cv = DIBCanvas();
    const TRect all{0, 0, W_, H_};
    // CalcBars only raises the peak, so it has to start from 0 in each frame.
    peakFreq_.PeakHeight = 0;
    peakFreq_.PeakBin = 0;
    // A waterfall keeps its canvas from frame to frame, because the older lines are its picture;
    // clearAll starts it afresh.
    if (kind_ != skScroll || clearAll) {
        if (onDrawBar_ || kind_ == skScroll) {
            if (OnClearBackground)
                OnClearBackground(this, cv, all);
            else
                cv.Fill(ColorToPixel(Color()));
        } else if ((kind_ == skBars || kind_ == skPeaks) && drawInactive_) {
            // The inactive picture already holds the background and every unlit spot, so DrawBars
            // has only the lit ones to paint over it.
            cv.CopyFrom(inactiveCanvas_);
        } else if (OnClearBackground) {
            OnClearBackground(this, cv, all);
        } else {
            DIBClearBackground();
        }
    }
    const bool scrolling = kind_ == skScroll && !clearAll;
    if (scrolling) cv.ScrollDown(kScrollRows, ColorToPixel(Color()));
    // The record of touched pixels matters for a scrolling frame alone; the others are copied
    // whole and reset it with width 0.
    drawn_.Reset(scrolling ? W_ : 0, H_, kRunGap);
    for (int y = 0; y < kScrollRows; ++y) drawn_.MarkSpan(0, W_ - 1, y);  // the rows scrolled in
    CalcBars();
    if (kind_ != skScroll) DrawGridLines(cv);

    const bool on = Enabled();
    passColors_[0] = ColorToPixel(on ? colors_[0] : colors_[3]);
    passColors_[1] = ColorToPixel(on ? colors_[1] : colors_[3]);
    passColors_[2] = ColorToPixel(on ? colors_[2] : colors_[3]);
    passDotted_ = activeDoted_;
    switch (kind_) {
        case skDots: DrawDots(cv); break;
        case skLines:
        case skScroll: DrawLines(cv); break;
        case skVLines: DrawVLines(cv); break;
        case skBars:
        case skPeaks:
            // Spots keep their bar colours; a disabled spectrum has no frames.
            passColors_[0] = ColorToPixel(colors_[0]);
            passColors_[1] = ColorToPixel(colors_[1]);
            passColors_[2] = ColorToPixel(colors_[2]);
            DrawBars(cv);
            break;
    }
    // A waterfall frame changes only the rows it scrolled in and the pixels
    // the new line set; the rest moves down. The last frame's peak label sits
    // on the picture only, so a frame after one is copied whole.
    const QRect area(drawRect_.Left, drawRect_.Top, W_, H_);
    if (scrolling && peakLabel_.text.empty() &&
        ScrollPicture(area, kScrollRows, [this] { CopyDIBToPicture(drawRect_.Left, drawRect_.Top); }))
        CopyDIBToPicture(drawRect_.Left, drawRect_.Top, QRect(0, 0, W_, drawn_.LowestRow() + 1), drawn_.Region());
    else
        CopyDIBToPicture(drawRect_.Left, drawRect_.Top);
    // Comes after the copy, which would otherwise paint over the label.
    DrawPeakFrequency();
}

void TMMSpectrum::DrawGridLines(TMMDIBCanvas& cv) {
    if (!drawGrid_) return;
    const uint32_t px = ColorToPixel(colors_[8]);
    if (logAmp_) {
        // Six steps are 10 dB each. With H_ = 50 they would be 8 rows apart, so n drops to 5 and
        // the lines stand for 12 dB. PaintAmpScale thins its ticks the same way, which keeps ticks
        // and lines together.
        int n = 6;
        while (H_ / n < kMinLineSpacing && n > 1) --n;
        for (int i = 0; i <= n; ++i) cv.DottedHLine(0, W_ - 1, static_cast<int>(static_cast<double>(H_ - 1) * i / n), px);
    } else {
        int n = 10;
        while (H_ / n < kMinLineSpacing && n > 1) --n;
        const double vs = vScale_;
        const double s = vs * 32768.0 / H_;
        // 32760 instead of 32768 keeps the top line on the canvas: for H_ = 200 the last product
        // is 199.95, cut to 199, which is row 0. A full 200 would give row -1.
        for (int i = 0; i <= n; ++i)
            cv.DottedHLine(0, W_ - 1, H_ - static_cast<int>((i * vs * 32760.0 / n) / s) - 1, px);
    }
    // Halving keeps the remaining lines on positions of the finer grid. W_ = 200 gives 16 steps,
    // as 32 would be only 6 pixels apart.
    int n = 32;
    while (W_ / n < kMinLineSpacing && n != 1) n /= 2;
    for (int i = 0; i <= n; ++i) cv.DottedVLine((W_ - 1) * i / n, 0, H_ - 1, px);
}

// ---- dots, lines, vertical bars --------------------------------------------

void TMMSpectrum::DrawDots(TMMDIBCanvas& cv) {
    for (int j = 0; j < barCapacity_ && bars_[j].FirstColumn != -1; ++j) {
        const TSpectrumBar& b = bars_[j];
        const int y = std::clamp(H_ - b.Height - 1, 0, H_ - 1);
        // Dot zones are rows counted from the top, so the louder zone has the smaller limit and is
        // tested first.
        const uint32_t px = y <= zones_[1] ? passColors_[2] : y <= zones_[0] ? passColors_[1] : passColors_[0];
        cv.HLine(b.FirstColumn, b.EndColumn - 1, y, px);
    }
}

// Steps from the first point towards the second with an integer error term and colours each pixel
// by its height. The end point is left out; the next segment, or the tail drawn by DrawPolyline,
// starts there.
void TMMSpectrum::DrawZoneLine(TMMDIBCanvas& cv, int x1, int y1, int x2, int y2, bool onePerColumn) {
    const int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
    const int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
    const bool steep = -dy > dx;
    int err = dx + dy;
    int x = x1, y = y1;
    while (x != x2 || y != y2) {
        const int e2 = 2 * err;
        const int nx = e2 >= dy ? x + sx : x;
        // Steep segments of the waterfall set only the pixel where the line
        // moves on to the next column, so no vertical walls build up.
        if (!(onePerColumn && steep) || nx != x) {
            cv.SetPixel(x, y, ZonePixelForHeight(H_ - y - baseline_));
            drawn_.Mark(x, y);
        }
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

// Joins the middles of the bars. The first segment starts at column 0 on the first bar's row, and
// the last value runs flat to the right edge.
void TMMSpectrum::DrawPolyline(TMMDIBCanvas& cv, bool peaks) {
    const bool onePerColumn = kind_ == skScroll && !peaks;
    int px = 0, py = 0;
    bool started = false;
    for (int j = 0; j < barCapacity_ && bars_[j].FirstColumn != -1; ++j) {
        const TSpectrumBar& b = bars_[j];
        const int x = b.FirstColumn + (b.EndColumn - b.FirstColumn) / 2;
        // Peaks count as pixel heights here, because DrawLines raised them with Height; DrawBars
        // raises them in its own unit.
        const int value = peaks ? b.Peak.Peak() : b.Height;
        const int y = std::clamp(H_ - value - baseline_, 0, H_ - 1);
        if (!started) {
            px = 0, py = y;
            started = true;
        }
        DrawZoneLine(cv, px, py, x, y, onePerColumn);
        px = x, py = y;
    }
    if (started) {
        cv.Line(px, py, W_, py, passColors_[0]);
        drawn_.MarkSpan(px, W_, py);
    }
}

void TMMSpectrum::DrawLines(TMMDIBCanvas& cv) {
    DrawPolyline(cv, false);
    if (kind_ != skLines || numPeaks_ <= 0) return;
    const int32_t count = 2 * peakDelay_ + 1;
    // All peaks are raised before the peak line is drawn, so it never lies below the current
    // heights. The timer may be resting, so a raise that reports true wakes it.
    for (int j = 0; j < barCapacity_ && bars_[j].FirstColumn != -1; ++j)
        if (bars_[j].Peak.Raise(bars_[j].Height, count)) peakRest_.Wake(peakTimer_);
    DrawPolyline(cv, true);
}

void TMMSpectrum::DrawVLines(TMMDIBCanvas& cv) {
    const bool on = Enabled();
    for (int j = 0; j < barCapacity_ && bars_[j].FirstColumn != -1; ++j) {
        const TSpectrumBar& b = bars_[j];
        int h = std::clamp(b.Height, 0, H_ - 1);
        // The bar grows both ways from the middle row. With H_ = 100, height 40 covers rows 29 to
        // 70 and height 0 still shows two rows; the clamp to H_ - 1 keeps the tallest bar on the
        // canvas.
        TRect r{b.FirstColumn, H_ - (H_ + h) / 2 - 1, std::max(b.EndColumn, b.FirstColumn + 1), (H_ + h) / 2 + 1};
        // Bars no wider than the gap keep their full width, as they would vanish otherwise. An odd
        // gap of 3 takes 1 pixel on the left and 2 on the right.
        if (r.Width() > space_) {
            r.Left += space_ / 2;
            r.Right -= space_ - space_ / 2;
        }
        if (!on) {
            cv.FillRect(r, passColors_[0]);
            continue;
        }
        // Zones are painted from the outside in, each over the middle of the one before. Height 90
        // with limits 60 and 80 loses 5 rows at each end for the second colour, then 10 more for
        // the first.
        if (h > zones_[1]) {
            cv.FillRect(r, passColors_[2]);
            const int d = (h - zones_[1]) / 2;
            r.Top += d, r.Bottom -= d;
            h = zones_[1];
        }
        if (h > zones_[0]) {
            cv.FillRect(r, passColors_[1]);
            const int d = (h - zones_[0]) / 2;
            r.Top += d, r.Bottom -= d;
        }
        cv.FillRect(r, passColors_[0]);
    }
}

// ---- LED bars --------------------------------------------------------------

void TMMSpectrum::DrawSpot(TMMDIBCanvas& cv, int left, int width, int k, uint32_t pixel, bool dotted) {
    // Spot 1 is the lowest. With H_ = 102, spots of 3, gaps of 1 and an offset of 1, spot 1 fills
    // rows 98 to 100 and spot 25 rows 2 to 4.
    const int bottom = H_ - 1 - spotOffset_ - (k - 1) * (spotHeight_ + spotSpace_);
    const TRect r{left, bottom - spotHeight_ + 1, left + width, bottom + 1};
    if (dotted)
        cv.FillRectDotted(r, pixel);
    else
        cv.FillRect(r, pixel);
}

// Spots are numbered from 1, so a lit count of 0 draws none. The peak spots come last, and only
// while the peak stands above the bar.
void TMMSpectrum::DrawSpotColumn(TMMDIBCanvas& cv, int left, int width, int lit, int peak, bool onlyTop,
                                 const uint32_t* colors, bool dotted) {
    auto zone = [&](int k) { return k <= zones_[0] ? colors[0] : k <= zones_[1] ? colors[1] : colors[2]; };
    if (onlyTop) {
        if (lit > 0) DrawSpot(cv, left, width, lit, zone(lit), dotted);
    } else {
        for (int k = 1; k <= lit; ++k) DrawSpot(cv, left, width, k, zone(k), dotted);
    }
    if (numPeaks_ > 0 && peak > lit) {
        // The peak marker hangs down from the peak: two spots at peak 9 are 9 and 8. The minimum
        // stops it at spot 1 when the peak is lower than the marker is long.
        const int last = peak - std::min<int>(numPeaks_, peak) + 1;
        for (int k = std::min(peak, numSpots_); k >= last; --k) DrawSpot(cv, left, width, k, zone(k), dotted);
    }
}

void TMMSpectrum::DrawBars(TMMDIBCanvas& cv) {
    // A drawing handler gets its value and peak in pixels, while the built-in bars count in spots.
    // Peaks are kept in the same unit.
    const int u = onDrawBar_ ? H_ : numSpots_;
    const int32_t count = 2 * peakDelay_ + 1;
    for (int j = 0; j < barCapacity_ && bars_[j].FirstColumn != -1; ++j) {
        TSpectrumBar& b = bars_[j];
        // The added half makes a bar just above 0 light its first spot: height 1 of 100 with 25
        // spots gives 0.75, rounded to 1. The clamp catches negative and overflowing heights.
        const int n = static_cast<int>(
            std::clamp<long long>(RoundHalfEven(static_cast<double>(b.Height) * u / H_ + 0.5), 0, u));
        if (numPeaks_ > 0 && b.Peak.Raise(n, count)) peakRest_.Wake(peakTimer_);
        const int peak = b.Peak.Peak();
        if (onDrawBar_) {
            onDrawBar_(this, cv, {b.FirstColumn, 0, b.EndColumn, H_}, n, peak);
            continue;
        }
        int left = b.FirstColumn, width = b.EndColumn - b.FirstColumn;
        if (width > space_) {
            left += space_ / 2;
            width -= space_;
        }
        DrawSpotColumn(cv, left, width, n, peak, kind_ == skPeaks, passColors_, passDotted_);
    }
}

void TMMSpectrum::DrawInactiveImage() {
    if ((kind_ != skBars && kind_ != skPeaks) || onDrawBar_ || HasState(csLoading) || creating_ ||
        barCapacity_ == 0)
        return;
    TMMDIBDrawGuard lock;
    inactiveCanvas_.Fill(ColorToPixel(Color()));
    const uint32_t colors[3] = {ColorToPixel(colors_[3]), ColorToPixel(colors_[4]), ColorToPixel(colors_[5])};
    // Finds the bar widths from the -1 marks, not from bars_, because CalcBars fills those records
    // only when a frame is drawn. The runs match its bars, so lit spots land on unlit ones.
    for (int x = 0; x < W_;) {
        int end = x + 1;
        while (end < W_ && firstBin_[end] == -1) ++end;
        int left = x, width = end - x;
        if (width > space_) {
            left += space_ / 2;
            width -= space_;
        }
        // All spots lit and peak 0, so no peak spot is drawn.
        DrawSpotColumn(inactiveCanvas_, left, width, numSpots_, 0, false, colors, inactiveDoted_);
        x = end;
    }
}

// ---- peak fall -------------------------------------------------------------

void TMMSpectrum::SpectrumPeakTimer() {
    // Peaks stand still while the info box is open.
    if (numPeaks_ < 1 || barCapacity_ == 0 || infoOpen_) return;
    const int speed = peakSpeed_;
    // Every record, not only those up to the end mark: the mark is written by
    // the main thread's drawing, and letting a record past it fall is harmless.
    for (int j = 0; j < barCapacity_; ++j) bars_[j].Peak.Fall(speed);
    // Once no peak is raised the timer may rest; DrawLines and DrawBars wake it with the next
    // raise.
    peakRest_.RestIfIdle(peakTimer_, [this] {
        for (int j = 0; j < barCapacity_; ++j)
            if (bars_[j].Peak.Raised()) return true;
        return false;
    });
}

}  // namespace velmaro
