// The drivers that play on a thread of their own: null (paced and fast) and
// ALSA against its "null" PCM, so the same code path runs without a card.
// Waits are bounded waits for the driver's notices, never sleeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <numeric>

#include "platform/wave/null_driver.h"
#include "platform/wave/wave_driver.h"
#include "platform/wave/wave_port.h"
#include "tests/support/temp_folder.h"
#include "wave_test_util.h"
#ifdef VELMARO_HAVE_ALSA
#include <alsa/asoundlib.h>

#include "platform/wave/alsa_driver.h"
#include "platform/wave/alsa_pcm.h"
#endif

namespace velmaro {
namespace {

using namespace wavetest;

// Plays count buffers of frames frames each through the installed driver and
// checks the rules every threaded driver keeps.
void playsBuffersInOrderAndCountsTheirFrames(int deviceId, int count, uint32_t frames) {
    const WAVEFORMATEX f = pcm(44100, 2, 16);
    NoticeLog log;
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, deviceId, &f, &NoticeLog::callback, log.instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    std::vector<std::unique_ptr<Block>> blocks;
    std::vector<WAVEHDR*> expected;
    for (int i = 0; i < count; ++i) {
        blocks.push_back(std::make_unique<Block>(frames * f.nBlockAlign, static_cast<char>(i)));
        expected.push_back(&blocks.back()->hdr);
        ASSERT_EQ(waveOutPrepareHeader(h, &blocks.back()->hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, &blocks.back()->hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(log.waitForDone(count));
    EXPECT_EQ(log.done(), expected);
    for (const auto& n : log.notices()) {
        if (n.msg == WOM_DONE) {
            EXPECT_NE(n.thread, std::this_thread::get_id());
        }
    }
    MMTIME t;
    ASSERT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.value, static_cast<uint32_t>(count) * frames);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(log.count(WOM_CLOSE), 1);
}

// Writes buffers to a paused device, resets it, and checks that all come back
// from the reset with the position at 0.
void resetTakesBackWhatAPausedDeviceHolds(int deviceId) {
    const WAVEFORMATEX f = pcm(44100, 2, 16);
    NoticeLog log;
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, deviceId, &f, &NoticeLog::callback, log.instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
    Block a(4096), b(4096);
    for (Block* x : {&a, &b}) {
        ASSERT_EQ(waveOutPrepareHeader(h, &x->hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, &x->hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(log.count(WOM_DONE), 2);
    EXPECT_EQ(h->queuedCount(), 0u);
    MMTIME t;
    ASSERT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.value, 0u);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

class NullWave : public ::testing::TestWithParam<NullWaveDriver::Pace> {
protected:
    void SetUp() override { setWaveDriver(&driver); }
    void TearDown() override { setWaveDriver(nullptr); }
    NullWaveDriver driver{GetParam()};
};

TEST_P(NullWave, PlaysBuffersInOrderOnItsOwnThread) { playsBuffersInOrderAndCountsTheirFrames(0, 6, 441); }

TEST_P(NullWave, ResetTakesBackWhatAPausedDeviceHolds) { resetTakesBackWhatAPausedDeviceHolds(0); }

TEST_P(NullWave, APausedDeviceKeepsItsBuffersUntilRestarted) {
    const WAVEFORMATEX f = pcm(44100, 2, 16);
    NoticeLog log;
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, 0, &f, &NoticeLog::callback, log.instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
    Block a(400);
    ASSERT_EQ(waveOutPrepareHeader(h, &a.hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &a.hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(h->queuedCount(), 1u);
    ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(log.waitForDone(1));
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

// The null driver always hands its buffers back itself.
TEST_P(NullWave, LeavesTakingBackToItsOwnThread) {
    const WAVEFORMATEX f = pcm(44100, 2, 16);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, 0, &f, nullptr, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    uint32_t next = 0;
    EXPECT_EQ(waveOutTakeDone(h, &next, 25), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(next, kWaveNothingDue);
    EXPECT_EQ(waveOutTakeDone(h, nullptr, 25), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutTakeDone(nullptr, &next, 25), MMSYSERR_INVALHANDLE);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_P(NullWave, RefusesFormatsItCannotPlay) {
    WAVEFORMATEX f = pcm();
    f.wFormatTag = 0x55;
    HWAVEOUT h = nullptr;
    EXPECT_EQ(waveOutOpen(nullptr, 0, &f, nullptr, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    EXPECT_EQ(waveOutOpen(&h, 0, &f, nullptr, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    f = pcm(44100, 2, 24);
    EXPECT_EQ(waveOutOpen(nullptr, 0, &f, nullptr, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
}

INSTANTIATE_TEST_SUITE_P(Paces, NullWave,
                         ::testing::Values(NullWaveDriver::Pace::ByteRate, NullWaveDriver::Pace::AsFastAsPossible),
                         [](const auto& info) {
                             return info.param == NullWaveDriver::Pace::ByteRate ? std::string("ByteRate")
                                                                                 : std::string("Fast");
                         });

#ifdef VELMARO_HAVE_ALSA
// ALSA's "null" PCM discards what it is given. It comes with the stock
// configuration; a machine without it gets a minimal one of our own.
class AlsaNullPcm : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        snd_pcm_t* p = nullptr;
        if (snd_pcm_open(&p, "null", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) == 0) {
            snd_pcm_close(p);
            return;
        }
        static const velmaro::testing::TTempFolder folder("velmaro-alsa");
        const std::string path = folder.Path("asound.conf").string();
        std::ofstream(path) << "pcm.null { type null }\npcm.!default { type null }\n";
        setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
        snd_config_update_free_global();
    }
    void SetUp() override { setWaveDriver(&driver); }
    void TearDown() override { setWaveDriver(nullptr); }
    AlsaWaveDriver driver{{{"null", "Discard all samples"}}};
};

TEST_F(AlsaNullPcm, PlaysBuffersInOrderOnItsOwnThread) {
    WAVEOUTCAPS caps;
    ASSERT_EQ(waveOutGetDevCaps(0, &caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.szPname, "Discard all samples");
    playsBuffersInOrderAndCountsTheirFrames(0, 8, 1000);
}

// A thread that keeps asking for what has played shares the hand-back with
// the writer: every buffer still comes back once, in order; it is told to
// come back no sooner than the batch it asked for.
TEST_F(AlsaNullPcm, ATakerAndTheWriterHandBackEveryBufferOnceInOrder) {
    const WAVEFORMATEX f = pcm(44100, 2, 16);
    NoticeLog log;
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, 0, &f, &NoticeLog::callback, log.instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    std::vector<std::unique_ptr<Block>> blocks;
    std::vector<WAVEHDR*> expected;
    for (int i = 0; i < 12; ++i) {
        blocks.push_back(std::make_unique<Block>(1000 * f.nBlockAlign, static_cast<char>(i)));
        expected.push_back(&blocks.back()->hdr);
        ASSERT_EQ(waveOutPrepareHeader(h, expected.back(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, expected.back(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log.count(WOM_DONE) < 12 && std::chrono::steady_clock::now() < deadline) {
        uint32_t next = 0;
        const uint32_t batch = log.count(WOM_DONE) % 2 ? 5 : 120;
        ASSERT_EQ(waveOutTakeDone(h, &next, batch), MMSYSERR_NOERROR);
        if (next != kWaveNothingDue) {
            EXPECT_GE(next, batch);
        }
        log.waitForDone(12, std::chrono::milliseconds(std::min<uint32_t>(next, 20)));
    }
    EXPECT_EQ(log.done(), expected);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(AlsaNullPcm, ResetTakesBackWhatAPausedDeviceHolds) { resetTakesBackWhatAPausedDeviceHolds(0); }

TEST_F(AlsaNullPcm, ABufferShorterThanAFrameStillComesBack) {
    const WAVEFORMATEX f = pcm(44100, 2, 16);
    NoticeLog log;
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, 0, &f, &NoticeLog::callback, log.instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    Block a(3), b(4);
    for (Block* x : {&a, &b}) {
        ASSERT_EQ(waveOutPrepareHeader(h, &x->hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, &x->hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(log.waitForDone(2));
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

// A device that can pause gets the longer ring; one that cannot, which plays
// on what its ring holds when paused, the shorter one.
TEST_F(AlsaNullPcm, TheRingIsTheLongerOneOnlyForADeviceThatCanPause) {
    const WAVEFORMATEX f = pcm(44100, 2, 16);
    snd_pcm_t* p = nullptr;
    AlsaPcmSetup setup;
    ASSERT_EQ(openAlsaPcm("null", SND_PCM_STREAM_PLAYBACK, f, AlsaRing{100000, 50000}, AlsaRing{400000, 200000}, &p,
                          &setup),
              MMSYSERR_NOERROR);
    const snd_pcm_uframes_t expected = setup.canPause ? 17640 : 4410;
    EXPECT_NEAR(static_cast<double>(setup.bufferFrames), static_cast<double>(expected), expected * 0.1);
    snd_pcm_close(p);
}

TEST_F(AlsaNullPcm, RefusesAFormatThePcmCannotTake) {
    WAVEFORMATEX f = pcm();
    f.wFormatTag = 0x55;
    EXPECT_EQ(waveOutOpen(nullptr, 0, &f, nullptr, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    f = pcm(22050, 1, 8);
    EXPECT_EQ(waveOutOpen(nullptr, 0, &f, nullptr, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
}

// No card behind the name: the open says there is no device, and its text
// names the silent driver, rather than blaming the format.
TEST(AlsaMissingDevice, CannotBeOpenedAndSaysHowToPlayWithoutSound) {
    AlsaWaveDriver driver{{{"hw:CARD=VelmaroNoSuchCard", "No such card"}}};
    setWaveDriver(&driver);
    const WAVEFORMATEX f = pcm();
    EXPECT_EQ(waveOutOpen(nullptr, 0, &f, nullptr, 0, WAVE_FORMAT_QUERY), MMSYSERR_NODRIVER);
    HWAVEOUT h = nullptr;
    EXPECT_EQ(waveOutOpen(&h, 0, &f, nullptr, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    char text[256] = {};
    ASSERT_EQ(waveOutGetErrorText(MMSYSERR_NODRIVER, text, sizeof text), MMSYSERR_NOERROR);
    EXPECT_NE(std::string(text).find("VELMARO_AUDIO=null"), std::string::npos) << text;
    setWaveDriver(nullptr);
}

TEST(AlsaDeviceList, ListsPlaybackPcmsWithADescription) {
    for (const auto& d : AlsaWaveDriver::listPlaybackDevices()) {
        EXPECT_FALSE(d.pcm.empty());
        EXPECT_FALSE(d.description.empty());
        EXPECT_EQ(d.pcm.rfind("surround", 0), std::string::npos);
    }
}
#endif

}  // namespace
}  // namespace velmaro
