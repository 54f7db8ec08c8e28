#pragma once
// The buffer header that travels with every buffer through a chain. A buffer
// is one block: this header, then the sample data (lpData points just past
// the header). The first eight fields mirror the wave device's own header; the
// rest belong to the chain. The build is 64-bit, so pointers are native.
#include <cstdint>

namespace velmaro {

inline constexpr uint32_t WHDR_DONE = 0x1;
inline constexpr uint32_t WHDR_PREPARED = 0x2;

struct TMMWaveHeader {
    char* lpData = nullptr;
    uint32_t dwBufferLength = 0;   // bytes wanted
    uint32_t dwBytesRecorded = 0;  // bytes valid
    uintptr_t dwUser = 0;
    uint32_t dwFlags = 0;
    uint32_t dwLoops = 0;
    TMMWaveHeader* lpNext = nullptr;
    uintptr_t reserved = 0;
    // Chain fields.
    uint32_t dwSavedBytes = 0;
    TMMWaveHeader* lpPlayingHdr = nullptr;  // the header audible now
    int32_t dwLooping = 0;
    int32_t dwLoopCount = 0;
    int32_t dwLoopsLeft = 0;
    int32_t dwLooped = 0;
};

using PMMWaveHdr = TMMWaveHeader*;

}  // namespace velmaro
