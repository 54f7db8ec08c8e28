#pragma once
// Wave formats in words, and the byte / sample / millisecond conversions the
// chain uses for positions and buffer sizes.
//
// Every function reads only wFormatTag, nChannels, nSamplesPerSec,
// nAvgBytesPerSec and nBlockAlign. The conversions return 0 for a missing
// format or for a format whose divisor field is 0 (the file layer keeps such
// formats out of the chain; this only keeps a stray one from trapping).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/chain/wave_format.h"

namespace velmaro {

// The name of wFormatTag ("PCM", "IMA ADPCM", ...); "Unknown" for nullptr or
// a tag the table does not know.
void wioFormatTagName(const WAVEFORMATEX* format, std::string& text);

// "44.100 kHz, 16 Bit, Stereo": rate, bits per sample and channel derived from
// the byte rate, separators from the user's number settings (below).
// "Unknown" for nullptr.
void wioFormatToString(const WAVEFORMATEX* format, std::string& text);

// Value-returning forms of the two above.
std::string wioFormatTagName(const WAVEFORMATEX* format);
std::string wioFormatToString(const WAVEFORMATEX* format);

// 32-bit conversions, rounded half away from zero. The two byte results are
// rounded up to whole nBlockAlign blocks.
int32_t wioBytesToSamples(const WAVEFORMATEX* format, int32_t bytes);
int32_t wioBytesToTime(const WAVEFORMATEX* format, int32_t bytes);      // ms
int32_t wioSamplesToBytes(const WAVEFORMATEX* format, int32_t samples);
int32_t wioSamplesToTime(const WAVEFORMATEX* format, int32_t samples);  // ms
int32_t wioTimeToSamples(const WAVEFORMATEX* format, int32_t ms);
int32_t wioTimeToBytes(const WAVEFORMATEX* format, int32_t ms);

// 64-bit conversions, truncated toward zero (bytes still rounded up to blocks).
int64_t wioSamplesToBytes64(const WAVEFORMATEX* format, int64_t samples);
int64_t wioSamplesToTime64(const WAVEFORMATEX* format, int64_t samples);  // ms

// The user's number settings as the descriptions read them. A value that is
// missing (or empty) keeps the separator the process already has; a longer
// value contributes its first character only.
struct TIntlProfile {
    std::optional<std::string> sList;     // list separator
    std::optional<std::string> sDecimal;  // decimal separator
};
using TIntlProfileReader = std::function<TIntlProfile()>;

// The reader consulted by every wioFormatToString call. The default reads the
// user's locale (LC_NUMERIC from the environment): its decimal point, and ","
// as list separator, or ";" where the decimal point is ",". Passing an empty
// function restores the default. Tests install their own.
void wioSetIntlProfileReader(TIntlProfileReader reader);

// The locale-derived profile the default reader returns.
TIntlProfile wioReadLocaleIntlProfile();

// The separators the process holds now (initially ',' and '.').
char wioListSeparator();
char wioDecimalSeparator();
// Puts both back to ',' and '.' (tests).
void wioResetSeparators();

}  // namespace velmaro
