// The player's file chain end to end on the null output, as fast as it goes,
// feeding fake displays through the connector's pump (see
// tests/support/file_chain_run.h for the run and its checks).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>

#include "platform/core/dispatcher.h"
#include "platform/wave/null_driver.h"
#include "platform/wave/wave_driver.h"
#include "tests/support/file_chain_run.h"

namespace velmaro {
namespace {

using testing::TDisplayHooks;
using testing::TFileChainRun;

// A display that notes the peak of each slice it is given (16-bit stereo,
// both channels) and whether it was called off the main thread.
class TPeakDisplay final : public TMMDisplaySink {
public:
    explicit TPeakDisplay(int32_t bytes) : bytes_(bytes) {}

    void SetPCMWaveFormat(const WAVEFORMATEX* format) override {
        Note();
        formatOk = format && format->wBitsPerSample == 16 && format->nChannels == 2;
    }
    void RefreshPCMData(const void* data) override {
        Note();
        const auto* s = static_cast<const int16_t*>(data);
        int32_t peak = 0;
        for (int32_t i = 0; i < bytes_ / 2; ++i) peak = std::max(peak, std::abs(int32_t{s[i]}));
        minPeak = std::min(minPeak, peak);
        maxPeak = std::max(maxPeak, peak);
        ++slices;
    }
    void Reset() override { Note(); }
    int32_t NumDataBytes() const override { return bytes_; }

    void SetBytes(int32_t bytes) { bytes_ = bytes; }
    void Clear() {
        slices = 0;
        minPeak = INT32_MAX;
        maxPeak = 0;
    }

    bool formatOk = false;
    int slices = 0;
    int32_t minPeak = INT32_MAX;
    int32_t maxPeak = 0;
    std::atomic<int> offMain{0};

private:
    void Note() {
        if (!mainDispatcher().isMainThread()) offMain.fetch_add(1);
    }
    int32_t bytes_;
};

class FileChainEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        setMainDispatcher(&dispatcher_);
        setWaveDriver(&driver_);
    }
    void TearDown() override {
        setWaveDriver(nullptr);
        setMainDispatcher(nullptr);
    }

    HeadlessDispatcher dispatcher_;
    NullWaveDriver driver_{NullWaveDriver::Pace::AsFastAsPossible};
};

TEST_F(FileChainEndToEnd, PlaysMinutesOfAToneToTheEndWhileTheMainThreadChangesEverything) {
    // 50-frame meter slices and a whole buffer for the analyser.
    TPeakDisplay left(200), right(200), spectrum(2048);
    TPeakDisplay* displays[] = {&left, &right, &spectrum};
    TFileChainRun run(dispatcher_, 2 * 60 * TFileChainRun::kRate);
    run.connector.SetLevel1(&left);
    run.connector.SetLevel2(&right);
    run.connector.SetSpectrum1(&spectrum);

    TDisplayHooks hooks;
    hooks.Change = [&](uint32_t step) {
        left.SetBytes(4 * static_cast<int32_t>(10 + step % 120));
        right.SetBytes(4 * static_cast<int32_t>(10 + (step * 7) % 120));
        spectrum.SetBytes(512 << (step % 3));
        if (step % 23 == 0) run.connector.SetSynchronize(!run.connector.GetSynchronize());
    };
    hooks.Settle = [&] {
        left.SetBytes(200);
        right.SetBytes(200);
        spectrum.SetBytes(2048);
        run.connector.SetSynchronize(true);
    };
    hooks.ClearReadings = [&] {
        for (TPeakDisplay* d : displays) d->Clear();
    };
    hooks.ReadingsArrived = [&] {
        return std::all_of(std::begin(displays), std::end(displays), [](TPeakDisplay* d) { return d->slices >= 3; });
    };
    hooks.CheckReadings = [&](int32_t peak) {
        // The filter may round a sample by a step.
        for (TPeakDisplay* d : displays) {
            EXPECT_NEAR(d->minPeak, peak, 1) << "slices: " << d->slices;
            EXPECT_NEAR(d->maxPeak, peak, 1) << "slices: " << d->slices;
        }
    };

    run.Run(hooks);
    for (TPeakDisplay* d : displays) {
        EXPECT_EQ(d->offMain.load(), 0) << "a display was called off the main thread";
        EXPECT_TRUE(d->formatOk);
    }
}

}  // namespace
}  // namespace velmaro
