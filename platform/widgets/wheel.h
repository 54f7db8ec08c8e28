#pragma once
// A volume wheel: a round knob turned by dragging up and down or with the
// mouse wheel. Its handle mark takes the handle colour.
#include <QColor>
#include <QWidget>

namespace velmaro {

class Wheel : public QWidget {
    Q_OBJECT
public:
    explicit Wheel(QWidget* parent = nullptr);
    void setRange(int minimum, int maximum);
    int minimum() const { return min_; }
    int maximum() const { return max_; }
    // Clamped to the range; a change is reported.
    void setValue(int v);
    int value() const { return value_; }
    void setHandleColor(const QColor& c);
    QColor handleColor() const { return handle_; }
    QSize sizeHint() const override { return {40, 40}; }

signals:
    void changed();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void changeEvent(QEvent*) override;

private:
    int min_ = 0, max_ = 32768, value_ = 16384;
    int dragY_ = 0, dragValue_ = 0;
    bool dragging_ = false;
    QColor handle_{128, 0, 0};
};

}  // namespace velmaro
