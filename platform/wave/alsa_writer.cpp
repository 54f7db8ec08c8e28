#include "platform/wave/alsa_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/core/thread.h"

namespace velmaro {
namespace {

// The writer keeps the device's ring between its low mark and full, and
// sleeps in between: one wake-up tops the ring up and hands back every buffer
// played by then. Handing them back itself, it gathers batches spanning at
// most kBatchUs; a thread that takes them back (takeDone) chooses its own
// batch. The low mark is half the ring, at most kLowMarkUs. A device that can
// pause gets the longer ring, so the writer and a sound server's client wake
// half as often; one that cannot plays on what its ring holds when paused, so
// it keeps the shorter one. A period is half the low mark: a device takes its
// data a period ahead of playing it (a sound server's latency is a period of
// its client), so a ring topped up at its low mark must still hold a period
// beyond the one being played.
//
// A caller's buffers come back only once played, so the ring never holds
// more than the caller's pool. For a pool shorter than these rings all is
// scaled to the pool: the ring no longer than it (a sound server holds back
// a ring less a period before it plays again after running dry), the device
// started and topped up at half of it, and a period and a batch of an eighth
// of it. A buffer is then back, refilled and written while the device still
// holds a quarter of the pool beyond the next period.
constexpr AlsaRing kRing{200000, 50000};
constexpr AlsaRing kPausableRing{400000, 100000};
constexpr unsigned kLowMarkUs = 200000;
constexpr unsigned kBatchUs = 25000;
constexpr uint64_t kPoolParts = 8;  // a period or a batch: at most this part of the pool
// While the device runs, its delay is asked at most this often; in between
// the frames played are reckoned from the clock since the last answer (a
// sound server client's delay query costs as much as the rest of a wake-up).
constexpr auto kDelayQueryEvery = std::chrono::milliseconds(100);
// A thread that takes the played buffers back itself (takeDone) says when it
// comes again; only once it is this much later than that does the writer hand
// them back on its own. Longer than a top-up, so that while the taker keeps
// its word the writer wakes only to top the ring up.
constexpr auto kTakerGrace = std::chrono::milliseconds(300);
// After the device took less than the writer offered (a sound server hands
// out room in periods), the writer waits this long before it offers again,
// or a quarter of the pool when that is shorter.
constexpr auto kRefusedWait = std::chrono::milliseconds(20);

uint64_t framesIn(uint32_t rate, uint64_t us) { return uint64_t(rate) * us / 1000000; }

AlsaRing fitToPool(AlsaRing r, uint64_t poolUs) {
    if (poolUs == 0) return r;
    return {static_cast<unsigned>(std::min<uint64_t>(r.bufferUs, poolUs)),
            static_cast<unsigned>(std::clamp<uint64_t>(poolUs / kPoolParts, 1, r.periodUs))};
}

class AlsaPcm final : public AlsaPcmIo {
public:
    explicit AlsaPcm(snd_pcm_t* pcm) : pcm_(pcm) {}
    ~AlsaPcm() override {
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
    }
    snd_pcm_state_t state() override { return snd_pcm_state(pcm_); }
    int delay(snd_pcm_sframes_t* frames) override { return snd_pcm_delay(pcm_, frames); }
    int start() override { return snd_pcm_start(pcm_); }
    int prepare() override { return snd_pcm_prepare(pcm_); }
    int drop() override { return snd_pcm_drop(pcm_); }
    int pause(bool on) override { return snd_pcm_pause(pcm_, on ? 1 : 0); }
    snd_pcm_sframes_t writei(const void* data, snd_pcm_uframes_t frames) override {
        return snd_pcm_writei(pcm_, data, frames);
    }
    int recover(int err) override { return snd_pcm_recover(pcm_, err, 1); }

private:
    snd_pcm_t* const pcm_;
};

}  // namespace

std::unique_ptr<AlsaPcmIo> makeAlsaPcmIo(snd_pcm_t* pcm) { return std::make_unique<AlsaPcm>(pcm); }

AlsaRingChoice alsaOutputRing(uint32_t rate, uint64_t poolFrames) {
    const uint64_t poolUs = rate ? poolFrames * 1000000 / rate : 0;
    return {fitToPool(kRing, poolUs), fitToPool(kPausableRing, poolUs)};
}

AlsaPacing alsaOutputPacing(uint32_t rate, uint64_t poolFrames, uint64_t ringFrames, bool canPause) {
    const AlsaRingChoice choice = alsaOutputRing(rate, poolFrames);
    AlsaPacing p;
    p.ringFrames = ringFrames ? ringFrames : framesIn(rate, (canPause ? choice.ringIfPausable : choice.ring).bufferUs);
    // All the ring will ever hold: never wait for more.
    const uint64_t fill = poolFrames ? std::min(p.ringFrames, poolFrames) : p.ringFrames;
    p.startFrames = std::max<uint64_t>(fill / 2, 1);
    p.lowMarkFrames = std::min(framesIn(rate, kLowMarkUs), fill / 2);
    p.batchFrames = framesIn(rate, kBatchUs);
    p.takerBatchFrames = UINT64_MAX;
    if (poolFrames) {
        p.batchFrames = std::min(p.batchFrames, poolFrames / kPoolParts);
        p.takerBatchFrames = poolFrames / kPoolParts;
    }
    return p;
}

// Queued headers before cursor_ are written whole; each keeps, in its reserved
// field, the stream frame at which it ends, and comes back once the frames
// played reach it. Between its wake-ups the position is carried forward by
// the clock from the last delay the device reported.
AlsaWavePort::AlsaWavePort(const WAVEFORMATEX& f, WaveOutProc cb, uintptr_t inst, std::unique_ptr<AlsaPcmIo> pcm,
                           const AlsaPacing& pacing, bool canPause, std::function<Clock::time_point()> clock)
    : WaveOutPort(f, cb, inst),
      pcm_(std::move(pcm)),
      clock_(std::move(clock)),
      rate_(std::max<uint32_t>(f.nSamplesPerSec, 1)),
      block_(std::max<uint32_t>(f.nBlockAlign, 1)),
      pacing_(pacing),
      canPause_(canPause),
      staging_(pacing.ringFrames * block_) {
    if (clock_) return;
    worker_ = std::thread([this] {
        SetCurrentThreadName("alsa-writer");
        run();
    });
}

AlsaWavePort::~AlsaWavePort() { shutdown(); }

void AlsaWavePort::wakeWriterLocked() {
    noticed_ = true;
    cv_.notify_all();
}

void AlsaWavePort::queuedLocked(std::unique_lock<std::mutex>&) {
    if (cursor_) return;  // the writer comes back for it on its own
    cursor_ = tail_;
    offset_ = 0;
    // A running ring above its low mark is topped up at the writer's next
    // wake-up if that comes before the ring falls to the mark; the buffers a
    // device thread queues back after each batch then wake nobody.
    if (waiting_ && running_ && !paused_ && wakeAt_ <= now() + untilLowMarkLocked()) return;
    wakeWriterLocked();
}

void AlsaWavePort::pauseChangedLocked(std::unique_lock<std::mutex>&) {
    askDelay_ = true;  // the clock ran on while the device was held
    takerDue_.reset();
    wakeWriterLocked();
}

void AlsaWavePort::droppingLocked(std::unique_lock<std::mutex>& lk) {
    dropRequested_ = true;
    cursor_ = nullptr;
    offset_ = 0;
    written_ = played_ = 0;
    takerDue_.reset();
    wakeWriterLocked();
    // The PCM may still be copying from a queued header.
    cv_.wait(lk, [&] { return !inWrite_; });
}

uint64_t AlsaWavePort::playedFramesLocked() {
    if (!running_ || paused_) return played_;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now() - stamp_).count();
    return std::min(written_, played_ + uint64_t(std::max<int64_t>(us, 0)) * rate_ / 1000000);
}

// The caller's thread: what has played goes back on it, and it is told when
// the next buffer will have played, plus the batch window: the caller's, but
// never so long that the pool runs out meanwhile.
MMRESULT AlsaWavePort::takeDone(uint32_t* nextMs, uint32_t batchMs) {
    std::unique_lock lk(mutex_);
    completePlayedLocked(lk);
    *nextMs = kWaveNothingDue;
    const bool promised = takerDue_.has_value();
    takerDue_.reset();
    if (!running_ || paused_ || dropRequested_ || quit_ || !head_ || head_ == cursor_) {
        if (promised) wakeWriterLocked();  // the writer hands them back again
        return MMSYSERR_NOERROR;
    }
    const uint64_t batch = std::min<uint64_t>(std::min<uint64_t>(batchMs, 60000) * rate_ / 1000,
                                              pacing_.takerBatchFrames);
    const uint64_t until = head_->reserved > playedFramesLocked() ? head_->reserved - playedFramesLocked() : 0;
    const uint64_t ms = ((until + batch) * 1000000 / rate_ + 999) / 1000;
    *nextMs = static_cast<uint32_t>(std::clamp<uint64_t>(ms, 1, 60000));
    takerDue_ = now() + std::chrono::milliseconds(*nextMs);
    return MMSYSERR_NOERROR;
}

void AlsaWavePort::shutdown() {
    {
        std::lock_guard lk(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
    pcm_.reset();
}

// Frames the device has played, from what was written less its delay.
// Starts a stream that holds data below its start threshold and has nothing
// more coming, and recovers from an underrun.
void AlsaWavePort::updatePlayedLocked() {
    if (running_ && !paused_ && !askDelay_ && now() - stamp_ < kDelayQueryEvery) return;
    askDelay_ = false;
    snd_pcm_sframes_t delay = 0;
    const snd_pcm_state_t st = pcm_->state();
    if (st == SND_PCM_STATE_PREPARED && !cursor_ && written_ > played_ && !paused_) pcm_->start();
    const int err = pcm_->delay(&delay);
    stamp_ = now();
    running_ = false;
    if (err == -EPIPE || st == SND_PCM_STATE_XRUN) {
        played_ = written_;
        pcm_->prepare();
        return;
    }
    if (err < 0) return;
    if (delay < 0) delay = 0;
    const uint64_t d = static_cast<uint64_t>(delay);
    played_ = std::max(played_, written_ > d ? written_ - d : 0);
    running_ = pcm_->state() == SND_PCM_STATE_RUNNING;
}

void AlsaWavePort::applyPauseLocked() {
    if (paused_ == hwPaused_) return;
    hwPaused_ = paused_;
    if (!canPause_) return;  // without it the queued frames run out and the device idles
    const snd_pcm_state_t st = pcm_->state();
    if (paused_ && st == SND_PCM_STATE_RUNNING)
        pcm_->pause(true);
    else if (!paused_ && st == SND_PCM_STATE_PAUSED)
        pcm_->pause(false);
}

// Writes from cursor_ until the ring is full or nothing is left; false when a
// reset or close came in meanwhile. What fits is gathered from the queued
// headers into one staging block and written in one call: a sound server
// client wakes its own thread for every write. A running ring is topped up
// only once it has fallen to its low mark, so the wake-ups that hand back
// played buffers write nothing.
bool AlsaWavePort::writeLocked(std::unique_lock<std::mutex>& lk) {
    const uint32_t block = block_;
    const uint64_t stagingFrames = staging_.size() / block;
    while (!paused_ && cursor_) {
        const uint64_t inRing = inRingLocked(playedFramesLocked());
        if (running_ && inRing > pacing_.lowMarkFrames) break;
        const uint64_t room =
            std::min<uint64_t>(pacing_.ringFrames > inRing ? pacing_.ringFrames - inRing : 0, stagingFrames);
        uint64_t staged = 0;
        const WAVEHDR* h = cursor_;
        uint32_t off = offset_;
        while (h && staged < room) {
            const uint64_t n = std::min<uint64_t>((h->dwBufferLength - off) / block, room - staged);
            std::memcpy(staging_.data() + staged * block, h->lpData + off, n * block);
            staged += n;
            off += static_cast<uint32_t>(n) * block;
            if (h->dwBufferLength - off < block) {
                h = h->lpNext;
                off = 0;
            }
        }
        snd_pcm_sframes_t n = 0;
        if (staged > 0) {
            inWrite_ = true;
            lk.unlock();
            n = pcm_->writei(staging_.data(), staged);
            if (n == -EAGAIN) {
                n = 0;
            } else if (n < 0) {
                // A device that has gone away: count the data as played so
                // the queue drains and the caller can stop.
                n = pcm_->recover(static_cast<int>(n)) < 0 ? static_cast<snd_pcm_sframes_t>(staged) : 0;
            }
            lk.lock();
            inWrite_ = false;
            cv_.notify_all();
            if (dropRequested_ || quit_ || !cursor_) return false;
        }
        advanceLocked(static_cast<uint64_t>(n));
        // The device has less room than the clock says: its own count is
        // asked at the next wake-up, which is not at once.
        refused_ = running_ && static_cast<uint64_t>(n) < staged;
        if (refused_) askDelay_ = true;
        if (staged == 0 || static_cast<uint64_t>(n) < staged) break;  // the ring is full
    }
    return true;
}

// Hands back every buffer played by now, unless another thread is handing
// some back already: they come back in order.
void AlsaWavePort::completePlayedLocked(std::unique_lock<std::mutex>& lk) {
    if (completing_) return;
    uint32_t due = 0;
    const uint64_t played = playedFramesLocked();
    for (const WAVEHDR* h = head_; h && h != cursor_ && h->reserved <= played; h = h->lpNext) ++due;
    if (!due) return;
    completing_ = true;
    completeHeadsLocked(lk, due);
    completing_ = false;
}

// Moves the cursor over frames written, marking where each header ends;
// headers holding less than a frame end where they begin.
void AlsaWavePort::advanceLocked(uint64_t frames) {
    written_ += frames;
    uint64_t end = written_ - frames;
    while (cursor_) {
        const uint64_t left = (cursor_->dwBufferLength - offset_) / block_;
        const uint64_t take = std::min(left, frames);
        offset_ += static_cast<uint32_t>(take) * block_;
        frames -= take;
        end += take;
        if (cursor_->dwBufferLength - offset_ >= block_) break;
        cursor_->reserved = end;
        cursor_ = cursor_->lpNext;
        offset_ = 0;
    }
}

// How long the ring takes to fall to its low mark, reckoned from the clock.
std::chrono::microseconds AlsaWavePort::untilLowMarkLocked() {
    const uint64_t inRing = inRingLocked(playedFramesLocked());
    const uint64_t low = pacing_.lowMarkFrames;
    return std::chrono::microseconds(inRing > low ? (inRing - low) * 1000000 / rate_ : 0);
}

// How long the writer may sleep: until the ring falls to its low mark while
// there is more to write, and until the next written buffer has played plus
// the batch window, or, while a taker hands the buffers back, until it is
// late. Zero: wait for a notice only.
std::chrono::microseconds AlsaWavePort::sleepLocked() {
    if (paused_ && canPause_) return std::chrono::microseconds(0);  // nothing moves
    uint64_t frames = UINT64_MAX;
    const uint64_t played = playedFramesLocked();
    const uint64_t inRing = inRingLocked(played);
    const uint64_t low = pacing_.lowMarkFrames;
    if (cursor_ && !paused_) {
        const uint64_t refusedWait =
            std::min<uint64_t>(framesIn(rate_, kRefusedWait.count() * 1000), std::max<uint64_t>(low / 2, 1));
        frames = inRing > low ? inRing - low : refused_ ? refusedWait : 0;
    }
    if (head_ && head_ != cursor_ && takerDue_) {
        const auto late =
            std::chrono::duration_cast<std::chrono::microseconds>(*takerDue_ + kTakerGrace - now());
        frames = std::min<uint64_t>(frames, uint64_t(std::max<int64_t>(late.count(), 0)) * rate_ / 1000000);
    } else if (head_ && head_ != cursor_) {
        const uint64_t until = head_->reserved > played ? head_->reserved - played : 0;
        frames = std::min(frames, until + pacing_.batchFrames);
    }
    if (frames == UINT64_MAX) return std::chrono::microseconds(0);
    return std::chrono::microseconds(std::max<uint64_t>(frames * 1000000 / rate_, 1000));
}

// One wake-up of the writer: feeds the device, hands back what has played,
// feeds it again with what came back meanwhile, and sets wakeAt_.
void AlsaWavePort::roundLocked(std::unique_lock<std::mutex>& lk) {
    while (!quit_) {
        if (dropRequested_) {
            pcm_->drop();
            pcm_->prepare();
            dropRequested_ = false;
            hwPaused_ = false;
            running_ = false;
            continue;
        }
        applyPauseLocked();
        if (!writeLocked(lk)) continue;
        updatePlayedLocked();
        // Every buffer played by now goes back in one batch, unless a taker
        // comes for them in time.
        if (takerDue_ && now() >= *takerDue_ + kTakerGrace) takerDue_.reset();
        if (!takerDue_) {
            completePlayedLocked(lk);
            if (dropRequested_ || quit_) continue;
        }
        if (!writeLocked(lk)) continue;
        break;
    }
    const auto sleep = sleepLocked();
    wakeAt_ = sleep.count() == 0 ? Clock::time_point::max() : now() + sleep;
}

void AlsaWavePort::run() {
    std::unique_lock lk(mutex_);
    while (!quit_) {
        roundLocked(lk);
        if (quit_) break;
        waiting_ = true;
        if (wakeAt_ == Clock::time_point::max())
            cv_.wait(lk);
        else
            cv_.wait_until(lk, wakeAt_);
        waiting_ = false;
    }
}

void AlsaWavePort::runRound() {
    std::unique_lock lk(mutex_);
    waiting_ = false;
    noticed_ = false;
    roundLocked(lk);
    waiting_ = true;
}

AlsaWavePort::Clock::time_point AlsaWavePort::wakeAt() const {
    std::lock_guard lk(mutex_);
    return wakeAt_;
}

bool AlsaWavePort::noticed() {
    std::lock_guard lk(mutex_);
    return noticed_;
}

}  // namespace velmaro
