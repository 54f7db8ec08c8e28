/*
 * Checks the PCM helpers as plain functions over literal tables: format validation, header
 * building, volume, trigger search and the multiply-divide family. Samples are built as byte
 * vectors because the helpers take raw bytes together with a format that says how to read them.
 * Gains are fixed point with 16384 as one. pcmVolume changes the data in place and reports
 * clipping, while pcmFindTrigger just reads and returns a byte offset or -1.
 */
#include "engine/chain/pcm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/chain_fakes.h"

using namespace velmaro;
using velmaro::testing::MakePcmFormat;

namespace {

std::vector<uint8_t> bytes16(std::initializer_list<int16_t> samples) {
    std::vector<uint8_t> out(samples.size() * 2);
    std::memcpy(out.data(), std::data(samples), out.size());
    return out;
}

std::vector<int16_t> samples16(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

}  // namespace

TEST(PcmHelpers, ValidFormatAcceptsOnlyPcmOf8Or16BitsMonoOrStereoWithinTheRateRange) {
    struct Case {
        uint16_t tag, channels, bits;
        uint32_t rate;
        bool valid;
    };
    // The limits themselves are valid: 4000 and 100000 pass, 3999 and 100001 fail. The other
    // failing cases each break one rule: 24 bits, 3 or 0 channels, or a tag other than 1.
    const Case cases[] = {
        {1, 2, 16, 44100, true},  {1, 1, 8, 4000, true},    {1, 2, 16, 100000, true},
        {1, 2, 16, 3999, false},  {1, 2, 16, 100001, false}, {1, 2, 24, 44100, false},
        {1, 3, 16, 44100, false}, {3, 2, 16, 44100, false},  {1, 0, 16, 44100, false},
    };
    for (const Case& c : cases) {
        WAVEFORMATEX f = MakePcmFormat(c.bits, c.channels, c.rate);
        f.wFormatTag = c.tag;
        EXPECT_EQ(pcmIsValidFormat(&f), c.valid) << c.tag << "/" << c.channels << "/" << c.bits << "/" << c.rate;
    }
    EXPECT_FALSE(pcmIsValidFormat(nullptr));
}

TEST(PcmHelpers, BuildWaveHeaderDerivesBlockAlignAndByteRate) {
    WAVEFORMATEX f;
    // Fills the struct with ones so that a field the builder forgot would show; cbSize, for one,
    // must really be written as 0.
    std::memset(static_cast<void*>(&f), 0xFF, sizeof f);
    pcmBuildWaveHeader(&f, 16, 2, 44100);
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(f.cbSize, 0);
    pcmBuildWaveHeader(&f, 8, 1, 8000);
    EXPECT_EQ(f.nBlockAlign, 1);
    EXPECT_EQ(f.nAvgBytesPerSec, 8000u);
}

TEST(PcmHelpers, VolumeScales16BitSamplesRoundingDownAndSaturating) {
    struct Case {
        int16_t in;
        int32_t gain;
        int16_t out;
        bool clipped;
    };
    // The result is sample * gain / 16384 rounded down, then limited to the 16-bit range. -3 *
    // 8192 / 16384 = -1.5 becomes -2, while +1.5 becomes 1. Doubling 20000 gives 40000, which is
    // stored as 32767 and reported as clipped; 16383 doubled is 32766 and still fits.
    const Case cases[] = {
        {20000, 32768, 32767, true}, {-20000, 32768, -32768, true}, {-3, 8192, -2, false},
        {3, 8192, 1, false},         {1000, 0, 0, false},           {16383, 32768, 32766, false},
        {-32768, 16383, -32766, false},
    };
    const WAVEFORMATEX mono = MakePcmFormat(16, 1, 44100);
    for (const Case& c : cases) {
        auto data = bytes16({c.in});
        EXPECT_EQ(pcmVolume(&mono, data.data(), 2, c.gain, 16384), c.clipped) << c.in << " * " << c.gain;
        EXPECT_EQ(samples16(data)[0], c.out) << c.in << " * " << c.gain;
    }
}

TEST(PcmHelpers, VolumeScales8BitSamplesAroundTheMiddle) {
    struct Case {
        uint8_t in;
        int32_t gain;
        uint8_t out;
        bool clipped;
    };
    // 8-bit samples are unsigned with silence at 128, so the distance from 128 is scaled. 200 is
    // +72: doubled it is 144 + 128 = 272, held at 255, and halved it is 36 + 128 = 164. Gain 0
    // gives 128, not 0.
    const Case cases[] = {
        {200, 32768, 255, true}, {40, 32768, 0, true}, {128, 32768, 128, false},
        {200, 8192, 164, false}, {127, 8192, 127, false},  // -1 * 0.5 rounds down to -1
        {255, 0, 128, false},
    };
    const WAVEFORMATEX mono = MakePcmFormat(8, 1, 22050);
    for (const Case& c : cases) {
        uint8_t b = c.in;
        EXPECT_EQ(pcmVolume(&mono, &b, 1, c.gain, 16384), c.clipped) << int(c.in) << " * " << c.gain;
        EXPECT_EQ(b, c.out) << int(c.in) << " * " << c.gain;
    }
}

TEST(PcmHelpers, VolumeAppliesLeftAndRightGainsToTheirChannels) {
    const WAVEFORMATEX st8 = MakePcmFormat(8, 2, 22050);
    std::vector<uint8_t> d8 = {10, 20, 200, 250};
    pcmVolume(&st8, d8.data(), 4, 0, 16384);
    EXPECT_EQ(d8, (std::vector<uint8_t>{128, 20, 128, 250}));

    const WAVEFORMATEX st16 = MakePcmFormat(16, 2, 44100);
    auto d16 = bytes16({1000, 1000, -1000, -1000});
    pcmVolume(&st16, d16.data(), 8, 16384, 8192);
    EXPECT_EQ(samples16(d16), (std::vector<int16_t>{1000, 500, -1000, -500}));
}

TEST(PcmHelpers, VolumeLeavesPartialUnitsAndUnityGainsAlone) {
    const WAVEFORMATEX mono16 = MakePcmFormat(16, 1, 44100);
    std::vector<uint8_t> odd = {0x10, 0x27, 0x7F};  // one sample (10000) and a stray byte
    pcmVolume(&mono16, odd.data(), 3, 8192, 8192);
    // 10000 halved is 5000, or 0x1388, stored low byte first as 88 13.
    EXPECT_EQ(odd, (std::vector<uint8_t>{0x88, 0x13, 0x7F}));

    const WAVEFORMATEX st16 = MakePcmFormat(16, 2, 44100);
    auto frame = bytes16({100, 200, 300});  // one whole frame and half a frame
    // After the first 4-byte frame 2 bytes remain, less than a frame, so 300 survives even gain 0.
    pcmVolume(&st16, frame.data(), 6, 0, 0);
    EXPECT_EQ(samples16(frame), (std::vector<int16_t>{0, 0, 300}));

    auto unity = bytes16({30000, -30000});
    const auto before = unity;
    EXPECT_FALSE(pcmVolume(&st16, unity.data(), 4, 16384, 16384));
    EXPECT_EQ(unity, before);
    // Mono ignores the right gain, so a unity left gain touches nothing.
    EXPECT_FALSE(pcmVolume(&mono16, unity.data(), 4, 16384, 0));
    EXPECT_EQ(unity, before);
}

TEST(PcmHelpers, VolumeIgnoresMissingAndNonPcmFormats) {
    auto data = bytes16({1000});
    EXPECT_FALSE(pcmVolume(nullptr, data.data(), 2, 0, 0));
    WAVEFORMATEX adpcm = MakePcmFormat(16, 1, 44100);
    adpcm.wFormatTag = 2;
    EXPECT_FALSE(pcmVolume(&adpcm, data.data(), 2, 0, 0));
    // Gain 0 would have silenced the sample, so the surviving 1000 shows that both calls left the
    // data alone.
    EXPECT_EQ(samples16(data)[0], 1000);
}

TEST(PcmHelpers, FindTriggerReturnsTheOffsetOfTheSampleThatReachedTheLevel) {
    const WAVEFORMATEX mono16 = MakePcmFormat(16, 1, 44100);
    const WAVEFORMATEX st16 = MakePcmFormat(16, 2, 44100);
    const WAVEFORMATEX mono8 = MakePcmFormat(8, 1, 8000);
    struct Case {
        const char* what;
        const WAVEFORMATEX* format;
        std::vector<uint8_t> data;
        int channel, slope, level;
        // The search stops one pair before the end, so a crossing into the last frame is not
        // reported, and two frames can give no hit at all.
        int32_t result;
    };
    // A hit is a crossing between neighbouring frames: 100 to 20000 is reached at sample 2, so
    // offset 4; the right sample of stereo frame 1 is sample 3, so offset 6. Channel 0 tests both
    // sides, 1 the left, 2 the right. The 16-bit level 50 fits 50 * (32767 / 100) = 50 * 327 =
    // 16350 in whole numbers; multiplying first would give 16383 and miss that case. For 8-bit
    // data the falling threshold mirrors 191 about 128: 128 - 63 = 65.
    const Case cases[] = {
        {"rising mono", &mono16, bytes16({0, 100, 20000, 30000}), 0, tmUpFlank, 50, 4},
        {"exactly at the threshold", &mono16, bytes16({0, 16350, 0, 0}), 0, tmUpFlank, 50, 2},
        {"falling searches the negated level", &mono16, bytes16({0, -100, -20000, 0}), 0, tmDownFlank, 50, 4},
        {"falling ignores a rising crossing", &mono16, bytes16({0, 100, 20000, 30000}), 0, tmDownFlank, 50, -1},
        {"the last frame pair is not compared", &mono16, bytes16({0, 0, 0, 20000}), 0, tmUpFlank, 50, -1},
        {"fewer than three frames", &mono16, bytes16({0, 20000}), 0, tmUpFlank, 50, -1},
        {"slope none", &mono16, bytes16({0, 100, 20000, 30000}), 0, tmNone, 50, -1},
        {"unknown slope", &mono16, bytes16({0, 100, 20000, 30000}), 0, 7, 50, -1},
        {"right channel only", &st16, bytes16({0, 0, 0, 20000, 0, 0, 0, 0}), 2, tmUpFlank, 50, 6},
        {"left channel only skips the right", &st16, bytes16({0, 0, 0, 20000, 0, 0, 0, 0}), 1, tmUpFlank, 50, -1},
        {"both tests left before right", &st16, bytes16({0, 0, 20000, 20000, 0, 0, 0, 0}), 0, tmUpFlank, 50, 4},
        {"unknown channel", &st16, bytes16({0, 0, 20000, 20000, 0, 0, 0, 0}), 5, tmUpFlank, 50, -1},
        {"mono ignores the channel", &mono16, bytes16({0, 100, 20000, 30000}), 2, tmUpFlank, 50, 4},
        // 8-bit: t = 50 * 127 / 100 + 128 = 191.
        {"8-bit rising", &mono8, {128, 190, 191, 128}, 0, tmUpFlank, 50, 2},
        {"8-bit falling", &mono8, {128, 66, 65, 128}, 0, tmDownFlank, 50, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pcmFindTrigger(c.format, c.data.data(), static_cast<int32_t>(c.data.size()), c.channel,
                                 c.slope, c.level),
                  c.result)
            << c.what;
    }
    const auto data = bytes16({0, 100, 20000, 30000});
    EXPECT_EQ(pcmFindTrigger(&mono16, data.data(), 0, 0, tmUpFlank, 50), -1);
}

TEST(PcmHelpers, MultiplyDivideFamilyRoundsAsStated) {
    struct Case {
        const char* fn;
        int64_t a, b, c, result;
    };
    // MulDiv32 and MulDiv64 cut towards zero, so -21 / 2 is -10; the rounding forms take halves
    // away from zero, so -2.5 becomes -3 and 7 / -2 becomes -4. MulDiv rounds the same way and
    // answers -1 for a zero divisor. 4000000000 * 3 needs an unsigned operand and a 64-bit
    // product.
    const Case cases[] = {
        {"MulDiv32", 7, 3, 2, 10},          {"MulDiv32", -7, 3, 2, -10},
        {"MulDiv32", 2000000000, 3, 4, 1500000000},  // the product needs 64 bits
        {"MulDivRound32", 5, 1, 2, 3},      {"MulDivRound32", -5, 1, 2, -3},
        {"MulDivRound32", 7, 1, -2, -4},    {"MulDivRound32", 1, 1, 3, 0},
        {"MulDivRound32", 2, 1, 3, 1},      {"MulDivRound32", -2, 1, 3, -1},
        {"MulDivRoundU32", 5, 1, 2, 3},     {"MulDivRoundU32", 4000000000, 3, 4, 3000000000},
        {"MulDivRoundU32", 1, 1, 3, 0},
        {"MulDiv64", 1000000000000, 1000000, 3, 333333333333333333},
        {"MulDiv64", -7, 1, 2, -3},
        {"MulDiv", 8192, 16384, 16384, 8192},  {"MulDiv", 1, 1, 2, 1},
        {"MulDiv", -1, 1, 2, -1},           {"MulDiv", 5, 5, 0, -1},
    };
    for (const Case& c : cases) {
        // A name without a branch below would leave 0 here, so a new function needs its own line
        // as well as its cases.
        int64_t got = 0;
        const std::string fn = c.fn;
        if (fn == "MulDiv32") got = MulDiv32(int32_t(c.a), int32_t(c.b), int32_t(c.c));
        if (fn == "MulDivRound32") got = MulDivRound32(int32_t(c.a), int32_t(c.b), int32_t(c.c));
        if (fn == "MulDivRoundU32") got = MulDivRoundU32(uint32_t(c.a), uint32_t(c.b), uint32_t(c.c));
        if (fn == "MulDiv64") got = MulDiv64(c.a, c.b, c.c);
        if (fn == "MulDiv") got = MulDiv(int32_t(c.a), int32_t(c.b), int32_t(c.c));
        EXPECT_EQ(got, c.result) << fn << "(" << c.a << ", " << c.b << ", " << c.c << ")";
    }
}

TEST(PcmHelpers, DivModSplitsIntoQuotientAndRemainder) {
    uint16_t q = 0, r = 0;
    // 125999 does not fit in 16 bits, but the quotient and the remainder do, and 125 * 1000 + 999
    // gives it back.
    DivMod32(125999, 1000, q, r);
    EXPECT_EQ(q, 125);
    EXPECT_EQ(r, 999);
    DivMod32(59, 60, q, r);
    EXPECT_EQ(q, 0);
    EXPECT_EQ(r, 59);
}
