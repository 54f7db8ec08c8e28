/*
 * Simulates a recording device with one worker thread per open port. The worker sleeps until the
 * port is started and a buffer is queued, works out how many frames to make, fills a local chunk
 * with silence or a ramp and passes it to recordLocked. Starting, queueing and shutting down wake
 * it through cv_, and it then looks at the shared state again under mutex_. The driver methods at
 * the end describe the device, check formats and create the ports.
 */
#include "platform/wave/wave_in_null.h"

#include "platform/wave/wave_driver.h"
#include "platform/core/thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace velmaro {
namespace {

using Clock = std::chrono::steady_clock;

class NullWaveInPort final : public WaveInPort {
public:
    NullWaveInPort(const WAVEFORMATEX& f, WaveInProc cb, uintptr_t inst, NullWaveInDriver::Pace pace,
                   NullWaveInDriver::Content content)
        : WaveInPort(f, cb, inst), pace_(pace), content_(content) {
        // Started in the constructor body rather than the initializer list, because run() reads
        // members declared after worker_, such as quit_ and produced_.
        worker_ = std::thread([this] {
            SetCurrentThreadName("null-capture");
            run();
        });
    }
    ~NullWaveInPort() override { shutdown(); }

protected:
    // Moves the pacing origin to now, so that time spent stopped does not fall due as frames.
    // produced_ is kept, so a ramp goes on where it left off.
    void startedChangedLocked(std::unique_lock<std::mutex>&) override {
        anchorTime_ = Clock::now();
        anchorFrames_ = produced_;
        cv_.notify_all();
    }
    void queuedLocked(std::unique_lock<std::mutex>&) override { cv_.notify_all(); }
    void shutdown() override {
        {
            // Set under the lock, or the worker could test quit_, miss the notify and sleep on.
            // The join comes after the unlock because the worker needs mutex_ to wake and leave. A
            // second call, from the destructor after a close, finds nothing to join.
            std::lock_guard lk(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

private:
    void generate(char* out, uint32_t frames) {
        const WAVEFORMATEX& f = format();
        const bool eight = f.wBitsPerSample == 8;
        for (uint32_t i = 0; i < frames; ++i) {
            const uint64_t k = produced_ + i;
            for (uint16_t c = 0; c < f.nChannels; ++c) {
                if (eight) {
                    *out++ = static_cast<char>(content_ == NullWaveInDriver::Content::Ramp ? (k & 0xFF) : 0x80);
                } else {
                    const uint16_t v = content_ == NullWaveInDriver::Content::Ramp ? static_cast<uint16_t>(k) : 0;
                    std::memcpy(out, &v, 2);
                    out += 2;
                }
            }
        }
    }

    void run() {
        const uint32_t align = std::max<uint32_t>(format().nBlockAlign, 1);
        const uint64_t rate = std::max<uint32_t>(format().nSamplesPerSec, 1);
        char chunk[4096];
        std::unique_lock lk(mutex_);
        while (!quit_) {
            if (!started_ || !head_) {
                cv_.wait(lk);
                continue;
            }
            uint32_t frames = std::min<uint32_t>(headRoomLocked(), sizeof chunk) / align;
            if (pace_ == NullWaveInDriver::Pace::ByteRate) {
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - anchorTime_).count();
                // Frames owed since the anchor: 10 ms at 44100 Hz gives 441. Counting from a fixed
                // origin keeps rounding and late wakeups from adding up.
                const uint64_t due = anchorFrames_ + static_cast<uint64_t>(ns > 0 ? ns : 0) * rate / 1000000000ull;
                const uint64_t ready = due > produced_ ? due - produced_ : 0;
                if (ready == 0) {
                    // Sleep until the head buffer is full, or 10 ms at most.
                    const uint64_t wantFrames = std::max<uint64_t>(headRoomLocked() / align, 1);
                    const auto wait = std::min<std::chrono::nanoseconds>(
                        std::chrono::nanoseconds(wantFrames * 1000000000ull / rate), std::chrono::milliseconds(10));
                    cv_.wait_for(lk, wait);
                    continue;
                }
                frames = static_cast<uint32_t>(std::min<uint64_t>(frames, ready));
            }
            // No later pass could fit a frame into this buffer, so it must go back or the loop
            // would never get past it.
            if (frames == 0) {
                completeHeadLocked(lk);  // a buffer smaller than one frame
                continue;
            }
            generate(chunk, frames);
            // Advanced before recordLocked, which releases the lock for notices: a start or stop
            // in that gap takes produced_ as its new anchor.
            produced_ += frames;
            recordLocked(lk, chunk, frames * align);
        }
    }

    const NullWaveInDriver::Pace pace_;
    const NullWaveInDriver::Content content_;
    std::thread worker_;
    bool quit_ = false;
    uint64_t produced_ = 0;
    Clock::time_point anchorTime_ = Clock::now();
    uint64_t anchorFrames_ = 0;
};

}  // namespace

MMRESULT NullWaveInDriver::inputCaps(int, WAVEINCAPS* caps) {
    caps->szPname = "Null wave input";
    caps->dwFormats = 0xFFF;
    caps->wChannels = 2;
    caps->vDriverVersion = 0x0100;
    return MMSYSERR_NOERROR;
}

MMRESULT NullWaveInDriver::queryInput(int, const WAVEFORMATEX& format) {
    return isPlainPcm(format) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
}

MMRESULT NullWaveInDriver::openInput(int, const WAVEFORMATEX& format, WaveInProc callback, uintptr_t instance,
                                     std::unique_ptr<WaveInPort>& port) {
    if (!isPlainPcm(format)) return WAVERR_BADFORMAT;
    // The content is read once here, so setContent affects only ports opened afterwards.
    port = std::make_unique<NullWaveInPort>(format, callback, instance, pace_, content_.load());
    return MMSYSERR_NOERROR;
}

}  // namespace velmaro
