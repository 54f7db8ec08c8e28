#pragma once
// The equalizer's chart: a line over the curve's points and a row of small
// rectangular points the user drags up and down. The x axis runs 0 .. 100,
// the y axis -120 .. 120; points outside are clipped. The chart only draws and
// reports the mouse: which point was pressed at which row, each move with
// whether a button is still down (the move after a release that went
// elsewhere says none is), and the release.
#include <QColor>
#include <QWidget>
#include <vector>

namespace velmaro {

class EqChart : public QWidget {
    Q_OBJECT
public:
    explicit EqChart(QWidget* parent = nullptr);

    // Line point i is drawn at x = i + 1.
    void setLine(const std::vector<double>& ys);
    // Point b is drawn at x = 10 b + 5.
    void setPoints(const std::vector<double>& ys);
    void setLineColor(const QColor& c);
    void setPointColors(const QColor& fill, const QColor& outline);
    void setBackColor(const QColor& c);
    QColor pointFill() const { return fill_; }

    // Where a value sits, in widget pixels.
    QPointF toPixel(double x, double y) const;
    // The point under p, or -1.
    int pointAt(const QPoint& p) const;

signals:
    void pointPressed(int index, int y);
    void moved(int y, bool buttonDown);
    void released();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    std::vector<double> line_, points_;
    QColor back_{Qt::black}, lineColor_{0, 255, 0}, fill_{255, 0, 0}, outline_{0, 255, 0};
};

}  // namespace velmaro
