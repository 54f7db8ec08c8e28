/*
 * Scales PCM buffers in place by a left and a right gain, on both the push and the pull path. The
 * property setter turns volume and balance into the two gains and publishes them atomically, and
 * Apply loads them again for each buffer. Scaling takes place only while the stage is enabled and
 * active, which Open decides from the format; otherwise buffers pass through untouched.
 */
#include "engine/buffers/volume.h"

#include <algorithm>

#include "engine/chain/pcm.h"
#include "platform/core/string_table.h"

namespace velmaro {

void CalcPanGains(int32_t range, int32_t volume, int32_t panning, int32_t& leftGain,
                  int32_t& rightGain) noexcept {
    // With range and volume both 16384, a panning of 4096 gives left 12288 and right 16384, and
    // -4096 swaps the two. At 0 the else branch yields the plain volume on both sides.
    if (panning > 0) {
        leftGain = MulDiv(range - panning, volume, range);
        rightGain = volume;
    } else {
        leftGain = volume;
        rightGain = MulDiv(range + panning, volume, range);
    }
}

TMMVolume::TMMVolume() = default;

TMMVolume::~TMMVolume() { active_.store(false, std::memory_order_release); }

void TMMVolume::SetVolumePan(int index, int32_t value) {
    if (index == 0) {
        if (value == volume_) return;
        volume_ = std::clamp<int32_t>(value, 0, kMaxVolume);
    } else {
        if (value == panning_) return;
        panning_ = std::clamp<int32_t>(value, -kVolumeRange, kVolumeRange);
    }
    // Both gains are recomputed whichever property changed, since each can depend on volume and
    // panning together.
    int32_t left = kVolumeRange, right = kVolumeRange;
    CalcPanGains(kVolumeRange, volume_, panning_, left, right);
    leftGain_.store(left, std::memory_order_release);
    rightGain_.store(right, std::memory_order_release);
}

void TMMVolume::SetPWaveFormat(const WAVEFORMATEX* format) {
    if (format && !pcmIsValidFormat(format)) {
        // Clear the format here and downstream first: otherwise the rest of
        // the chain would go on with the previous file's format.
        TMMDSPComponent::SetPWaveFormat(nullptr);
        throw EMMVolumeError(LoadCompStr(kMsgInvalidWaveFormat));
    }
    TMMDSPComponent::SetPWaveFormat(format);
}

void TMMVolume::Open() {
    // With no valid PCM format the stage still opens, but stays inactive and leaves the data
    // alone.
    if (!Active() && pcmIsValidFormat(GetPWaveFormat())) active_.store(true, std::memory_order_release);
    TMMDSPComponent::Open();
}

void TMMVolume::Close() {
    active_.store(false, std::memory_order_release);
    TMMDSPComponent::Close();
}

void TMMVolume::Start() { TMMDSPComponent::Start(); }
void TMMVolume::Stop() { TMMDSPComponent::Stop(); }
void TMMVolume::Pause() { TMMDSPComponent::Pause(); }
void TMMVolume::Restart() { TMMDSPComponent::Restart(); }
void TMMVolume::Reset() { TMMDSPComponent::Reset(); }

void TMMVolume::Apply(TMMWaveHeader* lpWaveHdr) const {
    // Each gain is read once per buffer.
    const int32_t left = leftGain_.load(std::memory_order_acquire);
    const int32_t right = rightGain_.load(std::memory_order_acquire);
    pcmVolume(GetPWaveFormat(), lpWaveHdr->lpData, static_cast<int32_t>(lpWaveHdr->dwBytesRecorded), left,
              right);
}

void TMMVolume::BufferReady(TMMWaveHeader* lpWaveHdr) {
    // Scaling comes first because the base call hands the same buffer downstream before it
    // returns.
    if (GetEnabled() && Active()) Apply(lpWaveHdr);
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

void TMMVolume::BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) {
    TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    if (GetEnabled() && Active()) Apply(lpWaveHdr);
}

}  // namespace velmaro
