/*
 * Paints a control's frame from the outside in, each stage returning the rectangle left for the
 * next, so the last result is the picture's area. Edges and bands are both built from plain
 * rectangle fills. The width reported for layout adds up the same parts under the same conditions
 * as the painting, so the two must be changed together.
 */
#include "platform/ui/bevel.h"

namespace velmaro {

void FillRectColor(QPainter& p, const TRect& r, TColor c) {
    if (r.IsEmpty()) return;
    p.fillRect(QRect(r.Left, r.Top, r.Width(), r.Height()), QColor::fromRgb(ColorToPixel(c)));
}

void TMMBevel::SetNone() {
    // Compared before the fields are cleared, so OnChange runs at most once, and not at all when
    // nothing was set.
    const bool changed = outer_ != bvNone || inner_ != bvNone || borderWidth_ != 0 || borderSpace_ != 0;
    outer_ = inner_ = bvNone;
    borderWidth_ = borderSpace_ = 0;
    if (changed && OnChange) OnChange();
}

int TMMBevel::BevelExtend() const {
    // A bevel's width counts only while its cut is set: outer 1, border 2, inner bvNone and
    // spacing 3 give 6.
    return (outer_ != bvNone ? outerWidth_ : 0) + borderWidth_ + (inner_ != bvNone ? innerWidth_ : 0) +
           borderSpace_;
}

namespace {
// One 3-D edge of width w: top and left in one colour, bottom and right in
// the other; returns the rectangle inside it.
TRect Frame3D(QPainter& p, TRect r, int w, TColor topLeft, TColor bottomRight) {
    for (int i = 0; i < w && !r.IsEmpty(); ++i) {
        // The top and left strips stop one pixel short, leaving the top-right and bottom-left
        // corners to the other colour.
        FillRectColor(p, {r.Left, r.Top, r.Right - 1, r.Top + 1}, topLeft);
        FillRectColor(p, {r.Left, r.Top, r.Left + 1, r.Bottom - 1}, topLeft);
        FillRectColor(p, {r.Left, r.Bottom - 1, r.Right, r.Bottom}, bottomRight);
        FillRectColor(p, {r.Right - 1, r.Top, r.Right, r.Bottom}, bottomRight);
        r = r.Inflated(-1, -1);
    }
    return r;
}

TRect Band(QPainter& p, TRect r, int w, TColor c) {
    if (w <= 0) return r;
    const TRect inner = r.Inflated(-w, -w);
    // The top and bottom strips take the corners and the side strips fit between them, so the
    // strips do not overlap.
    FillRectColor(p, {r.Left, r.Top, r.Right, inner.Top}, c);
    FillRectColor(p, {r.Left, inner.Bottom, r.Right, r.Bottom}, c);
    FillRectColor(p, {r.Left, inner.Top, inner.Left, inner.Bottom}, c);
    FillRectColor(p, {inner.Right, inner.Top, r.Right, inner.Bottom}, c);
    return inner;
}
}  // namespace

TRect TMMBevel::PaintBevel(QPainter& p, const TRect& rect) const {
    TRect r = rect;
    if (outer_ != bvNone)
        r = outer_ == bvLowered ? Frame3D(p, r, outerWidth_, shadow_, highlight_)
                                : Frame3D(p, r, outerWidth_, highlight_, shadow_);
    r = Band(p, r, borderWidth_, borderColor_);
    if (inner_ != bvNone)
        r = inner_ == bvLowered ? Frame3D(p, r, innerWidth_, shadow_, highlight_)
                                : Frame3D(p, r, innerWidth_, highlight_, shadow_);
    return Band(p, r, borderSpace_, borderSpaceColor_);
}

}  // namespace velmaro
