#pragma once
// The ring buffer: a first-in first-out queue of NumBuffers elements of
// BufferSize bytes that decouples the thread producing PCM from the thread
// consuming it. QueueMode chooses the role:
//   qmNone   both sides pass through (a plain chain component);
//   qmRead   pulls (BufferLoad) are served from the queue, which a queue
//            thread keeps filled from Input;
//   qmWrite  pushes (BufferReady) are stored, and the queue thread writes the
//            stored data on to Output;
//   qmDuplex pushes are stored and pulls are served, with no thread: the wave
//            input's thread pushes, the wave output's thread pulls. Pulls get
//            silence until the queue was once more than half full, and again
//            whenever it runs empty; pushes that find it full are dropped.
//
// Threads. Properties, Open, Close, Start, Stop and Reset belong to the main
// thread. PutBuffer (BufferReady) runs on the producer's thread, GetBuffer
// (BufferLoad) on the consumer's, the fill and the flush on the queue thread
// (or on the thread that stops or closes, for the last flush). OnOverlow fires
// on the producer's thread, OnEmpty on the consumer's, the fill and flush
// events on the thread running them; handlers must not block.
//
// Lock rules. lock_ guards the elements, their byte counts, Count, BytesQueued,
// the three indices and Primed. Every copy into or out of an element happens
// under it, so a reader never sees an element being written. Nothing else is
// taken inside it except the events' own mutexes (waking the queue thread),
// and no chain call or user event runs under it. A producer waiting for room
// (WaitIfFull) waits on roomCv_ with lock_, for at most TimeOut ms, and gives
// up as soon as Stop, Reset or Close sets StopRequest. Only one thread at a
// time takes elements out in a flush: flushing_ is claimed before a flush.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/chain/dsp_component.h"
#include "platform/core/allocator.h"
#include "platform/core/errors.h"
#include "platform/core/event.h"

namespace velmaro {

VELMARO_DECLARE_ERROR(EMMBufferError);

enum TMMQueueMode { qmNone, qmRead, qmWrite, qmDuplex };

class TMMQueueThread;

class TMMRingBuffer : public TMMDSPComponent {
public:
    // Flag bits of an element's second user value.
    static constexpr int32_t kFlagLast = 1;    // the producer had no more data after it
    static constexpr int32_t kFlagLooped = 2;  // the producer looped in it

    TMMRingBuffer();
    ~TMMRingBuffer() override;

    // --- properties (main thread) ---
    // Refused while the queue is open (message 60, EMMBufferError).
    void SetBufferSize(int32_t bytes) override;  // at least 32; empties the pool
    void SetNumBuffers(int32_t value);           // below 2 and unchanged ignored
    int32_t GetNumBuffers() const { return numBuffers_; }
    void SetQueueMode(TMMQueueMode mode);
    TMMQueueMode GetQueueMode() const { return queueMode_; }
    // Any thread.
    void SetEnabled(bool on) { enabled_.store(on); }
    bool GetEnabled() const { return enabled_.load(); }
    void SetWaitIfFull(bool on) { waitIfFull_.store(on); }
    bool GetWaitIfFull() const { return waitIfFull_.load(); }
    void SetLoopIfEmpty(bool on) { loopIfEmpty_.store(on); }
    bool GetLoopIfEmpty() const { return loopIfEmpty_.load(); }
    // Milliseconds a qmRead reader waits for the first fill, and the most a
    // producer waits for room with WaitIfFull.
    void SetTimeOut(int32_t ms) { timeOut_.store(ms); }
    int32_t GetTimeOut() const { return timeOut_.load(); }

    // --- chain (see dsp_component.h for the threads) ---
    void Open() override;
    void Close() override;
    void Start() override;
    void Stop() override;
    void Reset() override;
    // Producer's thread. qmWrite/qmDuplex store the buffer (not passed on).
    void BufferReady(TMMWaveHeader* lpWaveHdr) override;
    // Consumer's thread. qmRead/qmDuplex serve it from the queue.
    void BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) override;

    // --- the queue (any thread) ---
    // Empties the queue and makes the next duplex reads prime again.
    void ResetQueue();
    // Appends Data as one element, or as several when Size exceeds an element
    // (the flags go with the element taking the last byte). Bytes that find
    // the queue full are dropped, with OnOverlow.
    void PutBuffer(const void* Data, int32_t Size, uintptr_t User1, int32_t User2);
    // Delivers up to Bytes bytes of the head element into Data; Bytes becomes
    // the count delivered. An empty queue answers silence (or, with
    // LoopIfEmpty, the element read last) and raises OnEmpty.
    void GetBuffer(void* Data, uint32_t& Bytes, uintptr_t& User1, int32_t& User2);
    // Appends Size bytes in element-sized pieces while there is room; returns
    // the bytes stored.
    int32_t PutData(const void* Data, int32_t Size, int32_t Flags);
    // Gathers up to Size bytes from the queue; returns the bytes taken.
    int32_t GetData(void* Data, int32_t Size);

    bool IsEmpty() const;
    bool IsFull() const;
    int32_t Count() const;
    int32_t BytesQueued() const;
    int32_t BytesFree() const;
    bool Primed() const;
    bool QueueOpen() const { return queueOpen_.load(); }
    bool ThreadEnded() const { return threadEnded_.load(); }
    // Producers waiting for room now (WaitIfFull).
    int32_t WaitingProducers() const { return waiting_.load(); }

    // Events; see the top of the file for their threads.
    TNotifyEvent OnOverlow, OnEmpty, OnFillQueue, OnFillQueueEnd, OnFlushQueue, OnFlushQueueEnd;

    // How long Open waits for the queue thread to report ready.
    static constexpr uint32_t kThreadTimeoutMs = 5000;

protected:
    virtual void DoOverflow();
    virtual void DoEmpty();
    virtual void DoFillQueue();
    virtual void DoFillQueueEnd();
    virtual void DoFlushQueue();
    virtual void DoFlushQueueEnd();

private:
    friend class TMMQueueThread;

    struct Element {
        char* data = nullptr;
        uint32_t offset = 0;  // a partial read leaves the rest from here
        uint32_t bytes = 0;   // valid bytes left
        uintptr_t user1 = 0;
        int32_t user2 = 0;
    };

    void Raise(const TNotifyEvent& e) {
        if (e) e(this);
    }
    // With lock_ held: wakes the queue thread unless it is busy.
    void TriggerLocked();
    // With lock_ held: stores up to one element; the bytes stored.
    int32_t StoreLocked(const char* data, int32_t size, uintptr_t user1, int32_t user2);
    uint8_t SilenceByte() const;
    void FillQueue();   // queue thread, qmRead
    void WriteQueue();  // qmWrite, with flushing_ claimed
    void FlushQueue();
    void Halt();  // what Stop and Reset share
    bool ClaimFlush(bool wait);
    void CloseQueue();
    void FreeQueueMemory();

    // Properties.
    int32_t numBuffers_ = 20;
    TMMQueueMode queueMode_ = qmNone;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> waitIfFull_{false};
    std::atomic<bool> loopIfEmpty_{false};
    std::atomic<int32_t> timeOut_{10000};

    // The queue, under lock_.
    mutable std::mutex lock_;
    std::condition_variable roomCv_;
    std::vector<Element> elements_;
    int32_t elementSize_ = 0;
    int32_t count_ = 0;
    int32_t bytesQueued_ = 0;
    int32_t writeIndex_ = 0;
    int32_t readIndex_ = 0;
    int32_t lastReadIndex_ = 0;
    bool primed_ = false;
    bool everRead_ = false;
    bool inputEnded_ = false;  // qmRead: Input had nothing more and the queue was empty

    std::atomic<bool> queueOpen_{false};
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> flushing_{false};
    std::atomic<bool> threadEnded_{false};
    std::atomic<int32_t> waiting_{0};

    // The loop settings carried to Input in qmRead (queue thread and reader).
    std::atomic<int32_t> loopLooping_{0};
    std::atomic<int32_t> loopCount_{0};
    std::atomic<int32_t> loopsLeft_{0};
    std::atomic<int32_t> loopLooped_{0};

    int32_t chunk_ = 0;  // bytes per round of the queue thread
    TMMWaveHeader* scratch_ = nullptr;

    // qmRead/qmWrite.
    std::unique_ptr<TMMQueueThread> thread_;
    TEvent readyEvent_{false};
    TEvent workEvent_{true};
    TEvent doneEvent_{false};
    TEvent terminateEvent_{false};

    TMMAllocator pool_;
};

}  // namespace velmaro
