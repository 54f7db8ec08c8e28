/*
 * Queues audio in a ring of equally sized elements, between a producer and a consumer that run at
 * different paces. In qmRead mode a queue thread pulls data from the input with FillQueue and
 * readers take it through BufferLoad; in qmWrite mode BufferReady stores data and the same thread
 * passes it on with WriteQueue; in qmDuplex mode both ends are driven from outside and no thread
 * exists. lock_ guards the ring indexes and counts, while workEvent_ and doneEvent_ carry requests
 * to the thread and its answers. Open must run before data is accepted, and CloseQueue joins the
 * thread before any memory is freed. Event handlers and chain calls run without lock_, so they may
 * query the queue.
 */
#include "engine/buffers/ring_buffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "platform/core/dispatcher.h"
#include "platform/core/string_table.h"
#include "platform/core/thread.h"

namespace velmaro {

// The queue thread (qmRead and qmWrite): sleeps until it is given work, then
// runs one fill or one flush. Created at open and joined at close.
class TMMQueueThread final : public TMMDSPThread {
public:
    explicit TMMQueueThread(TMMRingBuffer& owner) : TMMDSPThread(&owner, 16), ring_(owner) {}
    ~TMMQueueThread() override {
        // The event ends the unlimited wait in Execute, which would otherwise not notice the
        // terminate flag. The join has to happen here, while the Execute override and ring_ still
        // exist.
        Terminate();
        ring_.terminateEvent_.SetEvent();
        WaitFor();
    }

protected:
    void Execute() override;

private:
    TMMRingBuffer& ring_;
};

namespace {
constexpr int32_t kScratchMin = 65536;

void SleepOneMs() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
}  // namespace

void TMMQueueThread::Execute() {
    SetPriority(tpHigher);
    ring_.readyEvent_.SetEvent();
    while (!Terminated()) {
        // The terminate event comes first in the list, so index 0 means leave. One request leads
        // to one complete fill or flush, not to one element.
        const int r = WaitForAny({&ring_.terminateEvent_, &ring_.workEvent_}, INFINITE);
        if (r == 0 || Terminated()) break;
        try {
            if (ring_.GetQueueMode() == qmRead) {
                // A fill needs no claim because in qmRead mode nothing else uses scratch_. A flush
                // does, since FlushQueue can run WriteQueue on another thread with the same
                // scratch_; when the claim fails, that other flush is already draining the queue
                // and this request is dropped.
                ring_.FillQueue();
            } else if (ring_.ClaimFlush(false)) {
                try {
                    ring_.WriteQueue();
                } catch (...) {
                    ring_.flushing_.store(false);
                    throw;
                }
                ring_.flushing_.store(false);
            }
        } catch (...) {
            // The queue keeps what it holds and can still be closed; the
            // error is reported on the main thread.
            ring_.threadEnded_.store(true);
            // A reader may be waiting on doneEvent_ for its first data, so the event is set after
            // a failure too. The thread then ends and does not serve further requests until the
            // queue is opened again.
            ring_.workEvent_.ResetEvent();
            ring_.doneEvent_.SetEvent();
            std::exception_ptr e = std::current_exception();
            // The exception is posted with the ring as its owner, so the destructor can withdraw
            // it if the main thread has not run it yet.
            mainDispatcher().post([e] { std::rethrow_exception(e); }, &ring_);
            break;
        }
        ring_.workEvent_.ResetEvent();
        ring_.doneEvent_.SetEvent();
    }
    ring_.readyEvent_.SetEvent();
}

// ---------------------------------------------------------------------------

TMMRingBuffer::TMMRingBuffer() = default;

TMMRingBuffer::~TMMRingBuffer() {
    // The queue closes while the chain links still exist, because its last flush hands data to the
    // next component. Posted jobs are removed last: once the thread is joined, it can post no
    // more.
    CloseQueue();
    UnlinkForDestroy();
    mainDispatcher().removePosted(this);
}

void TMMRingBuffer::DoOverflow() { Raise(OnOverlow); }
void TMMRingBuffer::DoEmpty() { Raise(OnEmpty); }
void TMMRingBuffer::DoFillQueue() { Raise(OnFillQueue); }
void TMMRingBuffer::DoFillQueueEnd() { Raise(OnFillQueueEnd); }
void TMMRingBuffer::DoFlushQueue() { Raise(OnFlushQueue); }
void TMMRingBuffer::DoFlushQueueEnd() { Raise(OnFlushQueueEnd); }

// ---------------------------------------------------------------------------
// Properties.

void TMMRingBuffer::SetBufferSize(int32_t bytes) {
    // Sizes below 32 are raised to 32. Setting the present value again is accepted even while the
    // queue is open; a real change is refused then, because the elements are already allocated at
    // the old size.
    const int32_t v = std::max(bytes, 32);
    if (v == BufferSizeSetting()) return;
    if (queueOpen_) throw EMMBufferError(LoadCompStr(kMsgPropertyWhileOpen));
    pool_.FreeUnused();
    TMMDSPComponent::SetBufferSize(v);
}

void TMMRingBuffer::SetNumBuffers(int32_t value) {
    // Fewer than two buffers is ignored without an error. With two as the minimum, the half-full
    // marks used below are at least 1.
    if (value < 2 || value == numBuffers_) return;
    if (queueOpen_) throw EMMBufferError(LoadCompStr(kMsgPropertyWhileOpen));
    numBuffers_ = value;
}

void TMMRingBuffer::SetQueueMode(TMMQueueMode mode) {
    if (mode == queueMode_) return;
    if (queueOpen_) throw EMMBufferError(LoadCompStr(kMsgPropertyWhileOpen));
    queueMode_ = mode;
}

// ---------------------------------------------------------------------------
// Queries.

bool TMMRingBuffer::IsEmpty() const {
    std::lock_guard lk(lock_);
    return count_ == 0;
}

bool TMMRingBuffer::IsFull() const {
    std::lock_guard lk(lock_);
    return queueOpen_ && count_ == numBuffers_;
}

int32_t TMMRingBuffer::Count() const {
    std::lock_guard lk(lock_);
    return count_;
}

int32_t TMMRingBuffer::BytesQueued() const {
    std::lock_guard lk(lock_);
    return bytesQueued_;
}

int32_t TMMRingBuffer::BytesFree() const {
    std::lock_guard lk(lock_);
    // Counts whole free elements, so the unused tail of a short element is not included. With 8
    // elements of 1000 bytes, 3 of them in use, the answer is 5000 even if one holds just 200
    // bytes.
    return elementSize_ * (numBuffers_ - count_);
}

bool TMMRingBuffer::Primed() const {
    std::lock_guard lk(lock_);
    return primed_;
}

uint8_t TMMRingBuffer::SilenceByte() const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    // Eight-bit PCM is unsigned and rests at its midpoint 0x80; wider PCM samples are signed and
    // rest at zero.
    return (f && f->wBitsPerSample == 8) ? 0x80 : 0x00;
}

// ---------------------------------------------------------------------------
// The queue.

void TMMRingBuffer::ResetQueue() {
    {
        std::lock_guard lk(lock_);
        count_ = 0;
        bytesQueued_ = 0;
        writeIndex_ = 0;
        readIndex_ = 0;
        lastReadIndex_ = 0;
        primed_ = false;
        everRead_ = false;
        inputEnded_ = false;
        // The element memory is kept for reuse; just its offsets and lengths are cleared. With
        // everRead_ false as well, GetBuffer cannot repeat data from before the reset.
        for (Element& e : elements_) {
            e.offset = 0;
            e.bytes = 0;
        }
    }
    roomCv_.notify_all();
}

void TMMRingBuffer::TriggerLocked() {
    // Call with lock_ held. Does nothing without a queue thread or while a request is still being
    // served. doneEvent_ is cleared before the work is announced, so a waiter cannot mistake the
    // end of an earlier pass for this one.
    if (!thread_ || workEvent_.IsSet()) return;
    doneEvent_.ResetEvent();
    workEvent_.SetEvent();
}

int32_t TMMRingBuffer::StoreLocked(const char* data, int32_t size, uintptr_t user1, int32_t user2) {
    // Call with lock_ held and at least one free element. Stores at most one element's worth and
    // returns the number of bytes taken, so callers loop over longer data. A short remainder
    // occupies an element of its own; later data is not appended to it.
    const int32_t n = std::min(size, elementSize_);
    Element& e = elements_[static_cast<std::size_t>(writeIndex_)];
    std::memcpy(e.data, data, static_cast<std::size_t>(n));
    e.offset = 0;
    e.bytes = static_cast<uint32_t>(n);
    e.user1 = user1;
    e.user2 = user2;
    writeIndex_ = (writeIndex_ + 1) % numBuffers_;
    ++count_;
    bytesQueued_ += n;
    return n;
}

void TMMRingBuffer::PutBuffer(const void* Data, int32_t Size, uintptr_t User1, int32_t User2) {
    if (!enabled_ || !Data || Size <= 0) return;
    const char* p = static_cast<const char*>(Data);
    int32_t left = Size;
    bool overflow = false;
    {
        std::unique_lock lk(lock_);
        if (!queueOpen_) return;
        const int32_t half = numBuffers_ / 2;
        while (left > 0) {
            // A full ring either drops the rest of the data at once or waits for room. Elements
            // stored before that point stay queued in both cases.
            if (count_ == numBuffers_) {
                if (!waitIfFull_) {
                    overflow = true;
                    break;
                }
                // The thread must be asked to flush before the wait, since in qmWrite mode it is
                // what makes room.
                if (queueMode_ == qmWrite) TriggerLocked();
                // Bounded: a consumer that stopped pulling must not hold the
                // producer's thread (the wave input's) for ever.
                const auto limit = std::chrono::milliseconds(std::max<int32_t>(timeOut_.load(), 0));
                waiting_.fetch_add(1);
                const bool room = roomCv_.wait_for(
                    lk, limit, [&] { return count_ < numBuffers_ || stopRequest_ || !queueOpen_; });
                waiting_.fetch_sub(1);
                // A stop or close ends the call quietly, without an overflow event. Running out of
                // time does count as overflow.
                if (!queueOpen_ || stopRequest_) return;
                if (!room) {
                    overflow = true;
                    break;
                }
            }
            // User2 goes with the final piece alone, User1 with each piece. With 1000-byte
            // elements, 2500 bytes become 1000, 1000 and 500, and the 500-byte element carries
            // User2.
            const int32_t n = StoreLocked(p, left, User1, left <= elementSize_ ? User2 : 0);
            p += n;
            left -= n;
            // Flushing starts at half full so that the producer seldom meets a full ring: with 8
            // buffers, from the fourth element on.
            if (queueMode_ == qmWrite && count_ >= half) TriggerLocked();
        }
    }
    // Raised after lock_ is released, because a handler that asks for Count or BytesFree takes the
    // same non-recursive mutex.
    if (overflow) DoOverflow();
}

void TMMRingBuffer::GetBuffer(void* Data, uint32_t& Bytes, uintptr_t& User1, int32_t& User2) {
    // Bytes is the room in Data on entry and the number of bytes delivered on return. One call
    // takes data from one element at most.
    if (!Data || Bytes == 0) return;
    if (queueMode_ == qmRead) {
        bool wait = false;
        {
            std::lock_guard lk(lock_);
            if (!queueOpen_) return;
            // Asks for a refill once less than half the ring is filled: with 8 buffers, at 3
            // elements or fewer. A disabled ring asks for nothing and just drains.
            if (enabled_ && count_ < numBuffers_ / 2) TriggerLocked();
            if (!primed_) {
                if (count_ > 0)
                    primed_ = true;
                else
                    wait = workEvent_.IsSet();
            }
        }
        // The first read waits for the first fill to finish. It waits without lock_, which the
        // queue thread needs to store its data, and no longer than timeOut_.
        if (wait) doneEvent_.WaitFor(static_cast<uint32_t>(std::max<int32_t>(timeOut_.load(), 0)));
        std::lock_guard lk(lock_);
        if (!primed_) {
            if (count_ > 0) {
                primed_ = true;
            } else {
                // Still nothing after the wait: zero bytes are returned, and the last flag is
                // added when the input is known to have ended. Without that flag BufferLoad
                // reports that more may follow.
                Bytes = 0;
                if (inputEnded_) User2 = kFlagLast;
                return;
            }
        }
    }

    bool empty = false;
    {
        std::lock_guard lk(lock_);
        if (!queueOpen_) return;
        char* out = static_cast<char*>(Data);
        // Duplex playback starts with silence until more than half the ring is filled, which gives
        // a reserve against uneven arrival. With 8 buffers, the call that finds 5 elements still
        // returns silence and the next one returns data.
        if (queueMode_ == qmDuplex && !primed_) {
            std::memset(out, SilenceByte(), Bytes);
            User1 = 0;
            User2 = 0;
            if (count_ > numBuffers_ / 2) primed_ = true;
            return;
        }
        if (count_ == 0) {
            empty = true;
            const WAVEFORMATEX* f = GetPWaveFormat();
            // Formats other than PCM have no plain silence byte, so the last element is repeated
            // for them even when loopIfEmpty_ is off.
            const bool repeat = loopIfEmpty_ || (f && f->wFormatTag != WAVE_FORMAT_PCM);
            const Element& last = elements_[static_cast<std::size_t>(lastReadIndex_)];
            if (repeat && everRead_ && last.bytes > 0) {
                // Repeats what the last read left described in the element. If 1000 bytes were
                // taken as 600 and then 400, offset is still 600 and bytes 400, so the final 400
                // bytes are repeated.
                const uint32_t n = std::min(last.bytes, Bytes);
                std::memcpy(out, last.data + last.offset, n);
                Bytes = n;
                User1 = last.user1;
                User2 = last.user2;
            } else if (queueMode_ == qmRead && inputEnded_) {
                Bytes = 0;
                User1 = 0;
                User2 = kFlagLast;
            } else {
                // Nothing to repeat: silence of the length asked for, so the
                // reader keeps playing rather than taking 0 bytes as the end.
                std::memset(out, SilenceByte(), Bytes);
                User1 = 0;
                User2 = 0;
            }
        } else {
            Element& e = elements_[static_cast<std::size_t>(readIndex_)];
            const uint32_t n = std::min(e.bytes, Bytes);
            std::memcpy(out, e.data + e.offset, n);
            Bytes = n;
            User1 = e.user1;
            User2 = e.user2;
            // A reader with less room than the element holds leaves the rest in place. The element
            // counts as used until its last byte is taken.
            if (e.bytes > n) {
                e.offset += n;
                e.bytes -= n;
            } else {
                lastReadIndex_ = readIndex_;
                readIndex_ = (readIndex_ + 1) % numBuffers_;
                --count_;
                everRead_ = true;
            }
            bytesQueued_ -= static_cast<int32_t>(n);
        }
    }
    // Both run outside lock_. Writers are woken even after a partial read that freed no element;
    // their wait condition checks the count again.
    if (empty)
        DoEmpty();
    else
        roomCv_.notify_all();
}

int32_t TMMRingBuffer::PutData(const void* Data, int32_t Size, int32_t Flags) {
    if (!Data || Size <= 0) return 0;
    const char* p = static_cast<const char*>(Data);
    int32_t stored = 0;
    std::lock_guard lk(lock_);
    if (!queueOpen_) return 0;
    // Stores what fits and returns that amount; unlike PutBuffer it does not wait, raise an
    // overflow or wake the queue thread. Flags goes with the final piece, and is not stored when
    // that piece finds no room.
    while (Size > 0 && count_ < numBuffers_) {
        const int32_t n = StoreLocked(p, Size, 0, Size <= elementSize_ ? Flags : 0);
        p += n;
        Size -= n;
        stored += n;
    }
    return stored;
}

int32_t TMMRingBuffer::GetData(void* Data, int32_t Size) {
    if (!Data || Size <= 0) return 0;
    char* out = static_cast<char*>(Data);
    int32_t gathered = 0;
    {
        std::lock_guard lk(lock_);
        if (!queueOpen_) return 0;
        // Joins elements into one run and may split the last one. With two elements of 1000 bytes
        // and Size 1500, the second stays queued with offset 500 and 500 bytes left. The user
        // values are not returned.
        while (Size > 0 && count_ > 0) {
            Element& e = elements_[static_cast<std::size_t>(readIndex_)];
            const uint32_t n = std::min(e.bytes, static_cast<uint32_t>(Size));
            if (n == 0) break;
            std::memcpy(out, e.data + e.offset, n);
            if (e.bytes > n) {
                e.offset += n;
                e.bytes -= n;
            } else {
                lastReadIndex_ = readIndex_;
                readIndex_ = (readIndex_ + 1) % numBuffers_;
                --count_;
                everRead_ = true;
            }
            bytesQueued_ -= static_cast<int32_t>(n);
            out += n;
            Size -= static_cast<int32_t>(n);
            gathered += static_cast<int32_t>(n);
        }
    }
    roomCv_.notify_all();
    return gathered;
}

// ---------------------------------------------------------------------------
// Chain.

void TMMRingBuffer::BufferReady(TMMWaveHeader* lpWaveHdr) {
    if (queueMode_ == qmWrite || queueMode_ == qmDuplex) {
        if (!lpWaveHdr) return;
        // Limited to the largest int32_t, because a larger count would turn negative in the cast
        // and PutBuffer would ignore it. The data is copied, and the header itself is not passed
        // on in these modes.
        const uint32_t bytes = std::min<uint32_t>(lpWaveHdr->dwBytesRecorded, 0x7FFFFFFFu);
        PutBuffer(lpWaveHdr->lpData, static_cast<int32_t>(bytes), lpWaveHdr->dwUser, 0);
        return;
    }
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

void TMMRingBuffer::BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) {
    if (queueMode_ == qmNone || queueMode_ == qmWrite) {
        TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
        return;
    }
    if (!queueOpen_ || !lpWaveHdr) return;
    // A disabled read queue first hands out what it still holds and then lets requests go directly
    // to the input.
    if (!enabled_ && queueMode_ == qmRead && IsEmpty()) {
        TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
        return;
    }
    // The loop counts are taken over when looping switches on, not on each call. Between switches
    // FillQueue keeps them up to date with what the input returns.
    if ((lpWaveHdr->dwLooping != 0) != (loopLooping_.load() != 0)) {
        loopLooping_.store(lpWaveHdr->dwLooping);
        if (lpWaveHdr->dwLooping != 0) {
            loopCount_.store(lpWaveHdr->dwLoopCount);
            loopsLeft_.store(lpWaveHdr->dwLoopsLeft);
            loopLooped_.store(0);
        }
    }
    // dwBytesRecorded passes the requested length in and receives the delivered length, as
    // GetBuffer uses one variable for both.
    lpWaveHdr->dwBytesRecorded = lpWaveHdr->dwBufferLength;
    int32_t flags = 0;
    GetBuffer(lpWaveHdr->lpData, lpWaveHdr->dwBytesRecorded, lpWaveHdr->dwUser, flags);
    lpWaveHdr->dwLooped = (flags & kFlagLooped) ? -1 : 0;
    // A duplex stream reports no end, even when it has just silence to give.
    MoreBuffers = queueMode_ == qmDuplex ? true : (flags & kFlagLast) == 0;
}

// ---------------------------------------------------------------------------
// The queue thread's work.

void TMMRingBuffer::FillQueue() {
    if (!queueOpen_ || BytesFree() <= 0) return;
    DoFillQueue();
    while (BytesFree() > 0 && !stopRequest_) {
        TMMWaveHeader* h = scratch_;
        // Both limits are whole multiples of the element size and h carries no more than this, so
        // PutData has room for all of it.
        h->dwBufferLength = static_cast<uint32_t>(std::min(BytesFree(), chunk_));
        h->dwBytesRecorded = 0;
        h->dwLooping = loopLooping_.load();
        h->dwLoopCount = loopCount_.load();
        h->dwLoopsLeft = loopsLeft_.load();
        h->dwLooped = loopLooped_.load();
        bool more = false;
        TMMDSPComponent::BufferLoad(h, more);
        // No data means the input has ended. The newest queued element is marked as last, so the
        // reader learns of the end along with its data; with the ring empty there is nothing to
        // mark and inputEnded_ tells it instead.
        if (h->dwBytesRecorded == 0) {
            std::lock_guard lk(lock_);
            if (count_ > 0)
                elements_[static_cast<std::size_t>((writeIndex_ + numBuffers_ - 1) % numBuffers_)].user2 |= kFlagLast;
            else
                inputEnded_ = true;
            break;
        }
        loopLooping_.store(h->dwLooping);
        loopCount_.store(h->dwLoopCount);
        loopsLeft_.store(h->dwLoopsLeft);
        int32_t flags = 0;
        if (!more) flags |= kFlagLast;
        if (h->dwLooped != 0) flags |= kFlagLooped;
        const uint32_t got = std::min(h->dwBytesRecorded, h->dwBufferLength);
        PutData(h->lpData, static_cast<int32_t>(got), flags);
        loopLooped_.store(0);
        if (!more || stopRequest_) break;
        // The lock is free during this pause, so readers and a stop request get their turn between
        // chunks.
        SleepOneMs();
    }
    DoFillQueueEnd();
}

void TMMRingBuffer::WriteQueue() {
    if (!queueOpen_ || BytesQueued() <= 0) return;
    DoFlushQueue();
    // The pause between chunks applies to the queue thread alone; a caller of FlushQueue drains
    // the ring without delay.
    const bool onQueueThread = thread_ && thread_->IsCurrentThread();
    while (BytesQueued() > 0) {
        // Gathers several elements into one chunk: four queued elements of 1000 bytes leave as a
        // single 4000-byte buffer when the chunk is large enough.
        const int32_t n = GetData(scratch_->lpData, std::min(BytesQueued(), chunk_));
        if (n <= 0) break;
        scratch_->dwBytesRecorded = static_cast<uint32_t>(n);
        scratch_->dwBufferLength = static_cast<uint32_t>(chunk_);
        TMMDSPComponent::BufferReady(scratch_);
        if (onQueueThread) SleepOneMs();
    }
    DoFlushQueueEnd();
}

bool TMMRingBuffer::ClaimFlush(bool wait) {
    auto claim = [this] {
        bool expected = false;
        // The exchange succeeds for one thread at a time, and the winner must set flushing_ back
        // to false on every path, including after an exception.
        return flushing_.compare_exchange_strong(expected, true);
    };
    if (claim()) return true;
    if (!wait) return false;
    Dispatcher& d = mainDispatcher();
    if (d.isMainThread()) {
        // Pumps meanwhile: the flush may be waiting for the main thread.
        while (!d.waitPumping(claim, std::chrono::milliseconds(10))) {
        }
        return true;
    }
    while (!claim()) SleepOneMs();
    return true;
}

void TMMRingBuffer::FlushQueue() {
    // Data is passed on in qmWrite mode; in the other modes it is discarded by the reset below.
    // The claim waits until a flush on the queue thread has finished with scratch_.
    if (queueOpen_ && queueMode_ == qmWrite && scratch_) {
        ClaimFlush(true);
        try {
            WriteQueue();
        } catch (...) {
            flushing_.store(false);
            ResetQueue();
            throw;
        }
        flushing_.store(false);
    }
    ResetQueue();
}

// ---------------------------------------------------------------------------
// State.

void TMMRingBuffer::Open() {
    TMMDSPComponent::Open();
    if (queueOpen_) return;
    const int32_t size = std::max(GetBufferSize(), 1);
    try {
        std::lock_guard lk(lock_);
        elementSize_ = size;
        // The largest multiple of the element size within 65536 bytes, or one element if that is
        // larger. Size 10000 gives 60000; size 100000 gives 100000, and the scratch block grows to
        // match.
        chunk_ = std::max((kScratchMin / size) * size, size);
        elements_.assign(static_cast<std::size_t>(numBuffers_), Element{});
        for (Element& e : elements_) e.data = static_cast<char*>(pool_.AllocBuffer(static_cast<std::size_t>(size)));
        if (queueMode_ != qmNone) {
            const std::size_t bytes = static_cast<std::size_t>(std::max(kScratchMin, size));
            void* block = pool_.AllocBuffer(sizeof(TMMWaveHeader) + bytes);
            // The header and its data share one pool block, with the data directly behind the
            // header. That is why FreeQueueMemory runs the destructor by hand and frees a single
            // block.
            scratch_ = new (block) TMMWaveHeader{};
            scratch_->lpData = reinterpret_cast<char*>(scratch_ + 1);
            scratch_->dwBufferLength = static_cast<uint32_t>(bytes);
        }
    } catch (const std::bad_alloc&) {
        // Takes lock_ itself; the guard in the try block has already been released by the time the
        // handler runs.
        FreeQueueMemory();
        throw EMMBufferError("RingBuffer:\n\r" + LoadCompStr(kMsgNoHeaderMemory));
    }
    ResetQueue();
    loopLooping_.store(0);
    stopRequest_.store(false);
    threadEnded_.store(false);
    flushing_.store(false);
    // Set before the thread starts, because FillQueue and WriteQueue return at once on a closed
    // queue. CloseQueue does too, and it is needed to clean up if the thread does not start.
    queueOpen_.store(true);

    if (queueMode_ == qmRead || queueMode_ == qmWrite) {
        readyEvent_.ResetEvent();
        workEvent_.ResetEvent();
        doneEvent_.ResetEvent();
        terminateEvent_.ResetEvent();
        bool ready = false;
        try {
            thread_ = std::make_unique<TMMQueueThread>(*this);
            thread_->Resume();
            ready = readyEvent_.WaitFor(kThreadTimeoutMs);
        } catch (const std::exception&) {
        }
        // Reached both when creating the thread throws and when it does not report ready in time.
        if (!ready) {
            CloseQueue();
            throw EMMBufferError("RingBuffer:\n\r" + LoadCompStr(kMsgCannotCreateThread));
        }
    }
}

void TMMRingBuffer::FreeQueueMemory() {
    std::lock_guard lk(lock_);
    for (Element& e : elements_) {
        pool_.FreeBuffer(e.data);
        e = Element{};
    }
    elements_.clear();
    if (scratch_) {
        scratch_->~TMMWaveHeader();
        pool_.FreeBuffer(scratch_);
        scratch_ = nullptr;
    }
    count_ = 0;
    bytesQueued_ = 0;
    writeIndex_ = readIndex_ = lastReadIndex_ = 0;
    primed_ = false;
    everRead_ = false;
    inputEnded_ = false;
}

void TMMRingBuffer::CloseQueue() {
    if (!queueOpen_) return;
    // Releases waiting producers and ends a running fill. The flush comes next, while queueOpen_
    // is still true, since WriteQueue would send nothing afterwards.
    stopRequest_.store(true);
    roomCv_.notify_all();
    std::exception_ptr failure;
    try {
        FlushQueue();
    } catch (...) {
        // A failure in the flush is held back until the thread is joined and the memory freed, so
        // the queue ends up closed even when this call throws.
        failure = std::current_exception();
    }
    {
        std::lock_guard lk(lock_);
        // Changed under lock_ so that a producer cannot miss it between testing its wait condition
        // and going to sleep.
        queueOpen_.store(false);
    }
    roomCv_.notify_all();
    if (thread_) {
        // Joined even after a failure: it has left its loop then, and nothing
        // it may still touch is freed before it is gone.
        thread_->Terminate();
        terminateEvent_.SetEvent();
        // After the timed wait runs out, it waits without limit, because the memory freed below is
        // still used by the thread.
        if (!thread_->WaitFor(kThreadTimeoutMs)) thread_->WaitFor();
        thread_.reset();
    }
    FreeQueueMemory();
    if (failure) std::rethrow_exception(failure);
}

void TMMRingBuffer::Close() {
    CloseQueue();
    TMMDSPComponent::Close();
}

void TMMRingBuffer::Start() {
    stopRequest_.store(false);
    TMMDSPComponent::Start();
}

// Unprimes the buffer, wakes and stops whoever waits for room or loops, and
// flushes the queue; the stop request stays up.
void TMMRingBuffer::Halt() {
    {
        std::lock_guard lk(lock_);
        primed_ = false;
    }
    stopRequest_.store(true);
    roomCv_.notify_all();
    // With looping cleared here, the next looping header counts as a change in BufferLoad and its
    // loop counts are taken afresh.
    loopLooping_.store(0);
    FlushQueue();
}

void TMMRingBuffer::Stop() {
    // The stop request stays set until Start, so a fill asked for in the meantime pulls nothing
    // from the input.
    Halt();
    TMMDSPComponent::Stop();
}

void TMMRingBuffer::Reset() {
    Halt();
    // Unlike Stop, a reset lets fills and waits for room work again at once, without a call to
    // Start.
    stopRequest_.store(false);
    TMMDSPComponent::Reset();
}

}  // namespace velmaro
