#pragma once
// The wave output over ALSA. Devices are the PCMs that ALSA lists for playback
// (or those given); kWaveMapper is the "default" PCM. Only built when the
// build found ALSA (VELMARO_HAVE_ALSA).
//
// Each open device is an AlsaWavePort (alsa_writer.h), its ring fitted to the
// pool the caller announces at open.
#include <string>
#include <vector>

#include "platform/wave/alsa_devices.h"
#include "platform/wave/wave_driver.h"

namespace velmaro {

class AlsaWaveDriver final : public WaveDriver {
public:
    using Device = AlsaDevice;

    // With no list, the devices are those ALSA lists for playback (read on
    // first use).
    explicit AlsaWaveDriver(std::vector<Device> devices = {});

    std::string name() const override { return "alsa"; }
    uint32_t numOutputDevices() override;
    MMRESULT outputCaps(int deviceId, WAVEOUTCAPS* caps) override;
    MMRESULT queryOutput(int deviceId, const WAVEFORMATEX& format) override;
    MMRESULT openOutput(int deviceId, const WAVEFORMATEX& format, uint32_t flags, uint32_t queueBytes,
                        WaveOutProc callback, uintptr_t instance, std::unique_ptr<WaveOutPort>& port) override;

    // The playback PCMs ALSA lists, without the per-channel-layout variants.
    static std::vector<Device> listPlaybackDevices();

private:
    AlsaDeviceList devices_;
};

}  // namespace velmaro
