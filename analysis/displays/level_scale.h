#pragma once
// The level scale: decibel labels spread over a level meter's length, coloured
// by the meter's three zones, with optional tick strips. It knows nothing of
// the meter; the two agree because they take the same Sensitivy, LogAmp,
// Point1, Point2, Kind and Direction. It draws only in Paint (main thread).
#include <array>
#include <string>
#include <vector>

#include "analysis/displays/level.h"
#include "platform/ui/graphic_control.h"
#include "platform/ui/tick_scale.h"

namespace velmaro {

enum TMMScalePos { spAboveOrLeft, spBelowOrRight, spBoth };

// The tick strip of a level scale: hidden until asked for.
class TMMLevScale : public TMMCustomScale {
public:
    TMMLevScale() { SetVisible(false); }
};

class TMMLevelScale : public TMMGraphicControl {
public:
    explicit TMMLevelScale(QWidget* parent = nullptr);

    int ScaleTicks() const { return scaleTicks_; }
    void SetScaleTicks(int v);
    int Point1() const { return point1_; }
    void SetPoint1(int v);
    int Point2() const { return point2_; }
    void SetPoint2(int v);
    using TMMGraphicControl::SetColor;  // the background
    // 0..2: Scale1Color .. Scale3Color.
    TColor GetColor(int index) const { return colors_.at(index); }
    void SetColor(int index, TColor v);
    int Sensitivy() const { return sensitivy_; }
    void SetSensitivy(int v);
    bool LogAmp() const { return logAmp_; }
    void SetLogAmp(bool v);
    TMMLevelKind Kind() const { return kind_; }
    void SetKind(TMMLevelKind v);
    TMMLevelDirection Direction() const { return direction_; }
    void SetDirection(TMMLevelDirection v);
    TMMLevScale& Scale() { return scale_; }
    void SetScale(const TMMCustomScale& s) { scale_.Assign(s); }
    TMMScalePos ScalePos() const { return scalePos_; }
    void SetScalePos(TMMScalePos v);

    // What the last Paint wrote, for whoever checks the layout: each label's
    // text, top-left corner, width and colour.
    struct TLabel {
        std::string text;
        int x;
        int y;
        int width;
        TColor color;
    };
    const std::vector<TLabel>& PaintedLabels() const { return labels_; }

protected:
    void Paint(QPainter& p) override;

private:
    template <class T>
    void Set(T& field, T v) {
        if (field == v) return;
        field = v;
        Invalidate();
    }
    void TextOut(QPainter& p, int x, int y, const QString& text, TColor c);

    int scaleTicks_ = 8;
    int point1_ = 50;
    int point2_ = 85;
    std::array<TColor, 3> colors_{clWhite, clWhite, clRed};
    int sensitivy_ = -35;
    bool logAmp_ = true;
    TMMLevelKind kind_ = lkHorizontal;
    TMMLevelDirection direction_ = dirNormal;
    TMMLevScale scale_;
    TMMScalePos scalePos_ = spBoth;
    std::vector<TLabel> labels_;
};

}  // namespace velmaro
