/*
 * Turns a left press and a short move into a window move by filtering the mouse events of the
 * window and of the controls given to watch(). A press records the pointer's place, a move past
 * the threshold calls begin(), and begin() tries the window system first and falls back to moving
 * the window here.
 */
#include "platform/widgets/window_drag.h"

#include <QMouseEvent>
#include <QWindow>

namespace velmaro {

WindowDrag::WindowDrag(QWidget* window)
    : QObject(window), window_(window), startSystemMove_([](QWindow& w) { return w.startSystemMove(); }) {
    window->installEventFilter(this);
}

void WindowDrag::watch(QWidget* control) { control->installEventFilter(this); }

void WindowDrag::begin(QPoint pointer) {
    // The press ends before the handover, since the window system may keep the release to itself
    // and later moves must not call begin() again.
    pressed_ = false;
    QWindow* handle = window_->windowHandle();
    if (handle && startSystemMove_ && startSystemMove_(*handle)) return;
    dragging_ = true;
    window_->move(pointer - grab_);
}

bool WindowDrag::eventFilter(QObject* watched, QEvent* e) {
    switch (e->type()) {
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() != Qt::LeftButton) break;
            pressed_ = true;
            dragging_ = false;
            pressedAt_ = m->globalPosition().toPoint();
            grab_ = pressedAt_ - window_->pos();
            // Returning true stops the event here, so a watched control does not get the left
            // press itself.
            return true;
        }
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(e);
            const QPoint pointer = m->globalPosition().toPoint();
            if (dragging_) {
                window_->move(pointer - grab_);
                return true;
            }
            if (!pressed_) break;
            // A release that went elsewhere (a popup, another window) ends the press.
            if (!(m->buttons() & Qt::LeftButton)) {
                pressed_ = false;
                break;
            }
            // Two pixels right and two down add up to 4, which is enough.
            if ((pointer - pressedAt_).manhattanLength() >= kThreshold) begin(pointer);
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton && (pressed_ || dragging_)) {
                pressed_ = false;
                dragging_ = false;
                return true;
            }
            break;
        default: break;
    }
    return QObject::eventFilter(watched, e);
}

}  // namespace velmaro
