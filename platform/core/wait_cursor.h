#pragma once
// The wait-cursor port. The engine marks a long wait on the main thread (the
// output's first fill of a large pool) through it; the program installs a Qt
// handler, tests install a recording one. Without a handler nothing is shown.
#include <functional>

namespace velmaro {

// Main thread. Called with true as the wait begins and false as it ends.
using WaitCursorHandler = std::function<void(bool waiting)>;

// Installs h (an empty function restores the default). Returns the previous one.
WaitCursorHandler SetWaitCursorHandler(WaitCursorHandler h);

// Shows the wait cursor for its lifetime when show is true; the cursor is
// restored however the scope is left.
class TWaitCursor {
public:
    explicit TWaitCursor(bool show);
    ~TWaitCursor();
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;

private:
    WaitCursorHandler handler_;
};

}  // namespace velmaro
