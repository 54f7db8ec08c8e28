#include "platform/widgets/window_drag.h"

#include <QMouseEvent>
#include <QWindow>

namespace velmaro {

WindowDrag::WindowDrag(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

void WindowDrag::watch(QWidget* control) { control->installEventFilter(this); }

bool WindowDrag::eventFilter(QObject* watched, QEvent* e) {
    switch (e->type()) {
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() != Qt::LeftButton) break;
            QWindow* handle = window_->windowHandle();
            if (systemMove_ && handle && handle->startSystemMove()) return true;
            dragging_ = true;
            grab_ = m->globalPosition().toPoint() - window_->pos();
            return true;
        }
        case QEvent::MouseMove:
            if (!dragging_) break;
            window_->move(static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - grab_);
            return true;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton && dragging_) {
                dragging_ = false;
                return true;
            }
            break;
        default: break;
    }
    return QObject::eventFilter(watched, e);
}

}  // namespace velmaro
