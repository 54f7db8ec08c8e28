#pragma once
// The volume stage: scales the PCM passing through by a volume and a balance,
// in place, with saturation.
//
// Threads: the properties are set on the main thread; the gains, Enabled and
// Active are read once per buffer on the thread that drives the chain, so they
// are atomic (a change applies from the next buffer; the two gains are not
// guarded as a pair).
#include <atomic>
#include <cstdint>

#include "engine/chain/dsp_component.h"
#include "platform/core/errors.h"

namespace velmaro {

VELMARO_DECLARE_ERROR(EMMVolumeError);

inline constexpr int32_t kVolumeRange = 16384;  // unity volume; full balance
inline constexpr int32_t kMaxVolume = 32768;

// The gains of a balance: the channel the balance moves away from keeps
// volume, the other falls linearly to 0 at full balance (rounded MulDiv).
void CalcPanGains(int32_t range, int32_t volume, int32_t panning, int32_t& leftGain,
                  int32_t& rightGain) noexcept;

class TMMVolume : public TMMDSPComponent {
public:
    TMMVolume();
    ~TMMVolume() override;

    // Main thread. False passes data unchanged.
    void SetEnabled(bool on) { enabled_.store(on, std::memory_order_release); }
    bool GetEnabled() const { return enabled_.load(std::memory_order_acquire); }
    // Main thread. Clamped to 0..32768; 16384 is unity.
    void SetVolume(int32_t v) { SetVolumePan(0, v); }
    int32_t GetVolume() const { return volume_; }
    // Main thread. Clamped to -16384..16384; negative lowers the right
    // channel, positive the left.
    void SetPanning(int32_t v) { SetVolumePan(1, v); }
    int32_t GetPanning() const { return panning_; }
    // Index 0 Volume, 1 Panning; an unchanged value does nothing.
    void SetVolumePan(int index, int32_t value);

    int32_t LeftGain() const { return leftGain_.load(std::memory_order_acquire); }
    int32_t RightGain() const { return rightGain_.load(std::memory_order_acquire); }
    // The format passed the PCM test at Open.
    bool Active() const { return active_.load(std::memory_order_acquire); }

    // Main thread. A format that is not 8/16-bit mono/stereo PCM within
    // 4000..100000 Hz: "no format" goes downstream first (so nobody keeps the
    // previous format), then EMMVolumeError "Invalid WaveFormat". nullptr is
    // accepted and clears the format.
    void SetPWaveFormat(const WAVEFORMATEX* format) override;
    void Open() override;
    void Close() override;
    void Start() override;
    void Stop() override;
    void Pause() override;
    void Restart() override;
    void Reset() override;
    // The driving thread: scale, then pass on.
    void BufferReady(TMMWaveHeader* lpWaveHdr) override;
    // The driving thread: pull from Input, then scale what came back.
    void BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) override;

private:
    void Apply(TMMWaveHeader* lpWaveHdr) const;

    std::atomic<bool> enabled_{true};
    std::atomic<bool> active_{false};
    int32_t volume_ = kVolumeRange;
    int32_t panning_ = 0;
    std::atomic<int32_t> leftGain_{kVolumeRange};
    std::atomic<int32_t> rightGain_{kVolumeRange};
};

}  // namespace velmaro
