#pragma once
// Moves a borderless window when the left button is pressed on it or on a
// control it is given and the pointer then moves a few pixels with the button
// held: the window system moves it where it can (QWindow::startSystemMove);
// where it cannot (no window manager, offscreen) the window follows the
// pointer by itself. A click that does not move starts nothing: a window
// manager asked to move the window after the button is already up would keep
// it on the pointer until the next click. Other buttons start no drag.
#include <QObject>
#include <QPoint>
#include <QWidget>
#include <functional>

class QWindow;

namespace velmaro {

class WindowDrag : public QObject {
    Q_OBJECT
public:
    // How far (in pixels, along both axes together) the pointer moves with
    // the button held before the window moves.
    static constexpr int kThreshold = 4;

    // Watches window itself; watch() adds controls on it.
    explicit WindowDrag(QWidget* window);
    void watch(QWidget* control);
    // True while the window follows the pointer by itself.
    bool dragging() const { return dragging_; }
    // What asks the window system to move the window; true when it took
    // over. Tests record the calls here, or set none to reach the manual move.
    void setSystemMove(std::function<bool(QWindow&)> start) { startSystemMove_ = std::move(start); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The pointer moved far enough: the window system or this object moves it.
    void begin(QPoint pointer);

    QWidget* window_;
    bool pressed_ = false;  // the left button went down on the window and is held
    bool dragging_ = false;
    std::function<bool(QWindow&)> startSystemMove_;
    QPoint pressedAt_;  // the pointer's place on the screen at the press
    QPoint grab_;       // the pointer's offset from the window's corner
};

}  // namespace velmaro
