/*
 * Converts between bytes, samples and milliseconds with one scaling by the format's rates. Results
 * in bytes then pass through a block round-up, so they cover whole blocks and converting back can
 * give slightly more than was put in.
 */
#include "engine/chain/wave_units.h"

#include "engine/chain/pcm.h"

namespace velmaro {
namespace {

// The shared helpers divide unguarded; a format with a zero field gives 0.
int32_t mulDivRound(int32_t a, int32_t b, int32_t c) { return c == 0 ? 0 : MulDivRound32(a, b, c); }
int64_t mulDiv64(int64_t a, int64_t b, int64_t c) { return c == 0 ? 0 : MulDiv64(a, b, c); }

// Adding align - 1 before dividing lifts a partial block to a whole one: with blocks of 4, 10
// gives 13 / 4 = 3 blocks or 12 bytes, while 12 stays 12.
int32_t roundUpToBlock(const WAVEFORMATEX* f, int32_t bytes) {
    const uint32_t align = f->nBlockAlign;
    if (align == 0) return bytes;
    const uint32_t x = uint32_t(bytes);
    return int32_t(((x + align - 1) / align) * align);
}

int64_t roundUpToBlock64(const WAVEFORMATEX* f, int64_t bytes) {
    const uint64_t align = f->nBlockAlign;
    if (align == 0) return bytes;
    const uint64_t x = uint64_t(bytes);
    return int64_t(((x + align - 1) / align) * align);
}

}  // namespace

int32_t wioBytesToSamples(const WAVEFORMATEX* f, int32_t bytes) {
    if (!f) return 0;
    return mulDivRound(bytes, int32_t(f->nSamplesPerSec), int32_t(f->nAvgBytesPerSec));
}

int32_t wioBytesToTime(const WAVEFORMATEX* f, int32_t bytes) {
    if (!f) return 0;
    return mulDivRound(bytes, 1000, int32_t(f->nAvgBytesPerSec));
}

int32_t wioSamplesToBytes(const WAVEFORMATEX* f, int32_t samples) {
    if (!f) return 0;
    return roundUpToBlock(f, mulDivRound(samples, int32_t(f->nAvgBytesPerSec), int32_t(f->nSamplesPerSec)));
}

int32_t wioSamplesToTime(const WAVEFORMATEX* f, int32_t samples) {
    if (!f) return 0;
    return mulDivRound(samples, 1000, int32_t(f->nSamplesPerSec));
}

int32_t wioTimeToSamples(const WAVEFORMATEX* f, int32_t ms) {
    if (!f) return 0;
    return mulDivRound(ms, int32_t(f->nSamplesPerSec), 1000);
}

int32_t wioTimeToBytes(const WAVEFORMATEX* f, int32_t ms) {
    if (!f) return 0;
    // At 176400 bytes per second with blocks of 4, 3 ms is 529.2 bytes, rounded to 529 and lifted
    // to 532.
    return roundUpToBlock(f, mulDivRound(ms, int32_t(f->nAvgBytesPerSec), 1000));
}

// At 176400 bytes per second a signed 32-bit byte count runs out after about 3.4 hours; longer
// positions need this form.
int64_t wioSamplesToBytes64(const WAVEFORMATEX* f, int64_t samples) {
    if (!f) return 0;
    return roundUpToBlock64(f, mulDiv64(samples, f->nAvgBytesPerSec, f->nSamplesPerSec));
}

int64_t wioSamplesToTime64(const WAVEFORMATEX* f, int64_t samples) {
    if (!f) return 0;
    return mulDiv64(samples, 1000, f->nSamplesPerSec);
}

}  // namespace velmaro
