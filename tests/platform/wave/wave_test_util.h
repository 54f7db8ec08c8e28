#pragma once
// Helpers for the wave device tests: a notice log to hand the driver as
// callback, PCM formats and header blocks.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wave/wave_out.h"

namespace velmaro::wavetest {

struct Notice {
    uint32_t msg;
    WAVEHDR* header;
    std::thread::id thread;
};

// Records every notice; optionally runs a hook inside the callback.
class NoticeLog {
public:
    static void callback(HWAVEOUT, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
        auto* self = reinterpret_cast<NoticeLog*>(instance);
        {
            std::lock_guard lk(self->mutex_);
            self->notices_.push_back({msg, reinterpret_cast<WAVEHDR*>(p1), std::this_thread::get_id()});
        }
        self->cv_.notify_all();
        if (self->onNotice) self->onNotice(msg, reinterpret_cast<WAVEHDR*>(p1));
    }
    uintptr_t instance() { return reinterpret_cast<uintptr_t>(this); }

    std::vector<Notice> notices() const {
        std::lock_guard lk(mutex_);
        return notices_;
    }
    std::vector<WAVEHDR*> done() const {
        std::lock_guard lk(mutex_);
        std::vector<WAVEHDR*> out;
        for (const auto& n : notices_)
            if (n.msg == WOM_DONE) out.push_back(n.header);
        return out;
    }
    int count(uint32_t msg) const {
        std::lock_guard lk(mutex_);
        int c = 0;
        for (const auto& n : notices_) c += n.msg == msg;
        return c;
    }
    // A bounded wait for the driver's thread, never a sleep.
    bool waitForDone(int total, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lk(mutex_);
        return cv_.wait_for(lk, timeout, [&] {
            int c = 0;
            for (const auto& n : notices_) c += n.msg == WOM_DONE;
            return c >= total;
        });
    }

    std::function<void(uint32_t, WAVEHDR*)> onNotice;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Notice> notices_;
};

inline WAVEFORMATEX pcm(uint32_t rate = 44100, uint16_t channels = 2, uint16_t bits = 16) {
    WAVEFORMATEX f;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// A header with its own data block, filled with a byte pattern.
struct Block {
    explicit Block(uint32_t bytes, char fill = 0) : data(bytes, fill) {
        hdr.lpData = data.data();
        hdr.dwBufferLength = bytes;
    }
    WAVEHDR hdr{};
    std::vector<char> data;
};

}  // namespace velmaro::wavetest
