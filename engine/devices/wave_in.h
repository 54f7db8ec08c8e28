#pragma once
// The wave input device: records PCM from one of the system's wave inputs and
// is the head of a recording chain. Every filled buffer is handed down the
// chain (BufferReady) and given back to the driver. Opening and starting it
// opens and starts every component below it, down to and including the next
// device, so one wave input drives a whole full-duplex chain (wave input ->
// ring buffer -> volume -> equalizer -> wave output).
//
// Threads.
// - Main thread: properties, the device operations, the deferred stop (also
//   the stop at the recording limit), and in cmWindow the handling of
//   returned buffers.
// - Driver thread: the notices (WaveInCallback); they only change the state
//   or forward the buffer, never block and never take lock_.
// - Device thread (cmThread): ProcessData, which pushes through the chain.
//
// Lock rules. lock_ guards HandlerDepth, InBuffers and the flags' transitions
// (Stopping, Resetting, StopPending, EndPosted), a start's new run, and a
// header's re-adding with its count. It is taken briefly by the main thread and the device thread;
// inside it only the driver's port lock may be taken (waveInAddBuffer). It is
// never held across the chain, nor across waveInStop, waveInReset or
// waveInClose, which return buffers and wait for running notices.
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "engine/chain/pcm.h"
#include "engine/chain/sound_component.h"
#include "engine/chain/wave_units.h"
#include "engine/devices/device_types.h"
#include "engine/devices/wave_device.h"
#include "platform/core/allocator.h"
#include "platform/core/errors.h"
#include "platform/core/event.h"
#include "platform/core/thread.h"
#include "platform/wave/wave_in.h"

namespace velmaro {

VELMARO_DECLARE_ERROR(EMMWaveInError);

enum TMMWaveInStateBit : uint8_t { wiClosed = 1, wiOpen = 2, wiRecording = 4, wiPaused = 8 };
using TMMWaveInState = uint8_t;

class TMMCustomWaveIn : public TMMWaveDevice {
public:
    TMMCustomWaveIn();
    ~TMMCustomWaveIn() override;

    // A chain head: only Output is published.
    bool PublishesInput() const override { return false; }

    // --- properties (main thread; the shared ones are TMMWaveDevice's); a
    // change while open is refused (60) ---
    void SetDeviceID(TMMDeviceId value) override;  // -2 when out of range
    void SetMode(TMMMode m);
    TMMMode GetMode() const { return mode_; }
    void SetBitLength(TMMBits b);
    TMMBits GetBitLength() const { return bitLength_; }
    void SetSampleRate(int32_t rate);  // clamped to 8000..100000
    int32_t GetSampleRate() const { return sampleRate_; }
    void SetTimeFormat(TMMTimeFormats f);
    TMMTimeFormats GetTimeFormat() const { return timeFormat_; }
    // The recording limit in TimeFormat units; 0 or less: none.
    void SetMaxRecordTime(int32_t value);
    int32_t GetMaxRecordTime() const { return maxRecordTime_; }
    int32_t MaxRecordBytes() const { return maxRecordBytes_; }

    // --- state (any thread) ---
    TMMWaveInState State() const { return state_.load(); }
    HWAVEIN Handle() const { return handle_.load(); }
    int32_t InBuffers() const;
    int32_t RecordedBytes() const { return recordedBytes_.load(); }

    // --- the chain side ---
    // Main thread. Closes the device; a PCM format sets Mode, BitLength and
    // SampleRate from it; then keeps it and passes it on.
    void SetPWaveFormat(const WAVEFORMATEX* format) override;
    // Thread of the buffer work. Counts the bytes, applies the recording
    // limit, passes the buffer on.
    void BufferReady(TMMWaveHeader* lpWaveHdr) override;

    // --- device operations (main thread; may block pumping) ---
    void OpenDevice() override;
    void CloseDevice() override;
    void StartDevice() override;
    void PauseDevice() override;
    void RestartDevice() override;
    void StopDevice() override;

    // Any thread. OnError, then EMMWaveInError with message.
    [[noreturn]] void Error(const std::string& message) override;

    // Events (and OnError).
    TNotifyEvent OnOpen, OnStart, OnPause, OnRestart, OnStop, OnClose;

    struct TTimeouts {
        uint32_t deviceMs = 1000;  // open and close notices, buffers back at a stop
        uint32_t threadMs = 5000;  // the device thread starting and ending
    };
    static TTimeouts& Timeouts();

protected:
    // Fills the driver's entry points; the wave input binds the platform's.
    virtual void BindDeviceAPI() {}

private:
    bool IsOpen() const override { return (State() & wiOpen) != 0; }
    static void WaveInCallback(HWAVEIN device, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t p2);
    void Notice(TMMWaveHeader* h);
    // run: the run the notice was posted in; a notice of an earlier one is dropped.
    void ProcessData(TMMWaveHeader* h, uintptr_t run);
    void ProcessMessage(const TThreadMessage& m) override;
    void WindowCycleFailed() override;
    void FlushDataNotices();
    void AddWaveHeader(TMMWaveHeader* h);
    bool QueryDevice(TMMDeviceId id, const WAVEFORMATEX* format);
    void BuildWaveFormat();
    void ComputeMaxRecordBytes();
    void PublishRecordLimit();
    void AllocateHeaders();
    // Adds the buffer's bytes to RecordedBytes and cuts a buffer that
    // crosses the recording limit; true when the limit is reached.
    bool CountRecorded(TMMWaveHeader* h);
    // The thread of the buffer work, at the recording limit: the stop is
    // made on the main thread.
    void StopAtLimit();
    void PostEnd();
    void PostCycleError(std::exception_ptr e) override;

    // Properties.
    uint32_t driverVersion_ = 0;
    TMMMode mode_ = mMono;
    TMMBits bitLength_ = b8Bit;
    int32_t sampleRate_ = 11025;
    TMMTimeFormats timeFormat_ = tfByte;
    int32_t maxRecordTime_ = -1;
    int32_t maxRecordBytes_ = 0x7FFFFFFF;
    // What the count of each buffer holds to, set on the main thread with the
    // two above: the bytes at which recording stops, or -1 for no limit. One
    // value, so a count never pairs the time of one limit with the bytes of
    // another.
    std::atomic<int32_t> recordLimit_{-1};
    bool building_ = false;  // BuildWaveFormat runs: SetPWaveFormat sets nothing back

    // Device.
    std::atomic<HWAVEIN> handle_{nullptr};
    std::atomic<TMMWaveInState> state_{wiClosed};
    std::atomic<int32_t> recordedBytes_{0};
    int32_t inBuffers_ = 0;  // under lock_
};

class TMMWaveIn : public TMMCustomWaveIn {
public:
    TMMWaveIn() = default;
};

// Whether device deviceId can record format while its output plays it; a nil
// format means 22050 Hz 16-bit stereo PCM. Opens both directions (the input
// first) and closes them again.
bool IsFullDuplexDevice(TMMDeviceId deviceId, const WAVEFORMATEX* format);

}  // namespace velmaro
