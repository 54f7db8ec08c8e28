#pragma once
// Shared fakes for engine tests: a generated-tone source, a recording
// component (and sink) that logs the calls and bytes it receives, a fake sound
// device that records the walks, and small helpers for PCM formats and
// buffers. All of them are safe to drive from a device thread while the test
// thread reads them (the log and the records are guarded).
//
// Call log entries read "<name>.<Op>", e.g. "vol.Open", "sink.SetBufferSize",
// "src.SetPWaveFormat". Buffer calls are counted, not logged, unless
// LogBuffers is set (then "<name>.BufferLoad" / "<name>.BufferReady").
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/chain/dsp_component.h"
#include "engine/chain/sound_component.h"
#include "platform/core/errors.h"

namespace velmaro::testing {

VELMARO_DECLARE_ERROR(EFakeError);

// A PCM format built by pcmBuildWaveHeader.
WAVEFORMATEX MakePcmFormat(int bits, int channels, uint32_t samplesPerSec);

class TCallLog {
public:
    void Add(const std::string& entry);
    std::vector<std::string> Entries() const;
    // Entries whose operation (the part after the first '.') is op, in order.
    std::vector<std::string> WithOp(const std::string& op) const;
    // The component names of the entries with operation op, in order.
    std::vector<std::string> NamesWithOp(const std::string& op) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// One buffer laid out as the devices lay it out: the header, then the data.
class TTestBuffer {
public:
    explicit TTestBuffer(uint32_t capacity);
    TMMWaveHeader* Header() { return header_; }
    uint8_t* Data() { return reinterpret_cast<uint8_t*>(header_->lpData); }
    uint32_t Capacity() const { return capacity_; }
    // Presets the header as a device does before a load: dwBufferLength
    // wanted (at most the capacity), dwBytesRecorded 0.
    void PrepareLoad(uint32_t wanted);
    std::vector<uint8_t> Valid() const;  // the dwBytesRecorded bytes

private:
    std::vector<uint8_t> block_;
    TMMWaveHeader* header_;
    uint32_t capacity_;
};

// Pulls one buffer through the chain ending at end, as a device does:
// MoreBuffers preset false, dwBytesRecorded 0. Returns MoreBuffers.
bool PullOnce(TMMDSPComponent& end, TTestBuffer& buffer, uint32_t wanted);

// Shared behaviour of the recording fakes: logs each state operation, format
// and buffer size change, and records buffers. Set ThrowOn to an operation
// name ("Open", "Start"...) to make it throw EFakeError there (after logging).
class TRecordingComponent : public TMMDSPComponent {
public:
    explicit TRecordingComponent(TCallLog* log = nullptr, std::string name = "rec",
                                 bool publishesInput = true, bool publishesOutput = true);

    bool PublishesInput() const override { return publishesInput_; }
    bool PublishesOutput() const override { return publishesOutput_; }

    void SetPWaveFormat(const WAVEFORMATEX* format) override;
    void SetBufferSize(int32_t bytes) override;
    void Open() override;
    void Close() override;
    void Start() override;
    void Pause() override;
    void Restart() override;
    void Stop() override;
    void Reset() override;
    void Looped() override;
    // Records the dwBytesRecorded bytes, then passes the header on.
    void BufferReady(TMMWaveHeader* lpWaveHdr) override;
    // Pulls from Input, then records what came back.
    void BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) override;

    // Records (any thread).
    std::vector<uint8_t> ReceivedBytes() const;  // through BufferReady
    std::vector<uint8_t> LoadedBytes() const;    // back through BufferLoad
    std::vector<uint32_t> ReadySizes() const;    // dwBytesRecorded per BufferReady
    int ReadyCount() const { return readyCount_.load(); }
    int LoadCount() const { return loadCount_.load(); }
    // Every format this component was given, nullopt for "no format".
    std::vector<std::optional<WAVEFORMATEX>> FormatHistory() const;
    std::vector<int32_t> BufferSizeHistory() const;
    void ClearRecords();

    std::string ThrowOn;
    bool LogBuffers = false;

protected:
    void Log(const std::string& op);
    void MaybeThrow(const std::string& op);
    // Counts a load and keeps the bytes that came back in the header.
    void RecordLoaded(const TMMWaveHeader* lpWaveHdr);

    TCallLog* log_;
    bool publishesInput_;
    bool publishesOutput_;

private:
    mutable std::mutex mutex_;
    std::vector<uint8_t> received_;
    std::vector<uint8_t> loaded_;
    std::vector<uint32_t> readySizes_;
    std::vector<std::optional<WAVEFORMATEX>> formats_;
    std::vector<int32_t> bufferSizes_;
    std::atomic<int> readyCount_{0};
    std::atomic<int> loadCount_{0};
};

// The end of a test chain: records what it is pushed.
class TRecordingSink : public TRecordingComponent {
public:
    explicit TRecordingSink(TCallLog* log = nullptr, std::string name = "sink")
        : TRecordingComponent(log, std::move(name)) {}
};

// A chain head that generates a sine tone: publishes only Output. Each load
// fills as many whole frames as dwBufferLength allows (fewer at the end of
// TotalFrames) and sets MoreBuffers while frames remain. Open rewinds.
// Sample n of either channel: round(Amplitude * full scale * sin(2 pi
// Frequency n / rate)); 8-bit samples are offset by 128.
class TToneSource : public TRecordingComponent {
public:
    explicit TToneSource(TCallLog* log = nullptr, std::string name = "src");

    // Main thread. Sets the PCM format and hands it down the chain.
    void SetPcmFormat(int bits, int channels, uint32_t samplesPerSec);

    void Open() override;
    void BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) override;

    // The value of sample frame n (the same on both channels).
    int32_t SampleAt(int64_t frame) const;
    // The bytes the source produces for frames [first, first + count).
    std::vector<uint8_t> ExpectedBytes(int64_t firstFrame, int64_t count) const;
    int64_t Position() const { return position_.load(); }
    void Rewind() { position_.store(0); }

    double Frequency = 1000.0;
    double Amplitude = 0.5;   // of full scale
    int64_t TotalFrames = -1;  // -1: endless

private:
    std::atomic<int64_t> position_{0};
};

// A device that records the walks: each state operation runs the device walk
// of TMMCustomSoundComponent and logs "<name>.<Op>" when the walk is done,
// that is when the device's own state changes. As a member of another
// device's walk it behaves the same (as the wave output does: its own Open
// opens its chain). Properties are plain fields.
class TFakeSoundDevice : public TMMCustomSoundComponent {
public:
    explicit TFakeSoundDevice(TCallLog* log = nullptr, std::string name = "dev",
                              bool publishesInput = true);
    // Closes itself before the bases unlink it, as every device must.
    ~TFakeSoundDevice() override;

    bool PublishesInput() const override { return publishesInput_; }

    void SetNumBuffers(int32_t value) override { numBuffers_ = value; }
    int32_t GetNumBuffers() const override { return numBuffers_; }
    void SetDeviceID(TMMDeviceId value) override { deviceId_ = value; }
    TMMDeviceId GetDeviceID() const override { return deviceId_; }
    void SetProductName(const std::string& value) override { productName_ = value; }
    std::string GetProductName() const override { return productName_; }
    void SetCallBackMode(TMMCBMode value) override { cbMode_ = value; }
    TMMCBMode GetCallBackMode() const override { return cbMode_; }

    void SetBufferSize(int32_t bytes) override;
    void Open() override;
    void Close() override;
    void Start() override;
    void Pause() override;
    void Restart() override;
    void Stop() override;
    void Reset() override;
    void Looped() override;

private:
    void Log(const std::string& op);

    TCallLog* log_;
    bool publishesInput_;
    int32_t numBuffers_ = 10;
    TMMDeviceId deviceId_ = 0;
    std::string productName_;
    TMMCBMode cbMode_ = cmWindow;
};

}  // namespace velmaro::testing
