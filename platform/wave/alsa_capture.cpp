#include "platform/wave/alsa_capture.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/wave/wave_driver.h"

namespace velmaro {
namespace {

MMRESULT fromAlsa(int err) {
    switch (-err) {
        case 0: return MMSYSERR_NOERROR;
        case EBUSY: return MMSYSERR_ALLOCATED;
        case ENOENT:
        case ENODEV:
        case ENXIO: return MMSYSERR_NODRIVER;
        case ENOMEM: return MMSYSERR_NOMEM;
        case EINVAL: return WAVERR_BADFORMAT;
        default: return MMSYSERR_ERROR;
    }
}

// Opens name for capture, non-blocking, with a 200 ms ring of 20 ms periods.
MMRESULT openCapture(const std::string& name, const WaveDeviceFormat& f, snd_pcm_t** pcm,
                     snd_pcm_uframes_t* periodFrames) {
    *pcm = nullptr;
    if (!isPlainPcm(f)) return WAVERR_BADFORMAT;
    snd_pcm_t* p = nullptr;
    int err = snd_pcm_open(&p, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err < 0) return fromAlsa(err);
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned bufferUs = 200000, periodUs = 20000;
    int dir = 0;
    const snd_pcm_format_t fmt = f.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    if (snd_pcm_hw_params_any(p, hw) < 0 || snd_pcm_hw_params_set_rate_resample(p, hw, 1) < 0 ||
        snd_pcm_hw_params_set_access(p, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(p, hw, fmt) < 0 || snd_pcm_hw_params_set_channels(p, hw, f.nChannels) < 0 ||
        snd_pcm_hw_params_set_rate(p, hw, f.nSamplesPerSec, 0) < 0) {
        snd_pcm_close(p);
        return WAVERR_BADFORMAT;
    }
    snd_pcm_hw_params_set_buffer_time_near(p, hw, &bufferUs, &dir);
    dir = 0;
    snd_pcm_hw_params_set_period_time_near(p, hw, &periodUs, &dir);
    if ((err = snd_pcm_hw_params(p, hw)) < 0) {
        snd_pcm_close(p);
        return fromAlsa(err);
    }
    snd_pcm_uframes_t period = 0;
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    if (period == 0) period = std::max<snd_pcm_uframes_t>(f.nSamplesPerSec / 50, 1);
    *pcm = p;
    *periodFrames = period;
    return MMSYSERR_NOERROR;
}

class AlsaCapturePort final : public WaveInPort {
public:
    AlsaCapturePort(const WaveDeviceFormat& f, WaveInProc cb, uintptr_t inst, snd_pcm_t* pcm,
                    snd_pcm_uframes_t period)
        : WaveInPort(f, cb, inst), pcm_(pcm), period_(period) {
        chunk_.resize(static_cast<std::size_t>(period_) * std::max<uint16_t>(f.nBlockAlign, 1));
        worker_ = std::thread([this] { run(); });
    }
    ~AlsaCapturePort() override { shutdown(); }

protected:
    void startedChangedLocked(std::unique_lock<std::mutex>&) override { cv_.notify_all(); }
    void queuedLocked(std::unique_lock<std::mutex>&) override { cv_.notify_all(); }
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
    void run() {
        const uint32_t align = std::max<uint32_t>(format().nBlockAlign, 1);
        std::unique_lock lk(mutex_);
        while (!quit_) {
            if (!started_) {
                if (running_) {
                    snd_pcm_drop(pcm_);
                    running_ = false;
                }
                cv_.wait(lk);
                continue;
            }
            if (!running_) {
                snd_pcm_prepare(pcm_);
                snd_pcm_start(pcm_);
                running_ = true;
            }
            lk.unlock();
            snd_pcm_wait(pcm_, 20);
            snd_pcm_sframes_t got = snd_pcm_readi(pcm_, chunk_.data(), period_);
            if (got == -EPIPE || got == -ESTRPIPE) {
                snd_pcm_prepare(pcm_);
                snd_pcm_start(pcm_);
                got = 0;
            } else if (got < 0) {
                got = 0;
            }
            lk.lock();
            // Recorded while no buffer waits: the card's data is lost, as a
            // sound card's is when the program gives it no buffer.
            if (got > 0) recordLocked(lk, chunk_.data(), static_cast<uint32_t>(got) * align);
        }
    }

    snd_pcm_t* pcm_;
    const snd_pcm_uframes_t period_;
    std::vector<char> chunk_;
    std::thread worker_;
    bool quit_ = false;
    bool running_ = false;  // the worker's: the PCM is capturing
};

bool listedForCapture(const char* name, const char* ioid) {
    if (!name) return false;
    if (ioid && std::string(ioid) == "Output") return false;
    static const char* const kVariants[] = {"surround", "front:", "rear:", "center_lfe:", "side:",
                                            "iec958:", "dmix", "usbstream"};
    const std::string n = name;
    for (const char* v : kVariants)
        if (n.rfind(v, 0) == 0) return false;
    return true;
}

}  // namespace

AlsaCaptureDriver::AlsaCaptureDriver(std::vector<Device> devices)
    : listed_(!devices.empty()), devices_(std::move(devices)) {}

std::vector<AlsaCaptureDriver::Device> AlsaCaptureDriver::listCaptureDevices() {
    std::vector<Device> out;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return out;
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* desc = snd_device_name_get_hint(*h, "DESC");
        char* ioid = snd_device_name_get_hint(*h, "IOID");
        if (listedForCapture(name, ioid)) {
            std::string d = desc ? desc : name;
            std::replace(d.begin(), d.end(), '\n', ' ');
            out.push_back({name, d});
        }
        std::free(name);
        std::free(desc);
        std::free(ioid);
    }
    snd_device_name_free_hint(hints);
    return out;
}

const std::vector<AlsaCaptureDriver::Device>& AlsaCaptureDriver::devices() {
    std::lock_guard lk(mutex_);
    if (!listed_) {
        devices_ = listCaptureDevices();
        listed_ = true;
    }
    return devices_;
}

std::string AlsaCaptureDriver::pcmName(int deviceId) {
    if (deviceId == kWaveMapper) return "default";
    return devices().at(static_cast<std::size_t>(deviceId)).pcm;
}

uint32_t AlsaCaptureDriver::numInputDevices() { return static_cast<uint32_t>(devices().size()); }

MMRESULT AlsaCaptureDriver::inputCaps(int deviceId, WAVEINCAPS* caps) {
    caps->szPname = deviceId == kWaveMapper ? std::string("Default input")
                                            : devices().at(static_cast<std::size_t>(deviceId)).description;
    caps->dwFormats = 0;  // unknown: the query decides
    caps->wChannels = 2;
    return MMSYSERR_NOERROR;
}

MMRESULT AlsaCaptureDriver::queryInput(int deviceId, const WaveDeviceFormat& format) {
    snd_pcm_t* pcm = nullptr;
    snd_pcm_uframes_t period = 0;
    const MMRESULT r = openCapture(pcmName(deviceId), format, &pcm, &period);
    if (pcm) snd_pcm_close(pcm);
    return r;
}

MMRESULT AlsaCaptureDriver::openInput(int deviceId, const WaveDeviceFormat& format, WaveInProc callback,
                                      uintptr_t instance, std::unique_ptr<WaveInPort>& port) {
    snd_pcm_t* pcm = nullptr;
    snd_pcm_uframes_t period = 0;
    const MMRESULT r = openCapture(pcmName(deviceId), format, &pcm, &period);
    if (r != MMSYSERR_NOERROR) return r;
    port = std::make_unique<AlsaCapturePort>(format, callback, instance, pcm, period);
    return MMSYSERR_NOERROR;
}

}  // namespace velmaro
