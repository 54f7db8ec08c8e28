/*
 * Runs the PCM converter between a byte source and a recording sink, with a fake codec layer
 * underneath. The usual path is to put settings on the converter, give the source a format and
 * data, look at the format the sink is told, then Open, Start and pull until the data ends; the
 * last test pushes a buffer in instead. Output is compared with computed samples, with .s16
 * reference files or with what mpg123 decodes. The fake's hooks make a stream refuse to open, fail
 * or hold output back, and the tests set them before the Open they are meant for.
 */
#include <gtest/gtest.h>
#include <mpg123.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/riff_builder.h"
#include "acm_fake.h"
#include "byte_source.h"
#include "engine/convert/pcm_converter.h"
#include "tests/support/chain_fakes.h"

namespace velmaro {
namespace {

using testing::AsS16;
using testing::PullAll;
using testing::ReadS16;
using testing::ReadWaveFixture;
using testing::SameFormat;
using testing::TByteSource;
using testing::TRecordingSink;
using testing::WaveFixture;
using testing::WithFakeAcm;

// Copies the struct as raw bytes, the form in which the source takes a format. Nothing follows the
// struct, so a format with extra bytes has to be put together by hand, as the extensible layouts
// are further down.
std::vector<uint8_t> FormatBytes(const WAVEFORMATEX& f) {
    std::vector<uint8_t> b(sizeof f);
    std::memcpy(b.data(), &f, sizeof f);
    return b;
}

std::vector<uint8_t> Bytes(const std::vector<int16_t>& s) {
    std::vector<uint8_t> b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

// source -> converter -> sink, with the program's converter settings.
class ConverterChain : public WithFakeAcm {
protected:
    // The base binds the fake first, so whatever the converter asks of the codec layer while it is
    // being connected already reaches the fake.
    void SetUp() override {
        WithFakeAcm::SetUp();
        conv.SetOutput(&sink);
        conv.SetInput(&source);
    }
    void TearDown() override {
        conv.Close();  // its streams belong to the fake bound now
        WithFakeAcm::TearDown();
    }
    // The properties are set between csLoading and Loaded(). Only rpBits is required, so the 44100
    // Hz and stereo set here do not force a conversion: 8-bit mono at 22050 Hz becomes 16-bit mono
    // at 22050 Hz.
    void ProgramSettings() {
        conv.SetState(csLoading, true);
        conv.SetQuality(cqHigh);
        conv.SetAutoConvert(false);
        conv.SetSampleRate(44100);
        conv.SetBitLength(b16Bit);
        conv.SetMode(mStereo);
        conv.SetRequired(rpBits);
        conv.Loaded();
    }
    // Only hands the fixture to the source. Nothing moves until OpenAndStart() and a pull.
    void Play(const WaveFixture& w) { source.SetData(w.format, w.data); }
    void OpenAndStart() {
        conv.Open();
        conv.Start();
    }
    // The format as seen from the far end of the chain. It can be read before Open, since it
    // follows from the source's format and the converter's settings.
    const WAVEFORMATEX* Announced() { return sink.GetPWaveFormat(); }

    TByteSource source;
    TMMPCMConverter conv;
    TRecordingSink sink;
};

TEST_F(ConverterChain, ProgramSettingsPassSixteenBitStereoStraightThrough) {
    ProgramSettings();
    const WAVEFORMATEX f = testing::Pcm(16, 2, 44100);
    // 10000 is no multiple of 2048: four full buffers leave 1808 bytes, so a short last buffer is
    // covered too.
    std::vector<uint8_t> data(10000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13);
    source.SetData(FormatBytes(f), data);
    EXPECT_FALSE(conv.ConversionNeeded());
    EXPECT_TRUE(SameFormat(f, *Announced()));
    OpenAndStart();
    EXPECT_TRUE(conv.ConvOpened());
    // An open converter need not have a stream. With nothing to convert, ConvOpened() is true
    // while Conv() stays null.
    EXPECT_EQ(nullptr, conv.Conv());
    EXPECT_EQ(data, PullAll(conv, 2048).bytes);
}

TEST_F(ConverterChain, ProgramSettingsWidenEightBitsAndAnnounceTheDestination) {
    ProgramSettings();
    source.SetData(FormatBytes(testing::Pcm(8, 1, 22050)), {0, 128, 255, 129});
    EXPECT_TRUE(conv.ConversionNeeded());
    EXPECT_TRUE(conv.ConversionPossible());
    EXPECT_TRUE(SameFormat(testing::Pcm(16, 1, 22050), *Announced()));
    EXPECT_TRUE(SameFormat(testing::Pcm(16, 1, 22050), *conv.GetPWaveFormat()));
    OpenAndStart();
    ASSERT_NE(nullptr, conv.Conv());
    EXPECT_EQ(8192, conv.BlockSize());
    const testing::PullResult r = PullAll(conv, 2048);
    // Each sample is (b - 128) * 256: 0 gives -32768, 128 gives 0, 255 gives 127 * 256 = 32512 and
    // 129 gives 256.
    EXPECT_EQ((std::vector<int16_t>{-32768, 0, 32512, 256}), AsS16(r.bytes.data(), r.bytes.size()));
}

// With automatic conversion the source decides: 8-bit PCM stays at 8 bits, while the compressed
// fixture goes to 16 bits at its own channels and rate. The second source replaces the first
// without a reopen, so the destination must be worked out anew for each format.
TEST_F(ConverterChain, AutoConvertKeepsPcmAndDecodesCodecsToTheirSuggestion) {
    conv.SetAutoConvert(true);
    source.SetData(FormatBytes(testing::Pcm(8, 2, 11025)), {1, 2});
    EXPECT_FALSE(conv.ConversionNeeded());
    EXPECT_TRUE(SameFormat(testing::Pcm(8, 2, 11025), *Announced()));
    Play(ReadWaveFixture("ms_11k_stereo.wav"));
    EXPECT_TRUE(conv.ConversionNeeded());
    EXPECT_TRUE(SameFormat(testing::Pcm(16, 2, 11025), *Announced()));
}

TEST_F(ConverterChain, PropertiesClampOrIgnoreOutOfRangeValues) {
    struct Case {
        // The rate is held to 8000..88200. The last row leaves 8000 in place, and the destination
        // checked at the end of the test depends on that.
        int32_t set, stored;
    } rates[] = {{100000, 88200}, {5000, 8000}, {22050, 22050}, {88200, 88200}, {8000, 8000}};
    for (const Case& c : rates) {
        conv.SetSampleRate(c.set);
        EXPECT_EQ(c.stored, conv.SampleRate()) << c.set;
    }
    conv.SetMode(mStereo);
    // An out-of-range mode is ignored rather than clamped, so the stereo set just before survives.
    conv.SetMode(static_cast<TMMMode>(7));
    EXPECT_EQ(mStereo, conv.Mode());
    // Without input the destination is built from the properties alone.
    conv.SetBitLength(b16Bit);
    ASSERT_NE(nullptr, conv.DestFormat());
    EXPECT_TRUE(SameFormat(testing::Pcm(16, 2, 8000), *conv.DestFormat()));
}

// Being disabled outranks the required 16 bits: the 8-bit format and its bytes go through as they
// are. Unlike the straight-through case of an enabled converter, ConvOpened() stays false after
// Open.
TEST_F(ConverterChain, DisabledPassesTheInputThroughAndOpensNothing) {
    ProgramSettings();
    conv.SetEnabled(false);
    source.SetData(FormatBytes(testing::Pcm(8, 1, 22050)), {10, 20, 30});
    EXPECT_FALSE(conv.ConversionNeeded());
    EXPECT_TRUE(SameFormat(testing::Pcm(8, 1, 22050), *Announced()));
    OpenAndStart();
    EXPECT_FALSE(conv.ConvOpened());
    EXPECT_EQ((std::vector<uint8_t>{10, 20, 30}), PullAll(conv, 2048).bytes);
}

TEST_F(ConverterChain, ANonPcmFormatSetOnItIsRefused) {
    ProgramSettings();
    const WaveFixture w = ReadWaveFixture("ulaw_8k_mono.wav");
    source.SetData(FormatBytes(testing::Pcm(8, 1, 22050)), {});
    try {
        conv.SetPWaveFormat(w.wf());
        // Reached only if nothing was thrown. FAIL() returns from the test, so the checks below
        // the handler are then skipped.
        FAIL() << "no error";
    } catch (const EMMConverterError& e) {
        EXPECT_STREQ("Invalid WaveFormat", e.what());
    }
    // The refused format leaves no trace: no request is stored, and the destination still follows
    // from the settings and the 8-bit source.
    EXPECT_EQ(nullptr, conv.RequestedFormat());
    EXPECT_TRUE(SameFormat(testing::Pcm(16, 1, 22050), *Announced()));
}

TEST_F(ConverterChain, AFailedSuggestionMeansNoDestination) {
    ProgramSettings();
    WAVEFORMATEX speech{};  // a codec no driver knows
    speech.wFormatTag = 0x22;
    speech.nChannels = 1;
    speech.nSamplesPerSec = 8000;
    speech.nAvgBytesPerSec = 1067;
    speech.nBlockAlign = 32;
    // 640 bytes are 20 whole blocks of 32, so the missing destination is not due to a broken
    // block.
    source.SetData(FormatBytes(speech), std::vector<uint8_t>(640));
    EXPECT_EQ(nullptr, conv.DestFormat());
    // Without a destination there is nothing to convert to, so the answer is false although 16
    // bits are required, and the source's own format is announced.
    EXPECT_FALSE(conv.ConversionNeeded());
    EXPECT_EQ(0x22, Announced()->wFormatTag);
    // A property change then has nothing valid to announce.
    EXPECT_THROW(conv.SetSampleRate(22050), EMMConverterError);
}

TEST_F(ConverterChain, OpenFailsWhenTheConversionCannotBeMade) {
    ProgramSettings();
    Play(ReadWaveFixture("ima_11k_mono.wav"));
    ASSERT_TRUE(conv.ConversionPossible());
    // Set only after the conversion has been reported possible, so the refusal first shows in
    // Open. The failed Open must then turn ConversionPossible() to false.
    fake.refuseStreamOpen = [](const WAVEFORMATEX& s, const WAVEFORMATEX&) { return s.wFormatTag == 0x11; };
    try {
        conv.Open();
        FAIL() << "no error";
    } catch (const EMMConverterError& e) {
        EXPECT_STREQ("Unable to convert to destination format", e.what());
    }
    EXPECT_FALSE(conv.ConvOpened());
    EXPECT_FALSE(conv.ConversionPossible());
}

// --- every fixture through the program's converter ------------------------------------------

std::vector<int16_t> Mpg123Decode(const std::vector<uint8_t>& data) {
    // Reference decoding for the MPEG fixtures. The whole file is fed at once, then read until
    // mpg123 returns something other than MPG123_OK or MPG123_NEW_FORMAT, which it does when it
    // runs out of input.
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
        // The samples are kept before the status is looked at, because the call that ends the loop
        // may still deliver some. MPG123_NEW_FORMAT has to continue: it announces the output
        // format ahead of the audio.
        pcm.insert(pcm.end(), reinterpret_cast<int16_t*>(buf.data()), reinterpret_cast<int16_t*>(buf.data() + done));
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
    }
    mpg123_delete(mh);
    return pcm;
}

// The start of the name picks the reference: "mp" is decoded by mpg123, "pcm8" is computed from
// the bytes, and other names need a .s16 file beside the fixture. rfind with position 0 matches at
// the start only, so "ms_8k_mono" does not count as "mp".
std::vector<int16_t> Expected(const std::string& name, const WaveFixture& w) {
    if (name.rfind("mp", 0) == 0) return Mpg123Decode(w.data);
    if (name.rfind("pcm8", 0) == 0) {
        std::vector<int16_t> s;
        for (uint8_t b : w.data) s.push_back(int16_t((b - 128) * 256));
        return s;
    }
    return ReadS16(name + ".s16");
}

// One run of a fixture: buffer is the size of each pull, chunk the source's MaxChunk. size_t(-1),
// the largest value, sets no practical limit.
struct FixtureCase {
    const char* name;
    uint32_t buffer;
    size_t chunk;
};

// ConverterChain is already a test fixture, so the parameter comes in through WithParamInterface
// and not through TestWithParam, which would bring a second Test base.
class EveryFixture : public ConverterChain, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(EveryFixture, PlaysAsSixteenBitPcmWithEveryByteAccountedFor) {
    const FixtureCase& c = GetParam();
    ProgramSettings();
    const WaveFixture w = ReadWaveFixture(std::string(c.name) + ".wav");
    Play(w);
    source.MaxChunk = c.chunk;
    const WAVEFORMATEX* out = Announced();
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(WAVE_FORMAT_PCM, out->wFormatTag);
    EXPECT_EQ(16, out->wBitsPerSample);
    EXPECT_EQ(w.wf()->nChannels, out->nChannels);
    EXPECT_EQ(w.wf()->nSamplesPerSec, out->nSamplesPerSec);
    OpenAndStart();
    const testing::PullResult r = PullAll(conv, c.buffer);
    EXPECT_FALSE(r.emptyAfterMore);
    const std::vector<int16_t> want = Expected(c.name, w);
    // An empty reference would match an empty result, so a fixture that yields nothing must stop
    // the test here.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(want, AsS16(r.bytes.data(), r.bytes.size()));
    // The source must be read to its very end, even where a cut file stops inside a block.
    EXPECT_EQ(w.data.size(), source.Position());
    conv.Stop();
    conv.Close();
}

// Odd sizes move the seams around. Loads of 333 bytes split the two-byte A-law stereo frames, and
// loads of 100 spread a 256-byte IMA block over three. Pulls of 4 bytes hand out that block's 1010
// bytes two samples at a time.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, EveryFixture,
    ::testing::Values(FixtureCase{"pcm8_11k_mono", 2048, size_t(-1)}, FixtureCase{"ulaw_8k_mono", 2048, size_t(-1)},
                      FixtureCase{"alaw_8k_stereo", 1000, 333}, FixtureCase{"ima_11k_mono", 2048, size_t(-1)},
                      FixtureCase{"ima_11k_mono", 4, 100}, FixtureCase{"ima_22k_stereo_ffmpeg", 2048, size_t(-1)},
                      FixtureCase{"ms_11k_stereo", 2048, size_t(-1)}, FixtureCase{"ms_8k_mono", 1010, 512},
                      FixtureCase{"ima_11k_mono_cut", 2048, size_t(-1)}, FixtureCase{"ms_8k_mono_cut", 2048, 99},
                      FixtureCase{"mp3_22k_stereo", 2048, size_t(-1)}, FixtureCase{"mp3_22k_stereo", 4608, 700},
                      FixtureCase{"mp2_16k_mono", 2048, size_t(-1)}, FixtureCase{"gsm_8k_mono", 1000, 99}),
    [](const ::testing::TestParamInfo<FixtureCase>& i) {
        // Test names must be unique, and some fixtures appear twice, so both sizes go into the
        // name. An unlimited chunk is written as 0, as in ima_11k_mono_2048_0 beside
        // ima_11k_mono_4_100.
        return std::string(i.param.name) + "_" + std::to_string(i.param.buffer) + "_" +
               std::to_string(i.param.chunk == size_t(-1) ? 0 : i.param.chunk);
    });

// The PCM layouts WAVE files carry, each to 16 bits at its own channels and rate.
TEST_F(ConverterChain, EveryPcmLayoutOfWaveFilesBecomesSixteenBits) {
    ProgramSettings();
    // Makes 3 * 2 * 4 * 2 = 48 layouts. 96000 Hz lies above what SetSampleRate accepts, yet it has
    // to pass unchanged, because the rate is taken from the source.
    for (uint16_t bits : {8, 16, 24})
        for (uint16_t channels : {1, 2})
            for (uint32_t rate : {8000u, 22050u, 44100u, 96000u})
                for (bool extensible : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << bits << " bits " << channels << " ch " << rate << " Hz"
                                                    << (extensible ? " extensible" : ""));
                    WAVEFORMATEX f = testing::Pcm(bits, channels, rate);
                    std::vector<uint8_t> format(sizeof f);
                    if (extensible) {
                        f.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
                        // cbSize counts the bytes after the WAVEFORMATEX and must equal the length
                        // of extra. Both fields have to change before f is copied into format
                        // below.
                        f.cbSize = 22;
                        const uint8_t extra[22] = {uint8_t(bits), 0, 3, 0, 0, 0, 1, 0, 0, 0, 0,    0,
                                                   0x10,         0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
                        format.insert(format.end(), extra, extra + 22);
                    }
                    std::memcpy(format.data(), &f, sizeof f);
                    // Frames whose 16-bit value is known for every width.
                    std::vector<uint8_t> data;
                    std::vector<int16_t> want;
                    for (int i = 0; i < 600 * channels; ++i) {
                        // The low byte is cleared so that 8 bits can hold the value exactly. For i
                        // = 1, 2731 is 0x0AAB and v is 0x0A00 = 2560; the 8-bit sample is 10 + 128
                        // = 138, and (138 - 128) * 256 is 2560 again.
                        const int16_t v = int16_t((i * 2731) & 0xFF00);
                        want.push_back(v);
                        if (bits == 8) data.push_back(uint8_t((v >> 8) + 128));
                        if (bits >= 16) {
                            // The lowest byte of a 24-bit sample, stored first. It has to vanish
                            // in 16 bits; being under 0x80, it gives v whether the conversion
                            // truncates or rounds to nearest.
                            if (bits == 24) data.push_back(0x5A);
                            data.push_back(uint8_t(v & 0xFF));
                            data.push_back(uint8_t(uint16_t(v) >> 8));
                        }
                    }
                    source.SetData(format, data);
                    const WAVEFORMATEX* out = Announced();
                    ASSERT_NE(nullptr, out);
                    EXPECT_TRUE(SameFormat(testing::Pcm(16, channels, rate), *out));
                    OpenAndStart();
                    const testing::PullResult r = PullAll(conv, 2048);
                    EXPECT_FALSE(r.emptyAfterMore);
                    EXPECT_EQ(want, AsS16(r.bytes.data(), r.bytes.size()));
                    // Stopped and closed on each pass, so the next layout is opened from scratch
                    // and no stream outlives its format.
                    conv.Stop();
                    conv.Close();
                }
}

// --- the end of the stream ------------------------------------------------------------------

TEST_F(ConverterChain, AFragmentLeftAtTheEndNeverPromisesAnEmptyBuffer) {
    ProgramSettings();
    WaveFixture w = ReadWaveFixture("ima_11k_mono.wav");
    w.data.resize(2 * 256 + 3);  // two blocks and 3 bytes of a third header
    Play(w);
    OpenAndStart();
    // A 256-byte block decodes to 505 samples, or 1010 bytes. Pulls of 1010 and 2020 are therefore
    // full exactly when only the 3 stray bytes remain, which must not count as more to come; 4040
    // holds everything in one pull.
    for (uint32_t size : {1010u, 2020u, 4040u}) {
        SCOPED_TRACE(size);
        conv.Stop();
        source.Seek(0);
        conv.Start();
        const testing::PullResult r = PullAll(conv, size);
        EXPECT_FALSE(r.emptyAfterMore);
        EXPECT_EQ(2u * 505 * 2, r.bytes.size());
    }
}

TEST_F(ConverterChain, HeldBackOutputComesAfterABufferFilledExactlyAtTheEnd) {
    // A stream that holds its last 400 output bytes until it is flushed.
    fake.blockStream = [](const WAVEFORMATEX&, const WAVEFORMATEX&) { return true; };
    fake.heldOutput = 400;
    conv.SetAutoConvert(false);
    conv.SetRequired(rpBits);
    conv.SetBitLength(b16Bit);
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    source.SetData(FormatBytes(testing::Pcm(8, 1, 8000)), data);
    OpenAndStart();
    // The whole input gives 2000 bytes at once, 1600 of them before the end.
    const testing::PullResult r = PullAll(conv, 1600);
    // One buffer of 1600 bytes and one with the 400 held back. The first is full just as the input
    // ends, so the converter must still report more and flush on the next pull.
    EXPECT_EQ(2, r.buffers);
    ASSERT_EQ(2000u, r.bytes.size());
    const std::vector<int16_t> s = AsS16(r.bytes.data(), r.bytes.size());
    // Checks values as well as length, so held bytes that come out twice or in the wrong place are
    // noticed. data wraps at 256: sample 300 comes from byte 44 and must be (44 - 128) * 256 =
    // -21504.
    for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ((int(data[i]) - 128) * 256, s[i]) << i;
}

TEST_F(ConverterChain, AResamplersTailIsNeverLost) {
    conv.SetAutoConvert(false);
    // Here rate and mode are required as well as bits, so the 8000 Hz tone really is resampled.
    conv.SetRequired(kAllRequiredParams);
    conv.SetBitLength(b16Bit);
    conv.SetMode(mMono);
    conv.SetSampleRate(11025);
    std::vector<int16_t> tone(8000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(10000 * std::sin(i * 0.3));
    source.SetData(FormatBytes(testing::Pcm(16, 1, 8000)), Bytes(tone));
    OpenAndStart();
    // 22050 bytes is the whole expected output, so that pull is full right where the tail matters;
    // 2 bytes is a single sample per pull.
    for (uint32_t size : {2048u, 1000u, 22050u, 2u}) {
        SCOPED_TRACE(size);
        conv.Stop();
        source.Seek(0);
        conv.Start();
        const testing::PullResult r = PullAll(conv, size);
        EXPECT_FALSE(r.emptyAfterMore);
        // 8000 samples at 8000 Hz last one second, which is 11025 samples at the new rate. One
        // sample of rounding is allowed; a lost tail would miss by more.
        EXPECT_NEAR(11025.0, r.bytes.size() / 2.0, 1.0);
    }
}

TEST_F(ConverterChain, StopThenStartNeverPlaysStaleBytes) {
    ProgramSettings();
    const WaveFixture w = ReadWaveFixture("ima_11k_mono.wav");
    Play(w);
    // 300 bytes are one 256-byte block and 44 bytes of the next. After the 100-byte pull, input
    // and decoded output are both left over, and neither may show up after the restart.
    source.MaxChunk = 300;  // leaves a part block behind as carry-over
    OpenAndStart();
    testing::TTestBuffer buffer(100);
    ASSERT_TRUE(testing::PullOnce(conv, buffer, 100));  // most of a block stays pending
    conv.Stop();
    source.Seek(0);
    conv.Start();
    const testing::PullResult r = PullAll(conv, 2048);
    EXPECT_EQ(ReadS16("ima_11k_mono.s16"), AsS16(r.bytes.data(), r.bytes.size()));
}

TEST_F(ConverterChain, AResetStartsTheStreamsOver) {
    ProgramSettings();
    Play(ReadWaveFixture("ulaw_8k_mono.wav"));
    OpenAndStart();
    testing::TTestBuffer buffer(100);
    ASSERT_TRUE(testing::PullOnce(conv, buffer, 100));
    // Reset alone must drop the pending output and leave the converter running: no Stop or Start
    // follows, only the source is rewound.
    conv.Reset();
    source.Seek(0);
    const testing::PullResult r = PullAll(conv, 2048);
    EXPECT_EQ(ReadS16("ulaw_8k_mono.s16"), AsS16(r.bytes.data(), r.bytes.size()));
}

TEST_F(ConverterChain, ALoopPointEndsTheBuffer) {
    ProgramSettings();
    source.SetData(FormatBytes(testing::Pcm(8, 1, 8000)), std::vector<uint8_t>(100, 200));
    source.LoopOnce = true;
    OpenAndStart();
    testing::TTestBuffer buffer(1000);
    EXPECT_TRUE(testing::PullOnce(conv, buffer, 1000));
    // 100 bytes at 8 bits become 200 at 16 bits. The buffer has room for 1000, but it ends at the
    // loop point and carries the mark in dwLooped, while the pull still reports more to come.
    EXPECT_EQ(200u, buffer.Header()->dwBytesRecorded);
    EXPECT_EQ(-1, buffer.Header()->dwLooped);
}

TEST_F(ConverterChain, AConversionThatTakesNothingFailsOnTheFifthTry) {
    ProgramSettings();
    Play(ReadWaveFixture("ulaw_8k_mono.wav"));
    // Small loads make each try fetch from the source again, so source.loads counts the tries.
    source.MaxChunk = 100;
    fake.failingStream = [](const WAVEFORMATEX&, const WAVEFORMATEX&) { return true; };
    fake.failAtConvert = 1;
    // Together with failAtConvert = 1 this makes the first conversion and those after it fail, so
    // a retry cannot succeed.
    fake.failForever = true;
    OpenAndStart();
    testing::TTestBuffer buffer(2048);
    EXPECT_THROW(testing::PullOnce(conv, buffer, 2048), EMMConverterError);
    EXPECT_EQ(5, source.loads);
    EXPECT_FALSE(conv.ConversionPossible());
}

// --- the push path ---------------------------------------------------------------------------

TEST_F(ConverterChain, PushedBuffersGoOnConvertedInPiecesOfTheBufferSize) {
    ProgramSettings();
    const WaveFixture w = ReadWaveFixture("ulaw_8k_mono.wav");
    Play(w);
    // A mu-law byte becomes a 16-bit sample, so the output is twice the input and has to be split
    // into pieces of at most this size.
    conv.SetBufferSize(1000);
    OpenAndStart();
    testing::TTestBuffer in(uint32_t(w.data.size()));
    std::memcpy(in.Data(), w.data.data(), w.data.size());
    in.Header()->dwBytesRecorded = uint32_t(w.data.size());
    conv.BufferReady(in.Header());
    // Compared as soon as BufferReady returns: the push converts and passes on the whole buffer
    // within that one call.
    EXPECT_EQ(ReadS16("ulaw_8k_mono.s16"), AsS16(sink.ReceivedBytes().data(), sink.ReceivedBytes().size()));
    for (uint32_t n : sink.ReadySizes()) EXPECT_LE(n, 1000u);

    fake.failingStream = [](const WAVEFORMATEX&, const WAVEFORMATEX&) { return true; };
    fake.failAtConvert = 1;
    fake.failForever = true;
    // The open stream was made before the hooks were set. Closing and opening again makes one that
    // they apply to, and the same input buffer is then pushed a second time.
    conv.Close();
    OpenAndStart();
    EXPECT_THROW(conv.BufferReady(in.Header()), EMMConverterError);
    EXPECT_FALSE(conv.ConversionPossible());
}

}  // namespace
}  // namespace velmaro
