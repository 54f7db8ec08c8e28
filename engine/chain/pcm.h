#pragma once
// PCM helpers and integer scaling shared by the chain and the displays.
//
// PCM here is WAVEFORMATEX with tag 1: 8-bit samples unsigned (128 is
// silence), 16-bit samples signed little-endian, stereo interleaved left then
// right. Gains are Q14: 16384 is unity, 32768 doubles. Every function is
// stateless, takes no lock and allocates nothing: safe on the audio thread.
// None reports an error: callers keep divisors non-zero and quotients in range.
#include <cstdint>

#include "platform/core/wave_format.h"

namespace velmaro {

enum TMMMode { mMono, mStereo };
enum TMMBits { b8Bit, b16Bit };
enum TMMChannel { chBoth, chLeft, chRight };
enum TMMTriggerMode { tmNone, tmUpFlank, tmDownFlank };

inline constexpr int32_t kUnityGain = 16384;

// True only for tag 1, 8 or 16 bits, 1 or 2 channels, 4000..100000 Hz.
bool pcmIsValidFormat(const WAVEFORMATEX* format) noexcept;

// Fills format as PCM: nBlockAlign (bits * channels) div 8, nAvgBytesPerSec
// nBlockAlign * rate, cbSize 0.
void pcmBuildWaveHeader(WAVEFORMATEX* format, int bits, int channels, uint32_t samplesPerSec) noexcept;

// Scales the whole units (samples, or frames for stereo) of data in place
// with saturation: v = (s * gain) >> 14 (arithmetic, rounding down). Mono uses
// left only. Returns whether a sample was limited. No format, a tag other
// than 1, or unity gains: data untouched, false. Bytes past the last whole
// unit are left as they are. bytes <= 0 does nothing.
bool pcmVolume(const WAVEFORMATEX* format, void* data, int32_t bytes, int32_t leftGain,
               int32_t rightGain) noexcept;

// The byte offset from data of the sample at which the signal first crosses
// level (a percentage of full scale) with the given slope (TMMTriggerMode
// values), or -1. channel 0 tests left then right of each frame pair, 1 only
// left, 2 only right; mono ignores it. format must not be nullptr.
int32_t pcmFindTrigger(const WAVEFORMATEX* format, const void* data, int32_t bytes, int channel,
                       int slope, int32_t level) noexcept;

// a * b / c in 64 bits, truncated towards zero.
int32_t MulDiv32(int32_t a, int32_t b, int32_t c) noexcept;
// a * b / c rounding halves away from zero (2.5 -> 3, -2.5 -> -3).
int32_t MulDivRound32(int32_t a, int32_t b, int32_t c) noexcept;
// (a * b + c div 2) div c, unsigned: rounds halves up.
uint32_t MulDivRoundU32(uint32_t a, uint32_t b, uint32_t c) noexcept;
// 32-bit dividend by 16-bit divisor; the caller keeps the quotient in 16 bits.
void DivMod32(uint32_t dividend, uint16_t divisor, uint16_t& quotient, uint16_t& remainder) noexcept;
// a * b / c in extended floating point (64-bit mantissa), truncated to int64.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c) noexcept;
// The system's MulDiv: a * b / c in 64 bits rounded to nearest, halves away
// from zero; -1 when c is 0 or the result does not fit in 32 bits.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) noexcept;

}  // namespace velmaro
