// Files played through the chain the player builds, on the null output as
// fast as it goes, compared sample by sample with what they hold, to the last
// frame: PCM files written here in every layout, and compressed fixtures
// against an independent decoding of them.
#include <gtest/gtest.h>
#include <mpg123.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "app/core/player_chain.h"
#include "engine/convert/acm_convert.h"
#include "platform/core/dispatcher.h"
#include "tests/support/riff_builder.h"
#include "tests/support/temp_folder.h"

namespace velmaro {
namespace {

using namespace std::chrono_literals;

// What the chain plays of a file: the 16-bit stream the connector receives.
class WholeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VELMARO_AUDIO", "null-fast", 1);
        LoadACM();
        dispatcher_.bindToCurrentThread();
        setMainDispatcher(&dispatcher_);
    }
    void TearDown() override {
        setMainDispatcher(nullptr);
        ::setenv("VELMARO_AUDIO", "null", 1);
    }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_.Path(name).string();
        testing::writeFile(path, bytes);
        return path;
    }

    // Plays the file to its end with the bands given (a gain per band, in the
    // list's order) and returns the played bytes.
    std::vector<uint8_t> Play(const std::string& path, const std::vector<float>& gains) {
        TPlayerChain chain;
        for (std::size_t i = 0; i < gains.size(); ++i) chain.EQRight().Filters().Add(kBands[i][0], kBands[i][1], gains[i]);
        return PlayOn(chain, path);
    }

    std::vector<uint8_t> PlayOn(TPlayerChain& chain, const std::string& path) {
        std::mutex mutex;
        std::vector<uint8_t> played;
        played.reserve(1 << 20);
        chain.MMConnector1().OnBufferReady = [&](TComponent*, TMMWaveHeader* h) {
            std::lock_guard<std::mutex> lock(mutex);
            played.insert(played.end(), h->lpData, h->lpData + h->dwBytesRecorded);
        };
        int stops = 0;
        chain.OnStop = [&] { ++stops; };
        EXPECT_TRUE(chain.IsWaveFile(path));
        chain.SetWaveFileName(path);
        chain.UseWaveSource();
        EXPECT_FALSE(chain.WaveEmpty());
        chain.StartDevice();
        EXPECT_TRUE(dispatcher_.waitPumping([&] { return stops > 0; }, 60s)) << "the file never ended";
        dispatcher_.pump();
        chain.CloseDevice();
        chain.MMConnector1().OnBufferReady = nullptr;
        chain.OnStop = nullptr;
        std::lock_guard<std::mutex> lock(mutex);
        return played;
    }

    // What the equalizer makes of a 16-bit stream: the same bands on a bare
    // filter over the whole stream and the latency of silence behind it.
    static std::vector<int16_t> Filtered(std::vector<int16_t> pcm, int channels, uint32_t rate,
                                         const std::vector<float>& gains) {
        WAVEFORMATEX f{};
        pcmBuildWaveHeader(&f, 16, channels, rate);
        TFFTFilterRec* filter = CreateFFTFilter(&f, 256);
        for (std::size_t i = 0; i < gains.size(); ++i) SetFFTFilterBand(filter, kBands[i][0], kBands[i][1], gains[i]);
        pcm.resize(pcm.size() + std::size_t(GetFFTFilterLatency(filter) * channels), 0);
        DoFFTFilter(filter, chBoth, pcm.data(), int32_t(pcm.size() * 2));
        FreeFFTFilter(filter);
        return pcm;
    }

    // The filter over other block boundaries than the reference's: its float
    // sums may round a sample the other way.
    static void ExpectSameWithinOne(const std::vector<int16_t>& got, const std::vector<int16_t>& want) {
        ASSERT_EQ(got.size(), want.size()) << "frames lost or added";
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1) << "sample " << i;
    }

    static constexpr float kBands[2][2] = {{200.0f, 800.0f}, {1500.0f, 3000.0f}};
    HeadlessDispatcher dispatcher_;
    testing::TTempFolder dir_{"velmaro-whole"};
};

// Flat, the played stream is the file delayed by the filter's latency and
// scaled by its pass-band gain; with a band boosted, it is the file through
// the filter; either way no frame is lost, repeated or padded. The buffers
// are 2048 bytes, the filter's blocks 256 frames: the lengths fall on and
// between both.
TEST_F(WholeFileTest, PcmFilesReachTheOutputWholeInEveryLayout) {
    struct Case {
        int bits, channels;
        uint32_t rate;
        int32_t frames;
        bool boost;
    };
    const Case cases[] = {
        {16, 2, 44100, 5 * 512, false},  // whole buffers and blocks
        {16, 2, 44100, 4000, false},     // a last buffer of part blocks
        {16, 2, 44100, 4000, true},
        {16, 1, 8000, 3000, false},
        {16, 1, 8000, 2 * 1024, true},
        {8, 1, 11025, 1500, false},
        {8, 2, 22050, 2333, true},
        {8, 1, 48000, 4 * 256, false},
        {16, 2, 48000, 777, true},
        {16, 1, 22050, 100, false},  // shorter than one block
        {8, 2, 8000, 513, false},
    };
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, " << c.channels << " channels, " << c.rate << " Hz, "
                                          << c.frames << " frames" << (c.boost ? ", boosted" : ", flat"));
        const std::size_t samples = std::size_t(c.frames) * std::size_t(c.channels);
        std::vector<uint8_t> data;
        std::vector<int16_t> pcm16;
        std::uniform_int_distribution<int> d(-60, 60);
        for (std::size_t i = 0; i < samples; ++i) {
            // A slow wave with a little noise, well inside full scale.
            const int v = int(90 * std::sin(double(i / std::size_t(c.channels)) * 0.03)) + d(rng);
            if (c.bits == 8) {
                data.push_back(uint8_t(128 + v / 2));
                pcm16.push_back(int16_t(v / 2 * 256));
            } else {
                const int16_t s = int16_t(v * 60);
                data.push_back(uint8_t(s & 0xff));
                data.push_back(uint8_t(uint16_t(s) >> 8));
                pcm16.push_back(s);
            }
        }
        const std::string path = Write("case.wav", testing::PcmWave(uint16_t(c.channels), c.rate, uint16_t(c.bits), data));
        const std::vector<float> gains = c.boost ? std::vector<float>{0.0f, 9.0f} : std::vector<float>{0.0f, 0.0f};
        const std::vector<uint8_t> played = Play(path, gains);
        const std::vector<int16_t> got = testing::AsS16(played.data(), played.size());
        const std::size_t latency = 256 / 4;
        ASSERT_EQ(got.size(), samples + latency * std::size_t(c.channels)) << "frames lost or added";
        if (c.boost) {
            ExpectSameWithinOne(got, Filtered(pcm16, c.channels, c.rate, gains));
            continue;
        }
        const double gain = std::pow(10.0, 6.0 / 20.0) / 2.0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const std::size_t frame = i / std::size_t(c.channels);
            const double want = frame < latency ? 0.0 : gain * pcm16[i - latency * std::size_t(c.channels)];
            ASSERT_NEAR(got[i], want, 1.5) << "sample " << i << " of " << got.size();
        }
    }
}

// A format the chain cannot play is refused with a message while the file is
// taken; emptied again, the chain plays the next file.
TEST_F(WholeFileTest, ARefusedFormatLeavesTheChainUsable) {
    TPlayerChain chain;
    const std::string quad = Write("quad.wav", testing::PcmWave(4, 44100, 16, std::vector<uint8_t>(8 * 1000, 1)));
    ASSERT_TRUE(chain.IsWaveFile(quad));
    try {
        chain.SetWaveFileName(quad);
        chain.UseWaveSource();
        ADD_FAILURE() << "four channels taken";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Invalid WaveFormat");
    }
    chain.SetWaveFileName("");
    const std::vector<uint8_t> data(4 * 300, 0);
    EXPECT_EQ(PlayOn(chain, Write("next.wav", testing::PcmWave(2, 44100, 16, data))).size(), data.size() + 4 * 256 / 4);
}

std::vector<int16_t> Mpg123Decode(const std::vector<uint8_t>& data) {
    mpg123_init();
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_open_feed(mh);
    mpg123_feed(mh, data.data(), data.size());
    std::vector<int16_t> pcm;
    unsigned char out[8192];
    for (;;) {
        size_t done = 0;
        const int r = mpg123_read(mh, out, sizeof out, &done);
        pcm.insert(pcm.end(), reinterpret_cast<int16_t*>(out), reinterpret_cast<int16_t*>(out + done));
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
    }
    mpg123_delete(mh);
    return pcm;
}

// Compressed fixtures against a decoding made without the chain: sox's for
// the codecs (ffmpeg's own GSM decoder agrees with it), libmpg123's over the whole data chunk for MPEG data (which
// ffmpeg's decoding of these files matches).
TEST_F(WholeFileTest, CompressedFilesReachTheOutputToTheirLastFrame) {
    for (const char* name : {"mp3_22k_stereo", "mp2_16k_mono", "gsm_8k_mono", "ulaw_8k_mono", "ms_11k_stereo"}) {
        SCOPED_TRACE(name);
        const testing::WaveFixture w = testing::ReadWaveFixture(std::string(name) + ".wav");
        const std::vector<int16_t> decoded = std::string(name).rfind("mp", 0) == 0
                                                 ? Mpg123Decode(w.data)
                                                 : testing::ReadS16(std::string(name) + ".s16");
        ASSERT_FALSE(decoded.empty());
        const std::vector<float> flat{0.0f, 0.0f};
        const std::vector<uint8_t> played = Play(testing::FixturePath(std::string(name) + ".wav"), flat);
        ExpectSameWithinOne(testing::AsS16(played.data(), played.size()),
                            Filtered(decoded, w.wf()->nChannels, w.wf()->nSamplesPerSec, flat));
    }
}

}  // namespace
}  // namespace velmaro
