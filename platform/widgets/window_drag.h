#pragma once
// Moves a borderless window when the left button is pressed on it or on a
// control it is given: the window system moves it where it can
// (QWindow::startSystemMove); where it cannot (no window manager, offscreen)
// the window follows the pointer by itself. Other buttons start no drag.
#include <QObject>
#include <QPoint>
#include <QWidget>

namespace velmaro {

class WindowDrag : public QObject {
    Q_OBJECT
public:
    // Watches window itself; watch() adds controls on it.
    explicit WindowDrag(QWidget* window);
    void watch(QWidget* control);
    bool dragging() const { return dragging_; }
    // Tests turn the window system's move off to reach the manual one.
    void setSystemMoveAllowed(bool on) { systemMove_ = on; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QWidget* window_;
    bool dragging_ = false;
    bool systemMove_ = true;
    QPoint grab_;  // the pointer's offset from the window's corner
};

}  // namespace velmaro
