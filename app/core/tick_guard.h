#pragma once
// Runs a timer's handler and shows the error it raises. An error box runs a
// nested event loop, in which the same timer keeps ticking: while one tick's
// box is up, the errors of the ticks meanwhile raise no second box. Main
// thread only.
#include <exception>
#include <functional>
#include <string>

namespace velmaro {

class TTickErrorGuard {
public:
    void Run(const std::function<void()>& tick, const std::function<void(const std::string&)>& showError) {
        try {
            tick();
        } catch (const std::exception& e) {
            if (showing_) return;
            showing_ = true;
            try {
                showError(e.what());
            } catch (...) {
                showing_ = false;
                throw;
            }
            showing_ = false;
        }
    }
    bool Showing() const { return showing_; }

private:
    bool showing_ = false;
};

}  // namespace velmaro
