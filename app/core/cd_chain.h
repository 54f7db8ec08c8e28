#pragma once
// The CD player's view of the player's chain: the ring buffer, the wave input
// and output and the volume stage of TPlayerChain, with the main window's
// source mode. Main thread only.
#include <functional>

#include "app/core/cd_player_controller.h"
#include "app/core/player_chain.h"

namespace velmaro {

class TPlayerCdChain final : public ICdChain {
public:
    // sourceMode: the main window's source mode.
    TPlayerCdChain(TPlayerChain& chain, std::function<TSourceMode()> sourceMode)
        : chain_(chain), sourceMode_(std::move(sourceMode)) {}

    TSourceMode SourceMode() const override { return sourceMode_ ? sourceMode_() : TSourceMode::File; }
    void ResetQueue() override { chain_.MMRingBuffer1().ResetQueue(); }
    void OpenOutput() override { chain_.WaveOut().OpenDevice(); }
    void StartOutput() override { chain_.WaveOut().StartDevice(); }
    void StopOutput() override { chain_.WaveOut().StopDevice(); }
    bool InputRecording() const override { return (chain_.MMWaveIn().State() & wiRecording) != 0; }
    void StartInput() override {
        chain_.MMWaveIn().OpenDevice();
        chain_.MMWaveIn().StartDevice();
    }
    void CloseInput() override { chain_.MMWaveIn().CloseDevice(); }
    void SetCdVolume(int value) override { chain_.MasterVolume().SetVolume(value); }

private:
    TPlayerChain& chain_;
    std::function<TSourceMode()> sourceMode_;
};

}  // namespace velmaro
