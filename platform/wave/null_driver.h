#pragma once
// A wave output without hardware: one device, "Null wave output", whose
// thread consumes the queued buffers either at the format's byte rate, as a
// sound card would, or as fast as they come. Nothing is heard.
#include "platform/wave/wave_driver.h"

namespace velmaro {

class NullWaveDriver final : public WaveDriver {
public:
    enum class Pace { ByteRate, AsFastAsPossible };
    explicit NullWaveDriver(Pace pace) : pace_(pace) {}

    std::string name() const override { return pace_ == Pace::ByteRate ? "null" : "null-fast"; }
    uint32_t numOutputDevices() override { return 1; }
    MMRESULT outputCaps(int deviceId, WAVEOUTCAPS* caps) override;
    MMRESULT queryOutput(int deviceId, const WAVEFORMATEX& format) override;
    MMRESULT openOutput(int deviceId, const WAVEFORMATEX& format, uint32_t flags, uint32_t queueBytes,
                        WaveOutProc callback, uintptr_t instance, std::unique_ptr<WaveOutPort>& port) override;

private:
    Pace pace_;
};

}  // namespace velmaro
