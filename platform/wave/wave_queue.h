#pragma once
// What an open wave device keeps whichever way its data flows: the queue of
// headers the caller handed over, the header rules (prepared, queued, done),
// the notices to the caller's callback, and the count of running callbacks
// that lets a reset or close return only once none of them runs elsewhere.
// The output port (wave_port.h) and the input port (wave_in.h) derive from it.
//
// Lock rules: mutex_ guards the queue and whatever the ports and their drivers
// keep beside it. No callback runs under it.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/wave/wave_out.h"

namespace velmaro {

// The three notices of one direction (WOM_* or WIM_*).
struct WaveNotices {
    uint32_t open;
    uint32_t close;
    uint32_t done;  // a header comes back
};

class WaveHeaderQueue {
public:
    WaveHeaderQueue(const WaveHeaderQueue&) = delete;
    WaveHeaderQueue& operator=(const WaveHeaderQueue&) = delete;
    virtual ~WaveHeaderQueue();

    // Caller's thread. Mark a header prepared, or not; unprepare refuses a
    // queued header (WAVERR_STILLPLAYING).
    virtual MMRESULT prepare(WAVEHDR* header);
    virtual MMRESULT unprepare(WAVEHDR* header);
    // Caller's thread, may block until the port's callbacks on other threads
    // have returned. Refuses while headers are queued; stops the driver's work
    // (shutdown), then delivers the close notice.
    virtual MMRESULT close();

    // Delivers the open notice; the open call does once the handle is out.
    void deliverOpen();

    const WAVEFORMATEX& format() const { return format_; }
    // Headers queued and not yet returned.
    uint32_t queuedCount() const;

protected:
    WaveHeaderQueue(const WAVEFORMATEX& format, WaveNotices notices);

    // Driver hooks, called with mutex_ held (lk owns it); a hook may wait on
    // cv_ with lk but must return with it held.
    // A header was queued.
    virtual void queuedLocked(std::unique_lock<std::mutex>& /*lk*/) {}
    // Without the lock, from close: end the driver's threads, release its device.
    virtual void shutdown() {}
    // Whether the open and close notices are delivered (a test holds them back).
    virtual bool openNoticeWanted() const { return true; }
    virtual bool closeNoticeWanted() const { return true; }

    // Caller's thread. Checks the header rules and queues header at the tail,
    // then calls queuedLocked. clearRecorded zeroes dwBytesRecorded first.
    MMRESULT enqueue(WAVEHDR* header, bool clearRecorded);
    // Takes the count oldest headers off the queue, marks them done and
    // delivers their notices in order with the lock released once; returns
    // with it held again. At least count headers must be queued.
    void completeHeadsLocked(std::unique_lock<std::mutex>& lk, uint32_t count);
    void completeHeadLocked(std::unique_lock<std::mutex>& lk) { completeHeadsLocked(lk, 1); }
    // Takes every queued header back, each marked done with its notice (the
    // lock released meanwhile), and returns with the lock held once no other
    // callback of this port runs.
    void returnAllLocked(std::unique_lock<std::mutex>& lk);
    // frames in the unit time asks for (samples when it asks for none known).
    void framesToTime(uint64_t frames, MMTIME* time) const;
    // Whole frames in a header's buffer.
    uint32_t framesOf(const WAVEHDR* h) const;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    WAVEHDR* head_ = nullptr;  // oldest queued; linked through lpNext
    WAVEHDR* tail_ = nullptr;
    uint32_t queued_ = 0;

private:
    // Calls the caller's callback, if any, with (this, msg, instance, p1, 0).
    virtual void notify(uint32_t msg, uintptr_t p1) = 0;
    void deliver(uint32_t msg, uintptr_t p1);
    // Delivers the done notices of the count headers of list, which is off
    // the queue and ends in a null link, in order with the lock released;
    // returns with it held again.
    void deliverDoneLocked(std::unique_lock<std::mutex>& lk, WAVEHDR* list, uint32_t count);
    // Callbacks of this port running on the calling thread (nested).
    int ownCallbacks() const;
    void waitForOtherCallbacksLocked(std::unique_lock<std::mutex>& lk);

    const WAVEFORMATEX format_;
    const WaveNotices notices_;
    int inFlight_ = 0;  // done notices being delivered now, on any thread
    // Signalled when inFlight_ falls; apart from cv_, so a driver's thread
    // that sleeps on cv_ is not woken by notices another thread delivers.
    std::condition_variable callbacksDone_;
};

}  // namespace velmaro
