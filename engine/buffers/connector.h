#pragma once
// The display connector: the last component of a playback chain. It keeps a
// private copy of the buffer audible now (converted to PCM when the chain
// carries another format) and hands slices of it to up to fourteen displays,
// paced by a microsecond clock so the displays follow what is heard.
// Synchronized behind a component that can say which of its buffers is
// audible now (a wave output, IAudibleSource), each update pass asks it and
// copies that buffer when it changed; otherwise the device thread hands the
// audible buffer over as the device returns buffers.
//
// Threads.
// - Device thread: BufferReady/BufferLoad -> RefreshData copies one buffer
//   and marks the groups due (BufferReady copies nothing when the pass asks
//   for the buffer itself). It never draws: with RealTime off and
//   AutoTrigger on it posts an update to the main thread.
// - Main thread: properties, slots, Start/Stop/Pause/Restart/Reset, DoUpdate
//   (every display call), and the jobs posted through the main dispatcher in
//   place of the shared hidden window: start, trigger and the pump.
// - Tick thread: the pause timer marks the groups due again (atomics only).
// Trigger may be called from any thread; off the main thread it posts at most
// one update request at a time.
//
// Lock rules. lock_ guards the copy (CopyBuffer, DataBuffer, ValidBytes, the
// conversion). RefreshData holds it while it copies; DoUpdate holds it only
// while it picks the due slices, moves the read positions on and copies the
// slices out, then draws without it, so the device thread never waits for a
// display and no display lock is ever taken inside lock_.
// The due flags, read positions and Stamp are atomics; RefreshData sets them
// under lock_ with the copy they belong to, DoUpdate moves the positions on
// under lock_ with the slices it copies, the pause timer marks without it.
// The process-wide list of connectors and its counters belong to the main
// thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/buffers/display_sink.h"
#include "engine/chain/audible.h"
#include "engine/chain/dsp_component.h"
#include "engine/chain/pcm.h"
#include "platform/core/clock.h"
#include "platform/core/errors.h"
#include "platform/core/timer_service.h"

namespace velmaro {

VELMARO_DECLARE_ERROR(EMMConnectorError);

struct TACMConvert;

// The six groups of display slots, in update order.
enum TMMDisplayGroup { dgLevel, dgMeter, dgOscope, dgLight, dgSpectrum, dgSpectrogram };

class TMMConnector : public TMMDSPComponent {
public:
    static constexpr int kSlotCount = 14;
    static constexpr int kMaxSpeed = 5000;

    // Main thread. Joins the process-wide list.
    TMMConnector();
    // Main thread. Stops, drops its own posted jobs, leaves the list.
    ~TMMConnector() override;

    // --- properties (main thread unless noted) ---
    void SetEnabled(bool on);
    bool GetEnabled() const { return enabled_.load(); }
    void SetAutoConvert(bool on) { autoConvert_ = on; }
    bool GetAutoConvert() const { return autoConvert_; }
    void SetAutoTrigger(bool on);
    bool GetAutoTrigger() const { return autoTrigger_.load(); }
    void SetSynchronize(bool on);
    bool GetSynchronize() const { return synchronize_.load(); }
    void SetSpeed(int32_t value);  // clamped to 1..5000
    int32_t GetSpeed() const { return speed_; }
    void SetTriggerMode(TMMTriggerMode m) { triggerMode_ = m; }
    TMMTriggerMode GetTriggerMode() const { return triggerMode_; }
    void SetTriggerLevel(int32_t v) { triggerLevel_ = v; }
    int32_t GetTriggerLevel() const { return triggerLevel_; }
    void SetRefreshOnStop(bool on) { refreshOnStop_ = on; }
    bool GetRefreshOnStop() const { return refreshOnStop_; }
    // Refused while the connector is open (message 60).
    void SetRealTime(bool on);
    bool GetRealTime() const { return realTime_.load(); }
    // The pacing clock; nullptr (the default) is the process's clock.
    // Set before Start.
    void SetClock(TClock* clock) { clock_ = clock; }

    // --- display slots (main thread) ---
    // Slot index: Level1 0, Level2 1, Meter1 2, Meter2 3, Oscope1 4, Oscope2
    // 5, Light1 6, Light2 7, Spectrum1..4 8..11, Spectrogram1 12, Spectrogram2
    // 13. A display already in the other slot of a pair is refused (nothing
    // changes); one display may sit in several spectrum slots.
    void SetSlot(int index, TMMDisplaySink* display);
    TMMDisplaySink* GetSlot(int index) const;
    static TMMDisplayGroup GroupOf(int index);
    void SetLevel1(TMMDisplaySink* d) { SetSlot(0, d); }
    void SetLevel2(TMMDisplaySink* d) { SetSlot(1, d); }
    void SetSpectrum1(TMMDisplaySink* d) { SetSlot(8, d); }
    TMMDisplaySink* Level1() const { return GetSlot(0); }
    TMMDisplaySink* Level2() const { return GetSlot(1); }
    TMMDisplaySink* Spectrum1() const { return GetSlot(8); }
    // A display going away: every slot holding it is emptied.
    void RemoveDisplay(TMMDisplaySink* display);

    // --- chain ---
    // Main thread. Keeps the format, then passes it to the displays.
    void SetPWaveFormat(const WAVEFORMATEX* format) override;
    void Start() override;
    void Pause() override;
    void Restart() override;
    void Stop() override;
    void Reset() override;
    // Device thread. Copies the audible buffer (lpPlayingHdr) with
    // Synchronize, else the one given, then passes the header on. With
    // Synchronize behind an IAudibleSource it only asks for an update.
    void BufferReady(TMMWaveHeader* lpWaveHdr) override;
    // Pull thread. Loads, then copies what came back.
    void BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) override;

    // Any thread; never blocks beyond the copy lock. Takes a copy of bytes
    // at data for the displays.
    virtual void RefreshData(const void* data, int32_t bytes);
    // Any thread. Asks for an update pass: at once on the main thread, else
    // one posted request (a second is not posted while one is pending).
    virtual void Trigger();
    // Main thread (off it, it posts itself there). One update pass.
    void DoUpdate();

    // Main thread. Fired after every update pass.
    TNotifyEvent OnTrigger;

    // --- state, for the windows and the tests (any thread) ---
    bool Running() const { return running_.load(); }
    bool Refreshing() const { return refreshing_.load(); }
    bool Paused() const { return paused_.load(); }
    bool IsPCM() const { return isPCM_.load(); }
    bool Converting() const { return converting_.load(); }
    int32_t ValidBytes() const;
    int32_t TriggerPending() const { return triggerPending_.load(); }
    bool Due(TMMDisplayGroup g) const { return due_[g].load(); }
    // Read position: 0..5 by group, 6 the second spectrogram.
    int32_t Position(int i) const { return positions_[static_cast<std::size_t>(i)].load(); }
    int64_t Stamp() const { return stamp_.load(); }
    bool PauseTimerActive() const { return pauseTimer_ != 0; }
    uint32_t PauseTimerInterval() const { return pauseInterval_; }
    // Process-wide (main thread).
    static int ConnectorCount();
    static int ActiveAutoCount();
    static int32_t MaxSpeed();
    static bool PumpRunning();
    // Milliseconds the pump rests between passes (the default 1).
    static void SetPumpPauseMs(uint32_t ms);

private:
    struct Registry;
    static Registry& registry();
    static void RecomputeMaxSpeed();
    static void PostPump();
    static void RunPump();

    int64_t Now() const { return clock_ ? clock_->NowMicroseconds() : TimeGetExactTime(); }
    void UpdateDisplayFormats();
    bool GroupFilled(int group) const;
    void MarkDue();
    // One slice an update pass hands to the displays in slots
    // [firstSlot, endSlot): bytes [offset, end) of view_.
    struct TSliceJob {
        int firstSlot = 0;
        int endSlot = 0;
        std::size_t offset = 0;
        std::size_t end = 0;
    };
    // Five groups and the second spectrogram: at most seven slices a pass.
    static constexpr int kMaxSliceJobs = 7;
    struct TSliceJobs {
        std::array<TSliceJob, kMaxSliceJobs> job{};
        int count = 0;
    };
    // Under lock_: choose what is due, move the read positions on and copy
    // the slices into view_.
    void UpdateGroup(int group, int64_t now, TSliceJobs& jobs);
    void UpdateSpectrogram(int64_t now, TSliceJobs& jobs);
    void TakeSlice(TSliceJobs& jobs, int firstSlot, int endSlot, int32_t start, int32_t bytes);
    bool SliceDue(int32_t position, int64_t now) const;
    void PostStart();
    void HandleStart();
    void HandleTrigger();
    void PostUpdate();
    void Count(bool on);
    void SetPauseTimer(bool on);
    void PauseTimerTick();
    void FillSilence();
    void ReleaseCopy();
    void ResetDisplays();
    bool UpdateAllowed() const;
    // Main thread: the audible buffer from the source, when it changed.
    void PullAudible();
    // Under lock_: n bytes are in copyBuffer_, audible since stamp. False
    // when they would not convert.
    bool TakeCopyLocked(int32_t n, int64_t stamp);
    // The update a new copy asks for: with RealTime off and AutoTrigger on.
    void RequestUpdate();
    // Whether the passes ask the source for the audible buffer: synchronized,
    // running behind one, and not driven by the hand-back itself (RealTime
    // off with AutoTrigger on updates as buffers come back).
    bool Asks() const;
    // Tells the source whether the passes ask.
    void UpdateAsking();
    // Main thread: the source, while it is still this connector's input.
    IAudibleSource* LinkedSource() const;

    // Properties.
    std::atomic<bool> enabled_{true};
    bool autoConvert_ = true;
    std::atomic<bool> autoTrigger_{true};
    std::atomic<bool> synchronize_{true};
    int32_t speed_ = kMaxSpeed;
    TMMTriggerMode triggerMode_ = tmNone;
    int32_t triggerLevel_ = 0;
    bool refreshOnStop_ = true;
    std::atomic<bool> realTime_{true};
    TClock* clock_ = nullptr;

    // State.
    std::atomic<bool> running_{false};
    std::atomic<bool> refreshing_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> isPCM_{false};
    std::atomic<bool> converting_{false};
    bool counted_ = false;  // main thread: counted in ActiveAutoCount
    std::atomic<int32_t> triggerPending_{0};
    std::atomic<uint8_t> silence_{0};
    // Set at Start: the component before this one, when it can say which
    // buffer is audible now, and that component as the chain links it (a
    // pointer compare tells whether it is still the input, where a cast
    // every tick would look through the type information).
    std::atomic<IAudibleSource*> source_{nullptr};
    std::atomic<TMMDSPComponent*> sourceInput_{nullptr};

    // The copy, under lock_.
    mutable std::mutex lock_;
    TACMConvert* converter_ = nullptr;
    WAVEFORMATEX pcmFormat_{};
    uint8_t* copyBuffer_ = nullptr;
    int32_t copySize_ = 0;
    uint8_t* dataBuffer_ = nullptr;
    int32_t dataSize_ = 0;
    int32_t validBytes_ = 0;
    uint64_t copiedId_ = 0;  // the source's buffer in the copy
    // Main thread: the slices of the current pass, drawn after lock_ is left.
    std::vector<uint8_t> view_;

    std::array<std::atomic<TMMDisplaySink*>, kSlotCount> slots_{};
    std::array<std::atomic<int32_t>, 7> positions_{};
    std::array<std::atomic<bool>, 6> due_{};
    std::atomic<int64_t> stamp_{0};

    TTimerService::ClientId pauseTimer_ = 0;
    uint32_t pauseInterval_ = 0;
};

}  // namespace velmaro
