#pragma once
// Helpers shared by the display tests: the Qt application, PCM frames built in
// memory, pictures read back as rows of characters, and the peak-fall tick
// caught in the middle of its rest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/chain/pcm.h"
#include "platform/core/timer_service.h"
#include "platform/ui/dib_canvas.h"
#include "platform/ui/qt_app.h"

namespace velmaro::displaytest {

inline void App() { uitest::EnsureQtApp(); }

inline WAVEFORMATEX Format(int bits, int channels, uint32_t rate) {
    WAVEFORMATEX f{};
    pcmBuildWaveHeader(&f, bits, channels, rate);
    return f;
}

// One character per pixel: the key of the first colour in keys that matches,
// '.' for any other.
inline std::string Row(const TMMDIBCanvas& cv, int y, const std::vector<std::pair<TColor, char>>& keys) {
    std::string s;
    for (int x = 0; x < cv.Width(); ++x) {
        char ch = '.';
        for (const auto& [c, k] : keys)
            if (cv.Pixel(x, y) == ColorToRGB(c)) {
                ch = k;
                break;
            }
        s += ch;
    }
    return s;
}

inline std::string Column(const TMMDIBCanvas& cv, int x, const std::vector<std::pair<TColor, char>>& keys) {
    std::string s;
    for (int y = 0; y < cv.Height(); ++y) {
        char ch = '.';
        for (const auto& [c, k] : keys)
            if (cv.Pixel(x, y) == ColorToRGB(c)) {
                ch = k;
                break;
            }
        s += ch;
    }
    return s;
}

// Stages the peak-fall tick against the main thread, step by step. The tick
// runs on a thread of its own and finds every mark at the bottom, so it rests
// its client; right then the main thread raises a mark (raise), the tick sees
// it and goes to wake its client, and before it does the main thread asks for
// a suspension (suspend) that waits for the tick to return. Whether the
// client is suspended once both are done.
inline bool SuspendedAfterARestingTickWokeUp(TMMManualTimerScope& timer, TTimerService::ClientId id,
                                            const std::function<void()>& raise,
                                            const std::function<void()>& suspend) {
    enum Step { Start, Resting, Raised, Waking, Suspending, Done };
    TTimerService& service = timer.Service();
    std::mutex m;
    std::condition_variable cv;
    Step step = Start;
    std::atomic<std::thread::id> ticker{};
    auto reach = [&](Step s) {
        {
            std::lock_guard lk(m);
            step = std::max(step, s);
        }
        cv.notify_all();
    };
    auto await = [&](Step s) {
        std::unique_lock lk(m);
        const bool reached = cv.wait_for(lk, std::chrono::seconds(10), [&] { return step >= s; });
        if (!reached) ADD_FAILURE() << "step " << s << " never came";
        return reached;
    };
    auto onTicker = [&](TTimerService::ClientId c) { return c == id && std::this_thread::get_id() == ticker.load(); };
    service.OnSuspend = [&](TTimerService::ClientId c) {
        if (!onTicker(c)) return;
        reach(Resting);
        await(Raised);
    };
    service.OnResume = [&](TTimerService::ClientId c) {
        if (!onTicker(c)) return;
        reach(Waking);
        await(Suspending);
    };
    service.OnSuspendWaits = [&] { reach(Suspending); };
    std::thread tick([&] {
        ticker = std::this_thread::get_id();
        timer.Tick();
        reach(Done);
    });
    if (await(Resting)) {
        raise();
        reach(Raised);
        if (await(Waking)) suspend();
    }
    reach(Done);  // whatever happened, the tick runs to its end
    tick.join();
    service.OnSuspend = nullptr;
    service.OnResume = nullptr;
    service.OnSuspendWaits = nullptr;
    return service.IsSuspended(id);
}

}  // namespace velmaro::displaytest
