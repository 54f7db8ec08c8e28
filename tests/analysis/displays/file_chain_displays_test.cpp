// The player's file chain end to end on the null output, as fast as it goes,
// feeding two level meters and a spectrum analyser offscreen, triggered as
// the player's display tick does (see tests/support/file_chain_run.h for the
// run and its checks on the stream).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cmath>

#include "analysis/displays/level.h"
#include "analysis/displays/spectrum.h"
#include "display_test_util.h"
#include "platform/core/dispatcher.h"
#include "platform/wave/null_driver.h"
#include "platform/wave/wave_driver.h"
#include "tests/support/file_chain_run.h"

using namespace velmaro;
using namespace velmaro::displaytest;

namespace {

using velmaro::testing::TDisplayHooks;
using velmaro::testing::TFileChainRun;

struct FileChainDisplays : ::testing::Test {
    FileChainDisplays() { App(); }
    void SetUp() override {
        setMainDispatcher(&dispatcher);
        setWaveDriver(&driver);
    }
    void TearDown() override {
        setWaveDriver(nullptr);
        setMainDispatcher(nullptr);
    }

    // The loudest bin of the analyser's last frame.
    static int LoudestBin(const TMMSpectrum& s) {
        int best = 1;
        for (int k = 1; k < s.FFTLength() / 2; ++k)
            if (s.Magnitude(k) > s.Magnitude(best)) best = k;
        return best;
    }

    HeadlessDispatcher dispatcher;
    NullWaveDriver driver{NullWaveDriver::Pace::AsFastAsPossible};
};

}  // namespace

TEST_F(FileChainDisplays, MetersAndAnalyserShowTheToneWhileEverythingChanges) {
    // The displays outlive the run, which empties the connector's slots.
    TMMLevel left, right;
    TMMSpectrum spectrum;
    for (TMMLevel* m : {&left, &right}) {
        m->Bevel().SetNone();
        m->SetBounds(0, 0, 143, 11);
    }
    left.SetChannel(chLeft);
    right.SetChannel(chRight);
    spectrum.Bevel().SetNone();
    spectrum.SetBounds(0, 0, 256, 100);

    TFileChainRun run(dispatcher, 2 * 60 * TFileChainRun::kRate);
    run.connector.SetAutoTrigger(false);
    run.connector.SetLevel1(&left);
    run.connector.SetLevel2(&right);
    run.connector.SetSpectrum1(&spectrum);

    TDisplayHooks hooks;
    hooks.Change = [&](uint32_t step) {
        spectrum.SetKind(static_cast<TMMSpectrumKind>(step % 6));
        spectrum.SetDecayMode(static_cast<TMMDecayMode>((step / 3) % 4));
        spectrum.SetDecay(1 + static_cast<int>(step % 16));
        if (step % 5 == 0) spectrum.SetFFTLength(256 << ((step / 5) % 3));
        left.SetDecayMode(static_cast<TMMDecayMode>((step / 2) % 4));
        left.SetDecay(1 + static_cast<int>(step % 16));
        right.SetSamples(25 + static_cast<int>(step % 100));
        right.SetLogAmp(step % 7 != 0);
    };
    hooks.Settle = [&] {
        spectrum.SetKind(skBars);
        spectrum.SetDecayMode(dmNone);
        spectrum.SetFFTLength(512);
        for (TMMLevel* m : {&left, &right}) {
            m->SetDecayMode(dmNone);
            m->SetSamples(50);
            m->SetLogAmp(true);
        }
    };
    hooks.ClearReadings = [&] {
        left.Reset();
        right.Reset();
        spectrum.Reset();
    };
    hooks.ReadingsArrived = [&] {
        return left.Position() > 0 && right.Position() > 0 && spectrum.Magnitude(LoudestBin(spectrum)) > 0;
    };
    hooks.CheckReadings = [&](int32_t peak) {
        // The bar spans Sensitivy (-35 dB) to full scale in NumSpots spots.
        const double dB = 20.0 * std::log10(peak / 32767.0);
        for (TMMLevel* m : {&left, &right}) {
            const int spots = static_cast<int>(std::lround((dB + 35.0) * m->NumSpots() / 35.0));
            // The reading is clear of a spot's edge, so the equalizer's
            // rounding cannot tip it.
            ASSERT_EQ(spots, std::lround((dB + 0.05 + 35.0) * m->NumSpots() / 35.0));
            ASSERT_EQ(spots, std::lround((dB - 0.05 + 35.0) * m->NumSpots() / 35.0));
            EXPECT_EQ(m->Position(), spots) << "a peak of " << peak << " (" << dB << " dB)";
        }
        const double binWidth = 44100.0 / spectrum.FFTLength();
        EXPECT_NEAR(LoudestBin(spectrum) * binWidth, TFileChainRun::kFrequency, binWidth);
    };
    hooks.Idle = [] { QCoreApplication::processEvents(); };

    run.Run(hooks);
}
