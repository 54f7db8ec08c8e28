#include "platform/wave/alsa_driver.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/thread.h"
#include "platform/wave/alsa_pcm.h"
#include "platform/wave/wave_port.h"

namespace velmaro {
namespace {

// The writer keeps the device's ring between kLowMarkUs and full, and sleeps
// in between: one wake-up tops the ring up and hands back every buffer played
// by then. Handing them back itself, it gathers batches spanning at most
// kBatchUs; a thread that takes them back (takeDone) chooses its own batch.
// The low mark is half the ring, at most kLowMarkUs. A device that can pause
// gets the longer ring, so the writer and a sound server's client wake half
// as often; one that cannot plays on what its ring holds when paused, so it
// keeps the shorter one. A period is as long as a top-up: a sound server
// asks for data once a period (PulseAudio's ALSA plugin wakes for each
// request, and for each write), and the writer, which runs on its own clock,
// needs no more.
constexpr AlsaRing kRing{200000, 100000};
constexpr AlsaRing kPausableRing{400000, 200000};
constexpr unsigned kLowMarkUs = 200000;
constexpr unsigned kBatchUs = 25000;
// While the device runs, its delay is asked at most this often; in between
// the frames played are reckoned from the clock since the last answer (a
// sound server client's delay query costs as much as the rest of a wake-up).
constexpr auto kDelayQueryEvery = std::chrono::milliseconds(100);
// A thread that takes the played buffers back itself (takeDone) says when it
// comes again; only once it is this much later than that does the writer hand
// them back on its own. Longer than a top-up, so that while the taker keeps
// its word the writer wakes only to top the ring up.
constexpr auto kTakerGrace = std::chrono::milliseconds(300);
// After the device took less than the writer offered (a sound server hands
// out room in periods), the writer waits this long before it offers again.
constexpr auto kRefusedWait = std::chrono::milliseconds(20);

// Opens name for playback, non-blocking, set to format with a ring started
// once half of it is filled. On failure pcm stays null and the result says
// why.
MMRESULT openPcm(const std::string& name, const WAVEFORMATEX& f, snd_pcm_t** pcm, AlsaPcmSetup* setup) {
    const MMRESULT r = openAlsaPcm(name, SND_PCM_STREAM_PLAYBACK, f, kRing, kPausableRing, pcm, setup);
    if (r != MMSYSERR_NOERROR) return r;
    snd_pcm_t* p = *pcm;
    const snd_pcm_uframes_t period = setup->periodFrames, buffer = setup->bufferFrames;
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(p, sw) >= 0) {
        snd_pcm_sw_params_set_start_threshold(p, sw, std::max<snd_pcm_uframes_t>(buffer ? buffer / 2 : period, 1));
        snd_pcm_sw_params_set_avail_min(p, sw, period);
        snd_pcm_sw_params(p, sw);
    }
    if (const int err = snd_pcm_prepare(p); err < 0) {
        snd_pcm_close(p);
        *pcm = nullptr;
        return alsaResult(err);
    }
    return MMSYSERR_NOERROR;
}

// The writer thread owns every ALSA call on the PCM between open and close.
// Queued headers before cursor_ are written whole; each keeps, in its reserved
// field, the stream frame at which it ends, and comes back once the frames
// played reach it. Between its wake-ups the position is carried forward by
// the clock from the last delay the device reported.
class AlsaWavePort final : public WaveOutPort {
    using Clock = std::chrono::steady_clock;

public:
    AlsaWavePort(const WAVEFORMATEX& f, WaveOutProc cb, uintptr_t inst, snd_pcm_t* pcm,
                 snd_pcm_uframes_t bufferFrames, bool canPause)
        : WaveOutPort(f, cb, inst),
          pcm_(pcm),
          rate_(std::max<uint32_t>(f.nSamplesPerSec, 1)),
          lowMark_(std::min<uint64_t>(uint64_t(rate_) * kLowMarkUs / 1000000,
                                      (bufferFrames ? bufferFrames : uint64_t(rate_) * kRing.bufferUs / 1000000) / 2)),
          batch_(uint64_t(rate_) * kBatchUs / 1000000),
          canPause_(canPause),
          ringFrames_(bufferFrames ? bufferFrames : uint64_t(rate_) * kRing.bufferUs / 1000000),
          stagingFrames_(ringFrames_),
          staging_(stagingFrames_ * std::max<uint32_t>(f.nBlockAlign, 1)) {
        worker_ = std::thread([this] {
            SetCurrentThreadName("alsa-writer");
            run();
        });
    }
    ~AlsaWavePort() override { shutdown(); }

protected:
    void queuedLocked(std::unique_lock<std::mutex>&) override {
        if (cursor_) return;  // the writer comes back for it on its own
        cursor_ = tail_;
        offset_ = 0;
        // A running ring above its low mark is topped up at the writer's
        // next wake-up if that comes before the ring falls to the mark; the
        // buffers a device thread queues back after each batch then wake
        // nobody.
        if (waiting_ && running_ && !paused_ && wakeAt_ <= Clock::now() + untilLowMarkLocked()) return;
        cv_.notify_all();
    }
    void pauseChangedLocked(std::unique_lock<std::mutex>&) override {
        askDelay_ = true;  // the clock ran on while the device was held
        takerDue_.reset();
        cv_.notify_all();
    }
    void droppingLocked(std::unique_lock<std::mutex>& lk) override {
        dropRequested_ = true;
        cursor_ = nullptr;
        offset_ = 0;
        written_ = played_ = 0;
        takerDue_.reset();
        cv_.notify_all();
        // The PCM may still be copying from a queued header.
        cv_.wait(lk, [&] { return !inWrite_; });
    }
    uint64_t playedFramesLocked() override {
        if (!running_ || paused_) return played_;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - stamp_).count();
        return std::min(written_, played_ + uint64_t(std::max<int64_t>(us, 0)) * rate_ / 1000000);
    }
    // The caller's thread: what has played goes back on it, and it is told
    // when the next buffer will have played, plus the batch window.
    MMRESULT takeDone(uint32_t* nextMs, uint32_t batchMs) override {
        std::unique_lock lk(mutex_);
        completePlayedLocked(lk);
        *nextMs = kWaveNothingDue;
        const bool promised = takerDue_.has_value();
        takerDue_.reset();
        if (!running_ || paused_ || dropRequested_ || quit_ || !head_ || head_ == cursor_) {
            if (promised) cv_.notify_all();  // the writer hands them back again
            return MMSYSERR_NOERROR;
        }
        const uint64_t batch = std::min<uint64_t>(batchMs, 60000) * rate_ / 1000;
        const uint64_t ms = ((untilPlayed(head_, playedFramesLocked()) + batch) * 1000000 / rate_ + 999) / 1000;
        *nextMs = static_cast<uint32_t>(std::clamp<uint64_t>(ms, 1, 60000));
        takerDue_ = Clock::now() + std::chrono::milliseconds(*nextMs);
        return MMSYSERR_NOERROR;
    }

    void shutdown() override {
        {
            std::lock_guard lk(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        if (worker_.joinable()) worker_.join();
        if (pcm_) {
            snd_pcm_drop(pcm_);
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
        }
    }

private:
    // Frames the device has played, from what was written less its delay.
    // Starts a stream that holds data below its start threshold and has
    // nothing more coming, and recovers from an underrun.
    void updatePlayedLocked() {
        if (running_ && !paused_ && !askDelay_ && Clock::now() - stamp_ < kDelayQueryEvery) return;
        askDelay_ = false;
        snd_pcm_sframes_t delay = 0;
        const snd_pcm_state_t st = snd_pcm_state(pcm_);
        if (st == SND_PCM_STATE_PREPARED && !cursor_ && written_ > played_ && !paused_) snd_pcm_start(pcm_);
        const int err = snd_pcm_delay(pcm_, &delay);
        stamp_ = Clock::now();
        running_ = false;
        if (err == -EPIPE || st == SND_PCM_STATE_XRUN) {
            played_ = written_;
            snd_pcm_prepare(pcm_);
            return;
        }
        if (err < 0) return;
        if (delay < 0) delay = 0;
        const uint64_t d = static_cast<uint64_t>(delay);
        played_ = std::max(played_, written_ > d ? written_ - d : 0);
        running_ = snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING;
    }

    void applyPauseLocked() {
        if (paused_ == hwPaused_) return;
        hwPaused_ = paused_;
        if (!canPause_) return;  // without it the queued frames run out and the device idles
        const snd_pcm_state_t st = snd_pcm_state(pcm_);
        if (paused_ && st == SND_PCM_STATE_RUNNING)
            snd_pcm_pause(pcm_, 1);
        else if (!paused_ && st == SND_PCM_STATE_PAUSED)
            snd_pcm_pause(pcm_, 0);
    }

    // Writes from cursor_ until the ring is full or nothing is left; false
    // when a reset or close came in meanwhile. What fits is gathered from the
    // queued headers into one staging block and written in one call: a sound
    // server client wakes its own thread for every write. A running ring is
    // topped up only once it has fallen to its low mark, so the wake-ups that
    // hand back played buffers write nothing.
    bool writeLocked(std::unique_lock<std::mutex>& lk, uint32_t block) {
        while (!paused_ && cursor_) {
            const uint64_t inRing = inRingLocked(playedFramesLocked());
            if (running_ && inRing > lowMark_) break;
            const uint64_t room = std::min<uint64_t>(ringFrames_ > inRing ? ringFrames_ - inRing : 0, stagingFrames_);
            uint64_t staged = 0;
            const WAVEHDR* h = cursor_;
            uint32_t off = offset_;
            while (h && staged < room) {
                const uint64_t n = std::min<uint64_t>((h->dwBufferLength - off) / block, room - staged);
                std::memcpy(staging_.data() + staged * block, h->lpData + off, n * block);
                staged += n;
                off += static_cast<uint32_t>(n) * block;
                if (h->dwBufferLength - off < block) {
                    h = h->lpNext;
                    off = 0;
                }
            }
            snd_pcm_sframes_t n = 0;
            if (staged > 0) {
                inWrite_ = true;
                lk.unlock();
                n = snd_pcm_writei(pcm_, staging_.data(), staged);
                if (n == -EAGAIN) {
                    n = 0;
                } else if (n < 0) {
                    // A device that has gone away: count the data as played so
                    // the queue drains and the caller can stop.
                    n = snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0 ? static_cast<snd_pcm_sframes_t>(staged) : 0;
                }
                lk.lock();
                inWrite_ = false;
                cv_.notify_all();
                if (dropRequested_ || quit_ || !cursor_) return false;
            }
            advanceLocked(static_cast<uint64_t>(n), block);
            // The device has less room than the clock says: its own count
            // is asked at the next wake-up, which is not at once.
            refused_ = running_ && static_cast<uint64_t>(n) < staged;
            if (refused_) askDelay_ = true;
            if (staged == 0 || static_cast<uint64_t>(n) < staged) break;  // the ring is full
        }
        return true;
    }

    // Hands back every buffer played by now, unless another thread is
    // handing some back already: they come back in order.
    void completePlayedLocked(std::unique_lock<std::mutex>& lk) {
        if (completing_) return;
        uint32_t due = 0;
        const uint64_t played = playedFramesLocked();
        for (const WAVEHDR* h = head_; h && h != cursor_ && h->reserved <= played; h = h->lpNext) ++due;
        if (!due) return;
        completing_ = true;
        completeHeadsLocked(lk, due);
        completing_ = false;
    }

    // Moves the cursor over frames written, marking where each header ends;
    // headers holding less than a frame end where they begin.
    void advanceLocked(uint64_t frames, uint32_t block) {
        written_ += frames;
        uint64_t end = written_ - frames;
        while (cursor_) {
            const uint64_t left = (cursor_->dwBufferLength - offset_) / block;
            const uint64_t take = std::min(left, frames);
            offset_ += static_cast<uint32_t>(take) * block;
            frames -= take;
            end += take;
            if (cursor_->dwBufferLength - offset_ >= block) break;
            cursor_->reserved = end;
            cursor_ = cursor_->lpNext;
            offset_ = 0;
        }
    }

    // Frames written and not yet played.
    uint64_t inRingLocked(uint64_t played) const { return written_ - std::min(written_, played); }
    // Frames until the written header h has played.
    static uint64_t untilPlayed(const WAVEHDR* h, uint64_t played) {
        return h->reserved > played ? h->reserved - played : 0;
    }

    // How long the ring takes to fall to its low mark, reckoned from the clock.
    std::chrono::microseconds untilLowMarkLocked() {
        const uint64_t inRing = inRingLocked(playedFramesLocked());
        return std::chrono::microseconds(inRing > lowMark_ ? (inRing - lowMark_) * 1000000 / rate_ : 0);
    }

    // How long the writer may sleep: until the ring falls to its low mark
    // while there is more to write, and until the next written buffer has
    // played plus the batch window, or, while a taker hands the buffers back,
    // until it is late. Zero: wait for a notice only.
    std::chrono::microseconds sleepLocked() {
        if (paused_ && canPause_) return std::chrono::microseconds(0);  // nothing moves
        uint64_t frames = UINT64_MAX;
        const uint64_t played = playedFramesLocked();
        const uint64_t inRing = inRingLocked(played);
        if (cursor_ && !paused_)
            frames = inRing > lowMark_ ? inRing - lowMark_
                     : refused_        ? uint64_t(rate_) * kRefusedWait.count() / 1000
                                       : 0;
        if (head_ && head_ != cursor_ && takerDue_) {
            const auto late = std::chrono::duration_cast<std::chrono::microseconds>(*takerDue_ + kTakerGrace -
                                                                                      Clock::now());
            frames = std::min<uint64_t>(frames, uint64_t(std::max<int64_t>(late.count(), 0)) * rate_ / 1000000);
        } else if (head_ && head_ != cursor_) {
            frames = std::min(frames, untilPlayed(head_, played) + batch_);
        }
        if (frames == UINT64_MAX) return std::chrono::microseconds(0);
        return std::chrono::microseconds(std::max<uint64_t>(frames * 1000000 / rate_, 1000));
    }

    void run() {
        const uint32_t block = std::max<uint32_t>(format().nBlockAlign, 1);
        std::unique_lock lk(mutex_);
        while (!quit_) {
            if (dropRequested_) {
                snd_pcm_drop(pcm_);
                snd_pcm_prepare(pcm_);
                dropRequested_ = false;
                hwPaused_ = false;
                running_ = false;
                continue;
            }
            applyPauseLocked();
            if (!writeLocked(lk, block)) continue;
            updatePlayedLocked();
            // Every buffer played by now goes back in one batch, unless a
            // taker comes for them in time.
            if (takerDue_ && Clock::now() >= *takerDue_ + kTakerGrace) takerDue_.reset();
            if (!takerDue_) {
                completePlayedLocked(lk);
                if (dropRequested_ || quit_) continue;
            }
            if (!writeLocked(lk, block)) continue;
            const auto sleep = sleepLocked();
            waiting_ = true;
            if (sleep.count() == 0) {
                wakeAt_ = Clock::time_point::max();
                cv_.wait(lk);
            } else {
                wakeAt_ = Clock::now() + sleep;
                cv_.wait_until(lk, wakeAt_);
            }
            waiting_ = false;
        }
    }

    snd_pcm_t* pcm_;
    const uint32_t rate_;
    const uint64_t lowMark_;  // frames
    const uint64_t batch_;    // frames
    const bool canPause_;
    const uint64_t ringFrames_;     // the device's ring
    const uint64_t stagingFrames_;  // the most one write gathers
    std::vector<char> staging_;     // made at open, reused by every write
    std::thread worker_;
    // Under mutex_:
    bool quit_ = false;
    bool dropRequested_ = false;
    bool inWrite_ = false;
    bool refused_ = false;  // the last write did not fit whole into a running device
    bool hwPaused_ = false;
    bool running_ = false;       // the device was playing at stamp_
    bool askDelay_ = false;      // the next wake-up asks the device, however recent stamp_ is
    bool waiting_ = false;       // the writer sleeps until wakeAt_ or a notice
    bool completing_ = false;    // a thread hands buffers back, the lock released
    std::optional<Clock::time_point> takerDue_;  // when the taker said it comes again
    Clock::time_point wakeAt_{};
    Clock::time_point stamp_{};  // when played_ was last read from the device
    WAVEHDR* cursor_ = nullptr;  // first header not yet written whole
    uint32_t offset_ = 0;        // bytes of cursor_ written
    uint64_t written_ = 0;       // frames since the open or reset
    uint64_t played_ = 0;
};

}  // namespace

AlsaWaveDriver::AlsaWaveDriver(std::vector<Device> devices) : devices_(AlsaDirection::Playback, std::move(devices)) {}

std::vector<AlsaWaveDriver::Device> AlsaWaveDriver::listPlaybackDevices() {
    return listAlsaDevices(AlsaDirection::Playback);
}

uint32_t AlsaWaveDriver::numOutputDevices() { return devices_.size(); }

MMRESULT AlsaWaveDriver::outputCaps(int deviceId, WAVEOUTCAPS* caps) {
    caps->szPname = devices_.description(deviceId, "Default output");
    caps->dwFormats = 0;
    caps->wChannels = 2;
    return MMSYSERR_NOERROR;
}

MMRESULT AlsaWaveDriver::queryOutput(int deviceId, const WAVEFORMATEX& format) {
    snd_pcm_t* pcm = nullptr;
    AlsaPcmSetup setup;
    const MMRESULT r = openPcm(devices_.pcmName(deviceId), format, &pcm, &setup);
    if (pcm) snd_pcm_close(pcm);
    return r;
}

MMRESULT AlsaWaveDriver::openOutput(int deviceId, const WAVEFORMATEX& format, uint32_t, WaveOutProc callback,
                                    uintptr_t instance, std::unique_ptr<WaveOutPort>& port) {
    snd_pcm_t* pcm = nullptr;
    AlsaPcmSetup setup;
    const MMRESULT r = openPcm(devices_.pcmName(deviceId), format, &pcm, &setup);
    if (r != MMSYSERR_NOERROR) return r;
    port = std::make_unique<AlsaWavePort>(format, callback, instance, pcm, setup.bufferFrames, setup.canPause);
    return MMSYSERR_NOERROR;
}

}  // namespace velmaro
