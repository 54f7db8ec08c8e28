/*
 * Opens a PCM and sets its hardware parameters for both directions. openAlsaPcm checks the format,
 * opens the device, narrows ALSA's configuration space step by step, installs the result and
 * reports the sizes obtained. Errors become wave result codes, and the PCM is closed on each
 * failure after the open.
 */
#include "platform/wave/alsa_pcm.h"

#include <algorithm>
#include <cerrno>

#include "platform/wave/wave_driver.h"

namespace velmaro {

MMRESULT alsaResult(int err) {
    // ALSA returns negative errno values, so the sign is turned before matching.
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

MMRESULT openAlsaPcm(const std::string& name, snd_pcm_stream_t stream, const WAVEFORMATEX& f,
                     unsigned bufferUs, unsigned periodUs, snd_pcm_t** pcm, AlsaPcmSetup* setup) {
    // The same ring is given twice, so whether the device can pause makes no difference.
    return openAlsaPcm(name, stream, f, AlsaRing{bufferUs, periodUs}, AlsaRing{bufferUs, periodUs}, pcm, setup);
}

MMRESULT openAlsaPcm(const std::string& name, snd_pcm_stream_t stream, const WAVEFORMATEX& f, AlsaRing ring,
                     AlsaRing ringIfPausable, snd_pcm_t** pcm, AlsaPcmSetup* setup) {
    *pcm = nullptr;
    if (!isPlainPcm(f)) return WAVERR_BADFORMAT;
    snd_pcm_t* p = nullptr;
    // Non-blocking mode makes a busy device fail with -EBUSY instead of waiting until it is free.
    int err = snd_pcm_open(&p, name.c_str(), stream, SND_PCM_NONBLOCK);
    // Whatever stops the open (no card, no sound server, a broken
    // configuration) means there is no device to play on, not a bad format.
    if (err < 0) return err == -EBUSY ? MMSYSERR_ALLOCATED : MMSYSERR_NODRIVER;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int dir = 0;
    const snd_pcm_format_t fmt = f.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    // Each call narrows what the previous ones left, and the first refusal ends the chain.
    // Resampling is allowed so that ALSA's converting PCMs can accept a rate the card itself
    // lacks.
    if (snd_pcm_hw_params_any(p, hw) < 0 || snd_pcm_hw_params_set_rate_resample(p, hw, 1) < 0 ||
        snd_pcm_hw_params_set_access(p, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(p, hw, fmt) < 0 || snd_pcm_hw_params_set_channels(p, hw, f.nChannels) < 0 ||
        snd_pcm_hw_params_set_rate(p, hw, f.nSamplesPerSec, 0) < 0) {
        snd_pcm_close(p);
        return WAVERR_BADFORMAT;
    }
    // Whether the device can pause is known once the space is narrowed to
    // the format; a device that does not say counts as one that cannot.
    const AlsaRing use = snd_pcm_hw_params_can_pause(hw) == 1 ? ringIfPausable : ring;
    // Copies, because the _near calls write back the times ALSA chose.
    unsigned bufferUs = use.bufferUs, periodUs = use.periodUs;
    // The buffer is settled before the period, so the total length has first claim and the period
    // adapts to it.
    snd_pcm_hw_params_set_buffer_time_near(p, hw, &bufferUs, &dir);
    dir = 0;
    snd_pcm_hw_params_set_period_time_near(p, hw, &periodUs, &dir);
    if ((err = snd_pcm_hw_params(p, hw)) < 0) {
        snd_pcm_close(p);
        return alsaResult(err);
    }
    *setup = AlsaPcmSetup{};
    snd_pcm_hw_params_get_period_size(hw, &setup->periodFrames, &dir);
    snd_pcm_hw_params_get_buffer_size(hw, &setup->bufferFrames);
    // Reckoned from the period time: 48000 Hz and 20000 us give 960 frames. The product is 64-bit
    // because 48000 * 100000 would overflow 32 bits.
    if (setup->periodFrames == 0)
        setup->periodFrames = std::max<snd_pcm_uframes_t>(uint64_t(f.nSamplesPerSec) * periodUs / 1000000, 1);
    setup->canPause = snd_pcm_hw_params_can_pause(hw) != 0;
    *pcm = p;
    return MMSYSERR_NOERROR;
}

}  // namespace velmaro
