/*
 * Tests and fills PCM formats, scales and searches sample buffers, and computes a * b / c in
 * several widths and roundings. Volume scaling picks the sample layout from the format once, then
 * runs a per-sample helper that saturates and reports clipping. 16-bit samples are moved with
 * memcpy, so the data needs no alignment. The scaling helpers form the product in a wider type
 * before dividing, and those without a zero check leave the divisor to the caller.
 */
#include "engine/chain/pcm.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace velmaro {

// nBlockAlign and nAvgBytesPerSec are not looked at, so code that divides by them needs its own
// check.
bool pcmIsValidFormat(const WAVEFORMATEX* format) noexcept {
    return format != nullptr && format->wFormatTag == WAVE_FORMAT_PCM &&
           (format->wBitsPerSample == 8 || format->wBitsPerSample == 16) &&
           (format->nChannels == 1 || format->nChannels == 2) && format->nSamplesPerSec >= 4000 &&
           format->nSamplesPerSec <= 100000;
}

void pcmBuildWaveHeader(WAVEFORMATEX* format, int bits, int channels, uint32_t samplesPerSec) noexcept {
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->nChannels = static_cast<uint16_t>(channels);
    format->nSamplesPerSec = samplesPerSec;
    format->wBitsPerSample = static_cast<uint16_t>(bits);
    format->nBlockAlign = static_cast<uint16_t>((bits * channels) / 8);
    // Builds on the nBlockAlign stored just above, so the order matters: 16 bits and 2 channels at
    // 44100 Hz give 4, then 176400.
    format->nAvgBytesPerSec = format->nBlockAlign * samplesPerSec;
    format->cbSize = 0;
}

namespace {

// The products are formed in 64 bits: a gain beyond the stage's range must
// saturate, not wrap.
inline bool scale8(uint8_t* p, int32_t gain) noexcept {
    // Removing the 128 bias first makes the gain act around silence. Sample 200 at gain 32768
    // gives 72 * 2 = 144, which is limited to 127, stored as 255 and reported as clipped.
    const int64_t v = (static_cast<int64_t>(static_cast<int32_t>(*p) - 128) * gain) >> 14;
    const int64_t c = std::clamp<int64_t>(v, -128, 127);
    *p = static_cast<uint8_t>(c + 128);
    return c != v;
}

inline bool scale16(uint8_t* p, int32_t gain) noexcept {
    int16_t s;
    std::memcpy(&s, p, 2);
    const int64_t v = (static_cast<int64_t>(s) * gain) >> 14;
    const int64_t c = std::clamp<int64_t>(v, -32768, 32767);
    const int16_t out = static_cast<int16_t>(c);
    std::memcpy(p, &out, 2);
    return c != v;
}

}  // namespace

bool pcmVolume(const WAVEFORMATEX* format, void* data, int32_t bytes, int32_t leftGain,
               int32_t rightGain) noexcept {
    if (!format || format->wFormatTag != WAVE_FORMAT_PCM || !data || bytes <= 0) return false;
    auto* p = static_cast<uint8_t*>(data);
    const bool eight = format->wBitsPerSample == 8;
    const bool mono = format->nChannels == 1;
    bool clipped = false;
    if (mono) {
        if (leftGain == kUnityGain) return false;
        if (eight) {
            // The |= makes the call for every sample; a short-circuiting || would leave the
            // samples after the first clipped one unscaled.
            for (int32_t i = 0; i < bytes; ++i) clipped |= scale8(p + i, leftGain);
        } else {
            const int32_t n = bytes / 2;
            for (int32_t i = 0; i < n; ++i) clipped |= scale16(p + 2 * i, leftGain);
        }
        return clipped;
    }
    if (leftGain == kUnityGain && rightGain == kUnityGain) return false;
    if (eight) {
        const int32_t n = bytes / 2;
        for (int32_t i = 0; i < n; ++i) {
            clipped |= scale8(p + 2 * i, leftGain);
            clipped |= scale8(p + 2 * i + 1, rightGain);
        }
    } else {
        const int32_t n = bytes / 4;
        for (int32_t i = 0; i < n; ++i) {
            clipped |= scale16(p + 4 * i, leftGain);
            clipped |= scale16(p + 4 * i + 2, rightGain);
        }
    }
    return clipped;
}

int32_t pcmFindTrigger(const WAVEFORMATEX* format, const void* data, int32_t bytes, int channel,
                       int slope, int32_t level) noexcept {
    if (!format || !data || slope == tmNone || bytes <= 0) return -1;
    if (slope != tmUpFlank && slope != tmDownFlank) return -1;
    const bool rising = slope == tmUpFlank;
    if (!rising) level = -level;

    const bool eight = format->wBitsPerSample == 8;
    const bool mono = format->nChannels == 1;
    const int sampleBytes = eight ? 1 : 2;
    const int frameBytes = mono ? sampleBytes : 2 * sampleBytes;
    const int32_t frames = bytes / frameBytes;
    if (frames < 3) return -1;

    // Which samples of a frame are tested, in order.
    int first = 0, last = 0;
    if (!mono) {
        if (channel == 0) {
            first = 0;
            last = 1;
        } else if (channel == 1) {
            first = last = 0;
        } else if (channel == 2) {
            first = last = 1;
        } else {
            return -1;
        }
    }

    // Level 50 gives 6350 / 100 + 128 = 191 in 8 bits and 16350 in 16 bits. For a falling slope
    // the level was negated above, so 50 becomes -63 + 128 = 65 in 8 bits.
    const int64_t t = eight ? static_cast<int64_t>(level) * 127 / 100 + 128 : static_cast<int64_t>(level) * 327;
    const auto* p = static_cast<const uint8_t*>(data);
    auto sampleAt = [&](int64_t offset) -> int64_t {
        if (eight) return p[offset];
        int16_t s;
        std::memcpy(&s, p + offset, 2);
        return s;
    };
    for (int32_t f = 0; f <= frames - 3; ++f) {
        for (int ch = first; ch <= last; ++ch) {
            const int64_t offA = static_cast<int64_t>(f) * frameBytes + ch * sampleBytes;
            const int64_t offB = offA + frameBytes;
            const int64_t a = sampleAt(offA);
            const int64_t b = sampleAt(offB);
            // Strict on a and inclusive on b, so a signal resting on the threshold does not fire;
            // it has to arrive from the other side. The offset returned is that of b, the first
            // sample at or past the level.
            const bool hit = rising ? (t > a && t <= b) : (t < a && t >= b);
            if (hit) return static_cast<int32_t>(offB);
        }
    }
    return -1;
}

int32_t MulDiv32(int32_t a, int32_t b, int32_t c) noexcept {
    return static_cast<int32_t>(static_cast<int64_t>(a) * b / c);
}

int32_t MulDivRound32(int32_t a, int32_t b, int32_t c) noexcept {
    const int64_t p = static_cast<int64_t>(a) * b;
    const int64_t q = p / c;
    const int64_t r = p % c;
    // The remainder has the sign of the product, so this term adds one step away from zero from a
    // half upward: 5 / 2 gives 2 + 1, -5 / 2 gives -2 - 1, and 7 / 3 gives 2 + 0.
    return static_cast<int32_t>(q + (2 * r) / c);
}

uint32_t MulDivRoundU32(uint32_t a, uint32_t b, uint32_t c) noexcept {
    return static_cast<uint32_t>((static_cast<uint64_t>(a) * b + c / 2) / c);
}

void DivMod32(uint32_t dividend, uint16_t divisor, uint16_t& quotient, uint16_t& remainder) noexcept {
    quotient = static_cast<uint16_t>(dividend / divisor);
    remainder = static_cast<uint16_t>(dividend % divisor);
}

int64_t MulDiv64(int64_t a, int64_t b, int64_t c) noexcept {
    // In floating point a product beyond 64 bits loses low digits instead of wrapping.
    const long double v = static_cast<long double>(a) * static_cast<long double>(b) / static_cast<long double>(c);
    return static_cast<int64_t>(v);  // conversion truncates towards zero
}

int32_t MulDiv(int32_t a, int32_t b, int32_t c) noexcept {
    if (c == 0) return -1;
    int64_t p = static_cast<int64_t>(a) * b;
    const bool negative = (p < 0) != (c < 0);
    const uint64_t up = static_cast<uint64_t>(p < 0 ? -p : p);
    const uint64_t uc = static_cast<uint64_t>(c < 0 ? -static_cast<int64_t>(c) : c);
    const uint64_t q = (up + uc / 2) / uc;
    // A negative result may reach 2147483648 in magnitude, one more than a positive one. Since -1
    // can also be a true quotient, a caller cannot tell failure from the result alone.
    if (q > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) + (negative ? 1u : 0u)) return -1;
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(q)) : static_cast<int32_t>(q);
}

}  // namespace velmaro
