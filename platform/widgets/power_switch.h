#pragma once
// A two-position toggle switch. A click moves it to the other position and
// reports the change; the owner keeps the power state in its tag.
#include <QColor>
#include <QWidget>

namespace velmaro {

class PowerSwitch : public QWidget {
    Q_OBJECT
public:
    explicit PowerSwitch(QWidget* parent = nullptr);
    // 0 (off) or 1 (on). Setting a new position reports the change.
    void setPosition(int pos);
    int position() const { return position_; }
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    void setLedColor(const QColor& on, const QColor& off);
    QSize sizeHint() const override { return {26, 40}; }

signals:
    void changed();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    int position_ = 0;
    int tag_ = 0;
    QColor on_{0, 255, 0}, off_{0, 60, 0};
};

}  // namespace velmaro
