// The wave output's buffer cycle, one buffer at a time: a returned buffer is
// passed downstream, refilled through a source and the volume stage and
// written again. 2048-byte buffers of 44.1 kHz 16-bit stereo, as the player
// plays them (11.6 ms each). The scripted driver returns each buffer as soon
// as the last one was handled, so the time per iteration is what one buffer
// costs the cycle's thread:
//   thread:0  cmWindow, the cycle on the main thread (pumped dispatcher);
//   thread:1  cmThread, the device thread, including its wake-up.
// "play_share_%" is that cost as a share of the buffer's play time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/buffers/volume.h"
#include "engine/devices/wave_out.h"
#include "platform/core/dispatcher.h"
#include "platform/core/wave_format.h"
#include "tests/support/wave/scripted_driver.h"

namespace velmaro {
namespace {

constexpr int32_t kBufferBytes = 2048;

// A chain head that copies a precomputed sine into each buffer, endlessly.
class TToneTable final : public TMMDSPComponent {
public:
    TToneTable() : table_(44100 * 4) {
        for (std::size_t i = 0; i < table_.size() / 4; ++i) {
            const auto s = static_cast<int16_t>(std::lround(16000.0 * std::sin(2 * 3.14159265358979 * 440 * i / 44100.0)));
            std::memcpy(&table_[i * 4], &s, 2);
            std::memcpy(&table_[i * 4 + 2], &s, 2);
        }
    }
    bool PublishesInput() const override { return false; }
    void BufferLoad(TMMWaveHeader* h, bool& more) override {
        TMMDSPComponent::BufferLoad(h, more);
        uint32_t done = 0;
        while (done < h->dwBufferLength) {
            const uint32_t n = std::min<uint32_t>(h->dwBufferLength - done, static_cast<uint32_t>(table_.size() - pos_));
            std::memcpy(h->lpData + done, table_.data() + pos_, n);
            done += n;
            pos_ = (pos_ + n) % table_.size();
        }
        h->dwBytesRecorded = done;
        more = true;
    }

private:
    std::vector<char> table_;
    std::size_t pos_ = 0;
};

void BM_OutputCycle(benchmark::State& state) {
    const bool threaded = state.range(0) != 0;
    HeadlessDispatcher dispatcher;
    setMainDispatcher(&dispatcher);
    ScriptedWaveDriver driver;
    setWaveDriver(&driver);
    {
        TToneTable src;
        TMMVolume volume;
        TMMWaveOut out;
        TMMDSPComponent sink;
        volume.SetInput(&src);
        out.SetInput(&volume);
        out.SetOutput(&sink);
        WAVEFORMATEX f{1, 2, 44100, 176400, 4, 16, 0};
        src.SetPWaveFormat(&f);
        volume.SetVolume(12000);
        out.SetCallBackMode(threaded ? cmThread : cmWindow);
        out.SetNumBuffers(16);
        out.SetBufferSize(kBufferBytes);
        out.StartDevice();
        ScriptedWavePort& port = *driver.port();

        double busy = 0;
        for (auto _ : state) {
            const int writes = port.writes();
            const auto t0 = std::chrono::steady_clock::now();
            port.complete(1);
            if (threaded) {
                port.waitForWrites(writes + 1, std::chrono::seconds(5));
            } else {
                dispatcher.pump();
            }
            busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (port.writes() != writes + 1) {
                state.SkipWithError("the buffer was not written again");
                break;
            }
            driver.clearCalls();
        }
        const double playSeconds = static_cast<double>(kBufferBytes) / 176400.0;
        if (state.iterations() > 0)
            state.counters["play_share_%"] = 100.0 * busy / (static_cast<double>(state.iterations()) * playSeconds);
        out.StopDevice();
        out.CloseDevice();
    }
    setWaveDriver(nullptr);
    setMainDispatcher(nullptr);
}
BENCHMARK(BM_OutputCycle)->ArgName("thread")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
}  // namespace velmaro
