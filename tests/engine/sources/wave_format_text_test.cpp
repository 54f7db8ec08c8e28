/*
 * Checks how a WAVEFORMATEX becomes text: the tag's name, and a description such as "44.100 kHz,
 * 16 Bit, Stereo". The decimal and list separators are state of the process, refreshed from a
 * profile reader that tests can replace. The fixture therefore installs a fixed reader before each
 * of its tests and clears reader and separators afterwards.
 */
#include "engine/sources/wave_format_text.h"

#include <gtest/gtest.h>

#include "tests/support/chain_fakes.h"

namespace velmaro {
namespace {

// Takes the rate first, while MakePcmFormat takes bits, channels, rate; the integers convert
// silently, so a swap would still compile.
WAVEFORMATEX pcm(uint32_t rate, uint16_t bits, uint16_t channels) { return testing::MakePcmFormat(bits, channels, rate); }

// The byte rate gives 11100 * 8 / 22050 = 4.03 bits for the one channel, shown as 4.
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

// Installs a fixed profile for one test and restores the default afterwards.
class WaveFormatDescription : public ::testing::Test {
protected:
    void use(std::optional<std::string> list, std::optional<std::string> decimal) {
        // The lambda holds copies, since the reader is called long after use() has returned.
        wioSetIntlProfileReader([list, decimal] { return TIntlProfile{list, decimal}; });
    }
    void SetUp() override {
        wioResetSeparators();
        // A profile without values leaves the reset separators in force, whatever locale the
        // machine has.
        use(std::nullopt, std::nullopt);
    }
    void TearDown() override {
        wioSetIntlProfileReader({});
        wioResetSeparators();
    }
};

TEST(WaveFormatText, TagNamesComeFromTheFirstMatchingRow) {
    const struct {
        uint16_t tag;
        const char* name;
    } cases[] = {
        {0x0001, "PCM"},          {0x0011, "IMA ADPCM"},  {0x0030, "Dolby AC2"},
        {0x0209, "Dolby AC2"},    {0x0000, "Unknown"},    {0x0055, "MPEG Layer-3"},
        {0x0050, "MPEG 1"},       {0x020C, "PCM 32"},     {0xFFFF, "*DEVELOPMENT ONLY TAG*"},
        {0x1234, "Unknown"},      {0x0206, "Antex-DVI-OKI ADPCME"},
    };
    for (const auto& c : cases) {
        WAVEFORMATEX f{};
        f.wFormatTag = c.tag;
        EXPECT_EQ(wioFormatTagName(&f), c.name) << std::hex << c.tag;
    }
    // A null format has a name too, so callers can print the result without a check.
    EXPECT_EQ(wioFormatTagName(nullptr), "Unknown");
}

TEST_F(WaveFormatDescription, DescriptionsUseTheDefaultSeparators) {
    const struct {
        WAVEFORMATEX format;
        const char* text;
    } cases[] = {
        {pcm(44100, 16, 2), "44.100 kHz, 16 Bit, Stereo"},
        {pcm(8000, 8, 1), "8.000 kHz, 8 Bit, Mono"},
        {pcm(48000, 16, 4), "48.000 kHz, 16 Bit, 4 Channels"},
        {pcm(500, 8, 1), "0.500 kHz, 8 Bit, Mono"},
        {pcm(11025, 16, 1), "11.025 kHz, 16 Bit, Mono"},
        {imaAdpcm22k(), "22.050 kHz, 4 Bit, Mono"},  // bits from the byte rate
    };
    for (const auto& c : cases) EXPECT_EQ(wioFormatToString(&c.format), c.text);
    EXPECT_EQ(wioFormatToString(nullptr), "Unknown");
}

// The steps build on each other: each expectation depends on the separators left by the profiles
// before it, so they cannot be reordered.
TEST_F(WaveFormatDescription, DescriptionsFollowTheProfileAndKeepSeparatorsOfMissingValues) {
    const WAVEFORMATEX f = pcm(44100, 16, 2);
    use(";", ",");
    EXPECT_EQ(wioFormatToString(&f), "44,100 kHz; 16 Bit; Stereo");
    // Missing values keep what the process already has.
    use(std::nullopt, std::nullopt);
    EXPECT_EQ(wioFormatToString(&f), "44,100 kHz; 16 Bit; Stereo");
    // An empty list value counts as missing and the semicolon stays, while the decimal point given
    // beside it is taken.
    use(std::string(), ".");
    EXPECT_EQ(wioFormatToString(&f), "44.100 kHz; 16 Bit; Stereo");
    // Only the first character of a longer value counts.
    use("|x", "'''");
    EXPECT_EQ(wioFormatToString(&f), "44'100 kHz| 16 Bit| Stereo");
}

TEST(WaveFormatText, LocaleProfilePairsTheListSeparatorWithTheDecimalPoint) {
    const TIntlProfile p = wioReadLocaleIntlProfile();
    if (!p.sDecimal) GTEST_SKIP() << "no usable locale";
    ASSERT_TRUE(p.sList.has_value());
    // With a decimal comma the list separator must be a semicolon, or "44,100 kHz, 16 Bit" would
    // use one character for both jobs.
    EXPECT_EQ(*p.sList, (*p.sDecimal)[0] == ',' ? ";" : ",");
}

TEST_F(WaveFormatDescription, DescriptionOfAFormatWithoutRateOrChannelsDoesNotTrap) {
    WAVEFORMATEX f = pcm(44100, 16, 2);
    // Rate and channel count are divisors when bits come from the byte rate; a zero in either must
    // give 0 Bit instead of a division by zero.
    f.nSamplesPerSec = 0;
    EXPECT_EQ(wioFormatToString(&f), "0.000 kHz, 0 Bit, Stereo");
    // Built anew so that the channel count is the one field at zero.
    f = pcm(44100, 16, 2);
    f.nChannels = 0;
    EXPECT_EQ(wioFormatToString(&f), "44.100 kHz, 0 Bit, 0 Channels");
}

}  // namespace
}  // namespace velmaro
