/*
 * Passes the equalizer controller's requests straight to the player chain, which it holds by
 * reference and does not own, so the chain must outlive it. It keeps no state of its own and
 * enforces no order: stopping, waiting, closing, relinking and reopening are separate calls, and
 * the caller has to make them in the right sequence.
 */
#pragma once
// The equalizer window's view of the player's chain: EQRight, MasterVolume,
// the connector, the wave output, the wave input and its ring buffer of
// TPlayerChain. Main thread only.
#include "app/core/equalizer_controller.h"
#include "app/core/player_chain.h"

namespace velmaro {

class TPlayerEqlzChain final : public IEqlzChain {
public:
    explicit TPlayerEqlzChain(TPlayerChain& chain) : chain_(chain) {}

    void BuildBands(int sampleRate) override;
    void SetBandGains(const std::array<float, kEqBands>& gains) override;
    void SetOverflowHandler(std::function<void()> handler) override;
    void CopyOutputSettingsToInput() override { chain_.CopyOutputSettingsToInput(); }
    void SetVolume(int value) override { chain_.MasterVolume().SetVolume(value); }
    void SetLevelMeters(TMMDisplaySink* left, TMMDisplaySink* right) override { chain_.SetLevelMeters(left, right); }
    // Both input switches only repoint MasterVolume; starting and stopping the devices are
    // separate calls.
    void UseCdInput() override { chain_.MasterVolume().SetInput(&chain_.MMRingBuffer1()); }
    void UseFileInput() override { chain_.MasterVolume().SetInput(&chain_.Converter()); }
    void LinkCdChain() override;
    // The state is a set of bits, so the playing bit is masked out instead of comparing the whole
    // value.
    bool OutputPlaying() const override { return (chain_.WaveOut().State() & wsPlaying) != 0; }
    void StopOutput() override { chain_.WaveOut().StopDevice(); }
    void WaitOutputStopped() override;
    void CloseOutput() override { chain_.WaveOut().CloseDevice(); }
    void WaitOutputClosed() override;
    void OpenOutput() override;
    void StartOutput() override { chain_.WaveOut().StartDevice(); }
    void StartInput() override { chain_.MMWaveIn().StartDevice(); }
    void CloseInput() override { chain_.MMWaveIn().CloseDevice(); }
    void WaitInputClosed() override;
    bool InputFullDuplex() override;
    bool InputStereo() const override { return chain_.MMWaveIn().GetMode() == mStereo; }

private:
    TPlayerChain& chain_;
};

}  // namespace velmaro
