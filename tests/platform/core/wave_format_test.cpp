/*
 * Checks the size and the owned copy of a wave format with and without extra bytes, and for a null
 * format.
 */
#include "platform/core/wave_format.h"

#include <gtest/gtest.h>

using namespace velmaro;

TEST(WaveFormat, PcmCopyIs18BytesWithCbSizeZero) {
    // The 77 is a stray cbSize: for PCM it is ignored, or the size would be 95.
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 77};
    EXPECT_EQ(wioSizeOfWaveFormat(&f), 18u);
    WaveFormatPtr c = wioCopyFormatOwned(&f);
    EXPECT_EQ(c->cbSize, 0);
    EXPECT_EQ(c->nSamplesPerSec, 44100u);
}

TEST(WaveFormat, CompressedCopyKeepsItsExtraBytes) {
    // 18 header bytes plus 32 extra make 50, so index 49 marks the last byte copied.
    alignas(4) unsigned char raw[50] = {};
    auto* f = reinterpret_cast<WAVEFORMATEX*>(raw);
    *f = {2, 1, 22050, 11155, 512, 4, 32};
    raw[49] = 0xAB;
    EXPECT_EQ(wioSizeOfWaveFormat(f), 50u);
    WaveFormatPtr c = wioCopyFormatOwned(f);
    EXPECT_EQ(c->cbSize, 32);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(c.get())[49], 0xAB);
}

TEST(WaveFormat, NoFormatHasSizeZeroAndCopiesToNothing) {
    EXPECT_EQ(wioSizeOfWaveFormat(nullptr), 0u);
    EXPECT_EQ(wioCopyFormat(nullptr), nullptr);
}
