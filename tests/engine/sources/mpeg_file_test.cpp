// The MPEG file source over the real decoder library, pulled buffer by
// buffer as the output device pulls it.
#include "engine/sources/mpeg_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/message_box.h"
#include "support/chain_fakes.h"

namespace velmaro {
namespace {

using testing::PullOnce;
using testing::TRecordingSink;
using testing::TTestBuffer;

// The macro must expand to a string literal: it is joined with the path literal next to it before
// the name is appended.
std::string Fixture(const std::string& name) { return VELMARO_TEST_DATA "/mpeg/" + name; }

constexpr uint32_t kBuffer = 2048;

class MpegFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Both are process-wide, so a library or loader left by an earlier test is dropped before
        // this one begins.
        UnloadMpegDLL();
        SetMpegLibraryLoader({});
        SetMessageBoxHandler([this](const std::string& text, TMsgDlgType, unsigned) {
            boxes.push_back(text);
            return mrOk;
        });
    }
    // The handler holds this fixture's pointer and must not remain installed after the fixture is
    // gone.
    void TearDown() override { SetMessageBoxHandler({}); }

    // Opens and starts the source on a file, as the device's walks do.
    void Play(TMMMPEGFile& src, const std::string& file) {
        src.SetExactposition(true);  // exact frame counts to compare with
        src.SetFileName(Fixture(file));
        // Open has to come before Start, and both are needed: a source that is open but not
        // started delivers silence instead of the file.
        src.Open();
        src.Start();
    }
    // The bytes of one whole pass of the open decoder, read directly.
    static int64_t StreamBytes(TMMMPEGFile& src) { return int64_t(src.Frames()) * src.Mpeg().GetFrameBytes(); }

    std::vector<std::string> boxes;
};

TEST_F(MpegFile, WithoutAFileALoadGivesNothing) {
    TMMMPEGFile src;
    TTestBuffer buf(kBuffer);
    // Without a file the load ends the stream with 0 bytes, unlike a source whose file is set but
    // not playing, which keeps sending silence.
    EXPECT_FALSE(PullOnce(src, buf, kBuffer));
    EXPECT_EQ(buf.Header()->dwBytesRecorded, 0u);
}

TEST_F(MpegFile, SetButNotPlayingOrDisabledGivesFullBuffersOfSilence) {
    // Four ways of having a file without playing it. Each round uses a new source, so no state is
    // carried from one to the next.
    enum Step { kSetOnly, kOpened, kStartedDisabled, kStopped };
    for (Step step : {kSetOnly, kOpened, kStartedDisabled, kStopped}) {
        SCOPED_TRACE(int(step));
        TMMMPEGFile src;
        src.SetFileName(Fixture("l2_44k_stereo.mp2"));
        if (step != kSetOnly) src.Open();
        if (step == kStartedDisabled) {
            src.Start();
            src.SetEnabled(false);
        }
        if (step == kStopped) {
            src.Start();
            src.Stop();
        }
        TTestBuffer buf(kBuffer);
        for (int i = 0; i < 3; ++i) {
            // Filled with a non-zero pattern first, so the zeros found afterwards must have been
            // written by the load.
            std::memset(buf.Data(), 0x5A, kBuffer);
            EXPECT_TRUE(PullOnce(src, buf, kBuffer));
            EXPECT_EQ(buf.Header()->dwBytesRecorded, kBuffer);
            const auto bytes = buf.Valid();
            EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }));
        }
        // Read after three loads: had silence advanced the decoder, playback would later begin
        // past the first frame.
        EXPECT_EQ(src.GetPosition(), 0) << "silence must not consume the stream";
    }
}

TEST_F(MpegFile, EveryFixturePlaysToItsEndWithoutAnEmptyBufferOnTheWay) {
    for (const char* file :
         {"l1_44k_stereo.mp1", "l2_44k_stereo.mp2", "l3_44k_stereo.mp3", "l3_22k_mono_id3v1.mp3", "riff_l3.wav"}) {
        SCOPED_TRACE(file);
        TMMMPEGFile src;
        Play(src, file);
        TTestBuffer buf(kBuffer);
        int64_t total = 0;
        int loads = 0;
        for (;;) {
            const bool more = PullOnce(src, buf, kBuffer);
            ++loads;
            // The output could take an empty buffer for the end. The check stands before the test
            // of more, so the last load too must carry data.
            ASSERT_GT(buf.Header()->dwBytesRecorded, 0u) << "an empty load in mid-stream at load " << loads;
            total += buf.Header()->dwBytesRecorded;
            if (!more) break;
            // Bounds the loop, so a source that never reports its end fails instead of hanging.
            ASSERT_LT(loads, 10000);
        }
        // The sum is compared with frames times bytes per frame, so a lost or repeated piece shows
        // even when no single load looks wrong.
        EXPECT_EQ(total, StreamBytes(src));
        // After the end the decoder has nothing more.
        EXPECT_FALSE(PullOnce(src, buf, kBuffer));
        EXPECT_EQ(buf.Header()->dwBytesRecorded, 0u);
        src.Close();
        EXPECT_FALSE(src.FileOpened());
    }
}

TEST_F(MpegFile, LoopCountTwoPlaysThreeTimesAndCountsTheLoopsDown) {
    TMMMPEGFile src;
    Play(src, "l1_44k_stereo.mp1");
    TTestBuffer buf(kBuffer);
    // The same header goes through every load, so the source finds its own countdown there again.
    // The test sets the loop fields once, before the first load.
    TMMWaveHeader* h = buf.Header();
    h->dwLooping = -1;
    h->dwLoopCount = 2;
    h->dwLoopsLeft = 2;
    int64_t total = 0;
    std::vector<int32_t> loopsLeftAtEnds;
    for (int loads = 0;; ++loads) {
        ASSERT_LT(loads, 10000);
        // Cleared before each load, so a mark found afterwards belongs to that load and not to an
        // earlier one.
        h->dwLooped = 0;
        const int32_t before = h->dwLoopsLeft;
        const bool more = PullOnce(src, buf, kBuffer);
        ASSERT_GT(h->dwBytesRecorded, 0u);
        total += h->dwBytesRecorded;
        if (h->dwLoopsLeft != before) loopsLeftAtEnds.push_back(h->dwLoopsLeft);
        // The rewind mark must appear exactly when the countdown moves and stays at 0 or above.
        // Going from 1 to 0 is a rewind and is marked; going from 0 to -1 is the final end and is
        // not.
        EXPECT_EQ(h->dwLooped == -1, h->dwLoopsLeft != before && h->dwLoopsLeft >= 0);
        if (!more) break;
    }
    // Three ends for a count of two: 2 to 1 and 1 to 0 each rewind, and the third end takes the
    // value to -1 and finishes.
    EXPECT_EQ(loopsLeftAtEnds, (std::vector<int32_t>{1, 0, -1}));
    EXPECT_EQ(total, 3 * StreamBytes(src));
}

TEST_F(MpegFile, LoopCountZeroRewindsAtEveryEnd) {
    TMMMPEGFile src;
    Play(src, "l1_44k_stereo.mp1");
    TTestBuffer buf(kBuffer);
    TMMWaveHeader* h = buf.Header();
    h->dwLooping = -1;
    // A count of 0 loops without limit, so the loads below must always announce more and the
    // remaining count must stay at 0 instead of going negative.
    h->dwLoopCount = 0;
    h->dwLoopsLeft = 0;
    int rewinds = 0;
    // The stream has no end of its own here, so the fifth rewind ends the loop.
    for (int loads = 0; rewinds < 5; ++loads) {
        ASSERT_LT(loads, 10000);
        h->dwLooped = 0;
        ASSERT_TRUE(PullOnce(src, buf, kBuffer));
        ASSERT_GT(h->dwBytesRecorded, 0u);
        if (h->dwLooped == -1) ++rewinds;
        EXPECT_EQ(h->dwLoopsLeft, 0);
    }
}

TEST_F(MpegFile, ADecoderErrorWhileLoadingEndsTheStreamWhenHandledAndLeavesOtherwise) {
    for (bool handle : {true, false}) {
        SCOPED_TRACE(handle);
        TMMMPEGFile src;
        int errors = 0;
        // The flag arrives as false, and what the handler leaves in it decides: true ends the
        // stream quietly, false lets the exception out of the load.
        src.OnError = [&](TComponent* sender, bool& handled) {
            EXPECT_EQ(sender, &src);
            EXPECT_FALSE(handled);
            ++errors;
            handled = handle;
        };
        Play(src, "l2_44k_stereo.mp2");
        TTestBuffer buf(kBuffer);
        // One good load first, so the error strikes a stream that is already running.
        ASSERT_TRUE(PullOnce(src, buf, kBuffer));
        // The library's file closes behind the decoder's back: its next read fails.
        ASSERT_EQ(MpegDLL().mpeg_CloseFile(src.Mpeg().Handle()), 0);
        if (handle) {
            EXPECT_FALSE(PullOnce(src, buf, kBuffer));
            // The load that hits the error ends the stream but is not empty: the header still
            // reports 4 bytes.
            EXPECT_EQ(buf.Header()->dwBytesRecorded, 4u);
        } else {
            EXPECT_THROW(PullOnce(src, buf, kBuffer), EMMMpegError);
        }
        // Reported once in both cases, so the exception path does not call the handler a second
        // time.
        EXPECT_EQ(errors, 1);
    }
}

TEST_F(MpegFile, StopThenStartPlaysAgainFromTheFrameRememberedAtOpen) {
    TMMMPEGFile src;
    src.SetFileName(Fixture("l3_44k_stereo.mp3"));
    // Set before Open, because Open is what remembers the position as the start frame.
    src.SetPosition(5);  // with the chain closed: kept by the library
    src.Open();
    EXPECT_EQ(src.StartFrame(), 5);
    src.Start();
    EXPECT_TRUE(src.Playing());
    EXPECT_EQ(src.GetPosition(), 5);
    TTestBuffer buf(kBuffer);
    // The first load gets a buffer of its own, since the loads that follow overwrite the other
    // one.
    TTestBuffer first(kBuffer);
    ASSERT_TRUE(PullOnce(src, first, kBuffer));
    // Ten more loads move the position well past frame 5, so finding 5 again after the restart
    // proves a real return.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(PullOnce(src, buf, kBuffer));
    EXPECT_GT(src.GetPosition(), 5);
    src.Stop();
    EXPECT_FALSE(src.Playing());
    src.Start();
    EXPECT_EQ(src.GetPosition(), 5);
    ASSERT_TRUE(PullOnce(src, buf, kBuffer));
    // Equal bytes show more than an equal position: the decoder must also begin afresh, without
    // leftovers from the frames played before the stop.
    EXPECT_EQ(buf.Valid(), first.Valid());
}

TEST_F(MpegFile, ANewFileSendsItsFormatDownTheChainAndRaisesOnChange) {
    TMMMPEGFile src;
    TRecordingSink sink;
    src.SetOutput(&sink);
    int changes = 0;
    src.OnChange = [&](TComponent* sender) {
        EXPECT_EQ(sender, &src);
        ++changes;
    };
    src.SetFileName(Fixture("l3_22k_mono_id3v1.mp3"));
    EXPECT_EQ(changes, 1);
    // The history is a copy of what the sink has seen so far, so it is fetched again after the
    // next change.
    auto formats = sink.FormatHistory();
    ASSERT_FALSE(formats.empty());
    ASSERT_TRUE(formats.back().has_value());
    EXPECT_EQ(int{formats.back()->nChannels}, 1);  // the packed record is copied before comparing
    EXPECT_EQ(int64_t{formats.back()->nSamplesPerSec}, 22050u);
    EXPECT_EQ(int{formats.back()->wBitsPerSample}, 16);

    // Clearing the name counts as a change too, and sends an empty format down the chain.
    src.SetFileName("");
    EXPECT_EQ(changes, 2);
    formats = sink.FormatHistory();
    EXPECT_FALSE(formats.back().has_value());
    TMpegFileInfo info{};
    src.GetFileInfo(info);
    EXPECT_EQ(int32_t{info.SampleRate}, 22050) << "the previous file's record stays";
    EXPECT_EQ(info.Title(), "Fixture Title");
    // The sink was declared after the source and is destroyed first, so the link is cut while both
    // still exist.
    src.SetOutput(nullptr);
}

TEST_F(MpegFile, TheChannelModeIsRefusedWhileTheChainIsOpen) {
    TMMMPEGFile src;
    src.SetFileName(Fixture("l2_44k_stereo.mp2"));
    src.Open();
    // The channel mode decides the number of channels in the format, which the open chain has
    // already taken over.
    EXPECT_THROW(src.SetChannelMode(cmLeft), EMMMpegError);
    src.Close();
    src.SetChannelMode(cmLeft);
    EXPECT_EQ(src.ChannelMode(), cmLeft);
    // The owner learns the mono format with the next file.
    src.SetFileName(Fixture("l2_44k_stereo.mp2"));
    ASSERT_NE(src.GetPWaveFormat(), nullptr);
    EXPECT_EQ(int{src.GetPWaveFormat()->nChannels}, 1);
}

TEST_F(MpegFile, AssignTakesTheOtherSourcesFileAndPosition) {
    TMMMPEGFile a, b;
    a.SetFileName(Fixture("l2_44k_stereo.mp2"));
    a.SetPosition(12);
    // Both the name and the position are taken over, and the target has a format at once, without
    // being opened.
    b.Assign(&a);
    EXPECT_EQ(b.FileName(), Fixture("l2_44k_stereo.mp2"));
    EXPECT_EQ(b.GetPosition(), 12);
    ASSERT_NE(b.GetPWaveFormat(), nullptr);
    // Assigning null is allowed and empties the source, which removes the file and its format.
    b.Assign(nullptr);
    EXPECT_TRUE(b.GetEmpty());
    EXPECT_EQ(b.GetPWaveFormat(), nullptr);
}

TEST_F(MpegFile, DestroyingAnOpenSourceClosesItQuietly) {
    {
        TMMMPEGFile src;
        // The source is left open and playing at the end of the block, so its destructor has to
        // close it. A message shown on the way would be found in boxes.
        Play(src, "l3_44k_stereo.mp3");
        TTestBuffer buf(kBuffer);
        ASSERT_TRUE(PullOnce(src, buf, kBuffer));
    }
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace velmaro
