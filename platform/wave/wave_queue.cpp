/*
 * Keeps the linked list of headers a wave port has been given and hands them back with their
 * notices. enqueue appends under mutex_; completed headers are marked done, unlinked, and only
 * then announced with the lock released. inFlight_ counts the headers whose notices are still
 * being delivered, so that a reset or close can wait for other threads to finish theirs. Closing
 * needs an empty queue and shuts the driver down before the last notice.
 */
#include "platform/wave/wave_queue.h"

namespace velmaro {

// ---------------------------------------------------------------------------
// Callback bookkeeping. A reset or close waits until no callback of its port
// runs on another thread, but must not wait for one that called it: each
// thread keeps the callbacks it is running, innermost first.
namespace {
// Lives on the stack of deliver(), so the chain needs no allocation and is valid just as long as
// the callbacks it describes.
struct CallbackFrame {
    const WaveHeaderQueue* port;
    const CallbackFrame* outer;
};
thread_local const CallbackFrame* tl_callbacks = nullptr;

// Both bits change in one store, so no reader finds a header out of the queue but not yet done.
// The release lets a thread that acquires the done bit see the data written before it.
void markDone(WAVEHDR* h) {
    auto flags = waveHdrFlags(h);
    flags.store((flags.load() & ~WAVEHDR_INQUEUE) | WAVEHDR_DONE, std::memory_order_release);
}
}  // namespace

WaveHeaderQueue::WaveHeaderQueue(const WAVEFORMATEX& format, WaveNotices notices)
    : format_(format), notices_(notices) {}

WaveHeaderQueue::~WaveHeaderQueue() = default;

// The frame is pushed before the callback and popped by its destructor, so nested deliveries
// unwind in order. Call it without mutex_, as the callback may call back into the port.
void WaveHeaderQueue::deliver(uint32_t msg, uintptr_t p1) {
    struct Frame {
        CallbackFrame f;
        explicit Frame(const WaveHeaderQueue* port) : f{port, tl_callbacks} { tl_callbacks = &f; }
        ~Frame() { tl_callbacks = f.outer; }
    } frame(this);
    notify(msg, p1);
}

int WaveHeaderQueue::ownCallbacks() const {
    int n = 0;
    for (const CallbackFrame* f = tl_callbacks; f; f = f->outer)
        if (f->port == this) ++n;
    return n;
}

void WaveHeaderQueue::waitForOtherCallbacksLocked(std::unique_lock<std::mutex>& lk) {
    const int own = ownCallbacks();
    callbacksDone_.wait(lk, [&] { return inFlight_ <= own; });
}

void WaveHeaderQueue::deliverOpen() {
    if (openNoticeWanted()) deliver(notices_.open, 0);
}

uint32_t WaveHeaderQueue::queuedCount() const {
    std::lock_guard lk(mutex_);
    return queued_;
}

// Counts whole frames only: 1023 bytes at 4 bytes per frame are 255.
uint32_t WaveHeaderQueue::framesOf(const WAVEHDR* h) const {
    return format_.nBlockAlign ? h->dwBufferLength / format_.nBlockAlign : 0;
}

MMRESULT WaveHeaderQueue::prepare(WAVEHDR* header) {
    if (!header || !header->lpData) return MMSYSERR_INVALPARAM;
    waveHdrFlags(header).fetch_or(WAVEHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveHeaderQueue::unprepare(WAVEHDR* header) {
    if (!header) return MMSYSERR_INVALPARAM;
    // The lock keeps an enqueue from slipping in between the test and the clearing of the prepared
    // bit.
    std::lock_guard lk(mutex_);
    if (waveHdrFlags(header).load() & WAVEHDR_INQUEUE) return WAVERR_STILLPLAYING;
    waveHdrFlags(header).fetch_and(~WAVEHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveHeaderQueue::enqueue(WAVEHDR* header, bool clearRecorded) {
    if (!header || !header->lpData) return MMSYSERR_INVALPARAM;
    std::unique_lock lk(mutex_);
    auto flags = waveHdrFlags(header);
    const uint32_t f = flags.load();
    if (!(f & WAVEHDR_PREPARED)) return WAVERR_UNPREPARED;
    // Linking a queued header again would overwrite its lpNext and cut off those behind it. A
    // refused header is left unchanged.
    if (f & WAVEHDR_INQUEUE) return WAVERR_STILLPLAYING;
    flags.store((f & ~WAVEHDR_DONE) | WAVEHDR_INQUEUE);
    if (clearRecorded) header->dwBytesRecorded = 0;
    header->lpNext = nullptr;
    header->reserved = 0;
    if (tail_)
        tail_->lpNext = header;
    else
        head_ = header;
    tail_ = header;
    ++queued_;
    // Runs after linking, so a driver woken by it finds the header in the queue.
    queuedLocked(lk);
    return MMSYSERR_NOERROR;
}

// count must not exceed queued_, as the walk does not check for the end. With A, B, C queued and a
// count of 2, A and B become a separate list, C the head, and queued_ 1.
void WaveHeaderQueue::completeHeadsLocked(std::unique_lock<std::mutex>& lk, uint32_t count) {
    if (count == 0) return;
    WAVEHDR* list = head_;
    WAVEHDR* last = list;
    markDone(last);
    for (uint32_t i = 1; i < count; ++i) {
        last = last->lpNext;
        markDone(last);
    }
    head_ = last->lpNext;
    if (!head_) tail_ = nullptr;
    last->lpNext = nullptr;
    queued_ -= count;
    deliverDoneLocked(lk, list, count);
}

void WaveHeaderQueue::deliverDoneLocked(std::unique_lock<std::mutex>& lk, WAVEHDR* list, uint32_t count) {
    // Raised before the unlock, so a reset that takes the lock in the gap knows these notices are
    // still to come and waits.
    inFlight_ += static_cast<int>(count);
    lk.unlock();
    while (list) {
        WAVEHDR* h = list;
        list = h->lpNext;  // read before the callback may queue h again
        h->lpNext = nullptr;
        deliver(notices_.done, reinterpret_cast<uintptr_t>(h));
    }
    lk.lock();
    inFlight_ -= static_cast<int>(count);
    callbacksDone_.notify_all();
}

void WaveHeaderQueue::returnAllLocked(std::unique_lock<std::mutex>& lk) {
    WAVEHDR* list = head_;
    const uint32_t n = queued_;
    // The queue is emptied before any callback runs, so a header added from one starts a new list
    // instead of joining the one being returned.
    head_ = tail_ = nullptr;
    queued_ = 0;
    for (WAVEHDR* h = list; h; h = h->lpNext) markDone(h);
    deliverDoneLocked(lk, list, n);
    // The driver's thread may still be announcing headers it completed earlier; those notices must
    // end before the reset returns.
    waitForOtherCallbacksLocked(lk);
}

void WaveHeaderQueue::framesToTime(uint64_t frames, MMTIME* time) const {
    switch (time->wType) {
        case TIME_BYTES:
            // The cast wraps at 32 bits: 2^30 frames of 4 bytes read as 0.
            time->value = static_cast<uint32_t>(frames * format_.nBlockAlign);
            break;
        case TIME_MS:
            time->value = format_.nSamplesPerSec ? static_cast<uint32_t>(frames * 1000 / format_.nSamplesPerSec) : 0;
            break;
        default:
            // Any other unit is answered in samples, and wType is changed to say so.
            time->wType = TIME_SAMPLES;
            time->value = static_cast<uint32_t>(frames);
            break;
    }
}

MMRESULT WaveHeaderQueue::close() {
    {
        std::unique_lock lk(mutex_);
        if (queued_) return WAVERR_STILLPLAYING;
        // A callback of this port calling close would wait for itself below.
        if (ownCallbacks() > 0) return MMSYSERR_NOTSUPPORTED;
    }
    // Called without mutex_, since a driver's shutdown may take it and join a thread that needs
    // it. Notices running on other threads are waited for next, which makes the close notice the
    // last one.
    shutdown();
    {
        std::unique_lock lk(mutex_);
        waitForOtherCallbacksLocked(lk);
    }
    if (closeNoticeWanted()) deliver(notices_.close, 0);
    return MMSYSERR_NOERROR;
}

}  // namespace velmaro
