// The CD source's chain, wave input -> ring buffer (qmDuplex) -> wave output,
// paused and resumed at its output as the player's Pause key does, while the
// input records on. Both devices report to the main thread (cmWindow), and
// the test plays the sound card: each tick records one buffer and, while the
// output runs, has it hand one buffer back. So every pull and push happens at
// a fixed point, however the machine schedules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/buffers/ring_buffer.h"
#include "engine/devices/wave_in.h"
#include "engine/devices/wave_out.h"
#include "platform/core/dispatcher.h"
#include "platform/wave/wave_driver.h"
#include "platform/wave/wave_in.h"
#include "tests/support/wave/scripted_driver.h"
#include "tests/support/wave/wave_in_scripted.h"

namespace velmaro {
namespace {

// After the output: notes the stamp of each buffer it plays (every byte of a
// recorded buffer holds the tick that recorded it; 0 is silence).
class TPlayedStamps final : public TMMDSPComponent {
public:
    void BufferReady(TMMWaveHeader* h) override {
        std::lock_guard lk(mutex_);
        stamps_.push_back(h->dwBytesRecorded > 0 ? static_cast<uint8_t>(h->lpData[0]) : 0);
    }
    std::vector<int> Stamps() const {
        std::lock_guard lk(mutex_);
        return stamps_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> stamps_;
};

class WaveDuplexTest : public ::testing::Test {
protected:
    static constexpr int32_t kBuffer = 64;

    void SetUp() override {
        setMainDispatcher(&dispatcher_);
        setWaveDriver(&outDriver_);
        setWaveInDriver(&inDriver_);
    }
    void TearDown() override {
        setWaveInDriver(nullptr);
        setWaveDriver(nullptr);
        setMainDispatcher(nullptr);
    }

    HeadlessDispatcher dispatcher_;
    ScriptedWaveDriver outDriver_;
    ScriptedWaveInDriver inDriver_;
};

// The delay from input to output is the output's queue plus what the ring
// buffer holds once it has primed. A pause hands the output's queue back
// while the ring buffer fills, and, once full, drops what comes; a restart
// that played what it holds would sound the moments after the pause and stay
// behind (or ahead) of the input for good. After the restart the output
// plays only what is recorded from then on, with the delay it had before.
TEST_F(WaveDuplexTest, AfterAPausedOutputRestartsTheDelayIsWhatItWasBefore) {
    struct Case {
        const char* name;
        int32_t ringBuffers;
        int32_t outBuffers;
        int pauseTicks;
    };
    const Case cases[] = {
        {"a pause longer than the ring buffer", 8, 4, 24},
        {"a ring buffer far larger than the output's queue", 16, 4, 40},
        {"a pause shorter than the ring buffer", 8, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMMWaveIn in;
        TMMRingBuffer ring;
        TMMWaveOut out;
        TPlayedStamps played;
        in.SetMode(mStereo);
        in.SetBitLength(b16Bit);
        in.SetSampleRate(44100);
        in.SetCallBackMode(cmWindow);
        in.SetNumBuffers(4);
        in.SetBufferSize(kBuffer);
        ring.SetQueueMode(qmDuplex);
        ring.SetNumBuffers(c.ringBuffers);
        out.SetCallBackMode(cmWindow);
        out.SetNumBuffers(c.outBuffers);
        in.SetOutput(&ring);
        ring.SetOutput(&out);
        out.SetOutput(&played);

        in.StartDevice();
        ASSERT_TRUE(out.State() & wsPlaying);
        ScriptedWaveInPort* recorder = inDriver_.port();
        ScriptedWavePort* card = outDriver_.port();
        ASSERT_NE(recorder, nullptr);
        ASSERT_NE(card, nullptr);

        int tick = 0;
        // The delay, in ticks, of the buffer played last; -1 for silence.
        auto step = [&](bool outputRuns) {
            ++tick;
            EXPECT_EQ(recorder->fill(1, static_cast<char>(tick)), 1);
            dispatcher_.pump();
            if (!outputRuns) return -1;
            EXPECT_EQ(card->complete(1), 1);
            dispatcher_.pump();
            const std::vector<int> stamps = played.Stamps();
            return stamps.empty() || stamps.back() == 0 ? -1 : tick - stamps.back();
        };
        // Plays until the delay has held for a whole turn of the ring buffer.
        auto settledDelay = [&] {
            int delay = -1;
            int held = 0;
            for (int guard = 0; guard < 80 && held < c.ringBuffers; ++guard) {
                const int d = step(true);
                held = d >= 0 && d == delay ? held + 1 : 0;
                delay = d;
            }
            return delay;
        };

        const int before = settledDelay();
        ASSERT_GT(before, 0);

        out.PauseDevice();
        for (int i = 0; i < c.pauseTicks; ++i) step(false);
        const int restartTick = tick;
        const std::size_t playedBefore = played.Stamps().size();
        out.RestartDevice();
        ASSERT_EQ(out.State(), wsOpen | wsPlaying);

        EXPECT_EQ(settledDelay(), before);
        const std::vector<int> stamps = played.Stamps();
        const auto recordedBeforeRestart = std::count_if(stamps.begin() + std::ptrdiff_t(playedBefore), stamps.end(),
                                                         [&](int s) { return s != 0 && s <= restartTick; });
        EXPECT_EQ(recordedBeforeRestart, 0);

        in.StopDevice();
        ASSERT_TRUE(dispatcher_.waitPumping([&] { return !(out.State() & wsPlaying); }, std::chrono::seconds(10)));
        in.CloseDevice();
        ASSERT_TRUE(dispatcher_.waitPumping([&] { return out.State() == wsClosed; }, std::chrono::seconds(10)));
    }
}

}  // namespace
}  // namespace velmaro
