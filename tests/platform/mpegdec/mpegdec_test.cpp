// The decoder library against its contract, loaded as the program loads it
// (from beside the test binary) and driven through the bound entry points.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/sources/mpeg_dll.h"
#include "tests/support/mpg123_reference.h"
#include "tests/support/riff_builder.h"
#include "tests/support/temp_folder.h"

namespace velmaro {
namespace {

namespace fs = std::filesystem;

// VELMARO_TEST_DATA has to be a string literal, because the compiler joins it to "/mpeg/" before
// the name is appended.
std::string Fixture(const std::string& name) { return VELMARO_TEST_DATA "/mpeg/" + name; }

// googletest builds a new object for each test, so the handle, the notification counter and the
// recorded thread start fresh. Nothing a test sets on h reaches the next one.
class MpegDec : public ::testing::Test {
protected:
    // The code argument works both ways: it carries the wanted interface version in and the result
    // out. Passing this as the user pointer is what lets the static Notify find the object again.
    void SetUp() override {
        ASSERT_TRUE(LoadMpegDLL());
        dll = &MpegDLL();
        int32_t code = MPEGDEC_VERSION;
        h = dll->mpeg_Init(&code, &MpegDec::Notify, this);
        ASSERT_EQ(code, 0);
        ASSERT_NE(h, 0u);
    }
    // This also runs after a failed SetUp. If the library did not load, dll is still null, and the
    // test on h keeps it from being used.
    void TearDown() override {
        if (h != 0) dll->mpeg_Done(&h);
    }

    // Static because the library takes a plain function pointer. It reads self->h, which is
    // assigned only once mpeg_Init has returned, so the emptiness it records is meaningful for
    // notices from later calls.
    static void Notify(int32_t, void* user) {
        auto* self = static_cast<MpegDec*>(user);
        ++self->notifications;
        self->notifyThread = std::this_thread::get_id();
        // The procedure may call back on the same handle.
        self->emptyInNotify = self->dll->mpeg_GetEmpty(self->h) != 0;
    }

    // Uses EXPECT because ASSERT needs a function returning void. After a failure the caller goes
    // on with whatever the zeroed record holds.
    MpegFileInfo Info() {
        MpegFileInfo info{};
        EXPECT_EQ(dll->mpeg_GetFileInfo(h, &info), 0);
        return info;
    }
    std::string Text(int32_t code) {
        char buf[256] = {};
        return dll->mpeg_GetErrorText(code, buf, sizeof buf) == 0 ? buf : "<none>";
    }
    // Reads the open file to its end in chunks of the given size.
    std::vector<uint8_t> ReadToEnd(int32_t chunk) {
        std::vector<uint8_t> all, buf(static_cast<size_t>(chunk), 0);
        for (;;) {
            // A negative result is recorded as a failure and also ends the loop, so a broken read
            // cannot spin here. Zero is the normal end.
            const int32_t n = dll->mpeg_ReadDataBytes(h, buf.data(), chunk);
            EXPECT_GE(n, 0) << Text(n);
            if (n <= 0) break;
            // Only the n bytes delivered are kept, since the last read may fill just part of the
            // buffer.
            all.insert(all.end(), buf.begin(), buf.begin() + n);
        }
        return all;
    }

    const TMpegEntryPoints* dll = nullptr;
    MPEG_HANDLE h = 0;
    int notifications = 0;
    std::thread::id notifyThread;
    bool emptyInNotify = false;
};

// What a stream must report. samplesPerFrame counts one channel, so a frame gives samplesPerFrame
// * channels * 2 bytes of 16-bit PCM: 1152 * 2 * 2 = 4608 for the stereo layer II and III files,
// 576 * 1 * 2 = 1152 for the mono one.
struct FixtureCase {
    const char* file;
    uint8_t version;
    int32_t layer;
    int32_t rate;
    int channels;
    int32_t bitRate;
    int32_t samplesPerFrame;
};

// Layer and version fix the frame length: 384 samples in layer I, 1152 in layer II, and in layer
// III 1152 for MPEG 1 but 576 for the low sampling frequency version.
const FixtureCase kFixtures[] = {
    {"l1_44k_stereo.mp1", MPEG_V1, 1, 44100, 2, 128, 384},
    {"l2_44k_stereo.mp2", MPEG_V1, 2, 44100, 2, 64, 1152},
    {"l3_44k_stereo.mp3", MPEG_V1, 3, 44100, 2, 64, 1152},
    {"l3_22k_mono_id3v1.mp3", MPEG_V2LSF, 3, 22050, 1, 32, 576},
    {"riff_l3.wav", MPEG_V1, 3, 44100, 2, 64, 1152},
};

// One handle goes through the whole table, so this also checks that nothing from the previous file
// leaks into the next.
TEST_F(MpegDec, EveryFixtureReportsItsStreamAndDecodesToItsFrameCount) {
    for (const auto& c : kFixtures) {
        SCOPED_TRACE(c.file);
        // Exact positioning counts every frame, so the count must match the PCM.
        ASSERT_EQ(dll->mpeg_SetExactPosition(h, 1), 0);
        ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture(c.file).c_str()), 0);
        EXPECT_EQ(dll->mpeg_GetEmpty(h), 0);
        const MpegFileInfo info = Info();
        // The braces copy the field into a temporary, so the macro's reference parameters do not
        // bind to the member of the record. Widening a uint8_t also makes a failure print a number
        // and not a character.
        EXPECT_EQ(int{info.Version}, c.version);
        EXPECT_EQ(int32_t{info.Layer}, c.layer);
        EXPECT_EQ(int32_t{info.SampleRate}, c.rate);
        EXPECT_EQ(int32_t{info.PlayBackRate}, c.rate);
        EXPECT_EQ(info.Mode == MPEG_SM_SINGLE ? 1 : 2, c.channels);
        // Milliseconds per frame: 1152 * 1000 / 44100 is about 26.12, and 384 samples at the same
        // rate give about 8.71.
        EXPECT_NEAR(info.FrameTime, c.samplesPerFrame * 1000.0 / c.rate, 1e-9);
        // The margin is an integer division: 12 for a rate of 128, 6 for 64 and 3 for 32.
        EXPECT_NEAR(info.BitRate, c.bitRate, c.bitRate / 10);
        EXPECT_GT(int32_t{info.Frames}, 0);
        EXPECT_EQ(int32_t{info.Time}, int32_t(std::llround(info.Frames * info.FrameTime)));

        ASSERT_EQ(dll->mpeg_OpenFile(h), 0);
        const auto pcm = ReadToEnd(2048);
        EXPECT_EQ(pcm.size(), size_t(info.Frames) * c.samplesPerFrame * c.channels * 2);
        // At the end the position equals the frame count, one more than the zero-based number of
        // the last frame.
        EXPECT_EQ(dll->mpeg_GetPosition(h), int32_t{info.Frames});
        // Silence of the right length would pass the size check, so at least one byte must differ
        // from zero.
        EXPECT_TRUE(std::any_of(pcm.begin(), pcm.end(), [](uint8_t b) { return b != 0; }));
        EXPECT_EQ(dll->mpeg_CloseFile(h), 0);
    }
}

// Neither exact positioning nor mpeg_ScanFile is asked for here. The decode callback test depends
// on the same count when it expects 39 as the last frame number.
TEST_F(MpegDec, TheLayer1FixtureHoldsExactlyItsFortyFramesWithoutAScan) {
    ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture("l1_44k_stereo.mp1").c_str()), 0);
    EXPECT_EQ(int32_t{Info().Frames}, 40);
}

TEST_F(MpegDec, TheID3v1TagArrivesInTheRecordAndIsNotDecodedAsAudio) {
    ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture("l3_22k_mono_id3v1.mp3").c_str()), 0);
    const MpegFileInfo info = Info();
    EXPECT_EQ(std::memcmp(info.ID3Tag, "TAG", 3), 0);
    // An ID3v1 block has 3 bytes of "TAG" followed by title, artist and album of 30 bytes each,
    // hence offsets 3, 33 and 63. Comparing as C strings works because these texts are shorter
    // than their fields and zero padded; a full 30-byte title would have no terminator.
    EXPECT_STREQ(reinterpret_cast<const char*>(info.ID3Tag + 3), "Fixture Title");
    EXPECT_STREQ(reinterpret_cast<const char*>(info.ID3Tag + 33), "Fixture Artist");
    EXPECT_STREQ(reinterpret_cast<const char*>(info.ID3Tag + 63), "Fixture Album");
    // The year takes exactly four bytes at 93 with no terminator, so it is compared as bytes.
    EXPECT_EQ(std::memcmp(info.ID3Tag + 93, "2024", 4), 0);

    uint8_t tag[128];
    // This entry point takes a file name and no handle, and must give the same 128 bytes as the
    // record.
    ASSERT_EQ(dll->mpeg_ReadID3Tag(Fixture("l3_22k_mono_id3v1.mp3").c_str(), tag), 0);
    EXPECT_EQ(std::memcmp(tag, info.ID3Tag, 128), 0);

    // A file without a tag has a zero block.
    ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture("l2_44k_stereo.mp2").c_str()), 0);
    const MpegFileInfo untagged = Info();
    EXPECT_TRUE(std::all_of(std::begin(untagged.ID3Tag), std::end(untagged.ID3Tag), [](uint8_t b) { return b == 0; }));
}

TEST_F(MpegDec, ATrailingHeaderHidesTheBytesAtTheEndIncludingATag) {
    ASSERT_EQ(dll->mpeg_SetTrailingHeader(h, -1), MPEGDEC_ERR_ARGUMENT);
    // 128 is the full size of an ID3v1 tag, which sits at the very end of a file. Hiding that many
    // bytes hides this fixture's tag completely, so the first byte is 0 and not 'T'.
    ASSERT_EQ(dll->mpeg_SetTrailingHeader(h, 128), 0);
    ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture("l3_22k_mono_id3v1.mp3").c_str()), 0);
    EXPECT_EQ(Info().ID3Tag[0], 0);
}

TEST_F(MpegDec, DoneTurnsTrueOnTheReadThatReturnsTheLastBytes) {
    // A stereo frame is 4608 bytes. 2048 and 1000 end inside frames, 4608 matches them exactly and
    // 100000 spans more than 21. With 4608 the last read is still a full one, so a decoder that
    // took a short read for the end would fail there.
    for (int32_t chunk : {2048, 4608, 1000, 100000}) {
        SCOPED_TRACE(chunk);
        ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture("l2_44k_stereo.mp2").c_str()), 0);
        ASSERT_EQ(dll->mpeg_OpenFile(h), 0);
        std::vector<uint8_t> buf(static_cast<size_t>(chunk), 0);
        int reads = 0;
        for (;;) {
            // Together with the check on n this is the promise to a playback loop: while done is
            // 0, the next read brings data, so the loop never has to deal with an empty buffer.
            ASSERT_EQ(dll->mpeg_GetDone(h), 0) << "done before the last bytes were read";
            const int32_t n = dll->mpeg_ReadDataBytes(h, buf.data(), chunk);
            ASSERT_GT(n, 0) << "an empty read before the stream was done";
            ++reads;
            if (dll->mpeg_GetDone(h) != 0) break;
        }
        EXPECT_GT(reads, 0);
        // Reading on after the end gives 0 bytes, not an error code, and done stays set.
        EXPECT_EQ(dll->mpeg_ReadDataBytes(h, buf.data(), chunk), 0);
        EXPECT_NE(dll->mpeg_GetDone(h), 0);
    }
}

TEST_F(MpegDec, ThePositionCountsFramesDeliveredNotDecodedAhead) {
    ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture("l3_44k_stereo.mp3").c_str()), 0);
    ASSERT_EQ(dll->mpeg_OpenFile(h), 0);
    const int32_t frameBytes = 1152 * 4;
    std::vector<uint8_t> buf(frameBytes);
    EXPECT_EQ(dll->mpeg_GetPosition(h), 0);
    // Half a frame: the frame has not been delivered yet, although the
    // library has decoded it (and one more ahead).
    ASSERT_EQ(dll->mpeg_ReadDataBytes(h, buf.data(), frameBytes / 2), frameBytes / 2);
    EXPECT_EQ(dll->mpeg_GetPosition(h), 0);
    ASSERT_EQ(dll->mpeg_ReadDataBytes(h, buf.data(), frameBytes / 2), frameBytes / 2);
    EXPECT_EQ(dll->mpeg_GetPosition(h), 1);
    // One whole frame has been delivered by now, so each further full-frame read must move the
    // position by exactly one, from 2 up to 5.
    for (int32_t f = 2; f <= 5; ++f) {
        ASSERT_EQ(dll->mpeg_ReadDataBytes(h, buf.data(), frameBytes), frameBytes);
        EXPECT_EQ(dll->mpeg_GetPosition(h), f);
    }
}

TEST_F(MpegDec, APositionSetBeforeOpeningIsKeptAndTheRestOfTheStreamFollows) {
    ASSERT_EQ(dll->mpeg_SetExactPosition(h, 1), 0);
    ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture("l2_44k_stereo.mp2").c_str()), 0);
    const int32_t frames = Info().Frames;
    ASSERT_EQ(dll->mpeg_SetPosition(h, 10), 0);
    EXPECT_EQ(dll->mpeg_GetPosition(h), 10);
    ASSERT_EQ(dll->mpeg_OpenFile(h), 0);
    EXPECT_EQ(dll->mpeg_GetPosition(h), 10);
    // Starting at frame 10 leaves frames - 10 frames of 1152 * 4 bytes. A position that was
    // reported but not applied would give the whole stream.
    EXPECT_EQ(ReadToEnd(2048).size(), size_t(frames - 10) * 1152 * 4);

    // Closing keeps the position; a new name starts again at 0.
    ASSERT_EQ(dll->mpeg_CloseFile(h), 0);
    EXPECT_EQ(dll->mpeg_GetPosition(h), frames);
    ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture("l2_44k_stereo.mp2").c_str()), 0);
    EXPECT_EQ(dll->mpeg_GetPosition(h), 0);
}

TEST_F(MpegDec, SeekingOnAnOpenFileLandsOnTheFrameAndPastTheEndEndsTheStream) {
    ASSERT_EQ(dll->mpeg_SetExactPosition(h, 1), 0);
    ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture("l3_44k_stereo.mp3").c_str()), 0);
    const int32_t frames = Info().Frames;
    ASSERT_EQ(dll->mpeg_OpenFile(h), 0);
    std::vector<uint8_t> buf(4608);
    // Stops inside the first frame with 1608 of its 4608 bytes undelivered. The seek must throw
    // these away, or the size check after it would find them in front of frame 7.
    ASSERT_EQ(dll->mpeg_ReadDataBytes(h, buf.data(), 3000), 3000);

    ASSERT_EQ(dll->mpeg_SetPosition(h, 7), 0);
    EXPECT_EQ(dll->mpeg_GetPosition(h), 7);
    EXPECT_EQ(dll->mpeg_GetDone(h), 0);
    EXPECT_EQ(ReadToEnd(4608).size(), size_t(frames - 7) * 4608);

    // A target past the end is accepted and shows up as an empty read with done set. Only a
    // negative position is refused.
    ASSERT_EQ(dll->mpeg_SetPosition(h, frames + 5), 0);
    EXPECT_EQ(dll->mpeg_ReadDataBytes(h, buf.data(), 4608), 0);
    EXPECT_NE(dll->mpeg_GetDone(h), 0);

    EXPECT_EQ(dll->mpeg_SetPosition(h, -1), MPEGDEC_ERR_POSITION);
    EXPECT_EQ(Text(MPEGDEC_ERR_POSITION), "Invalid frame position");
}

TEST_F(MpegDec, ResetFileRewindsToTheFirstFrameForLooping) {
    ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture("l1_44k_stereo.mp1").c_str()), 0);
    // Rewinding needs an open file; a name alone is not enough.
    EXPECT_EQ(dll->mpeg_ResetFile(h), MPEGDEC_ERR_NOT_OPEN);
    ASSERT_EQ(dll->mpeg_OpenFile(h), 0);
    const auto first = ReadToEnd(2048);
    ASSERT_NE(dll->mpeg_GetDone(h), 0);
    ASSERT_EQ(dll->mpeg_ResetFile(h), 0);
    EXPECT_EQ(dll->mpeg_GetDone(h), 0);
    EXPECT_EQ(dll->mpeg_GetPosition(h), 0);
    // The second pass must match byte for byte, so no decoder state from the first pass may colour
    // the opening frames.
    EXPECT_EQ(ReadToEnd(2048), first);
}

TEST_F(MpegDec, ChannelModesPickTheChannelsOfTheStereoDecode) {
    const std::string file = Fixture("l3_44k_stereo.mp3");
    ASSERT_EQ(dll->mpeg_SetFileName(h, file.c_str()), 0);
    ASSERT_EQ(dll->mpeg_OpenFile(h), 0);
    const auto stereo = ReadToEnd(4096);
    // Joins two little-endian bytes into a signed sample. The shift binds tighter than the or, and
    // the cast restores the sign: FF FF becomes 65535 and then -1.
    auto sample = [](const std::vector<uint8_t>& pcm, size_t i) {
        return int(int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8));
    };
    // The mode can change only while the file is closed, which is why each case below ends by
    // closing it.
    ASSERT_EQ(dll->mpeg_SetChannelMode(h, MPEG_CM_LEFT), MPEGDEC_ERR_IS_OPEN);
    ASSERT_EQ(dll->mpeg_CloseFile(h), 0);
    EXPECT_EQ(dll->mpeg_SetChannelMode(h, 4), MPEGDEC_ERR_ARGUMENT);

    struct Case {
        uint8_t mode;
        int tolerance;
    } cases[] = {{MPEG_CM_LEFT, 1}, {MPEG_CM_RIGHT, 1}, {MPEG_CM_DOWNMIX, 1}};  // rounding of the mono synthesis
    // The fixture's channels carry different tones, so a tolerance of 1 tells them apart.
    int apart = 0;
    for (size_t i = 0; i + 1 < stereo.size() / 2; i += 2)
        apart = std::max(apart, std::abs(sample(stereo, i) - sample(stereo, i + 1)));
    ASSERT_GT(apart, 1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        ASSERT_EQ(dll->mpeg_SetChannelMode(h, c.mode), 0);
        // 99 is not one of the modes, so a getter that wrote nothing would be noticed.
        uint8_t back = 99;
        dll->mpeg_GetChannelMode(h, &back);
        EXPECT_EQ(back, c.mode);
        // Closing keeps the position, and the previous pass left it at the end. Without this the
        // next open would have nothing to read.
        ASSERT_EQ(dll->mpeg_SetPosition(h, 0), 0);
        ASSERT_EQ(dll->mpeg_OpenFile(h), 0);
        const auto mono = ReadToEnd(4096);
        ASSERT_EQ(mono.size() * 2, stereo.size());
        int worst = 0;
        for (size_t i = 0; i < mono.size() / 2; ++i) {
            const int l = sample(stereo, 2 * i), r = sample(stereo, 2 * i + 1);
            // The mix is expected to be the mean of both channels. Integer division drops the
            // half, so 3 and -6 give -1 and not -1.5; the tolerance of 1 covers such rounding.
            const int want = c.mode == MPEG_CM_LEFT ? l : c.mode == MPEG_CM_RIGHT ? r : (l + r) / 2;
            worst = std::max(worst, std::abs(sample(mono, i) - want));
        }
        EXPECT_LE(worst, c.tolerance);
        ASSERT_EQ(dll->mpeg_CloseFile(h), 0);
    }
}

TEST_F(MpegDec, MpegDataInsideARiffWaveFileDecodesLikeTheBareStream) {
    ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture("l3_44k_stereo.mp3").c_str()), 0);
    ASSERT_EQ(dll->mpeg_OpenFile(h), 0);
    const auto bare = ReadToEnd(2048);
    // No close is needed first, because setting a name closes the file that is open.
    ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture("riff_l3.wav").c_str()), 0);
    ASSERT_EQ(dll->mpeg_OpenFile(h), 0);
    EXPECT_EQ(ReadToEnd(2048), bare);
}

// A RIFF WAVE file with a format chunk of the given tag and a data chunk.
std::vector<uint8_t> RiffWave(uint16_t tag, const std::vector<uint8_t>& data) {
    // 176400 bytes per second is 44100 times the 4-byte block. These figures stay the same
    // whatever the tag, so the tag is what decides between accepted and refused.
    return testing::RiffBuilder().riff().fmt(tag, 2, 44100, 176400, 4, 16).chunk("data", data, false).riffSize().bytes();
}

TEST_F(MpegDec, NamesThatAreNotMpegAudioLeaveTheDecoderEmptyWithTheirError) {
    testing::TTempFolder dir("mpegdec");
    testing::writeFile(dir.Path("pcm.wav"), RiffWave(1, std::vector<uint8_t>(8000, 0x11)));
    // An MPEG frame header starts with eleven set bits. A run of 'a' (0x61) never has them, so no
    // frame can be found.
    testing::writeFile(dir.Path("text.mp3"), std::vector<uint8_t>(5000, 'a'));
    testing::writeFile(dir.Path("empty.mp3"), {});
    // A layer III stream behind a PCM format tag is still not decoded.
    testing::writeFile(dir.Path("mislabelled.wav"), RiffWave(1, testing::readFile(Fixture("l3_44k_stereo.mp3"))));
    // The same bytes as mislabelled.wav apart from the tag, so the different results must come
    // from the tag alone.
    testing::writeFile(dir.Path("tag55.wav"), RiffWave(0x55, testing::readFile(Fixture("l3_44k_stereo.mp3"))));
    // Opening a FIFO for reading normally waits for a writer. There is none here, so a decoder
    // that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);

    struct Case {
        std::string name;
        int32_t rc;
    } cases[] = {
        {dir.Path("pcm.wav"), MPEGDEC_ERR_RIFF_NOT_MPEG},
        {dir.Path("mislabelled.wav"), MPEGDEC_ERR_RIFF_NOT_MPEG},
        {dir.Path("text.mp3"), MPEGDEC_ERR_NOT_MPEG},
        {dir.Path("empty.mp3"), MPEGDEC_ERR_NOT_MPEG},
        {dir.Path("missing.mp3"), MPEGDEC_ERR_OPEN},
        {dir.Path("fifo"), MPEGDEC_ERR_NOT_REGULAR},  // must not block
        {dir.Path(""), MPEGDEC_ERR_NOT_REGULAR},      // the folder
        {"POINTER://12345678", MPEGDEC_ERR_NAME_REFUSED},
        {"resource://MPEG/1", MPEGDEC_ERR_NAME_REFUSED},
        {std::string(5000, 'x'), MPEGDEC_ERR_NAME_LENGTH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 80));
        // A good file goes in first, so the emptiness checked below has to come from the refused
        // name. The counter is cleared afterwards because this call notifies too.
        ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture("l1_44k_stereo.mp1").c_str()), 0);
        notifications = 0;
        // The streamed text is evaluated only when the comparison fails, so a passing case sets
        // the name once.
        EXPECT_EQ(dll->mpeg_SetFileName(h, c.name.c_str()), c.rc) << Text(dll->mpeg_SetFileName(h, c.name.c_str()));
        EXPECT_NE(dll->mpeg_GetEmpty(h), 0);
        EXPECT_GE(notifications, 1) << "the owner must learn that the decoder became empty";
        MpegFileInfo info{};
        EXPECT_EQ(dll->mpeg_GetFileInfo(h, &info), MPEGDEC_ERR_EMPTY);
        EXPECT_EQ(dll->mpeg_OpenFile(h), MPEGDEC_ERR_EMPTY);
        EXPECT_NE(Text(c.rc), "<none>");
    }
    // The same stream behind the MPEG layer III tag is accepted.
    EXPECT_EQ(dll->mpeg_SetFileName(h, dir.Path("tag55.wav").c_str()), 0);
}

TEST_F(MpegDec, TheEmptyNameIsAcceptedAndTheNoticeComesBeforeTheCallReturns) {
    ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture("l1_44k_stereo.mp1").c_str()), 0);
    EXPECT_EQ(notifications, 1);
    EXPECT_FALSE(emptyInNotify);
    // The notice arrives on the calling thread, before mpeg_SetFileName returns. That is why the
    // fixture's plain fields need no lock.
    EXPECT_EQ(notifyThread, std::this_thread::get_id());
    ASSERT_EQ(dll->mpeg_OpenFile(h), 0);

    // Unlike a refused name, an empty one returns 0, yet it empties the decoder and notifies in
    // the same way.
    ASSERT_EQ(dll->mpeg_SetFileName(h, ""), 0);
    EXPECT_EQ(notifications, 2);
    EXPECT_TRUE(emptyInNotify);
    EXPECT_NE(dll->mpeg_GetEmpty(h), 0);
    // Setting a name closed the open file.
    uint8_t buf[16];
    EXPECT_EQ(dll->mpeg_ReadDataBytes(h, buf, sizeof buf), MPEGDEC_ERR_NOT_OPEN);
}

TEST_F(MpegDec, TheFileNameComesBackWhenItFitsTheBuffer) {
    const std::string name = Fixture("l2_44k_stereo.mp2");
    ASSERT_EQ(dll->mpeg_SetFileName(h, name.c_str()), 0);
    char buf[4096];
    ASSERT_EQ(dll->mpeg_GetFileName(h, buf, sizeof buf), 0);
    EXPECT_EQ(name, buf);
    // A buffer of name.size() bytes is one short, as the terminating zero needs a place too.
    EXPECT_EQ(dll->mpeg_GetFileName(h, buf, int32_t(name.size())), MPEGDEC_ERR_BUFFER);
}

TEST_F(MpegDec, ATruncatedFileDecodesWhatItHoldsAndEndsCleanly) {
    testing::TTempFolder dir("mpegdec");
    auto bytes = testing::readFile(Fixture("l3_44k_stereo.mp3"));
    bytes.resize(bytes.size() * 2 / 3 + 17);  // cut inside a frame
    testing::writeFile(dir.Path("cut.mp3"), bytes);
    ASSERT_EQ(dll->mpeg_SetFileName(h, dir.Path("cut.mp3").c_str()), 0);
    ASSERT_EQ(dll->mpeg_OpenFile(h), 0);
    const auto pcm = ReadToEnd(2048);
    EXPECT_GT(pcm.size(), 0u);
    // Output comes in whole frames of 4608 bytes; the frame cut by the resize adds no partial PCM.
    EXPECT_EQ(pcm.size() % 4608, 0u);
    EXPECT_NE(dll->mpeg_GetDone(h), 0);
}

TEST_F(MpegDec, FramesThatChangeModeOrRateOrAreDamagedPlayOnInTheFirstFramesFormat) {
    for (const auto& c : testing::kChangingStreams) {
        SCOPED_TRACE(c.file);
        // The expected samples come from a separate decode in the format of the first frame, so
        // the library is not measured against its own output.
        const auto reference = testing::Mpg123Reference(Fixture(c.file), c.rate, c.channels);
        ASSERT_EQ(reference.error, "");
        ASSERT_EQ(dll->mpeg_SetExactPosition(h, 1), 0);
        ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture(c.file).c_str()), 0);
        const MpegFileInfo info = Info();
        EXPECT_EQ(int32_t{info.PlayBackRate}, c.rate);
        EXPECT_EQ(info.Mode == MPEG_SM_SINGLE ? 1 : 2, c.channels);
        EXPECT_EQ(int32_t{info.Frames}, c.frames);
        // One sample frame at a time, and chunks that end inside frames. Each
        // from a fresh open: libmpg123 may round a sample differently once it
        // has resampled, and the reference never rewinds.
        for (const int32_t chunk : {c.channels * 2, 1002, 4606, 65536}) {
            SCOPED_TRACE(chunk);
            // The previous pass closed the file at its end and closing keeps the position, so it
            // must go back to 0 before opening.
            ASSERT_EQ(dll->mpeg_SetPosition(h, 0), 0);
            ASSERT_EQ(dll->mpeg_OpenFile(h), 0);
            EXPECT_EQ(testing::FirstSampleDifference(ReadToEnd(chunk), reference.samples), "");
            EXPECT_EQ(dll->mpeg_GetPosition(h), c.frames);
            EXPECT_NE(dll->mpeg_GetDone(h), 0);
            ASSERT_EQ(dll->mpeg_CloseFile(h), 0);
        }
    }
}

TEST_F(MpegDec, AScanCountsTheFramesOfAFileWithoutALengthHeader) {
    ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture("l2_44k_stereo.mp2").c_str()), 0);
    ASSERT_EQ(dll->mpeg_ScanFile(h, 1, 0, 0), 0);
    const MpegFileInfo info = Info();
    ASSERT_EQ(dll->mpeg_OpenFile(h), 0);
    // The count from the scan must agree with what decoding really yields, frame by frame of 4608
    // bytes.
    EXPECT_EQ(ReadToEnd(8192).size(), size_t(info.Frames) * 4608);
    EXPECT_NEAR(info.BitRate, 64, 2);
}

TEST_F(MpegDec, TheDecodeCallbackSeesEveryFrameInOrderWhenTheModeAsksForIt) {
    std::vector<int32_t> seen;
    // A lambda without captures converts to the function pointer the library takes; the vector
    // travels through the user pointer.
    auto cb = [](int32_t frame, void* user) { static_cast<std::vector<int32_t>*>(user)->push_back(frame); };
    ASSERT_EQ(dll->mpeg_SetDecodeCallback(h, cb, &seen), 0);
    ASSERT_EQ(dll->mpeg_SetDecodeMode(h, 2), MPEGDEC_ERR_ARGUMENT);
    ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture("l1_44k_stereo.mp1").c_str()), 0);
    ASSERT_EQ(dll->mpeg_OpenFile(h), 0);
    std::vector<uint8_t> buf(1536);
    ASSERT_GT(dll->mpeg_ReadDataBytes(h, buf.data(), 1536), 0);
    EXPECT_TRUE(seen.empty());
    ASSERT_EQ(dll->mpeg_SetDecodeMode(h, 1), 0);
    ReadToEnd(1536);
    ASSERT_FALSE(seen.empty());
    // Frames decoded before the mode was switched on are not reported, so the list need not start
    // at 0. It only has to run without gaps.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i - 1] + 1);
    EXPECT_EQ(seen.back(), 39);
}

TEST_F(MpegDec, HandlesAreCheckedAndAnInitForANewerInterfaceIsRefused) {
    int32_t code = MPEGDEC_VERSION + 1;
    EXPECT_EQ(dll->mpeg_Init(&code, nullptr, nullptr), 0u);
    EXPECT_EQ(code, MPEGDEC_ERR_INIT_VERSION);

    code = MPEGDEC_VERSION;
    MPEG_HANDLE other = dll->mpeg_Init(&code, nullptr, nullptr);
    ASSERT_NE(other, 0u);
    EXPECT_NE(other, h);
    // mpeg_Done clears the variable it is given, so a copy keeps the old value for trying a
    // released handle.
    MPEG_HANDLE freed = other;
    dll->mpeg_Done(&other);
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(dll->mpeg_SetFileName(freed, Fixture("l1_44k_stereo.mp1").c_str()), MPEGDEC_ERR_HANDLE);
    // A released handle answers as empty and not done here, while mpeg_SetFileName returns an
    // error code for it.
    EXPECT_NE(dll->mpeg_GetEmpty(freed), 0);
    EXPECT_EQ(dll->mpeg_GetDone(freed), 0);
    dll->mpeg_Done(&freed);  // twice is harmless
    EXPECT_EQ(dll->mpeg_EncryptFile("a", "b", "c"), MPEGDEC_ERR_UNSUPPORTED);
}

TEST_F(MpegDec, EveryResultCodeHasAText) {
    // Result codes run downwards from 0 without gaps, and MPEGDEC_ERR_INIT_VERSION is the last one
    // tested. A code added below it needs this bound moved.
    for (int32_t code = 0; code >= MPEGDEC_ERR_INIT_VERSION; --code) EXPECT_NE(Text(code), "<none>") << code;
    char small[4];
    // A text that does not fit is refused and not cut short.
    EXPECT_EQ(dll->mpeg_GetErrorText(MPEGDEC_ERR_READ, small, sizeof small), MPEGDEC_ERR_BUFFER);
    EXPECT_EQ(Text(-999), "<none>");
}

TEST_F(MpegDec, OneThreadReadsWhileAnotherAsksForThePositionAndInformation) {
    ASSERT_EQ(dll->mpeg_SetExactPosition(h, 1), 0);
    ASSERT_EQ(dll->mpeg_SetFileName(h, Fixture("l3_44k_stereo.mp3").c_str()), 0);
    const int32_t frames = Info().Frames;
    ASSERT_EQ(dll->mpeg_OpenFile(h), 0);
    std::atomic<bool> finished{false};
    std::thread reader([&] {
        std::vector<uint8_t> buf(2048);
        // Five passes with a rewind after each give the polling thread many chances to ask in the
        // middle of a read or a reset.
        for (int pass = 0; pass < 5; ++pass) {
            while (dll->mpeg_ReadDataBytes(h, buf.data(), 2048) > 0) {
            }
            dll->mpeg_ResetFile(h);
        }
        finished = true;
    });
    int32_t last = 0;
    bool rewound = false;
    // Only EXPECT is used until the join: an ASSERT would return with the thread still joinable,
    // and its destructor would end the program. The position may drop after a rewind but has to
    // stay between 0 and frames.
    while (!finished) {
        const int32_t p = dll->mpeg_GetPosition(h);
        EXPECT_GE(p, 0);
        EXPECT_LE(p, frames);
        if (p < last) rewound = true;
        last = p;
        MpegFileInfo info{};
        EXPECT_EQ(dll->mpeg_GetFileInfo(h, &info), 0);
        EXPECT_EQ(int32_t{info.Frames}, frames);
    }
    reader.join();
    (void)rewound;  // whether a rewind was observed depends on timing
}

}  // namespace
}  // namespace velmaro
