#pragma once
// The wave output device: plays the PCM of its chain on one of the system's
// wave output devices through a ring of buffers. Each buffer is loaded through
// the chain (BufferLoad), written to the device, played, and when the device
// returns it, handed downstream (BufferReady) with lpPlayingHdr set to the
// buffer audible now, refilled and written again.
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
// Resetting, StopPending, EndPosted), the raising of InBuffers with the write
// that follows it, the loop point and the position fields. It is taken by the
// main thread, the device thread and the driver callback, each time briefly;
// inside it only the wave device's own lock and the message queues' locks may
// be taken. Never hold it across the chain (BufferLoad/BufferReady), nor
// across waveOutReset or waveOutClose, which wait for running callbacks.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/chain/sound_component.h"
#include "engine/chain/wave_units.h"
#include "engine/devices/device_types.h"
#include "platform/core/allocator.h"
#include "platform/core/errors.h"
#include "platform/core/event.h"
#include "platform/core/thread.h"
#include "platform/wave/wave_out.h"

namespace velmaro {

VELMARO_DECLARE_ERROR(EMMWaveOutError);

// The abstract wave output: the device operations that the player calls.
class TMMCustomWaveOutComponent : public TMMCustomSoundComponent {
public:
    // Any thread. Samples, bytes or milliseconds played in this run (TimeFormat).
    virtual int64_t GetPosition() = 0;
    // Main thread; may block (pumping) while the device or its thread answers.
    // Failures raise EMMWaveOutError, except CloseDevice, which reports
    // through OnError only.
    virtual void OpenDevice() = 0;
    virtual void CloseDevice() = 0;
    // After a seek: drops what is queued and refills from the new place.
    virtual void ResetDevice() = 0;
    virtual void StartDevice() = 0;
    virtual void PauseDevice() = 0;
    virtual void RestartDevice() = 0;
    virtual void StopDevice() = 0;
};

class TMMWaveOut;
template <class Device>
class TMMDeviceThread;
using TMMWaveOutThread = TMMDeviceThread<TMMWaveOut>;

class TMMWaveOut : public TMMCustomWaveOutComponent {
public:
    TMMWaveOut();
    ~TMMWaveOut() override;

    // --- properties (main thread) ---
    // A change while open is refused (message 60) and the value kept.
    void SetBufferSize(int32_t bytes) override;  // at least 32; empties the pool
    void SetNumBuffers(int32_t value) override;  // below 2 ignored; at most 500
    int32_t GetNumBuffers() const override { return numBuffers_; }
    void SetDeviceID(TMMDeviceId value) override;  // -2 when out of range
    TMMDeviceId GetDeviceID() const override { return deviceId_; }
    void SetProductName(const std::string&) override {}
    std::string GetProductName() const override { return productName_; }
    void SetCallBackMode(TMMCBMode value) override;  // cmCallback refused with a message box
    TMMCBMode GetCallBackMode() const override { return cbMode_.load(std::memory_order_acquire); }

    void SetTimeFormat(TMMTimeFormats f) { timeFormat_.store(f, std::memory_order_release); }
    TMMTimeFormats GetTimeFormat() const { return timeFormat_.load(std::memory_order_acquire); }
    void SetLooping(bool on);
    bool GetLooping() const { return looping_.load(std::memory_order_acquire); }
    void SetLoopCount(uint16_t count);  // 0 loops for ever
    uint16_t GetLoopCount() const { return loopCount_.load(std::memory_order_acquire); }
    void SetShowHourGlass(bool on) { showHourGlass_ = on; }
    bool GetShowHourGlass() const { return showHourGlass_; }
    void SetMapped(bool on) { mapped_ = on; }
    bool GetMapped() const { return mapped_; }
    void SetPriority(TThreadPriority p);  // applied at once to a running thread
    TThreadPriority GetPriority() const { return priority_.load(std::memory_order_acquire); }

    // --- state (any thread) ---
    TMMWaveOutState State() const { return state_.load(std::memory_order_acquire); }
    int32_t NumDevs() const { return numDevs_; }
    HWAVEOUT Handle() const { return handle_.load(std::memory_order_acquire); }
    int32_t InBuffers() const { return inBuffers_.load(std::memory_order_acquire); }
    int32_t BuffersInUse() const { return buffersInUse_.load(std::memory_order_acquire); }
    int32_t HandlerDepth() const;
    bool ClosePending() const { return closePending_.load(std::memory_order_acquire); }
    bool StopPending() const { return stopPending_.load(std::memory_order_acquire); }

    // --- the chain side ---
    void SetPWaveFormat(const WAVEFORMATEX* format) override;  // closes the device first
    // A walk of another device drives this one through these.
    void Open() override { OpenDevice(); }
    void Close() override { CloseDevice(); }
    void Start() override { StartDevice(); }
    void Pause() override { PauseDevice(); }
    void Restart() override { RestartDevice(); }
    void Stop() override { StopDevice(); }
    // A buffer pushed from upstream is ignored: played buffers leave through
    // the inherited BufferReady.
    void BufferReady(TMMWaveHeader*) override {}
    // Thread of the cycle. Presets the header for a load (size, loop fields),
    // pulls through the chain, then plays exactly the bytes that came back.
    void BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) override;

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
    [[noreturn]] void Error(const std::string& message);

    // --- events ---
    TNotifyEvent OnError, OnOpen, OnStart, OnPause, OnRestart, OnStop, OnClose, OnLooping;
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
    friend TMMWaveOutThread;
    class OpScope;

    static void WaveOutCallback(HWAVEOUT device, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t p2);
    void DoneNotice(TMMWaveHeader* header);
    void ProcessDone();
    void ProcessMessage(const TThreadMessage& m);
    void DrainWindowQueue();
    void FlushDoneNotices();
    // The error of a cycle that ran off the main thread (the device thread,
    // the driver callback): the device is closed on the main thread.
    void PostCycleError(std::exception_ptr error);
    // Main thread: closes the device and rethrows, or, inside a device
    // operation of this device, does so once that operation has ended.
    void HandleCycleError(std::exception_ptr error);
    void EndOfData(uint32_t run);

    int32_t LoadBuffer(TMMWaveHeader* header);
    void WriteBuffer(TMMWaveHeader* header);
    void FirstFill();
    void ReleaseBuffers();
    TMMWaveHeader* AllocateHeader(int index);
    uint32_t GetRawPosition();
    int64_t TotalSamplesLocked(uint32_t raw) const;
    void CreateThread();
    void EndThread();
    // Main thread pumps while it waits; false on a time-out (0xFFFFFFFF: none).
    bool WaitUntil(const std::function<bool()>& pred, uint32_t timeoutMs);
    void RepostForeignErrors();
    void Check(MMRESULT r, const char* prefix);
    void Raise(const TNotifyEvent& e);
    bool Destroying() const { return HasState(csDestroying); }
    WAVEFORMATEX DeviceFormat() const;

    // Properties.
    int32_t numBuffers_ = 10;
    TMMDeviceId deviceId_ = 0;
    std::string productName_;
    std::atomic<TMMCBMode> cbMode_{cmWindow};
    std::atomic<TMMTimeFormats> timeFormat_{tfByte};
    std::atomic<bool> looping_{false};
    std::atomic<uint16_t> loopCount_{0};
    bool showHourGlass_ = true;
    bool mapped_ = false;
    std::atomic<TThreadPriority> priority_{tpHigher};
    int32_t numDevs_ = 0;

    // Device.
    std::atomic<HWAVEOUT> handle_{nullptr};
    std::atomic<TMMWaveOutState> state_{wsClosed};
    std::array<TMMWaveHeader*, kMaxDeviceBuffers> headers_{};
    TMMAllocator pool_;

    // The cycle. The ring fields change on the main thread only while no
    // ProcessDone can run (before the run plays, or with Resetting or Stopping
    // set and HandlerDepth 0), and in ProcessDone otherwise.
    int32_t ringIndex_ = 0;
    std::atomic<int32_t> buffersInUse_{0};
    std::atomic<int32_t> inBuffers_{0};
    std::atomic<bool> moreBuffers_{false};
    std::atomic<int32_t> loopsLeft_{0};
    std::atomic<uint32_t> run_{0};  // tags posted work with the run it belongs to

    mutable std::mutex lock_;
    int32_t handlerDepth_ = 0;  // under lock_
    int32_t unprocessed_ = 0;   // under lock_: written, and not yet handled by ProcessDone
    std::atomic<bool> stopPending_{false};
    std::atomic<bool> closePending_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> resetting_{false};
    std::atomic<bool> endPosted_{false};
    // Position, under lock_.
    int64_t loopBase_ = 0;
    int64_t positionOffset_ = 0;
    uint32_t lastRawPosition_ = 0;
    uint32_t wraps_ = 0;
    uint32_t wrapSize_ = 0;

    // cmThread.
    std::unique_ptr<TMMWaveOutThread> thread_;
    std::atomic<TMMWaveOutThread*> threadPtr_{nullptr};  // what the callback posts to
    TEvent readyEvent_{false};
    std::atomic<bool> threadEnded_{false};

    // cmWindow: done notices wait here for one posted drain job.
    TMessageQueue windowQueue_{1024};
    std::atomic<bool> windowJobPosted_{false};

    // Main thread only: device operations running (nested through pumping)
    // and the cycle error or end of data that waits for them to finish.
    int opDepth_ = 0;
    std::exception_ptr deferredError_;
    bool deferredEnd_ = false;
    // Errors of other work the dispatcher ran during a wait of this device.
    std::vector<std::exception_ptr> foreignErrors_;
};

// The product name of a wave output device, or "" when deviceId is outside
// -1 .. number of devices - 1 or the system cannot describe it.
std::string GetWaveOutDeviceName(int32_t deviceId);

}  // namespace velmaro
