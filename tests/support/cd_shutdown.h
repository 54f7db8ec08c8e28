#pragma once
// Ending a CD drive (and what uses it) while its thread is inside a slow
// command: the simulated drive holds the command until released.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/cd/cd_simulated.h"

namespace velmaro::testing {

struct TCdShutdown {
    std::mutex m;
    std::condition_variable cv;
    bool ended = false, backendGone = false;

    // Call before the backend goes to the drive.
    void Watch(TSimulatedCdBackend& sim) {
        sim.OnDestroyed = [this] { mark(backendGone); };
    }
    // Runs end() while sim holds a command; true when end() returned without
    // the command being let go. The command is let go afterwards either way.
    // The bound only turns a hang into a failure; nothing waits on it when
    // end() does not wait.
    bool EndsWhileHeld(TSimulatedCdBackend& sim, const std::function<void()>& end) {
        std::thread t([&] {
            end();
            mark(ended);
        });
        bool returned;
        {
            std::unique_lock lk(m);
            returned = cv.wait_for(lk, std::chrono::seconds(10), [&] { return ended; });
        }
        sim.Release();
        t.join();
        return returned;
    }
    // After Release: the thread that finished the command let the backend go.
    bool BackendGone() {
        std::unique_lock lk(m);
        return cv.wait_for(lk, std::chrono::seconds(10), [&] { return backendGone; });
    }

private:
    void mark(bool& flag) {
        std::lock_guard lk(m);
        flag = true;
        cv.notify_all();
    }
};

}  // namespace velmaro::testing
