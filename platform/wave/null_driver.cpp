/*
 * Plays queued wave buffers into nothing: a worker thread takes the head of the queue, waits until
 * its last frame would have sounded (in the fast pace not at all) and hands it back. The paced
 * position is worked out from the clock, not counted, so the hooks and the worker share one anchor
 * under mutex_. Queueing and pausing move the anchor and wake the worker, which then looks at the
 * whole state afresh.
 */
#include "platform/wave/null_driver.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/wave/wave_port.h"
#include "platform/core/thread.h"

namespace velmaro {
namespace {

using Clock = std::chrono::steady_clock;

// The port's thread plays the head of the queue. Paced, the position runs
// from an anchor (a time and the frames played by then) while the device is
// running and has data; it never passes the end of the data queued.
class NullWavePort final : public WaveOutPort {
public:
    NullWavePort(const WAVEFORMATEX& f, WaveOutProc cb, uintptr_t inst, NullWaveDriver::Pace pace)
        : WaveOutPort(f, cb, inst), pace_(pace), anchorTime_(Clock::now()) {
        // Started in the body, not the initializer list: quit_ and the position fields are
        // declared after worker_ and must be set before run reads them.
        worker_ = std::thread([this] {
            SetCurrentThreadName("null-out");
            run();
        });
    }
    ~NullWavePort() override { shutdown(); }

protected:
    void queuedLocked(std::unique_lock<std::mutex>&) override { updateRunningLocked(); }
    void pauseChangedLocked(std::unique_lock<std::mutex>&) override { updateRunningLocked(); }
    // With running_ cleared the position is anchorFrames_ itself, so it stays 0 until
    // updateRunningLocked starts the clock again.
    void droppingLocked(std::unique_lock<std::mutex>&) override {
        framesDone_ = 0;
        anchorFrames_ = 0;
        anchorTime_ = Clock::now();
        running_ = false;
    }
    uint64_t playedFramesLocked() override {
        return pace_ == NullWaveDriver::Pace::ByteRate ? playedAtLocked(Clock::now()) : framesDone_;
    }
    void shutdown() override {
        {
            std::lock_guard lk(mutex_);
            // Set under the lock, so run cannot test quit_ and then miss the notice on its way
            // into the wait.
            quit_ = true;
        }
        cv_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

private:
    uint64_t endOfDataLocked() const { return framesDone_ + (head_ ? framesOf(head_) : 0); }

    uint64_t playedAtLocked(Clock::time_point now) const {
        if (!running_) return anchorFrames_;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - anchorTime_).count();
        // At 8000 Hz, 250 ms past the anchor give 250000000 * 8000 / 1000000000 = 2000 frames; a
        // part of a frame is cut off.
        const uint64_t elapsed = ns > 0 ? static_cast<uint64_t>(ns) * format().nSamplesPerSec / 1000000000ull : 0;
        return std::min(anchorFrames_ + elapsed, endOfDataLocked());
    }

    // The position is read while running_ still has its old value. That keeps the frames played up
    // to a pause, and the new anchor time leaves the pause itself uncounted.
    void updateRunningLocked() {
        const auto now = Clock::now();
        anchorFrames_ = playedAtLocked(now);
        anchorTime_ = now;
        running_ = !paused_ && head_ != nullptr;
        cv_.notify_all();
    }

    void run() {
        std::unique_lock lk(mutex_);
        while (!quit_) {
            if (paused_ || !head_) {
                cv_.wait(lk);
                continue;
            }
            const uint64_t headEnd = framesDone_ + framesOf(head_);
            if (pace_ == NullWaveDriver::Pace::ByteRate) {
                const auto now = Clock::now();
                if (playedAtLocked(now) < headEnd) {
                    const uint64_t rate = std::max<uint32_t>(format().nSamplesPerSec, 1);
                    const uint64_t left = headEnd - anchorFrames_;
                    // The extra nanosecond makes up for the division rounding down. One frame at
                    // 44100 Hz comes to 22675 ns, at which playedAtLocked still says 0 frames; at
                    // 22676 ns it says 1.
                    cv_.wait_until(lk, anchorTime_ + std::chrono::nanoseconds(left * 1000000000ull / rate + 1));
                    continue;
                }
            }
            framesDone_ = headEnd;
            completeHeadLocked(lk);
            // Anchors again for the next head, or freezes the position when the queue has run
            // empty.
            updateRunningLocked();
        }
    }

    const NullWaveDriver::Pace pace_;
    std::thread worker_;
    bool quit_ = false;
    uint64_t framesDone_ = 0;  // frames of the buffers returned since the open or reset
    bool running_ = false;
    Clock::time_point anchorTime_;
    uint64_t anchorFrames_ = 0;
};

}  // namespace

MMRESULT NullWaveDriver::outputCaps(int, WAVEOUTCAPS* caps) {
    caps->szPname = "Null wave output";
    caps->dwFormats = 0xFFF;  // every PCM class of 8 and 16 bits, mono and stereo
    caps->wChannels = 2;
    return MMSYSERR_NOERROR;
}

MMRESULT NullWaveDriver::queryOutput(int, const WAVEFORMATEX& format) {
    return isPlainPcm(format) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
}

MMRESULT NullWaveDriver::openOutput(int, const WAVEFORMATEX& format, uint32_t, uint32_t, WaveOutProc callback,
                                    uintptr_t instance, std::unique_ptr<WaveOutPort>& port) {
    if (!isPlainPcm(format)) return WAVERR_BADFORMAT;
    port = std::make_unique<NullWavePort>(format, callback, instance, pace_);
    return MMSYSERR_NOERROR;
}

}  // namespace velmaro
