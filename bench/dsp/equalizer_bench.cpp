// The equalizer with the program's ten bands on 44.1 kHz 16-bit stereo, in
// buffers of the program's 2048 bytes, with the bands shaped or all at 0 dB
// (flat); "x_realtime" is seconds of audio filtered per second of CPU.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/dsp/equalizer.h"

namespace {

using namespace velmaro;

void BM_Equalizer(benchmark::State& state) {
    const float bands[10][2] = {{0, 32},     {32, 64},     {64, 130},    {130, 260},  {260, 500},
                                {500, 1000}, {1000, 2000}, {2000, 4000}, {4000, 8300}, {8300, 16500}};
    TMMEqualizer eq;
    WAVEFORMATEX f{};
    pcmBuildWaveHeader(&f, 16, 2, 44100);
    eq.SetPWaveFormat(&f);
    eq.SetFFTLength(int32_t(state.range(0)));
    const bool flat = state.range(1) != 0;
    for (int b = 0; b < 10; ++b) eq.Filters().Add(bands[b][0], bands[b][1], flat ? 0.0f : float((b * 7) % 13) - 6.0f);
    eq.Open();
    eq.Start();

    constexpr uint32_t kBytes = 2048;
    std::vector<int16_t> tone(kBytes / 2);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(i / 2) / 44100));
    std::vector<uint8_t> block(sizeof(TMMWaveHeader) + kBytes);
    auto* hdr = reinterpret_cast<TMMWaveHeader*>(block.data());
    *hdr = TMMWaveHeader{};
    hdr->lpData = reinterpret_cast<char*>(block.data() + sizeof(TMMWaveHeader));
    hdr->dwBufferLength = kBytes;
    for (auto _ : state) {
        std::memcpy(hdr->lpData, tone.data(), kBytes);
        hdr->dwBytesRecorded = kBytes;
        eq.BufferReady(hdr);
        benchmark::ClobberMemory();
    }
    const double audioSeconds = double(kBytes / 4) / 44100.0;
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
    eq.Close();
}
BENCHMARK(BM_Equalizer)->ArgNames({"fft", "flat"})->ArgsProduct({{256, 1024}, {0, 1}});

}  // namespace
