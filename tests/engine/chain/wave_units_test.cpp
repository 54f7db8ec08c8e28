/*
 * Pins the rounding rules for converting between bytes, samples and milliseconds. The 32-bit
 * functions round to the nearest whole number, the 64-bit sample-to-time one drops the fraction,
 * and results in bytes then go up to a whole block. PCM formats with small blocks show the first
 * rounding, and an ADPCM format with 1024-byte blocks shows the second. Null and zeroed formats
 * must give 0.
 */
#include "engine/chain/wave_units.h"

#include <gtest/gtest.h>

#include "tests/support/chain_fakes.h"

namespace velmaro {
namespace {

WAVEFORMATEX pcm(uint32_t rate, uint16_t bits, uint16_t channels) { return testing::MakePcmFormat(bits, channels, rate); }

WAVEFORMATEX imaAdpcm22k() {
    WAVEFORMATEX f{};
    f.wFormatTag = 0x11;
    f.nChannels = 1;
    f.nSamplesPerSec = 22050;
    f.nAvgBytesPerSec = 11100;
    f.nBlockAlign = 1024;
    f.wBitsPerSample = 4;
    return f;
}

TEST(WaveUnits, ConversionsRoundHalfAwayFromZero) {
    const WAVEFORMATEX cd = pcm(44100, 16, 2);
    EXPECT_EQ(wioSamplesToBytes(&cd, 1), 4);
    EXPECT_EQ(wioBytesToSamples(&cd, 6), 2);   // 1.5
    EXPECT_EQ(wioBytesToSamples(&cd, -6), -2);  // -1.5
    EXPECT_EQ(wioBytesToSamples(&cd, 5), 1);   // 1.25
    EXPECT_EQ(wioBytesToTime(&cd, 176400), 1000);
    EXPECT_EQ(wioBytesToTime(&cd, 88), 0);     // 0.4988 ms
    EXPECT_EQ(wioBytesToTime(&cd, 89), 1);     // 0.5045 ms
    EXPECT_EQ(wioSamplesToTime(&cd, 44100), 1000);
    EXPECT_EQ(wioSamplesToTime(&cd, 22), 0);   // 0.4988 ms
    EXPECT_EQ(wioSamplesToTime(&cd, 23), 1);
    EXPECT_EQ(wioTimeToSamples(&cd, 1), 44);   // 44.1
    EXPECT_EQ(wioTimeToSamples(&cd, 10), 441);
    EXPECT_EQ(wioTimeToBytes(&cd, 1), 176);    // 176.4 -> 176, already whole blocks
    const WAVEFORMATEX rate8k = pcm(8000, 8, 1);
    EXPECT_EQ(wioTimeToSamples(&rate8k, -1), -8);
    EXPECT_EQ(wioBytesToTime(&rate8k, 4), 1);  // 0.5 ms rounds up
    EXPECT_EQ(wioBytesToTime(&rate8k, -4), -1);
}

TEST(WaveUnits, ByteResultsAreRoundedUpToWholeBlocks) {
    const WAVEFORMATEX adpcm = imaAdpcm22k();
    for (int32_t ms : {1, 10, 100, 999, 1000, 12345}) {
        const int32_t bytes = wioTimeToBytes(&adpcm, ms);
        EXPECT_EQ(bytes % 1024, 0) << ms;
        EXPECT_GE(bytes, int64_t(ms) * 11100 / 1000) << ms;
        // The extra 1 is needed because the expected value is truncated here but rounded in the
        // function: 1024.6 truncates to 1024, yet rounds to 1025 and so takes 2048 bytes.
        EXPECT_LT(bytes - int64_t(ms) * 11100 / 1000, 1024 + 1) << ms;
    }
    EXPECT_EQ(wioTimeToBytes(&adpcm, 0), 0);
    EXPECT_EQ(wioSamplesToBytes(&adpcm, 1), 1024);  // 0.503 bytes -> 1 -> one block
    // One second is 11100 bytes, or 10.84 blocks, so 11 blocks of 1024.
    EXPECT_EQ(wioSamplesToBytes(&adpcm, 22050), 11264);
    EXPECT_EQ(wioSamplesToBytes64(&adpcm, 22050), 11264);
    // Bytes to samples or time is never rounded to blocks.
    EXPECT_EQ(wioBytesToSamples(&adpcm, 100), 199);
}

TEST(WaveUnits, SixtyFourBitConversionsTruncateAndDoNotOverflow) {
    const WAVEFORMATEX hi = pcm(96000, 16, 2);
    // The cast comes first so that the product, 10368000000, is computed in 64 bits.
    const int64_t hours = int64_t(96000) * 3600 * 30;  // 30 hours of samples
    EXPECT_EQ(wioSamplesToBytes64(&hi, hours), hours * 4);
    EXPECT_EQ(wioSamplesToTime64(&hi, hours), int64_t(3600) * 30 * 1000);
    const WAVEFORMATEX cd = pcm(44100, 16, 2);
    EXPECT_EQ(wioSamplesToTime64(&cd, 22049), 499);  // 499.97 truncated
    // Truncation goes toward zero; rounding down would give -500.
    EXPECT_EQ(wioSamplesToTime64(&cd, -22049), -499);
}

TEST(WaveUnits, ConversionsOfMissingOrDegenerateFormatsGiveZero) {
    const WAVEFORMATEX zero{};
    // A zeroed format has a zero byte rate, sample rate and block size, none of which can be
    // divided by.
    for (const WAVEFORMATEX* f : {static_cast<const WAVEFORMATEX*>(nullptr), &zero}) {
        EXPECT_EQ(wioBytesToSamples(f, 100), 0);
        EXPECT_EQ(wioBytesToTime(f, 100), 0);
        EXPECT_EQ(wioSamplesToTime(f, 100), 0);
        EXPECT_EQ(wioSamplesToBytes64(f, 100), 0);
        EXPECT_EQ(wioSamplesToTime64(f, 100), 0);
    }
}

}  // namespace
}  // namespace velmaro
