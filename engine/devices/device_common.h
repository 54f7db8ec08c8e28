#pragma once
// Small helpers of the wave output and the wave input that nobody else
// needs: the device view of the chain's format and headers, the texts of
// their errors and the header blocks. Their shared mechanics are
// TMMWaveDevice (wave_device.h).
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/chain/dsp_component.h"
#include "engine/chain/wave_header.h"
#include "engine/devices/device_types.h"
#include "platform/core/allocator.h"
#include "platform/core/wave_format.h"
#include "platform/wave/wave_out.h"

namespace velmaro {

// The chain's header begins with the device's own, so it is handed over as it is.
inline WAVEHDR* AsDeviceHeader(TMMWaveHeader* h) { return reinterpret_cast<WAVEHDR*>(h); }
// dwFlags of a header the driver may be holding.
inline std::atomic_ref<uint32_t> HeaderFlags(TMMWaveHeader* h) { return std::atomic_ref<uint32_t>(h->dwFlags); }

// The record the driver is given: f's, or all 0 for a nil format.
inline WAVEFORMATEX ToDeviceFormat(const WAVEFORMATEX* f) { return f ? *f : WAVEFORMATEX{}; }

// "prefix", a line break, text: how the devices word an error.
std::string DeviceErrorPrefixed(const char* prefix, const std::string& text);
// The driver's words for r (getText: waveOutGetErrorText or
// waveInGetErrorText), or the component's own when it has none.
std::string DeviceErrorText(MMRESULT r, MMRESULT (*getText)(MMRESULT, char*, uint32_t));

// Main thread. Tells the user that cmCallback cannot be chosen (a message box).
void WarnCallbackModeRefused();

// A header with its data block behind it, from pool; nullptr when the pool
// is out of memory.
TMMWaveHeader* NewDeviceHeader(TMMAllocator& pool, int32_t size);

}  // namespace velmaro
