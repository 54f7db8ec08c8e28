// MPEG files played through the MPEG source and the volume stage to the wave
// output on the null driver, with the buffer cycle on the device's own
// thread. The driver takes buffers at the format's byte rate, as a sound card
// does, so the fixtures are short. The main thread waits by pumping its
// dispatcher, bounded; nothing sleeps.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/buffers/volume.h"
#include "engine/convert/pcm_converter.h"
#include "engine/devices/wave_out.h"
#include "engine/sources/mpeg_file.h"
#include "platform/core/dispatcher.h"
#include "platform/core/message_box.h"
#include "platform/wave/null_driver.h"
#include "support/chain_fakes.h"
#include "tests/support/mpg123_reference.h"

namespace velmaro {
namespace {

std::string Fixture(const std::string& name) { return VELMARO_TEST_DATA "/mpeg/" + name; }

// The main thread's queue, a null output device paced as given, and the
// error boxes the chain raises, for one test.
template <NullWaveDriver::Pace kPace>
class MpegChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        setMainDispatcher(&dispatcher);
        setWaveDriver(&driver);
        UnloadMpegDLL();
        SetMpegLibraryLoader({});
        previousBox = SetMessageBoxHandler([this](const std::string& text, TMsgDlgType, unsigned) {
            boxes.push_back(text);
            return mrOk;
        });
    }
    void TearDown() override {
        SetMessageBoxHandler(previousBox);
        setWaveDriver(nullptr);
        setMainDispatcher(nullptr);
    }

    HeadlessDispatcher dispatcher;
    NullWaveDriver driver{kPace};
    MessageBoxHandler previousBox;
    std::vector<std::string> boxes;
};

class MpegPlayback : public MpegChainTest<NullWaveDriver::Pace::ByteRate> {
protected:
    void SetUp() override {
        MpegChainTest::SetUp();
        src = std::make_unique<TMMMPEGFile>();
        vol = std::make_unique<TMMVolume>();
        out = std::make_unique<TMMWaveOut>();
        vol->SetInput(src.get());
        out->SetInput(vol.get());
        out->SetOutput(&sink);
        out->SetCallBackMode(cmThread);
        out->SetNumBuffers(10);
        out->SetBufferSize(2048);
        out->OnStop = [this](TComponent*) {
            ++stops;
            stopsOnMain += mainDispatcher().isMainThread() ? 1 : 0;
        };
        out->OnError = [this](TComponent*) { ++errors; };
    }
    void TearDown() override {
        out.reset();
        vol.reset();
        src.reset();
        MpegChainTest::TearDown();
    }

    // Plays the file from its start until OnStop; returns the bytes that
    // reached the sink behind the device.
    int64_t PlayToStop(const std::string& file) {
        src->SetExactposition(true);
        src->SetFileName(Fixture(file));
        out->StartDevice();
        EXPECT_TRUE(dispatcher.waitPumping([&] { return stops > 0; }, std::chrono::seconds(20)));
        // Whatever is still queued for the main thread runs now: a second
        // OnStop would show.
        dispatcher.pump();
        const auto sizes = sink.ReadySizes();
        return std::accumulate(sizes.begin(), sizes.end(), int64_t(0));
    }
    int64_t DecodedLength() const { return int64_t(src->Frames()) * src->Mpeg().GetFrameBytes(); }

    testing::TRecordingSink sink;
    std::unique_ptr<TMMMPEGFile> src;
    std::unique_ptr<TMMVolume> vol;
    std::unique_ptr<TMMWaveOut> out;
    int stops = 0;
    int stopsOnMain = 0;
    int errors = 0;
};

TEST_F(MpegPlayback, AnMp3PlaysToItsEndOnceWithEveryDecodedByte) {
    const int64_t played = PlayToStop("l3_44k_stereo.mp3");
    EXPECT_EQ(played, DecodedLength());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(stopsOnMain, 1);
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    out->CloseDevice();
    EXPECT_FALSE(src->FileOpened());
}

TEST_F(MpegPlayback, LoopCountTwoPlaysTheFileThreeTimes) {
    out->SetLooping(true);
    out->SetLoopCount(2);
    const int64_t played = PlayToStop("l1_44k_stereo.mp1");
    EXPECT_EQ(played, 3 * DecodedLength());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(errors, 0);
    out->CloseDevice();
}

TEST_F(MpegPlayback, PlayingAgainAfterAStopStartsFromTheRememberedFrame) {
    const int64_t first = PlayToStop("l1_44k_stereo.mp1");
    out->CloseDevice();
    sink.ClearRecords();
    stops = 0;
    src->SetPosition(30);  // chain closed: the frame is kept for the next open
    out->StartDevice();
    ASSERT_TRUE(dispatcher.waitPumping([&] { return stops > 0; }, std::chrono::seconds(20)));
    const auto sizes = sink.ReadySizes();
    const int64_t second = std::accumulate(sizes.begin(), sizes.end(), int64_t(0));
    EXPECT_EQ(first - second, 30 * int64_t(src->Mpeg().GetFrameBytes()));
    out->CloseDevice();
}

// Streams whose frames change on the way (channel mode, rate, damaged frames)
// through the player's own path: the MPEG source with the player's settings,
// the PCM converter as the player sets it up, the output device in cmThread
// on the null driver at full speed, and a sink behind the device. What is
// played must be libmpg123's own decoding of the whole file, to its last
// sample, whatever the buffer size: one sample frame, buffers that end inside
// frames, buffers of one mono frame (so the last one ends with the stream),
// buffers longer than a frame.
using MpegChangingStreamPlayback = MpegChainTest<NullWaveDriver::Pace::AsFastAsPossible>;

TEST_F(MpegChangingStreamPlayback, EveryFramePlaysInTheFirstFramesFormatToTheLastSample) {
    for (const auto& c : testing::kChangingStreams) {
        SCOPED_TRACE(c.file);
        const auto reference = testing::Mpg123Reference(Fixture(c.file), c.rate, c.channels);
        ASSERT_EQ(reference.error, "");
        for (const int32_t bufferSize : {7, 1030, 2304, 4610}) {
            SCOPED_TRACE(bufferSize);
            TMMMPEGFile source;
            TMMPCMConverter converter;
            TMMWaveOut out;
            testing::TRecordingSink sink;
            converter.SetQuality(cqHigh);
            converter.SetAutoConvert(false);
            converter.SetSampleRate(44100);
            converter.SetBitLength(b16Bit);
            converter.SetMode(mStereo);
            converter.SetRequired(rpBits);
            converter.SetInput(&source);
            out.SetInput(&converter);
            out.SetOutput(&sink);
            out.SetCallBackMode(cmThread);
            out.SetNumBuffers(10);
            out.SetBufferSize(bufferSize);
            int stops = 0, errors = 0;
            out.OnStop = [&](TComponent*) { ++stops; };
            out.OnError = [&](TComponent*) { ++errors; };
            source.SetFileName(Fixture(c.file));
            const WAVEFORMATEX* format = out.GetPWaveFormat();
            ASSERT_NE(format, nullptr);
            EXPECT_EQ(format->nChannels, c.channels);
            EXPECT_EQ(long(format->nSamplesPerSec), c.rate);

            out.StartDevice();
            ASSERT_TRUE(dispatcher.waitPumping([&] { return stops > 0; }, std::chrono::seconds(20)));
            dispatcher.pump();
            EXPECT_EQ(testing::FirstSampleDifference(sink.ReceivedBytes(), reference.samples), "");
            EXPECT_EQ(stops, 1);
            EXPECT_EQ(errors, 0);
            EXPECT_EQ(source.GetPosition(), c.frames);
            out.CloseDevice();
            EXPECT_TRUE(boxes.empty()) << boxes.front();
        }
    }
}

}  // namespace
}  // namespace velmaro
