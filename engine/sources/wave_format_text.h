#pragma once
// Wave formats in words. The byte / sample / millisecond conversions live
// with the chain (engine/chain/wave_units.h); this header brings them along.
//
// Every function reads only wFormatTag, nChannels, nSamplesPerSec,
// nAvgBytesPerSec and nBlockAlign.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/chain/wave_units.h"
#include "platform/core/wave_format.h"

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
