#include "platform/core/wait_cursor.h"

#include <mutex>
#include <utility>

namespace velmaro {
namespace {
std::mutex g_mutex;
WaitCursorHandler g_handler;
}  // namespace

WaitCursorHandler SetWaitCursorHandler(WaitCursorHandler h) {
    std::lock_guard lk(g_mutex);
    std::swap(g_handler, h);
    return h;
}

TWaitCursor::TWaitCursor(bool show) {
    if (!show) return;
    {
        std::lock_guard lk(g_mutex);
        handler_ = g_handler;
    }
    if (handler_) handler_(true);
}

// The handler that showed the cursor restores it, even if another was
// installed meanwhile.
TWaitCursor::~TWaitCursor() {
    if (handler_) handler_(false);
}

}  // namespace velmaro
