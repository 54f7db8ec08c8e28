#pragma once
// The equalizer: a chain component that runs the 16-bit PCM passing through
// it (pulled by BufferLoad or pushed by BufferReady) through the FFT filter
// engine, with its bands kept in an owning list that streams itself in the
// "EQU" format.
//
// Threads: every property, the band list and the chain state operations
// belong to the main thread. Process runs on the thread that drives the chain
// (the output device's thread in the program). Enabled and Channel are
// atomic; the filter itself is guarded by the engine's locks.
//
// Lock rules: filterMutex_ guards the Filter pointer and FilterOpen against
// the driving thread. Only the main thread changes them, always under the
// mutex, so the main thread may read them without it; the driving thread
// holds it for one Process call. A new filter is built and designed before
// the mutex is taken, and the old one freed after it is released, so the
// driving thread never waits for an allocation or a design here. Order:
// filterMutex_ before the engine's Lock.
//
// OnPcmOverflow is queued to the main thread (at most one pending), never
// waited for: a clipping device thread cannot block on the main thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/dsp/fft.h"
#include "analysis/dsp/fft_filter.h"
#include "engine/chain/dsp_component.h"
#include "engine/chain/pcm.h"
#include "platform/core/errors.h"

namespace velmaro {

VELMARO_DECLARE_ERROR(EMMEqualizerError);

// A malformed object stream ("Invalid Object stream", "Class <X> not registered").
class EStreamError : public std::runtime_error {
public:
    explicit EStreamError(const std::string& message) : std::runtime_error(message) {}
};

class TMMEqualizer;
class TMMEQFilter;

// One band: F1 .. F2 Hz (ends inclusive) at Gain dB.
class TMMEQFilter {
public:
    TMMEQFilter() = default;
    TMMEQFilter(float f1, float f2, float gain) : f1_(f1), f2_(f2), gain_(gain) {}
    virtual ~TMMEQFilter() = default;

    // The registry name written before each band record.
    virtual const char* ClassName() const { return "TMMEQFilter"; }

    float F1() const { return f1_; }
    float F2() const { return f2_; }
    float Gain() const { return gain_; }
    bool Enabled() const { return enabled_; }

    // Nothing when all three equal the stored values; else stores them and
    // fires OnChange once.
    void SetValues(float f1, float f2, float gain);
    // 0 F1, 1 F2, 2 Gain; other indexes change nothing.
    void SetValue(int index, float value);
    void SetF1(float v) { SetValue(0, v); }
    void SetF2(float v) { SetValue(1, v); }
    void SetGain(float v) { SetValue(2, v); }
    void SetEnabled(bool on);
    void Assign(const TMMEQFilter& source);

    // The band record after the class name: Enabled, F1, F2, Gain.
    virtual void WriteData(std::vector<uint8_t>& out) const;

    std::function<void(TMMEQFilter* sender)> OnChange;

protected:
    virtual void Changed();

private:
    friend class TMMEQFilterList;
    float f1_ = 0.0f;
    float f2_ = 0.0f;
    float gain_ = 0.0f;
    bool enabled_ = true;
};

// The bands of one equalizer, owned. Its changes go to the owner's
// ListChanged; inside an update bracket they wait for its end.
class TMMEQFilterList {
public:
    explicit TMMEQFilterList(TMMEqualizer* owner) : owner_(owner) {}
    TMMEQFilterList(const TMMEQFilterList&) = delete;
    TMMEQFilterList& operator=(const TMMEQFilterList&) = delete;

    // Takes the band; its OnChange goes to the owner. Returns its index.
    int Add(std::unique_ptr<TMMEQFilter> band);
    int Add(float f1, float f2, float gain) { return Add(std::make_unique<TMMEQFilter>(f1, f2, gain)); }
    void Delete(int index);
    void Clear();
    int Count() const { return int(items_.size()); }
    TMMEQFilter* GetItem(int index) const { return items_.at(std::size_t(index)).get(); }
    TMMEQFilter* operator[](int index) const { return GetItem(index); }

    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();
    bool InUpdate() const { return updateCount_ > 0; }

    // Copies the other list's bands (new objects).
    void Assign(const TMMEQFilterList& source);

    // The "ObjectContainer" value: the whole "EQU" stream. ReadData checks
    // the stream entirely before it changes anything; a bad one raises
    // EStreamError and leaves list, description and FFT length as they were.
    void WriteData(std::vector<uint8_t>& out) const;
    void ReadData(const uint8_t* data, std::size_t size);
    void ReadData(const std::vector<uint8_t>& data) { ReadData(data.data(), data.size()); }

    bool OwnsObjects() const { return ownsObjects_; }

private:
    void Changed();

    TMMEqualizer* const owner_;
    std::vector<std::unique_ptr<TMMEQFilter>> items_;
    bool ownsObjects_ = true;  // kept for the stream's flag byte
    int updateCount_ = 0;
};

// What the equalizer needs of a linked spectrum analyser, so that it can show
// the equalizer's own response. The analyser implements it.
class TMMEqualizerDisplay {
public:
    virtual ~TMMEqualizerDisplay() = default;
    virtual void SetWindow(TMMFFTWindow window) = 0;
    // nullptr clears the handler.
    virtual void SetOnNeedData(TNotifyEvent handler) = 0;
    virtual void SetPCMWaveFormat(const WAVEFORMATEX* format) = 0;
    // Clears what is shown and asks for data through OnNeedData.
    virtual void Reset() = 0;
    virtual int32_t NumDataBytes() const = 0;
    virtual void RefreshPCMData(const void* data) = 0;
};

class TMMEqualizer : public TMMDSPComponent {
public:
    // Main thread.
    TMMEqualizer();
    // Main thread. Unlinks, frees the filters and drops a pending overflow
    // notification.
    ~TMMEqualizer() override;

    bool GetEnabled() const { return enabled_.load(std::memory_order_acquire); }
    // On a change: stores, then resets the filter's history.
    void SetEnabled(bool on);
    int32_t GetSampleRate() const { return sampleRate_; }
    // Clamped to 4000 .. 100000; a change rebuilds the display filter.
    void SetSampleRate(int32_t rate);
    int32_t GetFFTLength() const { return fftLength_; }
    // Clamped to 8 .. 4096, then the largest power of two not above it; a
    // change rebuilds both filters (the sound path uses at most 1024 points).
    void SetFFTLength(int32_t length);
    const std::string& GetDescription() const { return description_; }
    void SetDescription(std::string d) { description_ = std::move(d); }
    TMMEQFilterList& Filters() { return filters_; }
    const TMMEQFilterList& Filters() const { return filters_; }
    void SetFilters(const TMMEQFilterList& other) { filters_.Assign(other); }
    TMMEqualizerDisplay* GetSpectrum() const { return spectrum_; }
    void SetSpectrum(TMMEqualizerDisplay* display);
    // Main thread. The linked analyser is going away.
    void SpectrumRemoved(TMMEqualizerDisplay* display);
    TMMChannel GetChannel() const { return TMMChannel(channel_.load(std::memory_order_acquire)); }
    // On a change: stores, then resets the filter's history (no click from
    // samples of the other mode).
    void SetChannel(TMMChannel channel);
    TMMFFTWindow GetWindow() const { return window_; }
    // On a change: redesigns the open filter, rebuilds the display filter.
    void SetWindow(TMMFFTWindow window);

    // Main thread. Copies Channel, Enabled, Description, FFTLength, Window,
    // Filters and SampleRate from another equalizer.
    void Assign(const TMMEqualizer& source);

    // Main thread. A format that is not valid PCM or is 8-bit raises
    // EMMEqualizerError "Invalid WaveFormat" and keeps the old one; otherwise
    // SampleRate follows it.
    void SetPWaveFormat(const WAVEFORMATEX* format) override;
    // Main thread. Open makes the filter (none for a format it cannot filter:
    // buffers then pass unchanged); Close frees it.
    void Open() override;
    void Close() override;
    // Main thread. Re-applies every band and empties the filter's history.
    void Start() override;
    void Reset() override;
    void Loaded() override;
    // The driving thread: filter, then pass on (push path).
    void BufferReady(TMMWaveHeader* lpWaveHdr) override;
    // The driving thread: pull from Input, then filter what came back. When
    // the input ends, the frames the filter still holds (its latency) follow
    // in the same buffer or in more, so the stream's last frame is played.
    void BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) override;

    // Main thread. Flat response, then every enabled band in list order, in
    // one design.
    virtual void UpdateFilters();
    // Main thread. Every bin to 0 dB.
    virtual void ClearFilters();
    // Main thread. Refreshes the linked analyser, then fires OnChange.
    virtual void Changed();

    bool FilterOpen() const { return filterOpen_; }
    // Main thread, for tests and the display: the filter in use, or nullptr.
    const TFFTFilterRec* Filter() const { return filter_; }
    const TFFTFilterRec* DisplayFilter() const { return displayFilter_; }
    bool Updating() const { return updating_; }

    TNotifyEvent OnChange;
    // Runs on the main thread, queued from the driving thread.
    TNotifyEvent OnPcmOverflow;

protected:
    // The driving thread. Filters when open and enabled.
    void Process(void* data, int32_t bytes);
    // Main thread. Fires OnPcmOverflow.
    virtual void DoPcmOverflow();

private:
    friend class TMMEQFilterList;
    void FilterChanged(TMMEQFilter* band);
    void ListChanged();
    void ApplyBands(TFFTFilterRec* filter);
    void OpenFilter();
    void CloseFilter();
    void ResetFilter();
    int32_t HeldTailBytes();
    void ReleaseTail(TMMWaveHeader* h, bool& MoreBuffers);
    TFFTFilterRec* MakeFilter(int32_t length);
    void RebuildDisplayFilter(bool rebuild);
    void UpdateSpectrum();
    void SpectrumNeedData(TComponent* sender);

    std::atomic<bool> enabled_{true};
    bool filterOpen_ = false;
    TFFTFilterRec* filter_ = nullptr;
    TFFTFilterRec* displayFilter_ = nullptr;
    std::string description_ = "Untitled";
    int32_t fftLength_ = 0;
    TMMEQFilterList filters_{this};
    TMMFFTWindow window_ = fwHamming;
    int32_t sampleRate_ = 4000;
    std::atomic<int32_t> channel_{chBoth};
    bool updating_ = false;
    // The pull path's end of stream: set on the driving thread when the input
    // has no more, cleared by every reset of the filter (a new stream).
    std::atomic<bool> inputEnded_{false};
    int32_t tailBytes_ = 0;  // driving thread only, while inputEnded_
    int32_t tailAlign_ = 4;  // bytes per frame of the filter
    TMMEqualizerDisplay* spectrum_ = nullptr;
    std::mutex filterMutex_;
    std::atomic<bool> overflowPending_{false};
};

}  // namespace velmaro
