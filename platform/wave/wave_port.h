#pragma once
// One open wave output device: the queue of written headers and the rules of
// wave_out.h that every driver shares. A driver derives from it, plays what
// the queue holds and hands back the head with completeHeadLocked.
//
// Lock rules: mutex_ guards the queue, the pause state and the counters below,
// and whatever a driver keeps beside them. No callback runs under it. A driver
// that calls into its audio library with the lock released marks what it
// touches (see the ALSA port) so a reset can wait for it.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/wave/wave_out.h"

namespace velmaro {

struct WaveOutPort {
    WaveOutPort(const WaveDeviceFormat& format, WaveOutProc callback, uintptr_t instance);
    WaveOutPort(const WaveOutPort&) = delete;
    WaveOutPort& operator=(const WaveOutPort&) = delete;
    virtual ~WaveOutPort();

    // The entry points of wave_out.h, on the caller's thread.
    virtual MMRESULT prepare(WAVEHDR* header);
    virtual MMRESULT unprepare(WAVEHDR* header);
    virtual MMRESULT write(WAVEHDR* header);
    virtual MMRESULT pause();
    virtual MMRESULT restart();
    virtual MMRESULT reset();
    virtual MMRESULT position(MMTIME* time);
    // Stops the driver's work (shutdown), then delivers the close notice.
    virtual MMRESULT close();

    // Delivers the open notice; waveOutOpen calls it once the handle is out.
    void deliverOpen();

    const WaveDeviceFormat& format() const { return format_; }
    bool isPaused() const;
    // Headers written and not yet returned.
    uint32_t queuedCount() const;

protected:
    // Driver hooks, called with mutex_ held (lk owns it); a hook may wait on
    // cv_ with lk but must return with it held.
    // A header was queued.
    virtual void queuedLocked(std::unique_lock<std::mutex>& lk) {}
    // paused_ changed.
    virtual void pauseChangedLocked(std::unique_lock<std::mutex>& lk) {}
    // A reset takes every queued header back: return only when the driver no
    // longer touches any of them, with the driver's position at 0.
    virtual void droppingLocked(std::unique_lock<std::mutex>& lk) {}
    // Samples played since the open or the last reset.
    virtual uint64_t playedFramesLocked() { return 0; }
    // Without the lock, from close: end the driver's threads, release its device.
    virtual void shutdown() {}
    // Whether the open and close notices are delivered (a test holds them back).
    virtual bool openNoticeWanted() const { return true; }
    virtual bool closeNoticeWanted() const { return true; }

    // Takes the head of the queue off, marks it done and calls back with the
    // lock released; returns with it held again. The head must exist.
    void completeHeadLocked(std::unique_lock<std::mutex>& lk);
    // Bytes and whole frames of a header.
    uint32_t framesOf(const WAVEHDR* h) const;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    WAVEHDR* head_ = nullptr;  // oldest queued; linked through lpNext
    WAVEHDR* tail_ = nullptr;
    uint32_t queued_ = 0;
    bool paused_ = false;

private:
    void deliver(uint32_t msg, uintptr_t p1);
    void waitForOtherCallbacksLocked(std::unique_lock<std::mutex>& lk);

    const WaveDeviceFormat format_;
    const WaveOutProc callback_;
    const uintptr_t instance_;
    int inFlight_ = 0;  // callbacks running now, on any thread
};

}  // namespace velmaro
