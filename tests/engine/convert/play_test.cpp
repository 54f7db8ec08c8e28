// The program's own path: a source, the PCM converter with the player's
// settings (16 bits required, nothing else), the wave output on the null
// driver in cmThread, and a sink behind the device that receives every
// played buffer.
#include <gtest/gtest.h>
#include <mpg123.h>

#include <chrono>
#include <string>

#include "tests/support/riff_builder.h"
#include "byte_source.h"
#include "engine/convert/pcm_converter.h"
#include "engine/devices/wave_out.h"
#include "platform/core/dispatcher.h"
#include "platform/wave/null_driver.h"
#include "tests/support/chain_fakes.h"

namespace velmaro {
namespace {

using testing::AsS16;
using testing::ReadS16;
using testing::ReadWaveFixture;
using testing::TByteSource;
using testing::TRecordingSink;
using testing::WaveFixture;

// Decodes a whole MPEG file in one feed, as the reference for the names starting with "mp".
// Samples are added before the status is checked, so those that come with the final status are
// kept, and MPG123_NEW_FORMAT does not end the loop.
std::vector<int16_t> Mpg123(const std::vector<uint8_t>& data) {
    mpg123_init();
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_open_feed(mh);
    mpg123_feed(mh, data.data(), data.size());
    std::vector<int16_t> pcm;
    std::vector<unsigned char> buf(65536);
    for (;;) {
        size_t done = 0;
        const int r = mpg123_read(mh, buf.data(), buf.size(), &done);
        pcm.insert(pcm.end(), reinterpret_cast<int16_t*>(buf.data()), reinterpret_cast<int16_t*>(buf.data() + done));
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
    }
    mpg123_delete(mh);
    return pcm;
}

// Binds a dispatcher and a wave driver of its own for each fixture name. The global setters get
// plain pointers to members, so TearDown clears them, in reverse order, before the members go.
class PlaysThroughTheConverter : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        setMainDispatcher(&dispatcher);
        setWaveDriver(&driver);
    }
    void TearDown() override {
        setWaveDriver(nullptr);
        setMainDispatcher(nullptr);
    }
    HeadlessDispatcher dispatcher;
    // Unpaced, so a fixture does not take its playing time to run.
    NullWaveDriver driver{NullWaveDriver::Pace::AsFastAsPossible};
};

TEST_P(PlaysThroughTheConverter, ToTheNullDriverWithEveryByteAccountedFor) {
    const std::string name = GetParam();
    const WaveFixture w = ReadWaveFixture(name + ".wav");
    std::vector<int16_t> expected;
    // The start of the name selects the reference: mpg123, the 8-bit formula (128 gives 0, 0 gives
    // -32768) or a stored .s16 file.
    if (name.rfind("mp", 0) == 0) {
        expected = Mpg123(w.data);
    } else if (name.rfind("pcm8", 0) == 0) {
        for (uint8_t b : w.data) expected.push_back(int16_t((b - 128) * 256));
    } else {
        expected = ReadS16(name + ".s16");
    }

    TByteSource source;
    TMMPCMConverter conv;
    TMMWaveOut out;
    TRecordingSink sink;
    conv.SetState(csLoading, true);
    conv.SetQuality(cqHigh);
    conv.SetAutoConvert(false);
    conv.SetSampleRate(44100);
    conv.SetBitLength(b16Bit);
    conv.SetMode(mStereo);
    conv.SetRequired(rpBits);
    conv.Loaded();
    // The output pulls from the converter, which pulls from the source; played buffers then go on
    // to the sink.
    conv.SetInput(&source);
    out.SetInput(&conv);
    out.SetOutput(&sink);
    out.SetCallBackMode(cmThread);
    out.SetNumBuffers(6);
    out.SetBufferSize(2048);
    // The data comes last, when the chain is connected, so the format read from the output on the
    // next line has passed through the converter.
    source.SetData(w.format, w.data);
    ASSERT_EQ(16, out.GetPWaveFormat()->wBitsPerSample);

    int stops = 0;
    out.OnStop = [&](TComponent*) { ++stops; };
    out.StartDevice();
    // The device works on a thread of its own, but this thread must keep running its queue while
    // it waits. The limit of 20 seconds turns a stop that never comes into a failure instead of a
    // hang.
    ASSERT_TRUE(dispatcher.waitPumping([&] { return stops > 0; }, std::chrono::seconds(20)));
    // Runs what is still queued after the stop, before the sink's bytes are read.
    dispatcher.pump();
    const std::vector<uint8_t> played = sink.ReceivedBytes();
    EXPECT_EQ(expected, AsS16(played.data(), played.size()));
    out.CloseDevice();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PlaysThroughTheConverter,
                         ::testing::Values("pcm8_11k_mono", "ulaw_8k_mono", "alaw_8k_stereo", "ima_11k_mono",
                                           "ima_22k_stereo_ffmpeg", "ms_11k_stereo", "ms_8k_mono_cut",
                                           "mp3_22k_stereo", "mp2_16k_mono"));

}  // namespace
}  // namespace velmaro
