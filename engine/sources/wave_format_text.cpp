#include "engine/sources/wave_format_text.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace velmaro {
namespace {

struct TagName {
    uint16_t tag;
    const char* name;
};

// Searched from the top: the first matching row wins, so 0x0011 is always
// "IMA ADPCM" and its second row is never returned.
constexpr TagName kTagNames[] = {
    {0x0000, "Unknown"},
    {0x0001, "PCM"},
    {0x020C, "PCM 32"},
    {0x0002, "Microsoft ADPCM"},
    {0x0003, "Mediavision's ADPCM"},
    {0x0005, "IBM CVSD"},
    {0x0006, "CCITT A-Law"},
    {0x0007, "CCITT mu-Law"},
    {0x0010, "OKI ADPCM"},
    {0x0011, "IMA ADPCM"},
    {0x0011, "DVI ADPCM"},
    {0x0012, "Mediaspace's ADPCM"},
    {0x0013, "Sierra's ADPCM"},
    {0x0014, "CCITT G.723 ADPCM"},
    {0x0015, "Digisound DIGISTD"},
    {0x0016, "Digisound DIGIFIX"},
    {0x0017, "Dialogic OKI ADPCM"},
    {0x0020, "Yamaha ADPCM"},
    {0x0021, "Sonarc"},
    {0x0022, "DSP Group's Truespeech"},
    {0x0023, "Echo SC1"},
    {0x0024, "Audiofile AF36"},
    {0x0025, "Audio Processing Technology"},
    {0x0026, "Audiofile AF10"},
    {0x0030, "Dolby AC2"},
    {0x0209, "Dolby AC2"},
    {0x0031, "GSM 6.10"},
    {0x0033, "Antex ADPCME"},
    {0x0039, "CS IMA ADPCM"},
    {0x0040, "CCITT G.721 ADPCM"},
    {0x0050, "MPEG 1"},
    {0x0055, "MPEG Layer-3"},
    {0x0200, "Creative's ADPCM"},
    {0x1001, "Olivetti's ADPCM"},
    {0x0204, "CDI-C"},
    {0x0205, "CDI-B"},
    {0x0206, "Antex-DVI-OKI ADPCME"},
    {0xFFFF, "*DEVELOPMENT ONLY TAG*"},
};
static_assert(sizeof(kTagNames) / sizeof(kTagNames[0]) == 38);

// Descriptions are made on the main thread, but a stray call elsewhere must
// not tear a character: the separators are atomics.
std::atomic<char> gListSeparator{','};
std::atomic<char> gDecimalSeparator{'.'};

std::mutex gReaderLock;  // guards gReader only
TIntlProfileReader gReader;

void refreshSeparators() {
    TIntlProfile profile;
    {
        std::lock_guard<std::mutex> lock(gReaderLock);
        profile = gReader ? gReader() : wioReadLocaleIntlProfile();
    }
    if (profile.sList && !profile.sList->empty()) gListSeparator = (*profile.sList)[0];
    if (profile.sDecimal && !profile.sDecimal->empty()) gDecimalSeparator = (*profile.sDecimal)[0];
}

}  // namespace

void wioFormatTagName(const WAVEFORMATEX* format, std::string& text) {
    text = "Unknown";
    if (!format) return;
    for (const TagName& row : kTagNames) {
        if (row.tag == format->wFormatTag) {
            text = row.name;
            return;
        }
    }
}

std::string wioFormatTagName(const WAVEFORMATEX* format) {
    std::string text;
    wioFormatTagName(format, text);
    return text;
}

void wioFormatToString(const WAVEFORMATEX* format, std::string& text) {
    if (!format) {
        text = "Unknown";
        return;
    }
    refreshSeparators();
    const char list[2] = {gListSeparator.load(), 0};
    const char decimal[2] = {gDecimalSeparator.load(), 0};
    const uint32_t rate = format->nSamplesPerSec;
    // The bit count comes from the byte rate, so a compressed format shows its
    // bits per sample and channel rather than wBitsPerSample.
    uint32_t bits = 0;
    if (rate != 0 && format->nChannels != 0)
        bits = (uint32_t(uint64_t(format->nAvgBytesPerSec) * 8 / rate)) / format->nChannels;
    char buf[96];
    if (format->nChannels == 1 || format->nChannels == 2) {
        std::snprintf(buf, sizeof buf, "%u%s%.03u kHz%s %d Bit%s %s", rate / 1000, decimal, rate % 1000,
                      list, int(bits & 0xFFFF), list, format->nChannels == 1 ? "Mono" : "Stereo");
    } else {
        std::snprintf(buf, sizeof buf, "%u%s%.03u kHz%s %d Bit%s %d Channels", rate / 1000, decimal,
                      rate % 1000, list, int(bits & 0xFFFF), list, int(format->nChannels));
    }
    text = buf;
}

std::string wioFormatToString(const WAVEFORMATEX* format) {
    std::string text;
    wioFormatToString(format, text);
    return text;
}

void wioSetIntlProfileReader(TIntlProfileReader reader) {
    std::lock_guard<std::mutex> lock(gReaderLock);
    gReader = std::move(reader);
}

TIntlProfile wioReadLocaleIntlProfile() {
    TIntlProfile profile;
    // The user's settings, whatever locale the process itself runs in.
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", locale_t(0));
    if (!loc) return profile;  // unknown locale: keep the separators we have
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    if (radix && *radix) {
        profile.sDecimal = std::string(radix);
        profile.sList = std::string(radix[0] == ',' ? ";" : ",");
    }
    freelocale(loc);
    return profile;
}

char wioListSeparator() { return gListSeparator.load(); }
char wioDecimalSeparator() { return gDecimalSeparator.load(); }

void wioResetSeparators() {
    gListSeparator = ',';
    gDecimalSeparator = '.';
}

}  // namespace velmaro
