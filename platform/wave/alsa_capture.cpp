/*
 * Records from an ALSA PCM into the buffers of a wave input port and offers the PCMs as numbered
 * devices. openInput sets up the PCM and hands it to a port, whose worker thread reads a period at
 * a time and passes it to recordLocked. The worker looks at started_ and quit_ under the port's
 * mutex and sleeps on cv_ while stopped.
 */
#include "platform/wave/alsa_capture.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/wave/alsa_pcm.h"
#include "platform/core/thread.h"

namespace velmaro {
namespace {

// Opens name for capture, non-blocking, with a 200 ms ring of 20 ms periods.
MMRESULT openCapture(const std::string& name, const WAVEFORMATEX& f, snd_pcm_t** pcm, AlsaPcmSetup* setup) {
    return openAlsaPcm(name, SND_PCM_STREAM_CAPTURE, f, 200000, 20000, pcm, setup);
}

class AlsaCapturePort final : public WaveInPort {
public:
    AlsaCapturePort(const WAVEFORMATEX& f, WaveInProc cb, uintptr_t inst, snd_pcm_t* pcm,
                    snd_pcm_uframes_t period)
        : WaveInPort(f, cb, inst), pcm_(pcm), period_(period) {
        // Room for one period, the most a single read asks for.
        chunk_.resize(static_cast<std::size_t>(period_) * std::max<uint16_t>(f.nBlockAlign, 1));
        // Started in the constructor's body, not its initialiser list: quit_ and running_ are
        // declared after worker_ and must be set before run() reads them.
        worker_ = std::thread([this] {
            SetCurrentThreadName("alsa-capture");
            run();
        });
    }
    ~AlsaCapturePort() override { shutdown(); }

protected:
    void startedChangedLocked(std::unique_lock<std::mutex>&) override { cv_.notify_all(); }
    void queuedLocked(std::unique_lock<std::mutex>&) override { cv_.notify_all(); }
    // May run more than once: a joined thread and a null pcm_ are skipped. The join comes before
    // the close because the worker calls ALSA without holding the lock.
    void shutdown() override {
        {
            // Set under the lock, so the worker cannot miss the notice between testing quit_ and
            // going to sleep.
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
    void run() {
        const uint32_t align = std::max<uint32_t>(format().nBlockAlign, 1);
        std::unique_lock lk(mutex_);
        while (!quit_) {
            if (!started_) {
                if (running_) {
                    snd_pcm_drop(pcm_);
                    running_ = false;
                }
                // No predicate is needed: after any wake-up the loop tests quit_ and started_
                // again.
                cv_.wait(lk);
                continue;
            }
            if (!running_) {
                // snd_pcm_drop leaves the PCM in a state it cannot start from, so it is prepared
                // before every start.
                snd_pcm_prepare(pcm_);
                snd_pcm_start(pcm_);
                running_ = true;
            }
            // Waiting and reading go on unlocked, so that callers can take the mutex meanwhile.
            // The wait ends after 20 ms even without data, which lets a stop or quit be noticed.
            lk.unlock();
            snd_pcm_wait(pcm_, 20);
            snd_pcm_sframes_t got = snd_pcm_readi(pcm_, chunk_.data(), period_);
            // After an overrun or a suspend the PCM has to be prepared and started again before it
            // delivers more.
            if (got == -EPIPE || got == -ESTRPIPE) {
                snd_pcm_prepare(pcm_);
                snd_pcm_start(pcm_);
                got = 0;
            } else if (got < 0) {
                // -EAGAIN also ends up here: nothing was ready, and the next pass tries again.
                got = 0;
            }
            lk.lock();
            // Recorded while no buffer waits: the card's data is lost, as a
            // sound card's is when the program gives it no buffer.
            if (got > 0) recordLocked(lk, chunk_.data(), static_cast<uint32_t>(got) * align);
        }
    }

    snd_pcm_t* pcm_;
    // In frames, not bytes.
    const snd_pcm_uframes_t period_;
    std::vector<char> chunk_;
    std::thread worker_;
    bool quit_ = false;
    bool running_ = false;  // the worker's: the PCM is capturing
};

}  // namespace

AlsaCaptureDriver::AlsaCaptureDriver(std::vector<Device> devices)
    : devices_(AlsaDirection::Capture, std::move(devices)) {}

std::vector<AlsaCaptureDriver::Device> AlsaCaptureDriver::listCaptureDevices() {
    return listAlsaDevices(AlsaDirection::Capture);
}

uint32_t AlsaCaptureDriver::numInputDevices() { return devices_.size(); }

MMRESULT AlsaCaptureDriver::inputCaps(int deviceId, WAVEINCAPS* caps) {
    caps->szPname = devices_.description(deviceId, "Default input");
    caps->dwFormats = 0;  // unknown: the query decides
    caps->wChannels = 2;
    return MMSYSERR_NOERROR;
}

MMRESULT AlsaCaptureDriver::queryInput(int deviceId, const WAVEFORMATEX& format) {
    snd_pcm_t* pcm = nullptr;
    AlsaPcmSetup setup;
    // The answer comes from really opening the device, so one that is in use is reported as
    // MMSYSERR_ALLOCATED.
    const MMRESULT r = openCapture(devices_.pcmName(deviceId), format, &pcm, &setup);
    if (pcm) snd_pcm_close(pcm);
    return r;
}

MMRESULT AlsaCaptureDriver::openInput(int deviceId, const WAVEFORMATEX& format, WaveInProc callback,
                                      uintptr_t instance, std::unique_ptr<WaveInPort>& port) {
    snd_pcm_t* pcm = nullptr;
    AlsaPcmSetup setup;
    const MMRESULT r = openCapture(devices_.pcmName(deviceId), format, &pcm, &setup);
    if (r != MMSYSERR_NOERROR) return r;
    // The port now owns pcm and closes it in shutdown.
    port = std::make_unique<AlsaCapturePort>(format, callback, instance, pcm, setup.periodFrames);
    return MMSYSERR_NOERROR;
}

}  // namespace velmaro
