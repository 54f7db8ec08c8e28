#include "platform/wave/alsa_driver.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/wave/alsa_pcm.h"
#include "platform/wave/wave_port.h"

namespace velmaro {
namespace {

// Opens name for playback, non-blocking, set to format with a 100 ms ring of
// 20 ms periods, started once half the ring is filled. On failure pcm stays
// null and the result says why.
MMRESULT openPcm(const std::string& name, const WAVEFORMATEX& f, snd_pcm_t** pcm, AlsaPcmSetup* setup) {
    const MMRESULT r = openAlsaPcm(name, SND_PCM_STREAM_PLAYBACK, f, 100000, pcm, setup);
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
// played reach it.
class AlsaWavePort final : public WaveOutPort {
public:
    AlsaWavePort(const WAVEFORMATEX& f, WaveOutProc cb, uintptr_t inst, snd_pcm_t* pcm,
                 snd_pcm_uframes_t period, bool canPause)
        : WaveOutPort(f, cb, inst), pcm_(pcm), period_(period), canPause_(canPause) {
        worker_ = std::thread([this] { run(); });
    }
    ~AlsaWavePort() override { shutdown(); }

protected:
    void queuedLocked(std::unique_lock<std::mutex>&) override {
        if (!cursor_) {
            cursor_ = tail_;
            offset_ = 0;
        }
        cv_.notify_all();
    }
    void pauseChangedLocked(std::unique_lock<std::mutex>&) override { cv_.notify_all(); }
    void droppingLocked(std::unique_lock<std::mutex>& lk) override {
        dropRequested_ = true;
        cursor_ = nullptr;
        offset_ = 0;
        written_ = played_ = 0;
        cv_.notify_all();
        // The PCM may still be copying from a queued header.
        cv_.wait(lk, [&] { return !inWrite_; });
    }
    uint64_t playedFramesLocked() override { return played_; }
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
        snd_pcm_sframes_t delay = 0;
        const snd_pcm_state_t st = snd_pcm_state(pcm_);
        if (st == SND_PCM_STATE_PREPARED && !cursor_ && written_ > played_ && !paused_) snd_pcm_start(pcm_);
        const int err = snd_pcm_delay(pcm_, &delay);
        if (err == -EPIPE || st == SND_PCM_STATE_XRUN) {
            played_ = written_;
            snd_pcm_prepare(pcm_);
            return;
        }
        if (err < 0) return;
        if (delay < 0) delay = 0;
        const uint64_t d = static_cast<uint64_t>(delay);
        played_ = std::max(played_, written_ > d ? written_ - d : 0);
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

    void run() {
        const uint32_t block = std::max<uint32_t>(format().nBlockAlign, 1);
        std::unique_lock lk(mutex_);
        while (!quit_) {
            if (dropRequested_) {
                snd_pcm_drop(pcm_);
                snd_pcm_prepare(pcm_);
                dropRequested_ = false;
                hwPaused_ = false;
                continue;
            }
            applyPauseLocked();
            // Skip what holds less than a frame.
            while (cursor_ && cursor_->dwBufferLength - offset_ < block) {
                cursor_->reserved = written_;
                cursor_ = cursor_->lpNext;
                offset_ = 0;
            }
            updatePlayedLocked();
            if (head_ && head_ != cursor_ && head_->reserved <= played_) {
                completeHeadLocked(lk);
                continue;
            }
            if (!paused_ && cursor_) {
                const snd_pcm_uframes_t frames = (cursor_->dwBufferLength - offset_) / block;
                const char* data = cursor_->lpData + offset_;
                inWrite_ = true;
                lk.unlock();
                snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, std::min(frames, period_ * 4));
                if (n == -EAGAIN) {
                    snd_pcm_wait(pcm_, 20);
                    n = 0;
                } else if (n < 0) {
                    if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) {
                        // A device that has gone away: count the data as played so
                        // the queue drains and the caller can stop.
                        n = static_cast<snd_pcm_sframes_t>(frames);
                    } else {
                        n = 0;
                    }
                }
                lk.lock();
                inWrite_ = false;
                cv_.notify_all();
                if (dropRequested_ || !cursor_) continue;
                offset_ += static_cast<uint32_t>(n) * block;
                written_ += static_cast<uint64_t>(n);
                continue;
            }
            if (head_ && head_ != cursor_) {
                // Written and still sounding: look again when it should be over.
                snd_pcm_sframes_t delay = 0;
                uint64_t waitMs = 10;
                if (snd_pcm_delay(pcm_, &delay) >= 0 && delay > 0)
                    waitMs = std::clamp<uint64_t>(static_cast<uint64_t>(delay) * 1000 / format().nSamplesPerSec, 1, 50);
                cv_.wait_for(lk, std::chrono::milliseconds(waitMs));
            } else {
                cv_.wait(lk);
            }
        }
    }

    snd_pcm_t* pcm_;
    const snd_pcm_uframes_t period_;
    const bool canPause_;
    std::thread worker_;
    // Under mutex_:
    bool quit_ = false;
    bool dropRequested_ = false;
    bool inWrite_ = false;
    bool hwPaused_ = false;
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
    port = std::make_unique<AlsaWavePort>(format, callback, instance, pcm, setup.periodFrames, setup.canPause);
    return MMSYSERR_NOERROR;
}

}  // namespace velmaro
