// The player's file chain, for real: the decoder library, the converter, the
// volume stage, the equalizer, the null output and the connector feeding the
// main window's level meters.
#include "app/core/player_chain.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>

#include "analysis/displays/level.h"
#include "engine/convert/acm_convert.h"
#include "platform/ui/qt_dispatcher.h"
#include "tests/support/ui/qt_app.h"

using namespace velmaro;
using namespace std::chrono_literals;

namespace {

class PlayerChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        velmaro::testing::qtApp();
        ::setenv("VELMARO_AUDIO", "null", 1);  // paced like a sound card
        LoadACM();  // the program binds the conversion manager at start-up
        setMainDispatcher(&dispatcher);
    }
    void TearDown() override { setMainDispatcher(nullptr); }
    QtDispatcher dispatcher;
};

}  // namespace

TEST_F(PlayerChainTest, AnMp3PlaysToItsEndWithTheMetersShowingItsLevel) {
    TPlayerChain chain;
    TMMLevel left, right;
    left.SetChannel(chLeft);
    right.SetChannel(chRight);
    chain.SetLevelMeters(&left, &right);
    int stops = 0, starts = 0;
    chain.OnStart = [&] { ++starts; };
    chain.OnStop = [&] { ++stops; };

    const std::string file = std::string(VELMARO_TEST_DATA "/mpeg/l3_44k_stereo.mp3");
    ASSERT_TRUE(chain.IsMpegFile(file));
    ASSERT_FALSE(chain.IsWaveFile(file));
    chain.SetMpegFileName(file);
    chain.UseMpegSource();
    ASSERT_FALSE(chain.MpegEmpty());
    const TMpegFileInfo info = chain.MpegInfo();
    EXPECT_EQ(int32_t{info.Layer}, 3);  // packed fields are copied before comparing
    EXPECT_EQ(int32_t{info.PlayBackRate}, 44100);

    chain.StartDevice();
    EXPECT_TRUE(chain.Playing());
    int maxLeft = 0, maxRight = 0;
    // The 30 ms display tick, until the file ends (bounded well above its length).
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (stops == 0 && std::chrono::steady_clock::now() < deadline) {
        dispatcher.waitPumping([&] { return stops > 0; }, 30ms);
        chain.TriggerDisplays();
        maxLeft = std::max(maxLeft, left.Value());
        maxRight = std::max(maxRight, right.Value());
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(chain.Playing());
    EXPECT_GT(maxLeft, 0);
    EXPECT_GT(maxRight, 0);
    chain.CloseDevice();
    chain.SetLevelMeters(nullptr, nullptr);
}

// Compressed WAVE files reach the 16-bit chain through the converter; a file
// carrying MPEG data is both MPEG and WAVE and plays through the wave source.
TEST_F(PlayerChainTest, CompressedWaveFilesPlayThroughTheWaveSourceToTheirEnd) {
    for (const char* name : {"acm/ima_11k_mono.wav", "acm/ms_11k_stereo.wav", "acm/ulaw_8k_mono.wav",
                             "acm/pcm8_11k_mono.wav", "mpeg/riff_l3.wav"}) {
        SCOPED_TRACE(name);
        TPlayerChain chain;
        int stops = 0;
        chain.OnStop = [&] { ++stops; };
        const std::string file = VELMARO_TEST_DATA "/" + std::string(name);
        ASSERT_TRUE(chain.IsWaveFile(file));
        chain.SetWaveFileName(file);
        chain.UseWaveSource();
        ASSERT_FALSE(chain.WaveEmpty());
        EXPECT_GT(chain.WaveLengthMs(), 0);
        chain.StartDevice();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (stops == 0 && std::chrono::steady_clock::now() < deadline)
            dispatcher.waitPumping([&] { return stops > 0; }, 30ms);
        EXPECT_EQ(stops, 1);
        chain.CloseDevice();
    }
}

// The bits display: a wave file's own sample size, and for data that names
// none (GSM, MPEG in WAVE) the bits of the PCM it is decoded to and played at.
TEST_F(PlayerChainTest, AWaveFileShowsTheBitsItPlaysAt) {
    const struct {
        const char* name;
        int bits;
    } cases[] = {{"acm/gsm_8k_mono.wav", 16}, {"mpeg/riff_l3.wav", 16}, {"acm/mp2_16k_mono.wav", 16},
                 {"acm/pcm8_11k_mono.wav", 8}, {"acm/ima_11k_mono.wav", 4}};
    for (const auto& c : cases) {
        TPlayerChain chain;
        chain.SetWaveFileName(VELMARO_TEST_DATA "/" + std::string(c.name));
        ASSERT_FALSE(chain.WaveEmpty()) << c.name;
        EXPECT_EQ(chain.WaveBits(), c.bits) << c.name;
    }
}
