#pragma once
// The frame that the graphic controls draw around their picture: an outer
// bevel, a border, an inner bevel and a spacing, from the outside in. Its
// total width (BevelExtend) is what the controls inset their drawing area by.
#include <functional>

#include <QPainter>

#include "platform/ui/colors.h"
#include "platform/ui/geometry.h"

namespace velmaro {

enum TBevelCut { bvNone, bvLowered, bvRaised };

class TMMBevel {
public:
    TBevelCut BevelOuter() const { return outer_; }
    TBevelCut BevelInner() const { return inner_; }
    int BevelOuterWidth() const { return outerWidth_; }
    int BevelInnerWidth() const { return innerWidth_; }
    int BorderWidth() const { return borderWidth_; }
    int BorderSpace() const { return borderSpace_; }
    TColor BorderColor() const { return borderColor_; }
    TColor BorderSpaceColor() const { return borderSpaceColor_; }
    TColor HighlightColor() const { return highlight_; }
    TColor ShadowColor() const { return shadow_; }

    void SetBevelOuter(TBevelCut v) { Set(outer_, v); }
    void SetBevelInner(TBevelCut v) { Set(inner_, v); }
    void SetBevelOuterWidth(int v) { Set(outerWidth_, v < 1 ? 1 : v); }
    void SetBevelInnerWidth(int v) { Set(innerWidth_, v < 1 ? 1 : v); }
    void SetBorderWidth(int v) { Set(borderWidth_, v < 0 ? 0 : v); }
    void SetBorderSpace(int v) { Set(borderSpace_, v < 0 ? 0 : v); }
    void SetBorderColor(TColor v) { Set(borderColor_, v); }
    void SetBorderSpaceColor(TColor v) { Set(borderSpaceColor_, v); }
    void SetHighlightColor(TColor v) { Set(highlight_, v); }
    void SetShadowColor(TColor v) { Set(shadow_, v); }
    // No bevel, no border, no spacing: the picture fills the control.
    void SetNone();

    // Total width of the frame on each side, in pixels.
    int BevelExtend() const;

    // Paints the frame inside r and returns the rectangle it leaves.
    TRect PaintBevel(QPainter& p, const TRect& r) const;

    // Called after every change (the control relays out and repaints).
    std::function<void()> OnChange;

private:
    template <class T>
    void Set(T& field, T v) {
        if (field == v) return;
        field = v;
        if (OnChange) OnChange();
    }

    TBevelCut outer_ = bvLowered;
    TBevelCut inner_ = bvNone;
    int outerWidth_ = 1;
    int innerWidth_ = 1;
    int borderWidth_ = 0;
    int borderSpace_ = 0;
    TColor borderColor_ = clBtnFace;
    TColor borderSpaceColor_ = clBlack;
    TColor highlight_ = clBtnHighlight;
    TColor shadow_ = clBtnShadow;
};

// Fills r in the plain colour c, pixel exact.
void FillRectColor(QPainter& p, const TRect& r, TColor c);

}  // namespace velmaro
