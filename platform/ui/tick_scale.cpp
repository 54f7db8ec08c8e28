/*
 * Turns a tick count, a tick size and an origin into filled rectangles along one axis of a strip.
 * TickOffset gives the positions, and DrawLinear uses it for the joining line as well as the
 * ticks, so the two meet. The setters keep at least two ticks, which the division in TickOffset
 * relies on.
 */
#include "platform/ui/tick_scale.h"

#include "platform/ui/bevel.h"

namespace velmaro {

int TMMCustomScale::GetExtent() const { return size_ + (enlargeEvery_ > 0 ? 2 : 0) + (connect_ ? 1 : 0); }

int TMMCustomScale::TickOffset(int i, int length) const {
    if (length <= 1) return 0;
    // Adding half the divisor rounds to the nearest pixel: 11 ticks over 104 pixels put tick 1 at
    // (103 + 5) / 10 = 10 and tick 10 at 103, the last pixel.
    return static_cast<int>((static_cast<long long>(i) * (length - 1) + (tickCount_ - 1) / 2) /
                            (tickCount_ - 1));
}

void TMMCustomScale::DrawLinear(QPainter& p, const TRect& r, bool horizontal, bool outerIsTopOrLeft) const {
    if (r.IsEmpty()) return;
    const int length = horizontal ? r.Width() : r.Height();
    const int across = horizontal ? r.Height() : r.Width();
    // Ticks start at the origin edge and reach into the strip.
    const bool fromTopOrLeft = (origin_ == soOuter) == outerIsTopOrLeft;
    int base = 0;
    if (connect_) {
        const int line = fromTopOrLeft ? 0 : across - 1;
        for (int i = 0; i + 1 < tickCount_; ++i) {
            const int a = TickOffset(i, length), b = TickOffset(i + 1, length);
            // A segment takes the colour of the tick it leads to.
            const TColor c = TickColor(i + 1);
            if (horizontal)
                FillRectColor(p, {r.Left + a, r.Top + line, r.Left + b + 1, r.Top + line + 1}, c);
            else
                FillRectColor(p, {r.Left + line, r.Top + a, r.Left + line + 1, r.Top + b + 1}, c);
        }
        base = 1;
    }
    for (int i = 0; i < tickCount_; ++i) {
        int len = size_ + ((enlargeEvery_ > 0 && i % enlargeEvery_ == 0) ? 2 : 0);
        // In a narrow strip the ticks are cut short to stay inside r.
        if (len > across - base) len = across - base;
        if (len <= 0) continue;
        const int pos = TickOffset(i, length);
        const int start = fromTopOrLeft ? base : across - base - len;
        const TColor c = TickColor(i);
        if (horizontal)
            FillRectColor(p, {r.Left + pos, r.Top + start, r.Left + pos + 1, r.Top + start + len}, c);
        else
            FillRectColor(p, {r.Left + start, r.Top + pos, r.Left + start + len, r.Top + pos + 1}, c);
    }
}

// OnChange runs once, after the last field is set, even when nothing differed.
void TMMCustomScale::Assign(const TMMCustomScale& o) {
    visible_ = o.visible_;
    tickCount_ = o.tickCount_;
    enlargeEvery_ = o.enlargeEvery_;
    size_ = o.size_;
    origin_ = o.origin_;
    connect_ = o.connect_;
    if (OnChange) OnChange();
}

}  // namespace velmaro
