#pragma once
// Opening a PCM for the ALSA drivers: the error mapping and the hardware set-up
// both directions share. Only built when the build found ALSA.
#include <alsa/asoundlib.h>

#include <string>

#include "platform/wave/wave_out.h"

namespace velmaro {

// An ALSA error (negative errno) as a wave result code.
MMRESULT alsaResult(int err);

// What the hardware set-up settled on.
struct AlsaPcmSetup {
    snd_pcm_uframes_t periodFrames = 0;  // never 0: periodUs when ALSA does not say
    snd_pcm_uframes_t bufferFrames = 0;  // 0 when ALSA does not say
    bool canPause = false;
};

// Opens name non-blocking for stream, set to format (plain PCM only) with a
// ring of about bufferUs in periods of about periodUs. On failure *pcm stays
// null and the result says why. The caller adds its software set-up and
// prepares.
MMRESULT openAlsaPcm(const std::string& name, snd_pcm_stream_t stream, const WAVEFORMATEX& format,
                     unsigned bufferUs, unsigned periodUs, snd_pcm_t** pcm, AlsaPcmSetup* setup);

// The same, with another ring for a device that can pause: one that cannot
// goes on playing what its ring holds when paused, so it keeps the first.
struct AlsaRing {
    unsigned bufferUs;
    unsigned periodUs;
};
MMRESULT openAlsaPcm(const std::string& name, snd_pcm_stream_t stream, const WAVEFORMATEX& format, AlsaRing ring,
                     AlsaRing ringIfPausable, snd_pcm_t** pcm, AlsaPcmSetup* setup);

}  // namespace velmaro
