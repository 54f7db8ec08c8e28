#include "engine/convert/pcm_converter.h"

#include <algorithm>

#include "platform/core/string_table.h"

namespace velmaro {

TMMPCMConverter::TMMPCMConverter() = default;

void TMMPCMConverter::SetPWaveFormat(const WAVEFORMATEX* format) {
    // No format is not a wrong one: it changes nothing, as in the base.
    if (format != nullptr && !pcmIsValidFormat(format))
        throw EMMConverterError(LoadCompStr(kMsgInvalidWaveFormat));
    TMMACMConverter::SetPWaveFormat(format);
}

void TMMPCMConverter::CreateDestFormat() {
    destFormat_.reset();
    if (!enabled_) return;
    const int bits = 8 * (int(bitLength_) + 1);
    const int channels = int(mode_) + 1;
    WAVEFORMATEX candidate{};
    if (inputFormat_) {
        ACMSuggestPCMFormat(inputFormat_.get(), &candidate);
        // A failed suggestion means the input cannot become PCM at all: no
        // destination, rather than one built around 0 channels or 0 Hz.
        if (!autoConvert_ && candidate.wFormatTag != 0) {
            pcmBuildWaveHeader(&candidate, (required_ & rpBits) ? bits : candidate.wBitsPerSample,
                               (required_ & rpChannels) ? channels : candidate.nChannels,
                               (required_ & rpSampleRate) ? uint32_t(sampleRate_) : candidate.nSamplesPerSec);
        }
    } else {
        pcmBuildWaveHeader(&candidate, bits, channels, uint32_t(sampleRate_));
    }
    if (candidate.wFormatTag != 0) destFormat_ = wioCopyFormatOwned(&candidate);
}

void TMMPCMConverter::Refresh() {
    CreateDestFormat();
    if (HasState(csLoading)) return;  // Loaded brings everything up to date
    // The copy keeps the format alive while SetPWaveFormat replaces DestFormat.
    WaveFormatPtr f = wioCopyFormatOwned(destFormat_ ? destFormat_.get() : inputFormat_.get());
    SetPWaveFormat(f.get());
}

void TMMPCMConverter::SetAutoConvert(bool value) {
    if (value == autoConvert_) return;
    autoConvert_ = value;
    Refresh();
}

void TMMPCMConverter::SetBitLength(TMMBits value) {
    if (value == bitLength_) return;
    bitLength_ = value;
    Refresh();
}

void TMMPCMConverter::SetMode(TMMMode value) {
    if (value == mode_ || (value != mMono && value != mStereo)) return;
    mode_ = value;
    Refresh();
}

void TMMPCMConverter::SetSampleRate(int32_t value) {
    if (value == sampleRate_) return;
    sampleRate_ = std::clamp(value, 8000, 88200);
    Refresh();
}

void TMMPCMConverter::SetRequired(TMMRequiredParams value) {
    if (value == required_) return;
    required_ = value;
    Refresh();
}

}  // namespace velmaro
