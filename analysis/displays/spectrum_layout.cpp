// The spectrum analyser's layout, Paint, scales, info box and peak label.
#include <QFontMetrics>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/displays/spectrum.h"
#include "platform/ui/rotated_text.h"

namespace velmaro {

namespace {
constexpr int kMinLineSpacing = 10;  // also the scale labels' font size

// The background under the open info box. One box can be open at a time (the
// mouse is held inside one control), so one saved area serves every spectrum.
struct TSavedBackground {
    QImage image;
    // In canvas coordinates, like the image it belongs to.
    QPoint pos;
    // False until a box has been drawn, so the first DrawInfoBox has nothing to put back.
    bool valid = false;
} g_infoBackground;

// The format must take exactly one double. Text beyond 63 characters is cut off.
std::string Format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}
}  // namespace

// ---- layout ----------------------------------------------------------------

void TMMSpectrum::AdjustMinSize(int& width, int& height) const {
    const int b = BevelExtend();
    // The smallest sizes leave room for the bevel on both sides and for the scales that are
    // switched on. Sizes are only ever raised.
    width = std::max(width, 2 * b + (drawAmpScale_ ? 69 : 5));
    height = std::max(height, 2 * b + (drawFreqScale_ ? 45 : 5));
}

void TMMSpectrum::SetBounds(int left, int top, int width, int height) {
    // The limits are applied before the base class stores the size, so BoundsChanged works from
    // the corrected one.
    AdjustMinSize(width, height);
    TMMDIBGraphicControl::SetBounds(left, top, width, height);
    BoundsChanged();
}

void TMMSpectrum::UpdateSize() {
    int w = Width(), h = Height();
    AdjustMinSize(w, h);
    // SetBounds calls BoundsChanged itself, so the layout is rebuilt once on either path, even if
    // the size stays the same.
    if (w != Width() || h != Height())
        SetBounds(Left(), Top(), w, h);
    else
        BoundsChanged();
}

// Rebuilds everything that depends on the size, and the order matters: W_ and H_ first, then the
// arrays sized by them, then the canvases, zones and bins that use both.
void TMMSpectrum::BoundsChanged() {
    TRect r = ClientRect();
    if (drawAmpScale_) r.Left += kScaleWidth, r.Right -= kScaleWidth;
    if (drawFreqScale_) r.Bottom -= kScaleHeight;
    const int b = BevelExtend();
    drawRect_ = r.Inflated(-b, -b);
    // A floor of 4 keeps W_ - 1 and H_ - 1 above 0, since the scale and point conversions divide
    // by them.
    W_ = std::max(drawRect_.Width(), 4);
    H_ = std::max(drawRect_.Height(), 4);
    AllocColumnTables();
    DIBCanvas().SetSize(W_, H_);
    inactiveCanvas_.SetSize(W_, H_);
    // Sets the spot layout before the bins are known. The inactive picture it draws is
    // provisional; CalcXScale draws it again with the real bar widths.
    CalcZones();
    CalcNumDataBytes();
    CalcXScale();
    UpdateData();
    Invalidate();
}

void TMMSpectrum::ColorChanged() {
    // The inactive picture has its colours painted in, so a repaint alone would still show the old
    // ones.
    DrawInactiveImage();
    Invalidate();
}

// ---- Paint -----------------------------------------------------------------

void TMMSpectrum::Paint(QPainter& p) {
    TRect frame = ClientRect();
    const int w = Width(), h = Height();
    if (drawFreqScale_ || drawAmpScale_) {
        const TColor parent = ParentColor();
        if (drawAmpScale_) {
            const int sh = drawFreqScale_ ? h - kScaleHeight : h;
            // PaintAmpScale places its right bitmap at w - 29, so the three columns before it are
            // filled here, as are their counterparts on the left.
            FillRectColor(p, {29, 0, 32, sh}, parent);
            FillRectColor(p, {w - 32, 0, w - 29, sh}, parent);
        }
        if (drawFreqScale_) {
            FillRectColor(p, {0, h - 40, w, h - 37}, parent);
            if (drawAmpScale_) {
                // The frequency scale's bitmap is only as wide as the bevelled area, so the
                // corners under the amplitude scales need filling here. They then hold the unit
                // names.
                FillRectColor(p, {0, h - 40, 32, h}, parent);
                FillRectColor(p, {w - 32, h - 40, w, h}, parent);
            }
        }
        if (drawFreqScale_ && drawAmpScale_) {
            p.setPen(QColor::fromRgb(ColorToPixel(colors_[6])));
            DrawRotatedText(p, logAmp_ ? 23 : 16, h - 32, logAmp_ ? "db" : "V", "Arial", 10, taRightJustify);
            DrawRotatedText(p, w - 20, h - 32, logAmp_ ? "db" : "V", "Arial", 10, taLeftJustify);
            DrawRotatedText(p, w - 30, h - 20, "Hz", "Arial", 10, taLeftJustify);
        }
        if (drawAmpScale_) frame.Left += kScaleWidth, frame.Right -= kScaleWidth;
        if (drawFreqScale_) frame.Bottom -= kScaleHeight;
    }
    Bevel().PaintBevel(p, frame);
    PaintAmpScale(p);
    PaintFreqScale(p);
    // A full repaint passes true, so a waterfall starts again from an empty background.
    DrawFrame(true);
}

void TMMSpectrum::PaintAmpScale(QPainter& painter) {
    if (!drawAmpScale_) return;
    const int b = BevelExtend();
    const int hb = Height() - (drawFreqScale_ ? kScaleHeight : 0);
    QImage bmp(kScaleWidth, std::max(hb, 1), QImage::Format_RGB32);
    const QColor line = QColor::fromRgb(ColorToPixel(colors_[7]));
    const QColor text = QColor::fromRgb(ColorToPixel(colors_[6]));
    // Both sides share one bitmap, filled afresh for each. The right side mirrors the left: its
    // line is at the inner edge and its ticks point outwards to the numbers.
    for (int side = 0; side < 2; ++side) {
        const bool left = side == 0;
        bmp.fill(ColorToPixel(ParentColor()));
        QPainter p(&bmp);
        const int lineX = left ? 31 : 0;
        const int tickEnd = left ? 28 : 3;
        int n;
        std::vector<std::pair<int, std::string>> ticks;
        if (logAmp_) {
            n = 6;
            while (H_ / n < kMinLineSpacing && n > 1) --n;
            for (int i = 0; i <= n; ++i) {
                // The labels follow the thinned step count: six steps read 0, -10, -20, and five
                // read 0, -12, -24.
                const int v = static_cast<int>(RoundHalfEven(-10.0 * 6 * i / n));
                ticks.emplace_back(b + static_cast<int>(static_cast<double>(H_ - 1) * i / n),
                                   Format(left ? "%.0f" : "%2.0f", v));
            }
        } else {
            n = 10;
            while (H_ / n < kMinLineSpacing && n > 1) --n;
            const double vs = vScale_;
            const double s = vs * 32768.0 / H_;
            for (int i = 0; i <= n; ++i) {
                const double value = (10.0 / n) * i * vs * 0.1;
                // The same row formula as the grid in DrawGridLines, moved down by the bevel, so
                // that each tick meets its line.
                ticks.emplace_back(hb - b - static_cast<int>((i * vs * 32760.0 / n) / s) - 1,
                                   Format(vs > 0.095 ? "%4.2f" : "%5.3f", value));
            }
        }
        // Logarithmic ticks are listed from the top down and linear ones from the bottom up, so
        // the last tick is the bottom end in one case and the top end in the other.
        const int top = logAmp_ ? b : ticks.back().first;
        const int bottom = logAmp_ ? ticks.back().first : hb - b - 1;
        p.fillRect(QRect(lineX, std::min(top, bottom), 1, std::abs(bottom - top) + 1), line);
        for (const auto& [y, label] : ticks) {
            p.fillRect(QRect(std::min(lineX, tickEnd), y, std::abs(lineX - tickEnd) + 1, 1), line);
            p.setPen(text);
            const int textX = left ? (logAmp_ ? 27 : 26) : 6;
            DrawRotatedText(p, textX, y, QString::fromStdString(label).trimmed(), "Arial", kMinLineSpacing,
                            left ? taRightJustify : taLeftJustify);
        }
        // The painter has to let go of the bitmap before it is drawn, and before the next side
        // fills it again.
        p.end();
        // Drawn at -3, the left line at bitmap column 31 lands on column 28; the right one lands
        // on Width() - 29, equally far from its edge.
        painter.drawImage(left ? -3 : Width() - 29, 0, bmp);
    }
}

void TMMSpectrum::PaintFreqScale(QPainter& painter) {
    if (!drawFreqScale_) return;
    const int b = BevelExtend();
    // Wider than the plot by the bevel on each side, which gives the end labels some room to spill
    // over.
    QImage bmp(2 * b + W_, kScaleHeight, QImage::Format_RGB32);
    bmp.fill(ColorToPixel(ParentColor()));
    QPainter p(&bmp);
    const QColor line = QColor::fromRgb(ColorToPixel(colors_[7]));
    int n = 32;
    while (W_ / n < kMinLineSpacing && n != 1) n /= 2;
    const double N = fftLength_, SR = sampleRate_, FS = fScale_;
    // On a logarithmic axis c is the exponent step per tick, otherwise the step in Hz. With N =
    // 1024, no zoom, a start of 43.07 Hz and 32 steps, tick 16 reads 975 and tick 32 reads 22050.
    const double c = logFreq_ ? std::log(N / 2) / (n * FS) : ((SR / 2 - startFreq_) / n) / FS;
    int px = b;
    for (int i = 0; i <= n; ++i) {
        const int x = b + static_cast<int>(RoundHalfEven(static_cast<double>(W_ - 1) * i / n));
        // The base line is drawn in pieces from tick to tick, so it ends exactly at the last tick.
        p.fillRect(QRect(px, 0, x - px + 1, 1), line);
        p.fillRect(QRect(x, 0, 1, 4), line);
        px = x;
        const double f = logFreq_ ? std::max(std::exp(i * c) * startFreq_, 0.0) : std::max(i * c + startFreq_, 0.0);
        p.setPen(QColor::fromRgb(ColorToPixel(colors_[6])));
        DrawRotatedText(p, x, 6, QString::fromStdString(Format("%.0f", f)), "Arial", kMinLineSpacing, taRotated90);
    }
    p.end();
    painter.drawImage(drawRect_.Left - b, drawRect_.Top + H_ + b + 3, bmp);
}

// ---- info box --------------------------------------------------------------

void TMMSpectrum::MouseDown(TMouseButton button, Qt::KeyboardModifiers /*shift*/, int x, int y) {
    if (button == mbLeft && Enabled() && showInfo_) {
        ClipCursor(drawRect_);
        // Must be set before the first DrawInfoBox, which returns at once while it is false. It
        // also holds the peaks still in SpectrumPeakTimer.
        infoOpen_ = true;
        // The hint is turned off while the box is open; MouseUp puts the saved setting back.
        savedShowHint_ = ShowHint();
        if (savedShowHint_) SetShowHint(false);
        DrawInfoBox({x, y});
    }
}

void TMMSpectrum::MouseMove(Qt::KeyboardModifiers /*shift*/, int x, int y) {
    if (infoOpen_) DrawInfoBox({x, y});
}

void TMMSpectrum::MouseUp(TMouseButton button, Qt::KeyboardModifiers /*shift*/, int /*x*/, int /*y*/) {
    if (button != mbLeft || !infoOpen_) return;
    // A point outside the plot makes DrawInfoBox restore the covered pixels without drawing a new
    // box. This has to come before infoOpen_ is cleared and the saved area dropped.
    if (Enabled()) DrawInfoBox({-1, -1});
    g_infoBackground = {};
    infoText_.clear();
    infoOpen_ = false;
    ClipCursor({});
    SetShowHint(savedShowHint_);
}

void TMMSpectrum::DrawInfoBox(TPoint pt) {
    if (!infoOpen_) return;
    TMMDIBDrawGuard lock;
    TMMDIBCanvas& cv = DIBCanvas();
    QImage& img = cv.Image();
    auto restore = [&] {
        if (!g_infoBackground.valid) return;
        QPainter p(&img);
        // Replaces the pixels outright instead of blending them with the box being removed.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(g_infoBackground.pos, g_infoBackground.image);
    };
    // The old box goes first; otherwise the area saved for the new one could contain parts of it.
    restore();
    infoText_.clear();
    if (drawRect_.Contains(pt)) {
        std::string text = Format("%2.3f KHz", FrequencyAtPoint(pt) / 1000.0);
        // Rows of a waterfall stand for earlier frames, not levels, so the box shows the frequency
        // alone.
        if (kind_ != skScroll) {
            const double a = AmplitudeAtPoint(pt);
            text += logAmp_ ? Format(" %2.1f dB", a) : Format(VerticalScale() > 9 ? " %4.2f V" : " %5.3f V", a);
        }
        const QFont font = MakeFont("MS Sans Serif", 8);
        const QFontMetrics fm(font);
        const QString qtext = QString::fromStdString(text);
        const int tw = fm.horizontalAdvance(qtext), th = fm.height();
        // Converts to canvas coordinates and puts the box 15 rows below the pointer.
        int left = pt.X - drawRect_.Left, top = pt.Y - drawRect_.Top + 15;
        int right = left + tw + 4, bottom = top + th + 2;
        // Near the bottom the box jumps above the pointer. With H_ = 100, the pointer on row 95
        // and text 13 high, rows 110 to 125 become 70 to 85. It is then pushed left and down as
        // needed to stay on the canvas.
        if (bottom > H_) top -= 40, bottom -= 40;
        if (right > W_) left -= right - W_, right = W_;
        if (top < 0) top = 0, bottom = th + 2;
        // Save what the box covers; the box is never larger than its text.
        const QRect area(left, top, right - left + 1, bottom - top + 1);
        g_infoBackground.image = img.copy(area);
        g_infoBackground.pos = area.topLeft();
        g_infoBackground.valid = true;
        QPainter p(&img);
        p.fillRect(QRect(left, top, right - left, bottom - top), QColor(Qt::white));
        p.setPen(QColor(Qt::black));
        // A one-pixel pen draws a column and a row beyond the given size, so 1 is taken off each
        // to keep the frame inside the filled box.
        p.drawRect(QRect(left, top, right - left - 1, bottom - top - 1));
        p.setFont(font);
        p.setPen(QColor::fromRgb(ColorToPixel(clInfoText)));
        p.drawText(QRect(left, top, right - left, bottom - top), Qt::AlignCenter | Qt::TextSingleLine, qtext);
        infoText_ = text;
    }
    CopyDIBToPicture(drawRect_.Left, drawRect_.Top);
    // Copying the whole canvas has wiped the peak label from the picture, so it is drawn again.
    DrawPeakFrequency();
}

// ---- peak label ------------------------------------------------------------

void TMMSpectrum::DrawPeakFrequency() {
    // Cleared before any return, so an empty text means the picture carries no label. DrawFrame
    // relies on that to choose between scrolling the picture and copying it whole.
    peakLabel_ = {};
    // Peaks of five pixels or less get no label.
    if (!displayPeak_ || peakFreq_.PeakHeight <= 5) return;
    const double N = fftLength_, SR = sampleRate_;
    const int bin = peakFreq_.PeakBin;
    if (logFreq_)
        peakFreq_.Freq = static_cast<float>(bin <= 1 ? (bin + 0.25) * SR / N : bin * SR / N);
    else
        peakFreq_.Freq = static_cast<float>((bin + 0.5) * SR / N);
    QString text = QString::fromStdString(Format("%7.1f Hz", peakFreq_.Freq)).trimmed();
    const QFont font = MakeFont("MS Sans Serif", 8, true);
    const QFontMetrics fm(font);
    const int tw = fm.horizontalAdvance(text), th = fm.height();
    int x = peakFreq_.PeakColumn;
    // A label that would pass the right edge is moved left until it fits, and PeakColumn is
    // changed to match.
    if (x + tw >= W_) {
        x = W_ - tw - 1;
        peakFreq_.PeakColumn = x;
    }
    // The label sits directly above the peak. It stops at the top row when the bar leaves no room.
    const int y = std::max(H_ - peakFreq_.PeakHeight - baseline_ - th, 0);
    peakLabel_ = {text.toStdString(), drawRect_.Left + x, drawRect_.Top + y};
    DrawNow([&](QPainter& p) {
        p.save();
        p.setFont(font);
        p.setPen(QColor(Qt::white));
        // drawText takes the text's baseline, so the ascent is added to make peakLabel_.y the top
        // edge.
        p.drawText(peakLabel_.x, peakLabel_.y + fm.ascent(), text);
        p.restore();
    });
}

}  // namespace velmaro
