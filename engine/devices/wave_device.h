#pragma once
// The mechanics the wave output and the wave input share: the properties
// every device has and their guard while open, the device's errors, the
// pumping waits, the device thread of cmThread and the notice queue of
// cmWindow, and the release of the buffer headers.
//
// What differs is a parameter: the direction's words and driver calls
// (TDirection), whether the device is open, the device's own exception
// (Error), and what one notice does (ProcessMessage) and what a failed
// cycle does (PostCycleError).
//
// Threads and lock rules are the devices' own (wave_out.h, wave_in.h): lock_
// guards HandlerDepth and the flags' transitions; it is taken briefly and
// never held across the chain or a driver call that waits for a notice.
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/chain/dsp_component.h"
#include "engine/chain/sound_component.h"
#include "engine/chain/wave_header.h"
#include "engine/devices/device_types.h"
#include "platform/core/allocator.h"
#include "platform/core/event.h"
#include "platform/core/mm_result.h"
#include "platform/core/thread.h"
#include "platform/core/wave_format.h"
#include "platform/wave/wave_out.h"

namespace velmaro {

class TMMDeviceThread;

class TMMWaveDevice : public TMMCustomSoundComponent {
public:
    // What a direction contributes.
    struct TDirection {
        const char* name;  // "WaveOut", "WaveIn": the prefix of its messages
        MMRESULT (*errorText)(MMRESULT error, char* text, uint32_t size);
        MMRESULT (*unprepare)(void* device, WAVEHDR* header, uint32_t size);
    };
    // A wait without a time limit.
    static constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

    ~TMMWaveDevice() override;

    // --- properties (main thread); a change while open is refused (60) ---
    void SetBufferSize(int32_t bytes) override;  // at least 32; empties the pool
    void SetNumBuffers(int32_t value) override;  // below 2 ignored; at most 500
    int32_t GetNumBuffers() const override { return numBuffers_; }
    TMMDeviceId GetDeviceID() const override { return deviceId_; }
    void SetProductName(const std::string&) override {}
    std::string GetProductName() const override { return productName_; }
    void SetCallBackMode(TMMCBMode value) override;  // cmCallback refused with a message box
    TMMCBMode GetCallBackMode() const override { return cbMode_.load(std::memory_order_acquire); }
    void SetPriority(TThreadPriority p);  // applied at once to a running thread
    TThreadPriority GetPriority() const { return priority_.load(std::memory_order_acquire); }

    // --- state (any thread) ---
    int32_t NumDevs() const { return numDevs_; }
    int32_t HandlerDepth() const;
    bool ClosePending() const { return closePending_.load(std::memory_order_acquire); }
    bool StopPending() const { return stopPending_.load(std::memory_order_acquire); }

    // --- device operations (main thread; may block pumping) ---
    virtual void OpenDevice() = 0;
    virtual void CloseDevice() = 0;
    virtual void StartDevice() = 0;
    virtual void PauseDevice() = 0;
    virtual void RestartDevice() = 0;
    virtual void StopDevice() = 0;
    // A walk of another device drives this one through these.
    void Open() override { OpenDevice(); }
    void Close() override { CloseDevice(); }
    void Start() override { StartDevice(); }
    void Pause() override { PauseDevice(); }
    void Restart() override { RestartDevice(); }
    void Stop() override { StopDevice(); }

    // Any thread. OnError, then the device's exception with message.
    [[noreturn]] virtual void Error(const std::string& message) = 0;

    TNotifyEvent OnError;

    // Test hook: runs on the thread of the buffer work when a buffer's notice
    // has been taken and before it is handled, so a test can hold the cycle
    // there. Set it before the device opens.
    std::function<void()> OnNoticeTaken;

protected:
    explicit TMMWaveDevice(TDirection direction);

    // Counts the device operations running on the main thread (nested
    // through pumping); when the outermost ends, the failures of other work
    // that its waits ran are reported.
    class TOpScope {
    public:
        explicit TOpScope(TMMWaveDevice& d) : d_(d) { ++d_.opDepth_; }
        ~TOpScope() {
            if (--d_.opDepth_ == 0) d_.RepostForeignErrors();
        }
        TOpScope(const TOpScope&) = delete;
        TOpScope& operator=(const TOpScope&) = delete;

    private:
        TMMWaveDevice& d_;
    };

    virtual bool IsOpen() const = 0;
    // The thread of the buffer work, for one notice.
    virtual void ProcessMessage(const TThreadMessage& m) = 0;
    // The error of a cycle that ran off the main thread.
    virtual void PostCycleError(std::exception_ptr error) = 0;
    // The device thread, with no notice waiting: takes from the driver what
    // it has done by now (its notices join the queue) and answers how long
    // the thread may sleep before it asks again (kNoLimit: until a notice).
    virtual uint32_t TakeDone() { return kNoLimit; }
    // Main thread, inside the handler of a notice's failure in cmWindow
    // (std::current_exception() is the failure); may rethrow it.
    virtual void WindowCycleFailed() = 0;

    // The destructor's close: the device closes; a close deferred behind a
    // buffer being processed waits until that processing ends (its work on
    // the main thread keeps running), then finishes. Nothing escapes.
    void CloseForDestroy();

    // Main thread. Error with message 60 while the device is open.
    void RefuseWhileOpen();
    void Check(MMRESULT r, const char* prefix);
    void Raise(const TNotifyEvent& e) {
        if (e) e(this);
    }
    // The record the driver is given: the chain's, or all 0 without one.
    WAVEFORMATEX DeviceFormat() const;
    // Waits until pred() holds, false on a time-out (kNoLimit: none). The
    // main thread pumps meanwhile; a failure of other work the pump runs
    // does not end this device's operation: it is reported when the
    // outermost operation has ended.
    bool WaitUntil(const std::function<bool()>& pred, uint32_t timeoutMs);
    void RepostForeignErrors();

    // cmThread: starts the device thread and waits until it runs; joins it.
    void CreateThread(uint32_t timeoutMs);
    void EndThread(uint32_t timeoutMs);
    // Driver's thread: hands notice m to where the buffer work runs (the
    // device thread in cmThread, else one posted drain on the main thread).
    void PostNotice(const TThreadMessage& m);
    // Drops the queued notices that isNotice picks.
    void FlushNotices(bool (*isNotice)(const TThreadMessage&));
    // Main thread. Handles the queued notices in order until one fails
    // (WindowCycleFailed).
    void DrainWindowQueue();
    // Unprepares and frees every header. A header the driver still holds
    // (its reset broke its word) is left to it rather than freed under it.
    void ReleaseHeaders(void* device);
    bool HasThread() const { return thread_ != nullptr; }

    const TDirection direction_;

    // Properties.
    int32_t numBuffers_ = 10;
    TMMDeviceId deviceId_ = 0;
    std::string productName_;
    std::atomic<TMMCBMode> cbMode_{cmWindow};
    std::atomic<TThreadPriority> priority_{tpHigher};
    int32_t numDevs_ = 0;

    // Buffers.
    std::array<TMMWaveHeader*, kMaxDeviceBuffers> headers_{};
    TMMAllocator pool_;
    std::atomic<uint32_t> run_{0};  // tags posted work with the run it belongs to

    mutable std::mutex lock_;
    int32_t handlerDepth_ = 0;  // under lock_
    std::atomic<bool> stopPending_{false};
    std::atomic<bool> closePending_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> resetting_{false};
    std::atomic<bool> endPosted_{false};

    // cmThread.
    TEvent readyEvent_{false};
    std::atomic<bool> threadEnded_{false};

    // Main thread only: device operations running, and errors of other work
    // the dispatcher ran during a wait of this device.
    int opDepth_ = 0;
    std::vector<std::exception_ptr> foreignErrors_;

private:
    friend TMMDeviceThread;

    std::unique_ptr<TMMDeviceThread> thread_;
    std::atomic<TMMDeviceThread*> threadPtr_{nullptr};  // what the driver's notices go to
    // cmWindow: notices wait here for one posted drain job.
    TMessageQueue windowQueue_{2 * kMaxDeviceBuffers};
    std::atomic<bool> windowJobPosted_{false};
};

// A device's thread for cmThread: sleeps in one wait on its message queue
// until a notice comes, then has the device handle it (ProcessMessage).
// Before it sleeps it asks the device for what is done (TakeDone), and sleeps
// no longer than the device says. A
// failure ends the thread and goes to the device (PostCycleError), which
// closes on the main thread. Created and joined by the device; never frees
// itself.
class TMMDeviceThread final : public TMMDSPThread {
public:
    explicit TMMDeviceThread(TMMWaveDevice& device);
    // Ends and joins the thread if it still runs.
    ~TMMDeviceThread() override;

protected:
    void Execute() override;

private:
    TMMWaveDevice& device_;
};

}  // namespace velmaro
