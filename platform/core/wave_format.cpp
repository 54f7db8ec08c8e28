/*
 * Sizes and copies wave format records, trusting cbSize for formats other than PCM.
 */
#include "platform/core/wave_format.h"

#include <cstring>

namespace velmaro {

uint32_t wioSizeOfWaveFormat(const WAVEFORMATEX* format) noexcept {
    if (!format) return 0;
    if (format->wFormatTag == WAVE_FORMAT_PCM) return sizeof(WAVEFORMATEX);
    return sizeof(WAVEFORMATEX) + format->cbSize;
}

WAVEFORMATEX* wioCopyFormat(const WAVEFORMATEX* format) {
    if (!format) return nullptr;
    const uint32_t size = wioSizeOfWaveFormat(format);
    auto* copy = static_cast<WAVEFORMATEX*>(GlobalAllocMem(size));
    // Reads size bytes from format, so the extra bytes announced by cbSize must really follow it.
    std::memcpy(copy, format, size);
    if (copy->wFormatTag == WAVE_FORMAT_PCM) copy->cbSize = 0;
    return copy;
}

}  // namespace velmaro
