#pragma once
// The port behind an open ALSA wave output: a writer that feeds the queued
// buffers into the device's ring and hands each back once it has played.
// Only built when the build found ALSA (VELMARO_HAVE_ALSA).
//
// The writer runs on a thread of its own and owns every call on the PCM
// between open and close. It writes without blocking (so a reset or close is
// noticed within a period) and returns a buffer once the device has played
// it: its last frame counted in the frames written minus the device's delay.
//
// Its PCM calls go through AlsaPcmIo and its clock is a function, so a test
// can put a device that consumes on a clock of the test's own in place of
// ALSA and drive the writer a round at a time instead of from its thread.
#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/wave/alsa_pcm.h"
#include "platform/wave/wave_port.h"

namespace velmaro {

// The calls the writer makes on its PCM; the answers are ALSA's (negative
// errno on failure). The writer's thread only.
class AlsaPcmIo {
public:
    virtual ~AlsaPcmIo() = default;
    virtual snd_pcm_state_t state() = 0;
    virtual int delay(snd_pcm_sframes_t* frames) = 0;
    virtual int start() = 0;
    virtual int prepare() = 0;
    virtual int drop() = 0;
    virtual int pause(bool on) = 0;
    // Never blocks: -EAGAIN, or fewer frames, when the ring has no room.
    virtual snd_pcm_sframes_t writei(const void* data, snd_pcm_uframes_t frames) = 0;
    virtual int recover(int err) = 0;
};

// The ALSA PCM itself; drops and closes it when destroyed.
std::unique_ptr<AlsaPcmIo> makeAlsaPcmIo(snd_pcm_t* pcm);

// How the writer uses the device's ring, in frames: how much it keeps in it,
// how much must be in it before the device starts, how low it may fall
// before the writer tops it up, how many frames' worth of played buffers it
// gathers before it hands them back, and the longest batch it grants a
// thread that takes them back itself.
struct AlsaPacing {
    uint64_t ringFrames = 0;
    uint64_t startFrames = 0;
    uint64_t lowMarkFrames = 0;
    uint64_t batchFrames = 0;
    uint64_t takerBatchFrames = 0;
};

// The ring to ask the device for, the first for a device that cannot pause,
// the second for one that can, when the caller queues at most poolFrames
// (0: it did not say).
struct AlsaRingChoice {
    AlsaRing ring;
    AlsaRing ringIfPausable;
};
AlsaRingChoice alsaOutputRing(uint32_t rate, uint64_t poolFrames);
// The pacing on the ring the device granted (ringFrames 0: it did not say).
AlsaPacing alsaOutputPacing(uint32_t rate, uint64_t poolFrames, uint64_t ringFrames, bool canPause);

class AlsaWavePort final : public WaveOutPort {
public:
    using Clock = std::chrono::steady_clock;

    // With no clock the writer runs on its own thread on the steady clock.
    // With one it runs no thread: the owner calls runRound whenever the clock
    // has reached wakeAt, or a notice came (noticed).
    AlsaWavePort(const WAVEFORMATEX& format, WaveOutProc callback, uintptr_t instance,
                 std::unique_ptr<AlsaPcmIo> pcm, const AlsaPacing& pacing, bool canPause,
                 std::function<Clock::time_point()> clock = {});
    ~AlsaWavePort() override;

    // Without a thread only (see the constructor); the caller's thread.
    void runRound();
    Clock::time_point wakeAt() const;  // time_point::max(): only a notice wakes it
    bool noticed();                    // a notice came since the last round

protected:
    void queuedLocked(std::unique_lock<std::mutex>&) override;
    void pauseChangedLocked(std::unique_lock<std::mutex>&) override;
    void droppingLocked(std::unique_lock<std::mutex>& lk) override;
    uint64_t playedFramesLocked() override;
    MMRESULT takeDone(uint32_t* nextMs, uint32_t batchMs) override;
    void shutdown() override;

private:
    Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }
    void wakeWriterLocked();
    void roundLocked(std::unique_lock<std::mutex>& lk);
    void updatePlayedLocked();
    void applyPauseLocked();
    bool writeLocked(std::unique_lock<std::mutex>& lk);
    void completePlayedLocked(std::unique_lock<std::mutex>& lk);
    void advanceLocked(uint64_t frames);
    uint64_t inRingLocked(uint64_t played) const { return written_ - std::min(written_, played); }
    std::chrono::microseconds untilLowMarkLocked();
    std::chrono::microseconds sleepLocked();
    void run();

    std::unique_ptr<AlsaPcmIo> pcm_;
    const std::function<Clock::time_point()> clock_;
    const uint32_t rate_;
    const uint32_t block_;
    const AlsaPacing pacing_;
    const bool canPause_;
    std::vector<char> staging_;  // made at open, reused by every write
    std::thread worker_;
    // Under mutex_:
    bool quit_ = false;
    bool dropRequested_ = false;
    bool inWrite_ = false;
    bool refused_ = false;  // the last write did not fit whole into a running device
    bool hwPaused_ = false;
    bool running_ = false;     // the device was playing at stamp_
    bool askDelay_ = false;    // the next wake-up asks the device, however recent stamp_ is
    bool waiting_ = false;     // the writer sleeps until wakeAt_ or a notice
    bool noticed_ = false;     // a notice came while the writer slept
    bool completing_ = false;  // a thread hands buffers back, the lock released
    std::optional<Clock::time_point> takerDue_;  // when the taker said it comes again
    Clock::time_point wakeAt_{};
    Clock::time_point stamp_{};  // when played_ was last read from the device
    WAVEHDR* cursor_ = nullptr;  // first header not yet written whole
    uint32_t offset_ = 0;        // bytes of cursor_ written
    uint64_t written_ = 0;       // frames since the open or reset
    uint64_t played_ = 0;
};

}  // namespace velmaro
