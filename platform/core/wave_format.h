#pragma once
// The wave format record that flows down every chain and that the wave
// devices and the conversion manager take, with its size and copy rules. The
// layout is the one stored in RIFF "fmt " chunks: 18 bytes, packed,
// little-endian, followed by cbSize extra bytes for compressed formats. A
// record made here starts all zero.
#include <cstdint>

#include "platform/core/mm_alloc.h"

namespace velmaro {

#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is the 18-byte file record");

using PWaveFormatEx = WAVEFORMATEX*;

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

// Bytes of the record: 0 for none, 18 for PCM, 18 + cbSize otherwise.
uint32_t wioSizeOfWaveFormat(const WAVEFORMATEX* format) noexcept;

// A zero-filled copy of wioSizeOfWaveFormat bytes, owned by the caller and
// released with GlobalFreeMem; a PCM copy gets cbSize 0; nullptr for none.
WAVEFORMATEX* wioCopyFormat(const WAVEFORMATEX* format);

// The owning form the chain components keep.
using WaveFormatPtr = GlobalPtr<WAVEFORMATEX>;
inline WaveFormatPtr wioCopyFormatOwned(const WAVEFORMATEX* format) {
    return WaveFormatPtr(wioCopyFormat(format));
}

}  // namespace velmaro
