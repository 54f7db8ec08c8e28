#pragma once
// The wave input over ALSA. Devices are the PCMs that ALSA lists for capture
// (or those given); kWaveMapper is the "default" PCM. Only built when the
// build found ALSA (VELMARO_HAVE_ALSA).
//
// Each open device has a thread that owns every ALSA call on its PCM: while
// started it reads a period at a time into a chunk of its own and copies the
// chunk into the head buffer under the port's lock, so a stop or reset never
// waits for ALSA and no buffer is written once it has been returned.
#include <string>
#include <vector>

#include "platform/wave/alsa_devices.h"
#include "platform/wave/wave_in.h"

namespace velmaro {

class AlsaCaptureDriver final : public WaveInDriver {
public:
    using Device = AlsaDevice;

    explicit AlsaCaptureDriver(std::vector<Device> devices = {});

    std::string name() const override { return "alsa"; }
    uint32_t numInputDevices() override;
    MMRESULT inputCaps(int deviceId, WAVEINCAPS* caps) override;
    MMRESULT queryInput(int deviceId, const WAVEFORMATEX& format) override;
    MMRESULT openInput(int deviceId, const WAVEFORMATEX& format, WaveInProc callback, uintptr_t instance,
                       std::unique_ptr<WaveInPort>& port) override;

    // The capture PCMs ALSA lists, without the per-channel-layout variants.
    static std::vector<Device> listCaptureDevices();

private:
    AlsaDeviceList devices_;
};

}  // namespace velmaro
