/*
 * Carries out equalizer and device operations on a player chain for a caller that decides when
 * they happen. The caller is expected to build the bands before setting gains, and to pair each
 * stop or close with the matching wait before relinking. The waits pump the main thread, so other
 * events can be handled inside them.
 */
#include "app/core/equalizer_chain.h"

#include <chrono>

#include "engine/chain/pcm.h"
#include "platform/core/dispatcher.h"

namespace velmaro {
namespace {

// Upper limit for each single wait, not for a whole sequence of them.
constexpr std::chrono::seconds kDeviceWait{5};

}  // namespace

// Rebuilding drops the old bands and adds the new ones at a gain of 0, so gains have to be set
// again afterwards.
void TPlayerEqlzChain::BuildBands(int sampleRate) {
    TMMEqualizer& eq = chain_.EQRight();
    eq.SetSampleRate(sampleRate);
    eq.Filters().BeginUpdate();
    eq.Filters().Clear();
    for (const TEqBand& b : EqBandTable) eq.Filters().Add(b.F1, b.F2, 0.0f);
    eq.Filters().EndUpdate();
}

void TPlayerEqlzChain::SetBandGains(const std::array<float, kEqBands>& gains) {
    TMMEQFilterList& bands = chain_.EQRight().Filters();
    if (bands.Count() < kEqBands) return;
    bool changed = false;
    // An exact comparison is enough, since it only decides whether the filters must be designed
    // again.
    for (int b = 0; b < kEqBands; ++b) changed |= bands[b]->Gain() != gains[size_t(b)];
    if (!changed) return;
    // Ten bands, one filter design.
    bands.BeginUpdate();
    for (int b = 0; b < kEqBands; ++b) bands[b]->SetValue(2, gains[size_t(b)]);
    bands.EndUpdate();
}

void TPlayerEqlzChain::SetOverflowHandler(std::function<void()> handler) {
    // Wrapping an empty function would produce a handler that looks set and throws when called, so
    // the event is cleared instead.
    if (!handler) {
        chain_.EQRight().OnPcmOverflow = nullptr;
        return;
    }
    chain_.EQRight().OnPcmOverflow = [handler = std::move(handler)](TComponent*) { handler(); };
}

// Sets the links from the ring buffer to the output but leaves the volume's own input alone.
void TPlayerEqlzChain::LinkCdChain() {
    chain_.MMRingBuffer1().SetOutput(&chain_.MasterVolume());
    chain_.MasterVolume().SetOutput(&chain_.EQRight());
    chain_.EQRight().SetOutput(&chain_.WaveOut());
}

// Returns no result: after a timeout the output may still be running, and the caller has to look
// at its state to know.
void TPlayerEqlzChain::WaitOutputStopped() {
    TMMWaveOut& out = chain_.WaveOut();
    mainDispatcher().waitPumping([&out] { return (out.State() & (wsPlaying | wsPaused)) == 0; }, kDeviceWait);
}

void TPlayerEqlzChain::WaitOutputClosed() {
    TMMWaveOut& out = chain_.WaveOut();
    mainDispatcher().waitPumping([&out] { return (out.State() & wsOpen) == 0; }, kDeviceWait);
}

void TPlayerEqlzChain::OpenOutput() {
    chain_.WaveOut().OpenDevice();
    chain_.WaveOut().ResetDevice();
}

void TPlayerEqlzChain::WaitInputClosed() {
    TMMWaveIn& in = chain_.MMWaveIn();
    mainDispatcher().waitPumping([&in] { return (in.State() & ~wiClosed) == 0; }, kDeviceWait);
}

bool TPlayerEqlzChain::InputFullDuplex() {
    TMMWaveIn& in = chain_.MMWaveIn();
    WAVEFORMATEX f{};
    pcmBuildWaveHeader(&f, in.GetBitLength() == b16Bit ? 16 : 8, in.GetMode() == mStereo ? 2 : 1,
                       uint32_t(in.GetSampleRate()));
    return IsFullDuplexDevice(in.GetDeviceID(), &f);
}

}  // namespace velmaro
