#pragma once
// The byte / sample / millisecond conversions the chain uses for positions,
// time limits and buffer sizes, and the unit such a value is given in.
//
// Every function reads only nSamplesPerSec, nAvgBytesPerSec and nBlockAlign,
// and returns 0 for a missing format or for a format whose divisor field is 0
// (the file layer keeps such formats out of the chain; this only keeps a stray
// one from trapping). Stateless and allocation-free: safe on the audio thread.
#include <cstdint>

#include "platform/core/wave_format.h"

namespace velmaro {

// The unit of a position or a time limit.
enum TMMTimeFormats : uint8_t { tfMillisecond, tfByte, tfSample };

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

}  // namespace velmaro
