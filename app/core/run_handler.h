#pragma once
// Runs a window's handler: a key, a menu item, a drop, a dialog's button. An
// error it raises is shown in the error box rather than leaving the event
// loop; then, raised or not, resync brings the window's controls back in line
// with its controller, so they never show a step that failed half-way.
// Timer ticks go through TTickErrorGuard instead (tick_guard.h), which also
// keeps a tick failing again behind an open box from stacking boxes. Main
// thread only.
#include <exception>
#include <functional>

#include "platform/core/message_box.h"

namespace velmaro {

inline void RunHandler(const std::function<void()>& handler, const std::function<void()>& resync = {}) {
    try {
        handler();
    } catch (const std::exception& e) {
        MessageDlg(e.what(), mtError, mbOK);
    }
    if (resync) resync();
}

}  // namespace velmaro
