#pragma once
// TMMWave: one RIFF WAVE file as a positioned object: its format, the play
// range cut into play segments, a position and the time format in which
// positions and lengths are given. It reads the file's header when it is
// named, reopens it when the chain opens, reads the segments' bytes in order,
// seeks, and creates, appends to and completes a file when recording.
// TMMCutList: a sorted array of sample ranges (the play segments, and the
// optional list of ranges left out of playing).
//
// Threads: naming, opening, closing and the property setters run on the main
// thread; ReadData and WriteData on the thread that drives the chain, and
// SetPosition on either (a looping source rewinds on the device thread, the
// player seeks on the main thread). Lock rule: fileLock_ guards the control
// block's position and the segment walk; it is held only for one read, write
// or seek (a few system calls), never while calling out of this object.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/chain/pcm.h"
#include "engine/chain/wave_units.h"
#include "engine/sources/mm_object.h"
#include "engine/sources/wave_io.h"
#include "platform/core/errors.h"
#include "platform/core/wave_format.h"

namespace velmaro {

VELMARO_DECLARE_ERROR(EMMWaveError);

struct TMMCutItem {
    int32_t Start = 0;        // first sample
    int32_t StartBytes = 0;
    int32_t Length = 0;       // samples
    int32_t LengthBytes = 0;
};

class TMMCutList : public TMMObject {
public:
    static constexpr int32_t kMaxCount = 134217727;  // 2^27 - 1
    ~TMMCutList() override;

    int32_t Add(const TMMCutItem& item);
    void Insert(int32_t index, const TMMCutItem& item);
    // Inserts in order unless an item already holds item.Start.
    bool AddSorted(const TMMCutItem& item);
    const TMMCutItem& GetItem(int32_t index) const;
    // -1 for an empty list; Count when the last item starts at or before
    // sample; else the first item starting after sample.
    int32_t Locate(int32_t sample) const;
    int32_t IndexOfSample(int32_t sample) const;
    bool IsFree(int32_t sample) const { return IndexOfSample(sample) == -1; }
    virtual void Clear();
    void SetCount(int32_t n);
    void SetCapacity(int32_t n);
    void Assign(const TMMCutList* source);

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }
    // Empties the list but keeps its memory and tells no one (the play
    // segments are rebuilt on the device thread while recording).
    void ResetKeepingCapacity() { count_ = 0; }

protected:
    [[noreturn]] virtual void Error(int32_t index) const;
    virtual void Grow();

private:
    std::vector<TMMCutItem> items_;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};

class TMMWave;

// Watches one wave; OnNotify runs after each of its changes.
class TMMObserver {
public:
    TMMObserver() = default;
    TMMObserver(const TMMObserver&) = delete;
    TMMObserver& operator=(const TMMObserver&) = delete;
    ~TMMObserver();
    TMMObjectEvent OnNotify;
    TMMWave* Wave() const { return wave_; }

private:
    friend class TMMWave;
    TMMWave* wave_ = nullptr;
};

// Declared, never raised.
using TMMWaveProgress = std::function<void(TMMObject* Sender, int32_t CurByte, int32_t NumBytes, bool& Cancel)>;

class TMMWave : public TMMObject {
public:
    static constexpr int32_t kDefaultIOBufferSize = 32768;
    static constexpr int32_t kMinIOBufferSize = 8192;

    TMMWave();
    ~TMMWave() override;

    // Properties.
    TMMTimeFormats TimeFormat() const { return timeFormat_; }
    void SetTimeFormat(TMMTimeFormats v);
    bool FileMustExist() const { return fileMustExist_; }
    void SetFileMustExist(bool v) { fileMustExist_ = v; }
    const std::string& FileName() const { return fileName_; }
    // Main thread. Names the file to play (its header is read at once) or, with
    // FileMustExist false, a file that recording will create.
    virtual void SetFileName(const std::string& value);
    uint16_t BitLength() const;
    TMMMode Mode() const;
    uint16_t FormatTag() const;
    std::string FormatString() const;
    int32_t SampleRate() const;
    int32_t FileSize() const;
    int32_t DataSize() const;  // in the time format
    int32_t IOBufferSize() const { return ioBufferSize_; }
    void SetIOBufferSize(int32_t v);
    TMMWaveProgress OnProgress;

    bool GetEmpty() const { return DataSize() == 0; }
    int32_t GetLength() const;    // play length in the time format
    int32_t GetPosition() const;  // in the time format; -1 without a file
    int32_t GetBytesLeft() const;
    virtual WAVEFORMATEX* GetPWaveFormat() const;
    TWaveIOCB* WaveIOCB() const { return cb_.get(); }
    bool Opened() const { return opened_; }

    // Main thread. Reopens the file for reading (or writing on) at Position.
    virtual void OpenFile();
    // Completes a written file. When that fails, EMMWaveError names where
    // the recording was kept and what it lacks (the file is closed all the same).
    virtual void CloseFile();
    // Main thread. Starts a new file of that name in that format; an existing
    // file is replaced when the new one is completed.
    void CreateFile(const std::string& name, const WAVEFORMATEX* format);
    // Chain thread. Bytes read, or -1 when nothing is left; 4 zero bytes when
    // the file gave nothing although the range was not done.
    int32_t ReadData(void* buffer, int32_t count);
    // Chain thread. Appends at the position; bytes written or -1.
    int32_t WriteData(const void* buffer, int32_t count);
    // Position in the time format; applied at once when the file is open.
    virtual void SetPosition(int32_t value);
    void Clear();
    void AssignFormat(const WAVEFORMATEX* format);
    void SetWaveIOCB(PWaveIOCB cb);
    void Assign(const TMMWave* source);

    void AddObserver(TMMObserver* observer);
    void RemoveObserver(TMMObserver* observer);

    // Conversions on the file's format; 0 without one.
    virtual int32_t SamplesToBytes(int32_t samples) const;
    virtual int32_t BytesToSamples(int32_t bytes) const;
    virtual int32_t ToPlaySamples(int32_t samples) const { return samples; }
    virtual int32_t ToFileSamples(int32_t samples) const { return samples; }
    virtual int32_t SamplesToTimeFormat(int32_t samples) const;
    virtual int32_t TimeFormatToSamples(int32_t value) const;
    virtual void SetCutList(TMMCutList* list);
    TMMCutList* CutList() const { return cutList_; }
    const TMMCutList& Segments() const { return segments_; }
    int32_t PlayStart() const { return playStart_; }
    int32_t PlayEnd() const { return playEnd_; }
    int32_t PlayBytes() const { return playBytes_; }

    virtual void PositionHook(bool seeking) {}
    virtual void ReadHook() {}

protected:
    virtual int32_t ReadRawData(void* buffer, int32_t count);
    void Changed() override;

private:
    void ReleaseFile();
    void BuildPlaySegments();
    int32_t GetPlaySamples() const;
    int32_t GetPlayBytes() const { return SamplesToBytes(GetPlaySamples()); }
    void SeekLocked();
    void TakeBlock(PWaveIOCB cb);

    PWaveIOCB cb_;
    std::string fileName_;
    bool fileMustExist_ = true;
    int32_t ioBufferSize_ = kDefaultIOBufferSize;
    TMMTimeFormats timeFormat_ = tfSample;
    int32_t playStart_ = 0;
    int32_t playEnd_ = 0;
    int32_t position_ = 0;
    int32_t bytesLeft_ = 0;
    int32_t playBytes_ = 0;
    TMMCutList* cutList_ = nullptr;
    TMMCutList segments_;
    int32_t segmentIndex_ = 0;
    int32_t segmentBytesLeft_ = 0;
    bool opened_ = false;
    bool updating_ = false;
    bool changePending_ = false;
    std::vector<TMMObserver*> observers_;
    mutable std::recursive_mutex fileLock_;
};

}  // namespace velmaro
