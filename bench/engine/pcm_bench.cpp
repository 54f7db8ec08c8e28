// The volume stage's per-buffer work: one 2048-byte buffer (11.6 ms of 44.1 kHz
// 16-bit stereo) and a large block, at a non-unity gain.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/chain/pcm.h"

using namespace velmaro;

namespace {

void BM_PcmVolume16Stereo(benchmark::State& state) {
    WAVEFORMATEX f{};
    pcmBuildWaveHeader(&f, 16, 2, 44100);
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37);
    for (auto _ : state) {
        // Gain just below unity so the samples neither clip nor vanish.
        benchmark::DoNotOptimize(pcmVolume(&f, data.data(), static_cast<int32_t>(data.size()), 16000, 15000));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PcmVolume16Stereo)->Arg(2048)->Arg(1 << 20);

void BM_PcmVolume8Mono(benchmark::State& state) {
    WAVEFORMATEX f{};
    pcmBuildWaveHeader(&f, 8, 1, 22050);
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pcmVolume(&f, data.data(), static_cast<int32_t>(data.size()), 16000, 16000));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PcmVolume8Mono)->Arg(2048);

}  // namespace
