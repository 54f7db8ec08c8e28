#pragma once
// TMMPCMConverter: a converter whose destination is always PCM: the PCM the
// Audio Compression Manager suggests for the input (AutoConvert), or that
// PCM with the fields named in Required replaced by BitLength, Mode and
// SampleRate. The program's converter forces 16 bits only, so 16-bit input
// passes straight through and everything else is widened or decoded.
//
// Threads: as TMMACMConverter; the properties are set on the main thread.
#include <cstdint>

#include "engine/chain/pcm.h"
#include "engine/convert/acm_converter.h"

namespace velmaro {

enum TMMRequiredParam : uint8_t { rpBits = 1, rpChannels = 2, rpSampleRate = 4 };
using TMMRequiredParams = uint8_t;  // a set of TMMRequiredParam
inline constexpr TMMRequiredParams kAllRequiredParams = rpBits | rpChannels | rpSampleRate;

class TMMPCMConverter : public TMMACMConverter {
public:
    TMMPCMConverter();

    // Main thread. Refuses a format that is not valid PCM (8 or 16 bits, 1 or
    // 2 channels, 4000..100000 Hz) with EMMConverterError "Invalid WaveFormat",
    // changing nothing.
    void SetPWaveFormat(const WAVEFORMATEX* format) override;
    void CreateDestFormat() override;

    // After a property change: the destination again, and the output format.
    void Refresh();

    bool AutoConvert() const { return autoConvert_; }
    void SetAutoConvert(bool value);
    TMMBits BitLength() const { return bitLength_; }
    void SetBitLength(TMMBits value);
    TMMMode Mode() const { return mode_; }
    // Values other than mMono and mStereo are ignored.
    void SetMode(TMMMode value);
    int32_t SampleRate() const { return sampleRate_; }
    // Clamped to 8000..88200.
    void SetSampleRate(int32_t value);
    TMMRequiredParams Required() const { return required_; }
    void SetRequired(TMMRequiredParams value);

private:
    bool autoConvert_ = true;
    TMMBits bitLength_ = b8Bit;
    TMMMode mode_ = mMono;
    int32_t sampleRate_ = 11025;
    TMMRequiredParams required_ = kAllRequiredParams;
};

}  // namespace velmaro
