#pragma once
// A wave input without hardware: one device, "Null wave input", whose thread
// records silence or a ramp into the added buffers, either at the format's
// byte rate, as a sound card would, or as fast as buffers come. Whether it
// can record while the output of the same number plays is a setting.
#include <atomic>

#include "platform/wave/wave_in.h"

namespace velmaro {

class NullWaveInDriver final : public WaveInDriver {
public:
    enum class Pace { ByteRate, AsFastAsPossible };
    // Silence: zero samples (128 for 8 bits). Ramp: frame k carries the
    // sample k mod 2^bits on every channel (8 bits unsigned, 16 bits as a
    // signed 16-bit word), so a reader can tell a lost or repeated stretch.
    enum class Content { Silence, Ramp };

    explicit NullWaveInDriver(Pace pace, Content content = Content::Silence) : pace_(pace), content_(content) {}

    std::string name() const override { return pace_ == Pace::ByteRate ? "null" : "null-fast"; }
    uint32_t numInputDevices() override { return 1; }
    MMRESULT inputCaps(int deviceId, WAVEINCAPS* caps) override;
    MMRESULT queryInput(int deviceId, const WAVEFORMATEX& format) override;
    MMRESULT openInput(int deviceId, const WAVEFORMATEX& format, WaveInProc callback, uintptr_t instance,
                       std::unique_ptr<WaveInPort>& port) override;
    bool fullDuplex(int) override { return fullDuplex_.load(); }

    void setContent(Content c) { content_.store(c); }
    void setFullDuplex(bool on) { fullDuplex_.store(on); }

private:
    const Pace pace_;
    std::atomic<Content> content_;
    std::atomic<bool> fullDuplex_{true};
};

}  // namespace velmaro
