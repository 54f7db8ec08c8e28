#pragma once
// A strip of tick marks along a rectangle, as the level scale draws beside
// its labels. Ticks are spread evenly over the strip's length; every
// EnlargeEvery-th tick is longer; Connect draws the base line that joins them.
// The ticks take three colours split at two tick indices.
#include <functional>

#include <QPainter>

#include "platform/ui/colors.h"
#include "platform/ui/geometry.h"

namespace velmaro {

// Where the ticks stand in their strip: against the strip's outer edge (the
// side away from the labels) or against the inner one.
enum TMMScaleOrigin { soOuter, soInner };

class TMMCustomScale {
public:
    virtual ~TMMCustomScale() = default;

    bool Visible() const { return visible_; }
    int TickCount() const { return tickCount_; }
    int EnlargeEvery() const { return enlargeEvery_; }
    int Size() const { return size_; }
    TMMScaleOrigin Origin() const { return origin_; }
    bool Connect() const { return connect_; }

    void SetVisible(bool v) { Set(visible_, v); }
    void SetTickCount(int v) { Set(tickCount_, v < 2 ? 2 : v); }
    void SetEnlargeEvery(int v) { Set(enlargeEvery_, v < 0 ? 0 : v); }
    void SetSize(int v) { Set(size_, v < 1 ? 1 : v); }
    void SetOrigin(TMMScaleOrigin v) { Set(origin_, v); }
    void SetConnect(bool v) { Set(connect_, v); }

    // The three colours and the tick indices after which the second and the
    // third begin.
    void SetColors(TColor c1, TColor c2, TColor c3) { colors_[0] = c1, colors_[1] = c2, colors_[2] = c3; }
    void SetZones(int zone1, int zone2) { zone1_ = zone1, zone2_ = zone2; }
    TColor TickColor(int i) const { return i > zone2_ ? colors_[2] : i > zone1_ ? colors_[1] : colors_[0]; }

    // Pixels the strip takes across the scale.
    int GetExtent() const;
    // Draws TickCount ticks over r. horizontal: the ticks are spread along x.
    // outerIsTopOrLeft: the strip lies above (or left of) what it labels.
    void DrawLinear(QPainter& p, const TRect& r, bool horizontal, bool outerIsTopOrLeft) const;
    // Tick i's position along r (pixel offset from r's start).
    int TickOffset(int i, int length) const;

    void Assign(const TMMCustomScale& other);

    std::function<void()> OnChange;

private:
    template <class T>
    void Set(T& field, T v) {
        if (field == v) return;
        field = v;
        if (OnChange) OnChange();
    }

    bool visible_ = true;
    int tickCount_ = 11;
    int enlargeEvery_ = 5;
    int size_ = 3;
    TMMScaleOrigin origin_ = soOuter;
    bool connect_ = false;
    TColor colors_[3] = {clWhite, clWhite, clRed};
    int zone1_ = 1 << 30;
    int zone2_ = 1 << 30;
};

}  // namespace velmaro
