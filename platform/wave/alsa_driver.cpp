/*
 * Opens ALSA PCMs for playback and wraps them in ports that feed them. openPcm does the work for
 * both queryOutput and openOutput: it picks a ring for the caller's pool, lets openAlsaPcm set the
 * hardware, then derives the pacing from the buffer really obtained and prepares the PCM.
 */
#include "platform/wave/alsa_driver.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <vector>

#include "platform/wave/alsa_pcm.h"
#include "platform/wave/alsa_writer.h"
#include "platform/wave/wave_port.h"

namespace velmaro {
namespace {

// Opens name for playback, non-blocking, set to format with a ring fitted to
// a pool of queueBytes (0: not said). On failure pcm stays null and the
// result says why.
MMRESULT openPcm(const std::string& name, const WAVEFORMATEX& f, uint32_t queueBytes, snd_pcm_t** pcm,
                 AlsaPcmSetup* setup, AlsaPacing* pacing) {
    // Bytes become frames: 35280 bytes of 4-byte frames are 8820 frames, 200 ms at 44100 Hz, for
    // which alsaOutputRing picks a 200 ms ring with 25 ms periods.
    const uint64_t pool = queueBytes / std::max<uint32_t>(f.nBlockAlign, 1);
    const AlsaRingChoice ring = alsaOutputRing(f.nSamplesPerSec, pool);
    const MMRESULT r = openAlsaPcm(name, SND_PCM_STREAM_PLAYBACK, f, ring.ring, ring.ringIfPausable, pcm, setup);
    if (r != MMSYSERR_NOERROR) return r;
    snd_pcm_t* p = *pcm;
    *pacing = alsaOutputPacing(f.nSamplesPerSec, pool, setup->bufferFrames, setup->canPause);
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(p, sw) >= 0) {
        // The device starts by itself once this many frames are written. With the pool above and a
        // ring of 8820 frames that is 4410, or 100 ms.
        snd_pcm_sw_params_set_start_threshold(p, sw, pacing->startFrames);
        snd_pcm_sw_params_set_avail_min(p, sw, setup->periodFrames);
        snd_pcm_sw_params(p, sw);
    }
    if (const int err = snd_pcm_prepare(p); err < 0) {
        // The PCM is already open here, so it is closed before the error goes back; the caller
        // gets no handle to close.
        snd_pcm_close(p);
        *pcm = nullptr;
        return alsaResult(err);
    }
    return MMSYSERR_NOERROR;
}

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
    AlsaPacing pacing;
    // A pool of 0 leaves the ring at its full default length, as no buffers are announced for a
    // query.
    const MMRESULT r = openPcm(devices_.pcmName(deviceId), format, 0, &pcm, &setup, &pacing);
    if (pcm) snd_pcm_close(pcm);
    return r;
}

MMRESULT AlsaWaveDriver::openOutput(int deviceId, const WAVEFORMATEX& format, uint32_t, uint32_t queueBytes,
                                    WaveOutProc callback, uintptr_t instance, std::unique_ptr<WaveOutPort>& port) {
    snd_pcm_t* pcm = nullptr;
    AlsaPcmSetup setup;
    AlsaPacing pacing;
    const MMRESULT r = openPcm(devices_.pcmName(deviceId), format, queueBytes, &pcm, &setup, &pacing);
    if (r != MMSYSERR_NOERROR) return r;
    // The handle passes to the AlsaPcmIo object, which drops and closes it when destroyed; nothing
    // here may close it afterwards.
    port = std::make_unique<AlsaWavePort>(format, callback, instance, makeAlsaPcmIo(pcm), pacing, setup.canPause);
    return MMSYSERR_NOERROR;
}

}  // namespace velmaro
