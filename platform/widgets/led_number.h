#pragma once
// An LED number display: a fixed count of seven-segment digits, the value
// clamped to its range. Leading zeros show unless zero blanking is on; a
// disabled display is dark.
#include <QColor>
#include <QWidget>

namespace velmaro {

class LedNumber : public QWidget {
    Q_OBJECT
public:
    explicit LedNumber(QWidget* parent = nullptr);

    void setDigits(int n);
    void setRange(int minimum, int maximum);
    void setValue(int v);
    void setZeroBlank(bool on);
    bool zeroBlank() const { return zeroBlank_; }
    int value() const { return value_; }
    // Lit segments and the unlit ("inactive") ones, and the background.
    void setColors(const QColor& led, const QColor& inactive, const QColor& background);
    // The digit shown in cell i from the left, -1 when dark.
    int digitAt(int i) const;
    QSize sizeHint() const override { return {digits_ * 14 + 4, 24}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent*) override;

private:
    int digits_ = 2, min_ = 0, max_ = 99, value_ = 0;
    bool zeroBlank_ = false;
    QColor led_{0, 255, 255}, inactive_{0, 40, 40}, background_{Qt::black};
};

}  // namespace velmaro
