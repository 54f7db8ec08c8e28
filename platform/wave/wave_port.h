#pragma once
// One open wave output device: the queue of written headers (wave_queue.h)
// and the rules of wave_out.h that every driver shares. A driver derives from
// it, plays what the queue holds and hands back the head with
// completeHeadLocked.
//
// Lock rules: mutex_ guards the queue, the pause state and the counters of
// the base, and whatever a driver keeps beside them. No callback runs under
// it. A driver that calls into its audio library with the lock released marks
// what it touches (see the ALSA port) so a reset can wait for it.
#include <cstdint>
#include <mutex>

#include "platform/wave/wave_out.h"
#include "platform/wave/wave_queue.h"

namespace velmaro {

struct WaveOutPort : WaveHeaderQueue {
    WaveOutPort(const WAVEFORMATEX& format, WaveOutProc callback, uintptr_t instance);

    // The entry points of wave_out.h, on the caller's thread (prepare,
    // unprepare and close are the queue's).
    virtual MMRESULT write(WAVEHDR* header);
    virtual MMRESULT pause();
    virtual MMRESULT restart();
    virtual MMRESULT reset();
    virtual MMRESULT position(MMTIME* time);
    virtual MMRESULT takeDone(uint32_t* nextMs, uint32_t batchMs);

    bool isPaused() const;

protected:
    // Driver hooks, called with mutex_ held (lk owns it); a hook may wait on
    // cv_ with lk but must return with it held. (queuedLocked, shutdown and
    // the notice switches are the queue's.)
    // paused_ changed.
    virtual void pauseChangedLocked(std::unique_lock<std::mutex>& /*lk*/) {}
    // A reset takes every queued header back: return only when the driver no
    // longer touches any of them, with the driver's position at 0.
    virtual void droppingLocked(std::unique_lock<std::mutex>& /*lk*/) {}
    // Samples played since the open or the last reset.
    virtual uint64_t playedFramesLocked() { return 0; }

    bool paused_ = false;

private:
    void notify(uint32_t msg, uintptr_t p1) final;

    const WaveOutProc callback_;
    const uintptr_t instance_;
};

}  // namespace velmaro
