/*
 * Calls from the commands reach the window through the registered link, and the Show or Hide event
 * that follows comes back through the event filter as WindowShown or WindowHidden. Showing or
 * hiding by other code is therefore reported the same way.
 */
#include "app/window_toggle_link.h"

#include <QEvent>

namespace velmaro {

WindowToggleLink::WindowToggleLink(QWidget* window, TWindowCommands& commands, TToggledWindow which)
    : QObject(window), window_(window), commands_(commands), which_(which) {
    window->installEventFilter(this);
    registerAs(this);
    // A window that is already up sends no new Show event, so its state is reported here, once the
    // link is registered.
    if (window->isVisible()) commands_.WindowShown(which_);
}

// Passes null to the setter that took this link, replacing the pointer before it dangles.
WindowToggleLink::~WindowToggleLink() { registerAs(nullptr); }

void WindowToggleLink::registerAs(IShownWindow* w) {
    switch (which_) {
        case TToggledWindow::FilePlayer: commands_.SetMainWindow(w); break;
        case TToggledWindow::Equalizer: commands_.SetEqualizerWindow(w); break;
        case TToggledWindow::Compact: commands_.SetCompactPanel(w); break;
    }
}

void WindowToggleLink::Show() {
    window_->show();
    window_->raise();
}

void WindowToggleLink::Focus() {
    window_->raise();
    window_->activateWindow();
}

bool WindowToggleLink::eventFilter(QObject* watched, QEvent* e) {
    // Only the window's own showing and hiding, not a minimised window's.
    if (watched == window_ && !e->spontaneous()) {
        if (e->type() == QEvent::Show) commands_.WindowShown(which_);
        if (e->type() == QEvent::Hide) commands_.WindowHidden(which_);
    }
    // The base filter returns false, so the window still handles the event itself.
    return QObject::eventFilter(watched, e);
}

}  // namespace velmaro
