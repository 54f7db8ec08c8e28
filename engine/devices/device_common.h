#pragma once
// What the wave output and the wave input devices share and nobody else
// needs: the device view of the chain's format and headers, the texts of
// their errors, the header blocks, and the device thread of cmThread.
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/chain/dsp_component.h"
#include "engine/chain/wave_header.h"
#include "engine/devices/device_types.h"
#include "platform/core/allocator.h"
#include "platform/core/thread.h"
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

// A device's thread for cmThread: sleeps in one wait on its message queue
// until a notice comes, then has the device handle it (ProcessMessage). A
// failure ends the thread and goes to the device (PostCycleError), which
// closes on the main thread. Created and joined by the device; never frees
// itself. Device befriends it and has GetPriority, readyEvent_,
// threadEnded_, ProcessMessage and PostCycleError.
template <class Device>
class TMMDeviceThread final : public TMMDSPThread {
public:
    // Room for every buffer's notice, and then some.
    explicit TMMDeviceThread(Device& device) : TMMDSPThread(&device, 2 * kMaxDeviceBuffers), device_(device) {}
    // Ends and joins the thread if it still runs.
    ~TMMDeviceThread() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override {
        SetPriority(device_.GetPriority());
        device_.readyEvent_.SetEvent();
        TWaitable* queue = &MessageQueue();
        while (!Terminated()) {
            TThreadMessage m;
            if (!MessageQueue().Peek(m, true)) {
                WaitForAny({queue}, INFINITE);  // a message, or Terminate
                continue;
            }
            try {
                device_.ProcessMessage(m);
            } catch (...) {
                // The main thread stops and closes the device, with the whole
                // chain, and reports the error; this thread is done.
                device_.threadEnded_ = true;
                device_.PostCycleError(std::current_exception());
                return;
            }
        }
    }

private:
    Device& device_;
};

}  // namespace velmaro
