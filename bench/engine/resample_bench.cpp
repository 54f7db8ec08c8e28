// How much faster than real time the converter changes 44.1 kHz stereo to
// 48 kHz, pulled in the output device's 2048-byte buffers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/chain/pcm.h"
#include "engine/convert/pcm_converter.h"

namespace velmaro {
namespace {

// An endless 16-bit stereo tone served from one precomputed second.
class TLoopSource : public TMMDSPComponent {
public:
    // 997 Hz completes whole cycles in one second, so the tone continues without a jump when pos_
    // wraps to the start of the table.
    explicit TLoopSource(uint32_t rate) {
        WAVEFORMATEX f{};
        pcmBuildWaveHeader(&f, 16, 2, rate);
        tone_.resize(size_t(rate) * 2);
        for (size_t i = 0; i < rate; ++i)
            tone_[2 * i] = tone_[2 * i + 1] = int16_t(12000 * std::sin(2 * M_PI * 997.0 * double(i) / rate));
        SetPWaveFormat(&f);
    }
    bool PublishesInput() const override { return false; }
    // Appends after the bytes already recorded, so dwBytesRecorded must be set and not exceed
    // dwBufferLength. At 44.1 kHz the table holds 176400 bytes: from position 176000, a request
    // for 2048 copies 400, wraps, then copies 1648.
    void BufferLoad(TMMWaveHeader* h, bool& MoreBuffers) override {
        const auto* bytes = reinterpret_cast<const uint8_t*>(tone_.data());
        const size_t size = tone_.size() * 2;
        uint32_t want = h->dwBufferLength - h->dwBytesRecorded;
        while (want > 0) {
            const size_t n = std::min<size_t>(want, size - pos_);
            std::memcpy(h->lpData + h->dwBytesRecorded, bytes + pos_, n);
            h->dwBytesRecorded += uint32_t(n);
            want -= uint32_t(n);
            pos_ = (pos_ + n) % size;
        }
        MoreBuffers = true;
    }

private:
    std::vector<int16_t> tone_;
    size_t pos_ = 0;
};

void BM_Resample(benchmark::State& state) {
    // Argument 0 measures cqHigh and 1 measures cqLow.
    const TMMConvertQuality quality = state.range(0) == 0 ? cqHigh : cqLow;
    TLoopSource source(44100);
    TMMPCMConverter conv;
    conv.SetQuality(quality);
    conv.SetAutoConvert(false);
    conv.SetRequired(kAllRequiredParams);
    // Bit length and channels match the source, which leaves the rate as the only difference to
    // convert.
    conv.SetBitLength(b16Bit);
    conv.SetMode(mStereo);
    conv.SetSampleRate(48000);
    conv.SetInput(&source);
    conv.Open();
    conv.Start();
    // Without a conversion the loop would time something other than resampling.
    if (!conv.Conv()) {
        state.SkipWithError("no conversion");
        return;
    }
    std::vector<uint8_t> block(sizeof(TMMWaveHeader) + 2048);
    auto* h = reinterpret_cast<TMMWaveHeader*>(block.data());
    *h = TMMWaveHeader{};
    h->lpData = reinterpret_cast<char*>(block.data() + sizeof(TMMWaveHeader));
    // Four bytes per stereo frame give 192000 bytes a second, so a full 2048-byte buffer is about
    // 10.7 ms of output.
    const double bytesPerSecond = 48000.0 * 4;
    int64_t bytes = 0;
    for (auto _ : state) {
        // Both fields are set again because a load changes the recorded count.
        h->dwBufferLength = 2048;
        h->dwBytesRecorded = 0;
        bool more = false;
        conv.BufferLoad(h, more);
        // Counts the bytes delivered, so a short load does not inflate the speed.
        bytes += h->dwBytesRecorded;
        benchmark::DoNotOptimize(h->lpData[0]);
    }
    // Seconds of 48 kHz output per second of work.
    state.counters["x_realtime"] = benchmark::Counter(double(bytes) / bytesPerSecond, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(bytes);
    conv.Stop();
    conv.Close();
}
BENCHMARK(BM_Resample)->Arg(0)->Arg(1)->ArgName("realtime");

}  // namespace
}  // namespace velmaro
