#pragma once
// TMMCustomWaveFile connects a RIFF WAVE file (its owned TMMWave) to an audio
// chain. Without an Input it is a source: loads are answered with the file's
// bytes, with silence while stopped or disabled, and with the end of the
// stream, looping as the buffer header asks. With an Input it records: it
// creates (or reopens) the wave's file in the input's format and appends every
// buffer that passes, until the disk runs short of space.
//
// Threads: the state operations, SetWave and the wave's changes run on the
// main thread; BufferLoad / BufferReady on the thread that drives the chain.
// The flags the buffer path reads are atomic; the wave guards its own file.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/chain/dsp_component.h"
#include "engine/sources/wave.h"

namespace velmaro {

class TMMCustomWaveFile : public TMMDSPComponent {
public:
    // Main thread.
    TMMCustomWaveFile();
    // Main thread. Closes (completing a recording) and unlinks.
    ~TMMCustomWaveFile() override;

    TMMWave& Wave() { return *wave_; }
    const TMMWave& Wave() const { return *wave_; }
    // Main thread. The owned wave copies value; the object stays the same.
    void SetWave(const TMMWave* value);

    bool Enabled() const { return enabled_.load(std::memory_order_acquire); }
    void SetEnabled(bool v) { enabled_.store(v, std::memory_order_release); }
    bool OverwriteExisting() const { return overwriteExisting_; }
    void SetOverwriteExisting(bool v) { overwriteExisting_ = v; }
    bool FileOpened() const { return fileOpened_.load(std::memory_order_acquire); }
    bool FileStarted() const { return fileStarted_.load(std::memory_order_acquire); }
    int32_t StartPosition() const { return startPosition_; }
    uint16_t Silence() const { return silence_; }

    // Main thread; OnOpen/OnClose are raised there (a recording that ends on
    // the buffer path, out of disk space, posts its OnClose there).
    TNotifyEvent OnOpen;
    TNotifyEvent OnClose;
    // Main thread, around taking a changed wave's format.
    TNotifyEvent OnChange;
    TNotifyEvent OnChanged;
    // The driving thread, when a looping source rewinds.
    TNotifyEvent OnLooping;

    // Main thread. The base's, then the silence value for the new format.
    void SetPWaveFormat(const WAVEFORMATEX* format) override;
    // Main thread. Opens the file to play, or creates / reopens the file to
    // record; may throw EMMWaveError.
    void Open() override;
    // Main thread. Completes a recording. When that fails, an EMMWaveError
    // saying where the recording was kept and what it lacks is raised from
    // the main thread's queue.
    void Close() override;
    // Main thread. A source seeks back to where the chain was opened.
    void Start() override;
    void Stop() override;
    void Reset() override;
    // Driving thread; no allocation, no wait. Records, then passes on.
    void BufferReady(TMMWaveHeader* lpWaveHdr) override;
    // Driving thread; no allocation, no wait. Reads the file (source), or pulls
    // from the Input and records.
    void BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) override;

protected:
    virtual void DoOpen();
    virtual void DoClose();
    virtual void DoChange();

private:
    bool Recording() const;
    void RecordBuffer(TMMWaveHeader* lpWaveHdr);
    // Completes the recorded file; safe from either thread, runs once. A
    // failure is posted to the main thread, where it is raised.
    void FinishFile();

    std::unique_ptr<TMMObserver> observer_;
    std::unique_ptr<TMMWave> wave_;
    int32_t startPosition_ = 0;
    uint16_t silence_ = 0x80;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> fileOpened_{false};
    std::atomic<bool> fileStarted_{false};
    bool overwriteExisting_ = true;
};

// The same component with its properties published.
class TMMWaveFile : public TMMCustomWaveFile {};

}  // namespace velmaro
