#pragma once
// Drivers behind the waveOut calls, and the choice among them.
//
// A driver numbers its devices 0 .. n - 1 and maps kWaveMapper (-1) to the
// system's default device. Two live here: the null one (no hardware) and ALSA
// (when the build found it); the scripted ones that tests steer live with the
// tests (tests/support/wave). VELMARO_AUDIO picks the
// process's driver: "null" (paced like a sound card), "null-fast" (as fast as
// the chain fills), "alsa"; unset means ALSA when built in, else null. A test
// installs its own with setWaveDriver.
//
// The wave input has drivers of its own (WaveInDriver, wave_in.h), chosen
// from the same VELMARO_AUDIO value.
#include <memory>
#include <string>

#include "platform/wave/wave_out.h"

namespace velmaro {

class WaveDriver {
public:
    virtual ~WaveDriver() = default;
    virtual std::string name() const = 0;

    // Any thread. Number of output devices.
    virtual uint32_t numOutputDevices() = 0;
    // Any thread. deviceId is checked by the caller: kWaveMapper or 0 .. n - 1.
    virtual MMRESULT outputCaps(int deviceId, WAVEOUTCAPS* caps) = 0;
    // Any thread. Whether the device can play the format; opens nothing that stays open.
    virtual MMRESULT queryOutput(int deviceId, const WAVEFORMATEX& format) = 0;
    // Caller's thread, may block briefly. Opens a port; the caller delivers the
    // open notice through the port afterwards. queueBytes: waveOutOpen's.
    virtual MMRESULT openOutput(int deviceId, const WAVEFORMATEX& format, uint32_t flags, uint32_t queueBytes,
                                WaveOutProc callback, uintptr_t instance, std::unique_ptr<WaveOutPort>& port) = 0;
};

// The process's driver: the installed one, else the one VELMARO_AUDIO names
// (made on first use and kept for the life of the process).
WaveDriver& waveDriver();
// Installs d (nullptr goes back to the environment's choice). Call with no
// device open, as a test's set-up does.
void setWaveDriver(WaveDriver* d);

// A driver by name ("null", "null-fast", "alsa"); nullptr for an unknown name
// or ALSA missing from the build.
std::unique_ptr<WaveDriver> makeWaveDriver(const std::string& name);

// The formats the software drivers accept: PCM of 8 or 16 bits with a block
// that matches, 1 to 8 channels, 1000 .. 384000 Hz.
bool isPlainPcm(const WAVEFORMATEX& format);

}  // namespace velmaro
