#pragma once
// Small types the sound devices share.
#include <cstdint>

namespace velmaro {

// The wave output's state: a set of these bits in one byte.
enum TMMWaveOutStateBit : uint8_t { wsClosed = 1, wsOpen = 2, wsPlaying = 4, wsPaused = 8 };
using TMMWaveOutState = uint8_t;

// The most buffers a device keeps.
inline constexpr int32_t kMaxDeviceBuffers = 500;

}  // namespace velmaro
