#pragma once
// TMMACMConverter: converts the format coming down the chain to a requested
// one through the Audio Compression Manager, pulled (BufferLoad) or pushed
// (BufferReady), and passes data through unchanged when no conversion is
// needed, none is possible yet (the error comes at Open), or it is disabled.
//
// Threads: formats, properties and the chain operations run on the main
// thread while the device is stopped or closed; BufferLoad/BufferReady on the
// thread that drives the chain. The started flag is atomic because both
// read it; everything else the buffer path touches is set up before start
// and left alone until stop. No lock is taken.
#include <atomic>
#include <cstdint>

#include "engine/chain/dsp_component.h"
#include "engine/convert/acm_convert.h"
#include "platform/core/errors.h"

namespace velmaro {

VELMARO_DECLARE_ERROR(EMMConverterError);

enum TMMConvertQuality { cqHigh, cqLow };

inline constexpr const char* kUnableToConvert = "Unable to convert to destination format";

class TMMACMConverter : public TMMDSPComponent {
public:
    TMMACMConverter();
    ~TMMACMConverter() override;

    // Main thread. The inherited end of loading, then the formats are worked out.
    void Loaded() override;
    // Main thread. The format arriving from the Input.
    void SetWaveFormat(const WAVEFORMATEX* format) override;
    // Main thread. The format wanted at the output (ignored while loading or
    // destroying, and for nullptr).
    void SetPWaveFormat(const WAVEFORMATEX* format) override;

    // Main thread. Open raises EMMConverterError when a needed conversion
    // cannot be made.
    void Open() override;
    void Close() override;
    void Start() override;
    // Main thread; drops pending output and returns the streams to their start.
    void Stop() override;
    void Reset() override;

    // Driving thread, never blocks; allocates nothing.
    void BufferReady(TMMWaveHeader* lpWaveHdr) override;
    void BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) override;

    // Main thread. Replaces DestFormat.
    virtual void CreateDestFormat();

    void UpdateConversion();
    void OpenConversion();
    void CloseConversion();
    void StartConversion();
    void StopConversion();

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value) { enabled_ = value; }
    TMMConvertQuality Quality() const { return quality_; }
    void SetQuality(TMMConvertQuality value) { quality_ = value; }

    bool ConvOpened() const { return convOpened_; }
    bool ConvStarted() const { return convStarted_.load(std::memory_order_acquire); }
    bool ConversionNeeded() const { return conversionNeeded_; }
    bool ConversionPossible() const { return conversionPossible_; }
    int32_t BlockSize() const { return blockSize_; }
    const WAVEFORMATEX* InputFormat() const { return inputFormat_.get(); }
    const WAVEFORMATEX* RequestedFormat() const { return requestedFormat_.get(); }
    const WAVEFORMATEX* DestFormat() const { return destFormat_.get(); }
    const TACMConvert* Conv() const { return conv_; }

protected:
    bool ConversionRuns() const { return conversionNeeded_ && conversionPossible_ && conv_ != nullptr; }
    // Once the input has ended: whether the streams still give output, which
    // then waits as pending output (flushing until one flush gives nothing).
    bool DrainAtEnd();

    bool enabled_ = true;
    bool convOpened_ = false;
    std::atomic<bool> convStarted_{false};
    int32_t blockSize_ = 0;
    WaveFormatPtr inputFormat_;
    WaveFormatPtr requestedFormat_;
    WaveFormatPtr destFormat_;
    bool conversionNeeded_ = false;
    bool conversionPossible_ = false;
    TACMConvert* conv_ = nullptr;
    bool inputMore_ = false;
    bool inputDone_ = false;
    bool drained_ = false;  // the input ended and a flush gave nothing more
    TMMConvertQuality quality_ = cqLow;
    TMMWaveHeader workHeader_{};
};

}  // namespace velmaro
