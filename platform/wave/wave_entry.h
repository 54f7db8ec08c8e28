#pragma once
// What the waveOut and waveIn entry points share: the device number check,
// the callback flags of an open, the error texts, the argument checks of the
// per-device calls and the driver VELMARO_AUDIO names.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/wave/wave_out.h"
#include "platform/wave/wave_queue.h"

namespace velmaro {

// Whether id names one of count devices; kWaveMapper does when there is any.
inline bool isValidDeviceId(int id, uint32_t count) {
    if (id == kWaveMapper) return count > 0;
    return id >= 0 && static_cast<uint32_t>(id) < count;
}

// The callback kind of an open's flags: MMSYSERR_INVALFLAG for an unknown
// kind, MMSYSERR_INVALPARAM for CALLBACK_FUNCTION without a function.
MMRESULT checkCallbackFlags(uint32_t flags, bool haveCallback);
// Whether an open's flags ask for the callback to be called (else none is).
inline bool wantsCallback(uint32_t flags) { return (flags & 0x70000) == CALLBACK_FUNCTION; }

// Copies s into text: at most size - 1 characters and a terminating 0.
// size must be at least 1.
void copyErrorText(const char* s, char* text, uint32_t size);
// The words of a result code, or nullptr for one that is not known.
const char* waveErrorText(MMRESULT error);

// The checks every call on an open device with a record makes first.
inline MMRESULT checkDeviceCall(const void* device, uint32_t size, uint32_t expected) {
    if (!device) return MMSYSERR_INVALHANDLE;
    return size < expected ? MMSYSERR_INVALPARAM : MMSYSERR_NOERROR;
}

// Closes device and frees it, unless the close is refused.
MMRESULT closeAndFree(WaveHeaderQueue* device);

// The driver VELMARO_AUDIO names ("null", "null-fast", "alsa"), else ALSA
// when built in, else null: made by make on first use and kept for the life
// of the process (one per driver type).
template <class Driver>
Driver& environmentDriver(std::unique_ptr<Driver> (*make)(const std::string&)) {
    static const std::unique_ptr<Driver> d = [make] {
        const char* env = std::getenv("VELMARO_AUDIO");
        std::unique_ptr<Driver> made;
        if (env && *env) made = make(env);
#ifdef VELMARO_HAVE_ALSA
        if (!made) made = make("alsa");
#endif
        if (!made) made = make("null");
        return made;
    }();
    return *d;
}

}  // namespace velmaro
