#pragma once
// The wave output device: plays the PCM of its chain on one of the system's
// wave output devices through a ring of buffers. Each buffer is loaded through
// the chain (BufferLoad), written to the device, played, and when the device
// returns it, handed downstream (BufferReady) with lpPlayingHdr set to the
// buffer audible now, refilled and written again. Between those hand-backs a
// display may ask which buffer is audible now and take a copy of it
// (CopyAudible), so the device thread need not wake for the displays.
//
// Threads.
// - Main thread: the device operations and property setters, the first fill,
//   ResetDevice, the end-of-data stop, and in cmWindow the buffer cycle.
// - Driver thread: the done notice (WaveOutCallback); it only counts the
//   buffer back and passes it on, never blocks.
// - Device thread (cmThread): the buffer cycle (ProcessDone), which pulls
//   through the whole chain.
// Events raised by the device operations run on the main thread; the buffer
// events (OnBufferFilled, OnBufferReady, OnBufferLoad, OnLooping) run on the
// thread of the cycle. A failure in the cycle closes the device on the main
// thread, where the error then comes out of the dispatcher's pump.
// Every wait on the main thread pumps the dispatcher, so a device thread
// blocked in DSPSynchronize never deadlocks a stop, a seek or a close.
//
// Lock rules. lock_ guards HandlerDepth, the flags' transitions (Stopping,
// Resetting, StopPending, EndPosted), the ring the done notices belong to,
// the raising of InBuffers with the write that follows it, the loop point and
// the position fields. It is taken by the
// main thread, the device thread and the driver callback, each time briefly;
// inside it only the wave device's own lock and the message queues' locks may
// be taken. Never hold it across the chain (BufferLoad/BufferReady), nor
// across waveOutReset or waveOutClose, which wait for running callbacks.
// audibleLock_ guards the list of buffers written and not yet handled; it is
// taken alone or inside lock_ (a write lists its buffer), and inside it only
// a copy of one buffer happens, never a call to the wave device.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/chain/audible.h"
#include "engine/chain/sound_component.h"
#include "engine/chain/wave_units.h"
#include "engine/devices/device_types.h"
#include "engine/devices/wave_device.h"
#include "platform/core/allocator.h"
#include "platform/core/errors.h"
#include "platform/core/event.h"
#include "platform/core/thread.h"
#include "platform/wave/wave_out.h"

namespace velmaro {

VELMARO_DECLARE_ERROR(EMMWaveOutError);

// The abstract wave output: the device operations that the player calls.
// They run on the main thread and may block (pumping) while the device or
// its thread answers. Failures raise EMMWaveOutError, except CloseDevice,
// which reports through OnError only.
class TMMCustomWaveOutComponent : public TMMWaveDevice {
public:
    // Any thread. Samples, bytes or milliseconds played in this run (TimeFormat).
    virtual int64_t GetPosition() = 0;
    // After a seek: drops what is queued and refills from the new place.
    virtual void ResetDevice() = 0;

protected:
    using TMMWaveDevice::TMMWaveDevice;
};

class TMMWaveOut : public TMMCustomWaveOutComponent, public IAudibleSource {
public:
    TMMWaveOut();
    ~TMMWaveOut() override;

    // --- properties (main thread; the shared ones are TMMWaveDevice's) ---
    // A change while open is refused (message 60) and the value kept.
    void SetDeviceID(TMMDeviceId value) override;  // -2 when out of range

    void SetTimeFormat(TMMTimeFormats f) { timeFormat_.store(f, std::memory_order_release); }
    TMMTimeFormats GetTimeFormat() const { return timeFormat_.load(std::memory_order_acquire); }
    void SetLooping(bool on);
    bool GetLooping() const { return looping_.load(std::memory_order_acquire); }
    void SetLoopCount(uint16_t count);  // 0 loops for ever
    uint16_t GetLoopCount() const { return loopCount_.load(std::memory_order_acquire); }
    // The wait cursor (wait_cursor.h) during the first fill of a pool above 100000 bytes.
    void SetShowHourGlass(bool on) { showHourGlass_ = on; }
    bool GetShowHourGlass() const { return showHourGlass_; }
    void SetMapped(bool on) { mapped_ = on; }
    bool GetMapped() const { return mapped_; }

    // --- state (any thread) ---
    TMMWaveOutState State() const { return state_.load(std::memory_order_acquire); }
    HWAVEOUT Handle() const { return handle_.load(std::memory_order_acquire); }
    int32_t InBuffers() const { return inBuffers_.load(std::memory_order_acquire); }
    int32_t BuffersInUse() const { return buffersInUse_.load(std::memory_order_acquire); }

    // --- the chain side ---
    void SetPWaveFormat(const WAVEFORMATEX* format) override;  // closes the device first
    // A buffer pushed from upstream is ignored: played buffers leave through
    // the inherited BufferReady.
    void BufferReady(TMMWaveHeader*) override {}
    // Thread of the cycle. Presets the header for a load (size, loop fields),
    // pulls through the chain, then plays exactly the bytes that came back.
    void BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) override;

    // Any thread but the cycle's: the buffer the device plays now, found by
    // its position among the buffers written and not yet handed back.
    TAudible CopyAudible(void* dst, int32_t cap, TAudibleCopy& copy) override;
    void SetAudibleAsked(bool asked) override { audibleAsked_.store(asked); }

    // --- device operations ---
    int64_t GetPosition() override;
    void OpenDevice() override;
    void CloseDevice() override;
    void ResetDevice() override;
    void StartDevice() override;
    void PauseDevice() override;
    void RestartDevice() override;
    void StopDevice() override;

    // Any thread. OnError, then EMMWaveOutError with message.
    [[noreturn]] void Error(const std::string& message) override;

    // --- events (and OnError) ---
    TNotifyEvent OnOpen, OnStart, OnPause, OnRestart, OnStop, OnClose, OnLooping;
    TMMBufferEvent OnBufferFilled;

    // How long the device operations wait for the device and its thread. The
    // defaults are the system's; tests that check a time-out shorten them.
    struct TTimeouts {
        uint32_t deviceMs = 5000;  // open and close notices, buffers back at a stop
        uint32_t resetMs = 1000;   // buffers back at a reset
        uint32_t threadMs = 5000;  // the device thread starting and ending
    };
    static TTimeouts& Timeouts();

private:
    class OpScope;

    bool IsOpen() const override { return (State() & wsOpen) != 0; }
    static void WaveOutCallback(HWAVEOUT device, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t p2);
    void DoneNotice(TMMWaveHeader* header);
    // ring: the ring the notice was posted for; a notice of an earlier one is dropped.
    void ProcessDone(uint32_t ring);
    void ProcessMessage(const TThreadMessage& m) override;
    uint32_t TakeDone() override;
    void WindowCycleFailed() override;
    void FlushDoneNotices();
    // The error of a cycle that ran off the main thread (the device thread,
    // the driver callback): the device is closed on the main thread.
    void PostCycleError(std::exception_ptr error) override;
    // Main thread: closes the device and rethrows, or, inside a device
    // operation of this device, does so once that operation has ended.
    void HandleCycleError(std::exception_ptr error);
    void EndOfData(uint32_t run);

    int32_t LoadBuffer(TMMWaveHeader* header);
    void WriteBuffer(TMMWaveHeader* header);
    // Loads and writes up to NumBuffers buffers from the first; with allocate
    // the missing ones are made (the first fill of a run). The number written.
    int32_t FillRing(bool allocate);
    void ReleaseBuffers();
    TMMWaveHeader* AllocateHeader(int index);
    uint32_t GetRawPosition();
    int64_t TotalSamplesLocked(uint32_t raw) const;
    bool Destroying() const { return HasState(csDestroying); }

    // Properties.
    std::atomic<TMMTimeFormats> timeFormat_{tfByte};
    std::atomic<bool> looping_{false};
    std::atomic<uint16_t> loopCount_{0};
    bool showHourGlass_ = true;
    bool mapped_ = false;

    // Device.
    std::atomic<HWAVEOUT> handle_{nullptr};
    std::atomic<TMMWaveOutState> state_{wsClosed};

    // The cycle. The ring fields change on the main thread only while no
    // ProcessDone can run (before the run plays, or with Resetting or Stopping
    // set and HandlerDepth 0), and in ProcessDone otherwise.
    int32_t ringIndex_ = 0;
    std::atomic<int32_t> buffersInUse_{0};
    std::atomic<int32_t> inBuffers_{0};
    std::atomic<bool> moreBuffers_{false};
    std::atomic<int32_t> loopsLeft_{0};

    int32_t unprocessed_ = 0;  // under lock_: written, and not yet handled by ProcessDone
    // Under lock_: tags the done notices with the ring they belong to; a
    // start and every reset make a new ring, whose buffers begin again at 0.
    uint32_t ring_ = 0;
    // Under lock_: the device thread is inside TakeDone with the handle; the
    // close waits for it.
    bool taking_ = false;
    // Position, under lock_.
    int64_t loopBase_ = 0;
    int64_t positionOffset_ = 0;
    uint32_t lastRawPosition_ = 0;
    uint32_t wraps_ = 0;
    uint32_t wrapSize_ = 0;

    // The buffers written and not yet handled, in the order they play, with
    // the device position (samples of this run, modulo 2^32) at which each
    // begins. Under audibleLock_. An entry leaves before its buffer is
    // refilled, so a copy never races the refill.
    struct TQueued {
        const TMMWaveHeader* header;
        uint32_t start;
        uint32_t samples;
        uint32_t bytes;
        uint64_t id;
    };
    std::atomic<bool> audibleAsked_{false};
    std::mutex audibleLock_;
    std::array<TQueued, kMaxDeviceBuffers> queued_{};
    std::size_t queuedFirst_ = 0;
    std::size_t queuedCount_ = 0;
    uint32_t writtenSamples_ = 0;
    uint64_t nextQueuedId_ = 1;
    void ClearQueued();
    // The device's position in samples, without raising: false when it cannot say.
    bool ReadRawPosition(uint32_t& samples) const;
    MMRESULT QueryRawPosition(HWAVEOUT h, uint32_t& samples) const;

    // Main thread only: the cycle error or end of data that waits for the
    // device operations running (opDepth_) to finish.
    std::exception_ptr deferredError_;
    bool deferredEnd_ = false;
    // Main thread only: a duplex pause reset the device, so the restart loads
    // the ring again.
    bool refillOnRestart_ = false;
};

// The product name of a wave output device, or "" when deviceId is outside
// -1 .. number of devices - 1 or the system cannot describe it.
std::string GetWaveOutDeviceName(int32_t deviceId);

}  // namespace velmaro
