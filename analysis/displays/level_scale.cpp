/*
 * Draws decibel labels, and tick strips if they are visible, along the length of a level bar.
 * Setters store a value and invalidate; Paint then works everything out afresh from the current
 * size and font. It first cuts the strips off the client area, next picks a label interval that
 * fits, and finally places each label by direction and colours it by zone. TextOut both draws a
 * label and records it, so the recorded list matches the last paint.
 */
#include "analysis/displays/level_scale.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>

#include "engine/chain/pcm.h"
#include "platform/ui/rotated_text.h"

namespace velmaro {

TMMLevelScale::TMMLevelScale(QWidget* parent) : TMMGraphicControl(parent) {
    SetColor(clBlack);
    Font() = MakeFont("Small Fonts", 6);
    // Changes made directly through Scale() repaint the control too.
    scale_.OnChange = [this] { Invalidate(); };
    SetBounds(0, 0, 200, 7);
}

// Two ticks are the minimum because Paint divides by the tick count minus one.
void TMMLevelScale::SetScaleTicks(int v) { Set(scaleTicks_, std::max(v, 2)); }
void TMMLevelScale::SetPoint1(int v) { Set(point1_, std::clamp(v, 1, 100)); }
void TMMLevelScale::SetPoint2(int v) { Set(point2_, std::clamp(v, 1, 100)); }
void TMMLevelScale::SetSensitivy(int v) { Set(sensitivy_, std::clamp(v, -90, -9)); }
void TMMLevelScale::SetLogAmp(bool v) { Set(logAmp_, v); }
void TMMLevelScale::SetDirection(TMMLevelDirection v) { Set(direction_, v); }
void TMMLevelScale::SetScalePos(TMMScalePos v) { Set(scalePos_, v); }

void TMMLevelScale::SetColor(int index, TColor v) {
    if (index < 0 || index > 2) return;
    Set(colors_[index], v);
}

void TMMLevelScale::SetKind(TMMLevelKind v) {
    if (v == kind_) return;
    kind_ = v;
    if ((v == lkHorizontal && Height() > Width()) || (v == lkVertical && Height() < Width()))
        SetBounds(Left(), Top(), Height(), Width());
    Invalidate();
}

void TMMLevelScale::TextOut(QPainter& p, int x, int y, const QString& text, TColor c) {
    p.setPen(QColor::fromRgb(ColorToPixel(c)));
    // Qt places text by its baseline, while y is the top of the label, so the ascent is added.
    p.drawText(x, y + QFontMetrics(p.font()).ascent(), text);
    labels_.push_back({text.toStdString(), x, y, QFontMetrics(p.font()).horizontalAdvance(text), c});
}

void TMMLevelScale::Paint(QPainter& p) {
    labels_.clear();
    FillRectColor(p, ClientRect(), Color());
    p.setFont(Font());
    const QFontMetrics fm(p.font());
    const bool horizontal = kind_ == lkHorizontal;
    TRect R = ClientRect();
    // Half a digit or half a text line. The strips are shifted by it towards the side where labels
    // stand off their positions: left for a normal horizontal scale, whose labels end at their
    // position, and down for a normal vertical one.
    const int m = (horizontal ? fm.horizontalAdvance("0") : fm.height()) / 2;
    // True when the loud end has the smaller coordinate, as in a vertical bar that grows upwards.
    const bool flipped = horizontal ? direction_ == dirReversed : direction_ != dirReversed;
    const bool reversed = direction_ == dirReversed;

    if (scale_.Visible()) {
        const int tc = scale_.TickCount();
        if (flipped) {
            scale_.SetColors(colors_[2], colors_[1], colors_[0]);
            // A flipped strip starts at the loud end, so colours and limits are mirrored: points
            // 50 and 85 with 100 ticks give 14 and 49 instead of 49 and 84.
            scale_.SetZones(MulDiv(100 - point2_ - 1, tc, 100), MulDiv(100 - point1_ - 1, tc, 100));
        } else {
            scale_.SetColors(colors_[0], colors_[1], colors_[2]);
            scale_.SetZones(MulDiv(point1_ - 1, tc, 100), MulDiv(point2_ - 1, tc, 100));
        }
        const int e = scale_.GetExtent();
        if (scalePos_ == spAboveOrLeft || scalePos_ == spBoth) {
            if (horizontal) {
                const TRect strip = !reversed ? TRect{R.Left - m - 1, R.Top, R.Right - m - 1, R.Top + e}
                                              : TRect{R.Left + m, R.Top, R.Right + m - 1, R.Top + e};
                scale_.DrawLinear(p, strip, true, true);
                // Each strip is taken off R, so the labels are laid out in what remains.
                R.Top += e;
            } else {
                const TRect strip = !reversed ? TRect{R.Left, R.Top + m, R.Left + e, R.Bottom + m - 1}
                                              : TRect{R.Left, R.Top - m, R.Left + e, R.Bottom - m - 1};
                scale_.DrawLinear(p, strip, false, true);
                R.Left += e;
            }
        }
        if (scalePos_ == spBelowOrRight || scalePos_ == spBoth) {
            if (horizontal) {
                const TRect strip = !reversed ? TRect{R.Left - m - 1, R.Bottom - e, R.Right - m - 1, R.Bottom}
                                              : TRect{R.Left + m, R.Bottom - e, R.Right + m - 1, R.Bottom};
                scale_.DrawLinear(p, strip, true, false);
                R.Bottom -= e;
            } else {
                const TRect strip = !reversed ? TRect{R.Right - e, R.Top + m, R.Right, R.Bottom + m - 1}
                                              : TRect{R.Right - e, R.Top - m, R.Right, R.Bottom - m - 1};
                scale_.DrawLinear(p, strip, false, false);
                R.Right -= e;
            }
        }
        // The strips used up the whole area; the label list stays empty.
        if (R.Top > R.Bottom || R.Left > R.Right) return;
    }

    const int n = scaleTicks_;
    const int S = sensitivy_;
    const int h = fm.height();
    const int wS = fm.horizontalAdvance(QString::number(S));
    const bool symmetric = direction_ == dirSymetric;
    int L = horizontal ? Width() : Height();
    if (symmetric) L /= 2;
    const int unit = horizontal ? wS : h;
    int step = n;  // the last candidate always fits: no label interval at all
    // Finds the smallest interval whose labels fit. Eight ticks, a unit of 20 and a length of 60
    // fail at s = 1 (7 * 20 = 140) and pass at s = 2 (3 * 20 = 60), so every second label is
    // drawn. The loop below starts at 0 dB, which is therefore the last label to be given up.
    for (int s = 1; s < n; ++s)
        if ((n - 1) / s * unit <= L) {
            step = s;
            break;
        }

    // The same starting amplitude as in the meter's linear scale. With eight ticks at -35, t = 3
    // is an amplitude of about 14376, labelled -7, whereas the dB scale steps evenly by 5.
    const double T = 32767.0 / std::pow(10.0, -S / 20.0);
    for (int k = 0; k < n; k += step) {
        const int t = n - 1 - k;  // counted from the start of the bar
        const int i = flipped ? k : t;
        int v;
        if (logAmp_)
            v = MulDiv(n - 1 - t, S, n - 1);
        else
            v = static_cast<int>(RoundHalfEven(20.0 * std::log10((T + (32767.0 - T) * t / (n - 1)) / 32767.0)));
        int a = MulDiv(32767, i, n - 1);
        // Brings a back to the distance from the quiet end, whichever way the bar runs. With eight
        // ticks and points 50 and 85, t = 6 lies at 85.7 percent and takes the third colour, t = 4
        // at 57 percent the second.
        if (flipped) a = 32767 - a;
        const TColor c = a > point2_ * 32767.0 / 100 ? colors_[2] : a > point1_ * 32767.0 / 100 ? colors_[1] : colors_[0];
        const QString text = QString::number(v);
        const int tw = fm.horizontalAdvance(text);
        const int labelY = R.Top + (R.Height() - h) / 2;
        // Labels are right-aligned in a centred column as wide as the sensitivity text, so their
        // last digits line up.
        const int labelX = R.Right - R.Width() / 2 - wS / 2 + (wS - tw) - 1;
        const QString mirrored = "+" + QString::number(std::abs(v));
        if (horizontal && !symmetric) {
            int x = static_cast<int>(MulDivRoundU32(i, R.Width() - 1, n - 1));
            if (direction_ == dirNormal) x -= tw;
            // Labels that would leave the control are dropped, not clipped. In the normal
            // direction this removes the quiet end label, whose x is 0 - tw.
            if (x < 0 || x + tw > Width()) continue;
            TextOut(p, R.Left + x, labelY, text, c);
        } else if (!horizontal && !symmetric) {
            int y = static_cast<int>(MulDivRoundU32(i, R.Height() - 1, n - 1));
            if (direction_ == dirReversed) y -= h;
            if (y < 0 || y + h > Height()) continue;
            TextOut(p, labelX, R.Top + y, text, c);
        } else if (horizontal) {
            const int x = static_cast<int>(MulDivRoundU32(i, (R.Width() - 1) / 2, n - 1));
            if (x < 0 || tw > x) continue;
            TextOut(p, R.Left + x - tw / 2, labelY, text, c);
            // 0 dB sits in the middle and is drawn once; each other level is repeated on the far
            // side with a plus sign. In a width of 200, x = 30 is mirrored to 169.
            if (t != n - 1) TextOut(p, R.Left + 2 * (R.Width() / 2) - x - 1 - tw / 2, labelY, mirrored, c);
        } else {
            const int y = static_cast<int>(MulDivRoundU32(i, (R.Height() - 1) / 2, n - 1));
            if (y < 0 || y + h > R.Height() / 2) continue;
            // Vertical labels run outwards from the middle, the negative ones downwards and their
            // mirrored copies upwards.
            const int middle = R.Top + R.Height() / 2 + 1;
            TextOut(p, labelX, middle + y - h / 2, text, c);
            if (t != n - 1) TextOut(p, labelX, middle - y - h / 2, mirrored, c);
        }
    }
}

}  // namespace velmaro
