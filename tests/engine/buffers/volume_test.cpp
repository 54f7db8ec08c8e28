/*
 * Checks the volume stage from two directions: its gain arithmetic on a lone object, and its
 * effect on audio in a small chain of source, volume and sink. Data meets the stage by pulling,
 * where the request climbs to the source and the filled buffer is scaled on its return, or by
 * pushing, where BufferReady scales a buffer before handing it to the sink. A gain of 16384 leaves
 * samples as they are. Tests set format and gains first and then call Open, since the stage does
 * no scaling until it is open.
 */
#include "engine/buffers/volume.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "engine/chain/pcm.h"
#include "tests/support/chain_fakes.h"

using namespace velmaro;
using namespace velmaro::testing;

namespace {

// Copies through memcpy, so the byte vector needs no 16-bit alignment. A trailing odd byte is
// dropped: 5 bytes give 2 samples.
std::vector<int16_t> samples16(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// source -> volume -> sink, with a 16-bit format set at the source.
struct VolumeChain : ::testing::Test {
    TCallLog log;
    TToneSource src{&log, "src"};
    TMMVolume vol;
    TRecordingSink sink{&log, "sink"};

    void SetUp() override {
        vol.SetName("vol");
        vol.SetInput(&src);
        vol.SetOutput(&sink);
    }
    // Kept out of SetUp so that a test can set format and gains first. With no sound device in the
    // chain to walk it, the three parts are opened one by one.
    void Open() {
        src.Open();
        vol.Open();
        sink.Open();
    }
};

}  // namespace

TEST(Volume, GainsFollowVolumeAndBalanceWithClamping) {
    struct Case {
        int32_t volume, panning;
        int32_t storedVolume, storedPanning, left, right;
    };
    // The side the balance moves away from gets volume * (16384 - |panning|) / 16384, the other
    // side the full volume: 16384 with panning 8192 gives 16384 * 8192 / 16384 = 8192 on the left.
    // Volume is held to 0..32768 and panning to -16384..16384 before the gains are formed. In the
    // last case 3 * 1 / 16384 rounds to 0.
    const Case cases[] = {
        {16384, 0, 16384, 0, 16384, 16384},     {16384, 8192, 16384, 8192, 8192, 16384},
        {16384, -8192, 16384, -8192, 16384, 8192}, {20000, 16384, 20000, 16384, 0, 20000},
        {20000, -16384, 20000, -16384, 20000, 0},  {40000, 0, 32768, 0, 32768, 32768},
        {-5, 0, 0, 0, 0, 0},                    {16384, 99999, 16384, 16384, 0, 16384},
        {16384, -99999, 16384, -16384, 16384, 0},
        {1, 8192, 1, 8192, 1, 1},  // MulDiv rounds the half up
        {3, -16383, 3, -16383, 3, 0},
    };
    for (const Case& c : cases) {
        TMMVolume v;
        v.SetVolume(c.volume);
        v.SetPanning(c.panning);
        EXPECT_EQ(v.GetVolume(), c.storedVolume) << c.volume << "/" << c.panning;
        EXPECT_EQ(v.GetPanning(), c.storedPanning) << c.volume << "/" << c.panning;
        EXPECT_EQ(v.LeftGain(), c.left) << c.volume << "/" << c.panning;
        EXPECT_EQ(v.RightGain(), c.right) << c.volume << "/" << c.panning;
    }
}

TEST_F(VolumeChain, UnityGainsLeaveThePulledDataUntouched) {
    src.SetPcmFormat(16, 2, 44100);
    Open();
    TTestBuffer buf(1024);
    PullOnce(vol, buf, 1024);
    EXPECT_EQ(buf.Valid(), src.ExpectedBytes(0, 256));
}

TEST_F(VolumeChain, PullScalesWhatTheSourceDeliveredOnTheWayBack) {
    src.SetPcmFormat(16, 2, 44100);
    src.Amplitude = 0.9;
    // Twice unity, the upper limit. A sample of 20000 must then come out as 32767, not as a
    // wrapped 40000.
    vol.SetVolume(32768);
    Open();
    TTestBuffer buf(4096);
    PullOnce(vol, buf, 4096);
    // The source's own record holds the bytes before scaling.
    const auto before = samples16(src.LoadedBytes());
    const auto after = samples16(buf.Valid());
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(after[i], std::clamp(before[i] * 2, -32768, 32767)) << i;
}

TEST_F(VolumeChain, PushScalesBeforePassingTheBufferOn) {
    src.SetPcmFormat(16, 2, 44100);
    vol.SetPanning(16384);  // left muted
    Open();
    TTestBuffer buf(16);
    const int16_t frames[] = {1000, 2000, -1000, -2000};
    std::memcpy(buf.Data(), frames, sizeof frames);
    // The header says 8 of the 16 bytes are valid, and the sink is expected to see just those two
    // frames.
    buf.Header()->dwBytesRecorded = sizeof frames;
    vol.BufferReady(buf.Header());
    EXPECT_EQ(samples16(sink.ReceivedBytes()), (std::vector<int16_t>{0, 2000, 0, -2000}));
}

TEST_F(VolumeChain, MonoIsScaledByTheLeftGainAlone) {
    src.SetPcmFormat(16, 1, 22050);
    src.Amplitude = 0.5;
    vol.SetPanning(8192);  // left gain 8192: a balance to the right lowers mono
    Open();
    TTestBuffer buf(400);
    PullOnce(vol, buf, 400);
    const auto before = samples16(src.LoadedBytes());
    const auto after = samples16(buf.Valid());
    ASSERT_EQ(before.size(), 200u);
    // Gain 8192 is one half, and the shift rounds towards minus infinity as the scaler does: -3
    // becomes -2.
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i] >> 1) << i;
}

TEST_F(VolumeChain, SilenceIsTheMiddleFor8BitData) {
    src.SetPcmFormat(8, 1, 8000);
    vol.SetVolume(-5);
    Open();
    TTestBuffer buf(64);
    PullOnce(vol, buf, 64);
    EXPECT_EQ(buf.Valid(), std::vector<uint8_t>(64, 128));
}

TEST_F(VolumeChain, DisabledStagePassesBuffersUnchangedBothWays) {
    src.SetPcmFormat(16, 2, 44100);
    // With volume 0 a scaled buffer would be all zeros, so unchanged data proves the stage was
    // bypassed.
    vol.SetVolume(0);
    vol.SetEnabled(false);
    Open();
    TTestBuffer buf(512);
    PullOnce(vol, buf, 512);
    EXPECT_EQ(buf.Valid(), src.ExpectedBytes(0, 128));
    vol.BufferReady(buf.Header());
    EXPECT_EQ(sink.ReceivedBytes(), src.ExpectedBytes(0, 128));
}

TEST_F(VolumeChain, StageActsOnlyBetweenOpenAndClose) {
    src.SetPcmFormat(16, 2, 44100);
    vol.SetVolume(0);
    TTestBuffer buf(64);
    PullOnce(vol, buf, 64);
    EXPECT_EQ(buf.Valid(), src.ExpectedBytes(0, 16)) << "not opened yet";
    Open();
    EXPECT_TRUE(vol.Active());
    PullOnce(vol, buf, 64);
    EXPECT_EQ(buf.Valid(), std::vector<uint8_t>(64, 0));
    vol.Close();
    EXPECT_FALSE(vol.Active());
}

TEST_F(VolumeChain, RefusedFormatClearsTheFormatDownstreamBeforeRaising) {
    struct Case {
        const char* what;
        uint16_t tag, channels, bits;
        uint32_t rate;
    };
    const Case cases[] = {
        {"compressed", 2, 2, 4, 44100},
        {"24-bit", 1, 2, 24, 44100},
        {"3 channels", 1, 3, 16, 44100},
        {"rate too low", 1, 2, 16, 3999},
        {"rate too high", 1, 2, 16, 100001},
    };
    for (const Case& c : cases) {
        // A good format is set again in each round; without it the null checks below would pass on
        // a chain that had no format to clear.
        src.SetPcmFormat(16, 2, 44100);
        ASSERT_NE(sink.GetPWaveFormat(), nullptr);
        WAVEFORMATEX bad = MakePcmFormat(c.bits, c.channels, c.rate);
        bad.wFormatTag = c.tag;
        try {
            src.SetPWaveFormat(&bad);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const EMMVolumeError& e) {
            EXPECT_STREQ(e.what(), "Invalid WaveFormat") << c.what;
        }
        EXPECT_EQ(vol.GetPWaveFormat(), nullptr) << c.what;
        EXPECT_EQ(sink.GetPWaveFormat(), nullptr) << c.what << ": the previous format stayed downstream";
    }
}

TEST_F(VolumeChain, NoFormatIsAcceptedAndClearsTheStage) {
    src.SetPcmFormat(16, 2, 44100);
    ASSERT_NE(vol.GetPWaveFormat(), nullptr);
    EXPECT_NO_THROW(src.SetPWaveFormat(nullptr));
    EXPECT_EQ(vol.GetPWaveFormat(), nullptr);
    EXPECT_EQ(sink.GetPWaveFormat(), nullptr);
}

// The gains are written on the main thread while the chain thread reads
// them; the thread sanitizer pass checks the access is atomic.
TEST_F(VolumeChain, GainsMayChangeWhileAnotherThreadPulls) {
    src.SetPcmFormat(16, 2, 44100);
    Open();
    std::thread puller([&] {
        TTestBuffer buf(256);
        for (int i = 0; i < 200; ++i) PullOnce(vol, buf, 256);
    });
    for (int i = 0; i < 200; ++i) {
        vol.SetVolume(i % 2 ? 8000 : 24000);
        vol.SetPanning(i % 3 ? -4000 : 4000);
        vol.SetEnabled(i % 5 != 0);
    }
    // The join must come before LoadCount is read and before the chain is destroyed. Switching the
    // stage off in between does not cost a load: 200 pulls still reach the source 200 times.
    puller.join();
    EXPECT_EQ(src.LoadCount(), 200);
}
