/*
 * Checks the audio conversion calls from format suggestion to stream and header handling.
 * Conversions that look at the data mostly go through RunStream, which opens a stream, feeds it in
 * pieces and gathers the output. That output is compared with stored samples, with what libmpg123
 * makes of the same bytes, with values worked out by hand, or with the measured frequency of a
 * tone. Formats that cannot be converted must be refused alike by the format check, the query, the
 * open call and the suggestion. Throughout, the order is open, prepare, convert, unprepare, close,
 * and a header needs its full lengths back before it is unprepared.
 */
#include <gtest/gtest.h>
#include <mpg123.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "platform/acm/acm.h"
#include "tests/support/riff_builder.h"

namespace velmaro {
namespace {


using testing::AsS16;
using testing::Pcm;
using testing::ReadS16;
using testing::ReadWaveFixture;
using testing::WaveFixture;

// Drives one stream the way a caller with carry-over does: pieces of the
// given size converted with BLOCKALIGN, the unused rest kept in front of the
// next piece, and a last conversion with END.
struct StreamRun {
    // If this is not MMSYSERR_NOERROR, nothing was converted and out is empty, although ok is
    // still true; a test checks this field first.
    MMRESULT openResult = 0;
    std::vector<uint8_t> out;
    bool ok = true;
};

StreamRun RunStream(const WAVEFORMATEX* src, const WAVEFORMATEX* dst, const std::vector<uint8_t>& data,
                    size_t piece, uint32_t openFlags = 0) {
    StreamRun run;
    HACMSTREAM s = nullptr;
    run.openResult = acmStreamOpen(&s, nullptr, src, dst, nullptr, 0, 0, openFlags);
    if (run.openResult != MMSYSERR_NOERROR) return run;
    // The input buffer holds a new piece behind the carried rest, so the rest must stay within
    // 65536 bytes. A part block does, because nBlockAlign is a 16-bit field.
    const size_t cap = piece + 65536;
    std::vector<uint8_t> in(cap);
    uint32_t outCap = 0;
    // The output is sized for a completely filled input buffer, so each shorter conversion fits
    // into it as well.
    EXPECT_EQ(MMSYSERR_NOERROR, acmStreamSize(s, uint32_t(cap), &outCap, ACM_STREAMSIZEF_SOURCE));
    std::vector<uint8_t> out(outCap);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = in.data();
    // The header is prepared once with the full buffers. The loop then changes only the source
    // length, within what was prepared.
    h.cbSrcLength = uint32_t(cap);
    h.pbDst = out.data();
    h.cbDstLength = outCap;
    EXPECT_EQ(MMSYSERR_NOERROR, acmStreamPrepareHeader(s, &h, 0));
    size_t carry = 0, pos = 0;
    // With 1000 bytes and a piece of 333 the loop takes 333, 333, 333 and 1, and the last of these
    // goes out with END. Empty data gives a single END conversion of no bytes.
    for (;;) {
        const size_t n = std::min(piece, data.size() - pos);
        std::memcpy(in.data() + carry, data.data() + pos, n);
        pos += n;
        const bool end = pos == data.size();
        h.cbSrcLength = uint32_t(carry + n);
        // A failed conversion leaves the loop but not the function, because the header must still
        // be unprepared and the stream closed.
        if (acmStreamConvert(s, &h, end ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN) != 0) {
            run.ok = false;
            break;
        }
        EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
        run.out.insert(run.out.end(), out.begin(), out.begin() + h.cbDstLengthUsed);
        carry = h.cbSrcLength - h.cbSrcLengthUsed;
        // The rest moves to the front of the same buffer, where the next piece is appended to it.
        // It can be longer than the part already used, so the ranges may overlap and memcpy would
        // not do.
        std::memmove(in.data(), in.data() + h.cbSrcLengthUsed, carry);
        if (end) {
            // Whatever the stream still holds comes with further END calls.
            h.cbSrcLength = uint32_t(carry);
            // The END calls repeat until one succeeds without output. Stopping after the first
            // would lose samples that a decoder or resampler hands out late.
            while (acmStreamConvert(s, &h, ACM_STREAMCONVERTF_END) == 0 && h.cbDstLengthUsed > 0)
                run.out.insert(run.out.end(), out.begin(), out.begin() + h.cbDstLengthUsed);
            break;
        }
    }
    // Unpreparing wants the lengths the header was prepared with, and the loop has left the source
    // length at that of its last piece.
    h.pbSrc = in.data();
    h.cbSrcLength = uint32_t(cap);
    h.cbDstLength = outCap;
    EXPECT_EQ(MMSYSERR_NOERROR, acmStreamUnprepareHeader(s, &h, 0));
    EXPECT_EQ(MMSYSERR_NOERROR, acmStreamClose(s, 0));
    return run;
}

// Fixes only the format tag and lets the suggestion choose channels, rate and bits. A failure is
// reported here but does not stop the calling test.
WAVEFORMATEX SuggestPcm(const WAVEFORMATEX* src) {
    WAVEFORMATEX dst{};
    dst.wFormatTag = WAVE_FORMAT_PCM;
    EXPECT_EQ(MMSYSERR_NOERROR, acmFormatSuggest(nullptr, src, &dst, sizeof dst, ACM_FORMATSUGGESTF_WFORMATTAG));
    return dst;
}

// --- decoders against sox -------------------------------------------------------

struct DecodeCase {
    // Stem shared by the .wav fixture and the .s16 file with the expected samples; it also goes
    // into the test name.
    const char* name;
    size_t piece;
};

class DecodesLikeSox : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodesLikeSox, SampleForSampleInAnyPieceSize) {
    const DecodeCase& c = GetParam();
    const WaveFixture w = ReadWaveFixture(std::string(c.name) + ".wav");
    const std::vector<int16_t> expected = ReadS16(std::string(c.name) + ".s16");
    // Without this check, a reference without samples would match a decoder that gives nothing.
    ASSERT_FALSE(expected.empty());
    const WAVEFORMATEX dst = SuggestPcm(w.wf());
    EXPECT_EQ(16, dst.wBitsPerSample);
    EXPECT_EQ(w.wf()->nChannels, dst.nChannels);
    EXPECT_EQ(w.wf()->nSamplesPerSec, dst.nSamplesPerSec);
    const StreamRun run = RunStream(w.wf(), &dst, w.data, c.piece);
    ASSERT_EQ(MMSYSERR_NOERROR, run.openResult);
    ASSERT_TRUE(run.ok);
    const std::vector<int16_t> got = AsS16(run.out.data(), run.out.size());
    ASSERT_EQ(expected.size(), got.size());
    EXPECT_EQ(expected, got);
}

// Each fixture runs with a piece of 1048576 bytes and with a small one. The small sizes make
// pieces end inside a block: 101 bytes of two-channel A-law are 50 frames and one byte, which has
// to be carried over.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecodesLikeSox,
    ::testing::Values(DecodeCase{"ulaw_8k_mono", 1 << 20}, DecodeCase{"ulaw_8k_mono", 333},
                      DecodeCase{"alaw_8k_stereo", 1 << 20}, DecodeCase{"alaw_8k_stereo", 101},
                      DecodeCase{"ima_11k_mono", 1 << 20}, DecodeCase{"ima_11k_mono", 300},
                      DecodeCase{"ima_22k_stereo_ffmpeg", 1 << 20}, DecodeCase{"ima_22k_stereo_ffmpeg", 777},
                      DecodeCase{"ms_11k_stereo", 1 << 20}, DecodeCase{"ms_11k_stereo", 200},
                      DecodeCase{"ms_8k_mono", 1 << 20}, DecodeCase{"ms_8k_mono", 97},
                      DecodeCase{"ima_11k_mono_cut", 1 << 20}, DecodeCase{"ima_11k_mono_cut", 256},
                      DecodeCase{"ms_8k_mono_cut", 1 << 20}, DecodeCase{"ms_8k_mono_cut", 64},
                      DecodeCase{"gsm_8k_mono", 1 << 20}, DecodeCase{"gsm_8k_mono", 100}),
    [](const ::testing::TestParamInfo<DecodeCase>& i) {
        // Test names must be unique within the suite, and each fixture appears twice, so the piece
        // size is appended, as in ms_8k_mono_97.
        return std::string(i.param.name) + "_" + std::to_string(i.param.piece);
    });

TEST(AcmBlockCodec, BlockAlignLeavesAPartBlockUnusedAndEndDecodesIt) {
    const WaveFixture w = ReadWaveFixture("ima_11k_mono.wav");
    const WAVEFORMATEX dst = SuggestPcm(w.wf());
    const uint32_t block = w.wf()->nBlockAlign;
    HACMSTREAM s = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, acmStreamOpen(&s, nullptr, w.wf(), &dst, nullptr, 0, 0, 0));
    // One whole block and the first 100 bytes of the next one.
    std::vector<uint8_t> in(w.data.begin(), w.data.begin() + block + 100);
    uint32_t outCap = 0;
    ASSERT_EQ(MMSYSERR_NOERROR, acmStreamSize(s, uint32_t(in.size()), &outCap, ACM_STREAMSIZEF_SOURCE));
    std::vector<uint8_t> out(outCap);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = in.data();
    h.cbSrcLength = uint32_t(in.size());
    h.pbDst = out.data();
    h.cbDstLength = outCap;
    ASSERT_EQ(MMSYSERR_NOERROR, acmStreamPrepareHeader(s, &h, 0));
    ASSERT_EQ(MMSYSERR_NOERROR, acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN));
    EXPECT_EQ(block, h.cbSrcLengthUsed);
    // The 4-byte header of a mono block holds the first sample itself, and each byte behind it
    // holds two more. A block of 256 bytes would give 252 * 2 + 1 = 505 samples.
    const uint32_t spb = (block - 4) * 2 + 1;
    EXPECT_EQ(spb * 2, h.cbDstLengthUsed);
    // 100 bytes: a 4-byte header and 12 groups of 8 samples behind it.
    h.pbSrc = in.data() + block;
    h.cbSrcLength = 100;
    ASSERT_EQ(MMSYSERR_NOERROR, acmStreamConvert(s, &h, ACM_STREAMCONVERTF_END));
    EXPECT_EQ(100u, h.cbSrcLengthUsed);
    // The 96 bytes behind the header are 24 groups of 4 bytes with 8 samples each. With the sample
    // from the header that makes 193 samples, or 386 bytes.
    EXPECT_EQ((8u * 24 + 1) * 2, h.cbDstLengthUsed);
    // The source pointer was moved to the second block, so pointer and length go back to the
    // prepared values first.
    h.pbSrc = in.data();
    h.cbSrcLength = uint32_t(in.size());
    EXPECT_EQ(MMSYSERR_NOERROR, acmStreamUnprepareHeader(s, &h, 0));
    EXPECT_EQ(MMSYSERR_NOERROR, acmStreamClose(s, 0));
}

// --- MPEG inside WAVE ------------------------------------------------------------

std::vector<int16_t> DecodeWithMpg123(const std::vector<uint8_t>& data) {
    mpg123_init();
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_open_feed(mh);
    mpg123_feed(mh, data.data(), data.size());
    std::vector<int16_t> pcm;
    std::vector<unsigned char> buf(65536);
    for (;;) {
        size_t done = 0;
        const int r = mpg123_read(mh, buf.data(), buf.size(), &done);
        // The output is appended before the result is looked at, because the call that ends the
        // loop can still deliver samples. The count is in bytes, so 4608 of them are 2304 samples.
        pcm.insert(pcm.end(), reinterpret_cast<int16_t*>(buf.data()),
                   reinterpret_cast<int16_t*>(buf.data() + done));
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
    }
    mpg123_delete(mh);
    return pcm;
}

class MpegInWave : public ::testing::TestWithParam<const char*> {};

TEST_P(MpegInWave, DecodesAsLibmpg123DoesWhateverThePieceSize) {
    const WaveFixture w = ReadWaveFixture(GetParam());
    const std::vector<int16_t> expected = DecodeWithMpg123(w.data);
    // Keeps the comparison from passing on an empty or nearly empty reference.
    ASSERT_GT(expected.size(), 1000u);
    const WAVEFORMATEX dst = SuggestPcm(w.wf());
    EXPECT_EQ(16, dst.wBitsPerSample);
    EXPECT_EQ(w.wf()->nChannels, dst.nChannels);
    // The reference stays the same for the three sizes, so a frame cut by the end of a piece must
    // decode as if it had arrived whole.
    for (size_t piece : {size_t(1) << 20, size_t(500), size_t(8192)}) {
        SCOPED_TRACE(piece);
        const StreamRun run = RunStream(w.wf(), &dst, w.data, piece);
        ASSERT_EQ(MMSYSERR_NOERROR, run.openResult);
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(expected, AsS16(run.out.data(), run.out.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MpegInWave, ::testing::Values("mp3_22k_stereo.wav", "mp2_16k_mono.wav"));

// --- PCM ------------------------------------------------------------------------

std::vector<uint8_t> Bytes(const std::vector<int16_t>& s) {
    std::vector<uint8_t> b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

TEST(AcmPcm, WidthAndChannelChangesAreExact) {
    const WAVEFORMATEX m8 = Pcm(8, 1, 11025), s8 = Pcm(8, 2, 11025), m16 = Pcm(16, 1, 11025),
                       s16 = Pcm(16, 2, 11025);
    const std::vector<uint8_t> u8 = {0, 1, 127, 128, 129, 255};
    // 8-bit samples are unsigned around 128, so each becomes (value - 128) * 256: 129 gives 256
    // and 255 gives 32512. The piece of 5 splits the six bytes into 5 and 1.
    EXPECT_EQ((std::vector<int16_t>{-32768, -32512, -256, 0, 256, 32512}),
              AsS16(RunStream(&m8, &m16, u8, 5).out.data(), 12));
    // Back to 8 bits, then mono to stereo and stereo to mono (the mean).
    EXPECT_EQ(u8, RunStream(&m16, &m8, Bytes({-32768, -32512, -256, 0, 256, 32512}), 64).out);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 200, 200}), RunStream(&m8, &s8, {0, 200}, 64).out);
    // The mean of -100 and -200 is -150. The second pair adds up to 65534, so the sum needs more
    // than 16 bits to come out as 32767 again.
    EXPECT_EQ((std::vector<int16_t>{-150, 32767}),
              AsS16(RunStream(&s16, &m16, Bytes({-100, -200, 32767, 32767}), 64).out.data(), 4));
}

TEST(AcmPcm, ReadsFloatTwentyFourBitAndExtensibleSources) {
    const WAVEFORMATEX m16 = Pcm(16, 1, 8000);
    WAVEFORMATEX f32 = Pcm(32, 1, 8000);
    f32.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    std::vector<uint8_t> floats(12);
    const float fv[3] = {0.5f, -1.0f, 2.0f};
    std::memcpy(floats.data(), fv, 12);
    // Floats scale by 32768: 0.5 gives 16384 and -1.0 gives -32768. 2.0 lies outside the range and
    // must stop at 32767 instead of wrapping round.
    EXPECT_EQ((std::vector<int16_t>{16384, -32768, 32767}), AsS16(RunStream(&f32, &m16, floats, 64).out.data(), 6));

    const WAVEFORMATEX s24 = Pcm(24, 1, 8000);
    // The lowest byte comes first and is dropped, so 0x123456 becomes 0x1234, and 0xFFFF00, which
    // is -256 in 24 bits, becomes -1.
    EXPECT_EQ((std::vector<int16_t>{0x1234, -1}),
              AsS16(RunStream(&s24, &m16, {0x56, 0x34, 0x12, 0x00, 0xFF, 0xFF}, 64).out.data(), 4));

    // WAVE_FORMAT_EXTENSIBLE carrying 16-bit PCM.
    std::vector<uint8_t> ext(18 + 22);
    WAVEFORMATEX x = Pcm(16, 1, 8000);
    x.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // Counts the bytes that follow the 18 of the basic structure; together they fill the 40-byte
    // buffer.
    x.cbSize = 22;
    std::memcpy(ext.data(), &x, 18);
    const uint8_t extra[22] = {16, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    std::memcpy(ext.data() + 18, extra, 22);
    const auto* xf = reinterpret_cast<const WAVEFORMATEX*>(ext.data());
    EXPECT_TRUE(acmIsWellFormed(xf));
    EXPECT_EQ((std::vector<int16_t>{7, -7}), AsS16(RunStream(xf, &m16, Bytes({7, -7}), 64).out.data(), 4));
}

// A tone, its frequency measured from interpolated zero crossings.
std::vector<int16_t> Tone(double freq, uint32_t rate, int channels, size_t frames) {
    std::vector<int16_t> s(frames * channels);
    // The channels of a frame get the same value, so measuring one of them is enough. The peak of
    // 20000 leaves room below 32767 for a filter that overshoots.
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * channels + c] = int16_t(std::lrint(20000.0 * std::sin(2 * M_PI * freq * double(i) / rate)));
    return s;
}

// Times the upward zero crossings of the first channel and leaves out skip frames at each end. The
// signal needs at least two crossings in what remains, or there is no period to divide by.
double MeasuredFrequency(const std::vector<int16_t>& s, int channels, uint32_t rate, size_t skip) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = skip + 1; i + skip < s.size() / channels; ++i) {
        const double a = s[(i - 1) * channels], b = s[i * channels];
        if (a < 0 && b >= 0) {
            // Places the crossing on the straight line between the two samples. With a = -100 and
            // b = 300 it lies 0.25 of a frame after the first. Whole frames would be too coarse
            // for the tolerance of 0.01 Hz.
            const double t = double(i - 1) + a / (a - b);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    // The crossings enclose one period fewer than their number: 901 of them over 0.9 seconds are
    // 900 periods, or 1000 Hz.
    return (crossings - 1) / ((last - first) / rate);
}

struct RateCase {
    uint32_t from, to;
    int channels;
    // Passed to acmStreamOpen as it is, so the same pair of rates can run with and without
    // ACM_STREAMOPENF_NONREALTIME.
    uint32_t openFlags;
};

class AcmResample : public ::testing::TestWithParam<RateCase> {};

TEST_P(AcmResample, KeepsLengthWithinOneFrameAndTheToneExact) {
    const RateCase& c = GetParam();
    const WAVEFORMATEX src = Pcm(16, uint16_t(c.channels), c.from), dst = Pcm(16, uint16_t(c.channels), c.to);
    const size_t frames = c.from;  // one second
    const StreamRun run = RunStream(&src, &dst, Bytes(Tone(1000.0, c.from, c.channels, frames)), 4096, c.openFlags);
    ASSERT_EQ(MMSYSERR_NOERROR, run.openResult);
    ASSERT_TRUE(run.ok);
    // One second at 44100 Hz should become 48000 frames at 48000 Hz. A resampler that kept its
    // tail back at the end would miss this by more than the one frame allowed.
    const double expectedFrames = double(frames) * c.to / c.from;
    const double gotFrames = double(run.out.size()) / dst.nBlockAlign;
    EXPECT_NEAR(expectedFrames, gotFrames, 1.0);
    const std::vector<int16_t> out = AsS16(run.out.data(), run.out.size());
    // Skips a twentieth of a second at each end, 2400 frames at 48000 Hz, where a filter has
    // silence on one side and distorts the tone.
    EXPECT_NEAR(1000.0, MeasuredFrequency(out, c.channels, c.to, c.to / 20), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Rates, AcmResample,
                         ::testing::Values(RateCase{44100, 48000, 2, ACM_STREAMOPENF_NONREALTIME},
                                           RateCase{44100, 48000, 2, 0}, RateCase{48000, 44100, 1, 0},
                                           RateCase{8000, 44100, 1, ACM_STREAMOPENF_NONREALTIME},
                                           RateCase{22050, 11025, 2, ACM_STREAMOPENF_NONREALTIME}));

TEST(AcmResample, ChannelsAndRateChangeInOneStep) {
    const WAVEFORMATEX src = Pcm(8, 1, 11025), dst = Pcm(16, 2, 44100);
    // A query only asks whether the conversion is possible, which is why it may pass null for the
    // stream handle.
    EXPECT_EQ(MMSYSERR_NOERROR, acmStreamOpen(nullptr, nullptr, &src, &dst, nullptr, 0, 0, ACM_STREAMOPENF_QUERY));
}

// --- suggestion -------------------------------------------------------------------

struct SuggestCase {
    const char* what;
    WAVEFORMATEX src;
    // Only the fields whose flag is set in flags count as fixed; the suggestion fills in the
    // others.
    WAVEFORMATEX given;
    uint32_t flags;
    MMRESULT result;
    WAVEFORMATEX expected;
};

// Describes one byte per sample and channel: two channels at 8000 Hz give a block of 2 bytes and
// 16000 bytes per second.
WAVEFORMATEX Codec(uint16_t tag, uint16_t channels, uint32_t rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 8;
    f.nBlockAlign = channels;
    f.nAvgBytesPerSec = rate * channels;
    return f;
}

// Leaves block size and byte rate at zero, so a test shows that the suggestion computes them.
WAVEFORMATEX Partial(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    return f;
}

class AcmSuggest : public ::testing::TestWithParam<SuggestCase> {};

TEST_P(AcmSuggest, FixesTheNamedFieldsAndChoosesTheRest) {
    const SuggestCase& c = GetParam();
    WAVEFORMATEX dst = c.given;
    EXPECT_EQ(c.result, acmFormatSuggest(nullptr, &c.src, &dst, sizeof dst, c.flags));
    if (c.result == MMSYSERR_NOERROR) {
        // Compares the whole structure, so the derived fields and cbSize must be right too, not
        // just the ones the case names.
        EXPECT_EQ(0, std::memcmp(&c.expected, &dst, sizeof dst));
        // A suggested format has to be one that a stream would accept for this source.
        EXPECT_EQ(MMSYSERR_NOERROR, acmStreamOpen(nullptr, nullptr, &c.src, &dst, nullptr, 0, 0, ACM_STREAMOPENF_QUERY));
    }
}

constexpr uint32_t kTag = ACM_FORMATSUGGESTF_WFORMATTAG, kCh = ACM_FORMATSUGGESTF_NCHANNELS,
                   kRate = ACM_FORMATSUGGESTF_NSAMPLESPERSEC, kBits = ACM_FORMATSUGGESTF_WBITSPERSAMPLE;

// The codec sources accept fixed fields only where they equal what the decoder gives anyway,
// 16-bit PCM at its own channels and rate. PCM sources may change channels, rate and bits, but not
// to three channels. An unknown flag is an error of the call and has a result of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcmSuggest,
    ::testing::Values(
        SuggestCase{"CodecTagOnly", Codec(WAVE_FORMAT_MULAW, 2, 8000), Partial(1, 0, 0, 0), kTag, 0, Pcm(16, 2, 8000)},
        SuggestCase{"CodecNothingFixed", Codec(WAVE_FORMAT_ALAW, 1, 8000), Partial(0, 0, 0, 0), 0, 0, Pcm(16, 1, 8000)},
        SuggestCase{"CodecFixedOwnRate", Codec(WAVE_FORMAT_ALAW, 1, 8000), Partial(1, 1, 8000, 0),
                    kTag | kCh | kRate, 0, Pcm(16, 1, 8000)},
        SuggestCase{"CodecRefusesOtherRate", Codec(WAVE_FORMAT_MULAW, 1, 8000), Partial(1, 2, 44100, 0),
                    kTag | kCh | kRate, ACMERR_NOTPOSSIBLE, {}},
        SuggestCase{"CodecRefusesEightBits", Codec(WAVE_FORMAT_MULAW, 1, 8000), Partial(1, 0, 0, 8), kBits,
                    ACMERR_NOTPOSSIBLE, {}},
        SuggestCase{"CodecRefusesOtherTag", Codec(WAVE_FORMAT_MULAW, 1, 8000), Partial(2, 0, 0, 0), kTag,
                    ACMERR_NOTPOSSIBLE, {}},
        SuggestCase{"PcmKeepsItsBits", Pcm(8, 1, 11025), Partial(0, 2, 44100, 0), kCh | kRate, 0, Pcm(8, 2, 44100)},
        SuggestCase{"PcmFixedBits", Pcm(8, 1, 11025), Partial(0, 2, 44100, 16), kCh | kRate | kBits, 0,
                    Pcm(16, 2, 44100)},
        SuggestCase{"PcmRefusesThreeChannels", Pcm(16, 1, 11025), Partial(0, 3, 0, 0), kCh, ACMERR_NOTPOSSIBLE, {}},
        SuggestCase{"UnknownTag", Codec(0x31, 1, 8000), Partial(1, 0, 0, 0), kTag, ACMERR_NOTPOSSIBLE, {}},
        SuggestCase{"UnknownFlag", Pcm(8, 1, 8000), Partial(1, 0, 0, 0), 0x100000, MMSYSERR_INVALFLAG, {}}),
    [](const ::testing::TestParamInfo<SuggestCase>& i) { return std::string(i.param.what); });

// --- malformed formats --------------------------------------------------------------

struct BadFormat {
    const char* what;
    // Raw bytes rather than a structure, because some formats carry extra bytes behind it.
    std::vector<uint8_t> bytes;
};

// Overwrites cbSize with the real number of extra bytes, whatever f held, so the two always agree.
std::vector<uint8_t> FormatBytes(WAVEFORMATEX f, std::vector<uint8_t> extra = {}) {
    f.cbSize = uint16_t(extra.size());
    std::vector<uint8_t> b(18);
    std::memcpy(b.data(), &f, 18);
    b.insert(b.end(), extra.begin(), extra.end());
    return b;
}

// The block size is a parameter because it decides whether the format can hold together. Each
// channel needs a 4-byte header, so two channels in 6 bytes are impossible, and a mono block of
// 256 bytes holds at most 505 samples.
WAVEFORMATEX Ima(uint16_t channels, uint16_t blockAlign) {
    WAVEFORMATEX f = Codec(WAVE_FORMAT_IMA_ADPCM, channels, 11025);
    f.wBitsPerSample = 4;
    f.nBlockAlign = blockAlign;
    return f;
}

std::vector<BadFormat> BadFormats() {
    WAVEFORMATEX zeroChannels = Pcm(16, 1, 8000);
    zeroChannels.nChannels = 0;
    WAVEFORMATEX zeroRate = Pcm(16, 1, 8000);
    zeroRate.nSamplesPerSec = 0;
    WAVEFORMATEX wrongAlign = Pcm(16, 2, 8000);
    // A frame of 16-bit stereo has 4 bytes, so 3 cannot be right.
    wrongAlign.nBlockAlign = 3;
    WAVEFORMATEX twelveBits = Pcm(16, 1, 8000);
    twelveBits.wBitsPerSample = 12;
    WAVEFORMATEX ms = Ima(1, 256);
    ms.wFormatTag = WAVE_FORMAT_ADPCM;
    // MPEG audio knows 44100 Hz but not 44000.
    WAVEFORMATEX mp3 = Codec(WAVE_FORMAT_MPEGLAYER3, 2, 44000);
    WAVEFORMATEX ulawWide = Codec(WAVE_FORMAT_MULAW, 1, 8000);
    ulawWide.nBlockAlign = 2;
    WAVEFORMATEX gsm = Codec(WAVE_FORMAT_GSM610, 1, 8000);
    // WAVE files pack two GSM frames of 160 samples into a block of 65 bytes, so this size goes
    // with 320 samples per block.
    gsm.nBlockAlign = 65;
    gsm.wBitsPerSample = 0;
    gsm.cbSize = 2;
    WAVEFORMATEX gsmStereo = gsm;
    gsmStereo.nChannels = 2;
    WAVEFORMATEX gsmFrames = gsm;  // single 33-byte frames: not the framing WAVE files use
    gsmFrames.nBlockAlign = 33;
    return {
        {"ZeroChannels", FormatBytes(zeroChannels)},
        {"ZeroRate", FormatBytes(zeroRate)},
        {"BlockAlignNotFrame", FormatBytes(wrongAlign)},
        {"TwelveBitPcm", FormatBytes(twelveBits)},
        {"ImaBlockShorterThanHeader", FormatBytes(Ima(2, 6), {0x01, 0x00})},
        {"ImaMoreSamplesThanTheBlockHolds", FormatBytes(Ima(1, 256), {0xFF, 0x01})},
        {"MsAdpcmWithoutCoefficients", FormatBytes(ms, {0xF4, 0x01, 0x07, 0x00})},
        {"MsAdpcmNoExtraBytes", FormatBytes(ms)},
        {"MpegAtNoMpegRate", FormatBytes(mp3)},
        {"MuLawTwoBytesPerFrame", FormatBytes(ulawWide)},
        {"GsmStereo", FormatBytes(gsmStereo, {0x40, 0x01})},
        {"GsmSingleFrames", FormatBytes(gsmFrames, {0xA0, 0x00})},
        {"GsmOtherSamplesPerBlock", FormatBytes(gsm, {0xA0, 0x00})},
        {"UnknownTag", FormatBytes(Codec(0x22, 1, 8000))},
    };
}

TEST(AcmFormats, MalformedFormatsAreRefusedAtQueryOpenAndSuggestion) {
    const WAVEFORMATEX pcm = Pcm(16, 1, 8000);
    for (const BadFormat& b : BadFormats()) {
        SCOPED_TRACE(b.what);
        std::vector<uint8_t> bytes = b.bytes;
        // Zero bytes fill the buffer up to at least 64, so a check that looks beyond the declared
        // extra bytes still reads memory that belongs to the test.
        bytes.resize(std::max<size_t>(bytes.size(), 64));
        const auto* f = reinterpret_cast<const WAVEFORMATEX*>(bytes.data());
        EXPECT_FALSE(acmIsWellFormed(f));
        EXPECT_EQ(ACMERR_NOTPOSSIBLE, acmStreamOpen(nullptr, nullptr, f, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_QUERY));
        // Starts as a value that is not null, so the check below proves that a failed open clears
        // the handle.
        HACMSTREAM s = reinterpret_cast<HACMSTREAM>(1);
        EXPECT_EQ(ACMERR_NOTPOSSIBLE, acmStreamOpen(&s, nullptr, f, &pcm, nullptr, 0, 0, 0));
        EXPECT_EQ(nullptr, s);
        // As a destination too.
        EXPECT_NE(MMSYSERR_NOERROR, acmStreamOpen(nullptr, nullptr, &pcm, f, nullptr, 0, 0, ACM_STREAMOPENF_QUERY));
        WAVEFORMATEX dst{};
        dst.wFormatTag = WAVE_FORMAT_PCM;
        EXPECT_NE(MMSYSERR_NOERROR, acmFormatSuggest(nullptr, f, &dst, sizeof dst, ACM_FORMATSUGGESTF_WFORMATTAG));
    }
}

TEST(AcmFormats, DecodersGiveOnlySixteenBitsAtTheirOwnChannelsAndRate) {
    const WaveFixture w = ReadWaveFixture("ms_8k_mono.wav");
    // Each of these differs in one field from the format accepted below: bits, then channels, then
    // rate.
    for (const WAVEFORMATEX& dst : {Pcm(8, 1, 8000), Pcm(16, 2, 8000), Pcm(16, 1, 11025)})
        EXPECT_EQ(ACMERR_NOTPOSSIBLE, acmStreamOpen(nullptr, nullptr, w.wf(), &dst, nullptr, 0, 0, ACM_STREAMOPENF_QUERY));
    const WAVEFORMATEX ok = Pcm(16, 1, 8000);
    EXPECT_EQ(MMSYSERR_NOERROR, acmStreamOpen(nullptr, nullptr, w.wf(), &ok, nullptr, 0, 0, ACM_STREAMOPENF_QUERY));
}

// --- handles and headers -------------------------------------------------------------

class AcmHeaders : public ::testing::Test {
protected:
    // Fills the header but does not prepare it, so a test can also try the calls on an unprepared
    // one.
    void SetUp() override {
        ASSERT_EQ(MMSYSERR_NOERROR, acmStreamOpen(&s, nullptr, &src, &dst, nullptr, 0, 0, 0));
        h.cbStruct = sizeof h;
        h.pbSrc = in;
        h.cbSrcLength = sizeof in;
        h.pbDst = out;
        h.cbDstLength = sizeof out;
    }
    // Tests move the pointer and shorten the lengths, so the full ranges are put back before
    // unpreparing. Closing comes last, since a stream with a prepared header answers ACMERR_BUSY.
    void TearDown() override {
        if (h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) {
            h.pbSrc = in;
            h.cbSrcLength = sizeof in;
            h.pbDst = out;
            h.cbDstLength = sizeof out;
            EXPECT_EQ(MMSYSERR_NOERROR, acmStreamUnprepareHeader(s, &h, 0));
        }
        EXPECT_EQ(MMSYSERR_NOERROR, acmStreamClose(s, 0));
    }
    WAVEFORMATEX src = Pcm(8, 1, 8000), dst = Pcm(16, 1, 8000);
    HACMSTREAM s = nullptr;
    uint8_t in[64] = {};
    // Twice the size of the input, because each 8-bit sample becomes a 16-bit one; a full
    // conversion fits exactly.
    uint8_t out[128] = {};
    ACMSTREAMHEADER h{};
};

TEST_F(AcmHeaders, ConvertNeedsAPreparedHeader) {
    EXPECT_EQ(ACMERR_UNPREPARED, acmStreamConvert(s, &h, 0));
}

TEST_F(AcmHeaders, ConvertRefusesRangesOutsideThePreparedBuffers) {
    ASSERT_EQ(MMSYSERR_NOERROR, acmStreamPrepareHeader(s, &h, 0));
    h.pbSrc = in + 10;
    h.cbSrcLength = 54;  // ends exactly at the prepared end
    EXPECT_EQ(MMSYSERR_NOERROR, acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN));
    EXPECT_EQ(54u, h.cbSrcLengthUsed);
    // The source still starts at offset 10, so 55 bytes would end at 65, one past the prepared 64.
    h.cbSrcLength = 55;
    EXPECT_EQ(MMSYSERR_INVALPARAM, acmStreamConvert(s, &h, 0));
    h.pbSrc = in;
    h.cbSrcLength = 64;
    h.cbDstLength = 129;
    EXPECT_EQ(MMSYSERR_INVALPARAM, acmStreamConvert(s, &h, 0));
    // The lengths are valid again here, which leaves the flag as the only reason for the refusal.
    h.cbDstLength = 128;
    EXPECT_EQ(MMSYSERR_INVALFLAG, acmStreamConvert(s, &h, 0x100));
}

TEST_F(AcmHeaders, UnprepareWantsTheFullLengthsBackAndCloseWaitsForIt) {
    ASSERT_EQ(MMSYSERR_NOERROR, acmStreamPrepareHeader(s, &h, 0));
    EXPECT_EQ(ACMERR_BUSY, acmStreamClose(s, 0));
    // A length that differs from the prepared one is refused and the header stays prepared, so the
    // same call succeeds once the length is back.
    h.cbSrcLength = 10;
    EXPECT_EQ(MMSYSERR_INVALPARAM, acmStreamUnprepareHeader(s, &h, 0));
    h.cbSrcLength = sizeof in;
    EXPECT_EQ(MMSYSERR_NOERROR, acmStreamUnprepareHeader(s, &h, 0));
    EXPECT_EQ(ACMERR_UNPREPARED, acmStreamUnprepareHeader(s, &h, 0));
}

TEST_F(AcmHeaders, SizesFromEitherSide) {
    uint32_t n = 0;
    EXPECT_EQ(MMSYSERR_NOERROR, acmStreamSize(s, 64, &n, ACM_STREAMSIZEF_SOURCE));
    EXPECT_EQ(128u, n);
    EXPECT_EQ(MMSYSERR_NOERROR, acmStreamSize(s, 128, &n, ACM_STREAMSIZEF_DESTINATION));
    EXPECT_EQ(64u, n);
    // 7 names neither side, so the flag is refused although stream and length are fine.
    EXPECT_EQ(MMSYSERR_INVALFLAG, acmStreamSize(s, 64, &n, 7));
    EXPECT_EQ(MMSYSERR_INVALHANDLE, acmStreamSize(nullptr, 64, &n, 0));
}

TEST(AcmStreams, OpenRefusesCallbacksFiltersAndDriverHandles) {
    const WAVEFORMATEX src = Pcm(8, 1, 8000), dst = Pcm(16, 1, 8000);
    HACMSTREAM s = nullptr;
    // Each call has one thing wrong: a callback, a filter, a driver handle, and last a null place
    // for the stream without the query flag. The pointers passed as filter and driver only need to
    // be non-null.
    EXPECT_EQ(MMSYSERR_NOTSUPPORTED, acmStreamOpen(&s, nullptr, &src, &dst, nullptr, 1, 0, ACM_STREAMOPENF_ASYNC));
    EXPECT_EQ(MMSYSERR_NOTSUPPORTED, acmStreamOpen(&s, nullptr, &src, &dst, &src, 0, 0, 0));
    EXPECT_EQ(MMSYSERR_INVALHANDLE, acmStreamOpen(&s, &s, &src, &dst, nullptr, 0, 0, 0));
    EXPECT_EQ(MMSYSERR_INVALPARAM, acmStreamOpen(nullptr, nullptr, &src, &dst, nullptr, 0, 0, 0));
    EXPECT_EQ(nullptr, s);
}

TEST(AcmLibrary, ExportsEveryEntryPointTheBindingLooksUp) {
    HACMMODULE m = acmLoadLibrary();
    ASSERT_NE(nullptr, m);
    for (const char* name : {"acmGetVersion", "acmFormatSuggest", "acmStreamOpen", "acmStreamClose", "acmStreamSize",
                             "acmStreamConvert", "acmStreamReset", "acmStreamPrepareHeader",
                             "acmStreamUnprepareHeader", "acmMetrics", "acmFilterEnumA"})
        EXPECT_NE(nullptr, acmGetProcAddress(m, name)) << name;
    EXPECT_EQ(nullptr, acmGetProcAddress(m, "acmNoSuchThing"));
    // Calls through the looked-up address, which shows that the name leads to the right function
    // and not just to some address.
    EXPECT_EQ(kAcmVersion, reinterpret_cast<AcmGetVersionProc>(acmGetProcAddress(m, "acmGetVersion"))());
    acmFreeLibrary(m);
}

}  // namespace
}  // namespace velmaro
