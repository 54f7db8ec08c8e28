// The wave output's buffer cycle: the ring of buffers, the first fill, the
// done notices and where they are handled (cmWindow: the main thread through
// the dispatcher; cmThread: the device thread; cmCallback: the driver's
// thread), the handling of a returned buffer, looping, the end of data, the
// reset after a seek, the position and the device thread.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <thread>

#include "engine/chain/wave_units.h"
#include "engine/devices/wave_out.h"
#include "engine/devices/wave_out_internal.h"
#include "platform/core/dispatcher.h"
#include "platform/core/string_table.h"

namespace velmaro {

// The chain's header begins with the device's own header, so it is handed to
// the device as it is.
static_assert(offsetof(TMMWaveHeader, lpData) == offsetof(WAVEHDR, lpData));
static_assert(offsetof(TMMWaveHeader, dwBufferLength) == offsetof(WAVEHDR, dwBufferLength));
static_assert(offsetof(TMMWaveHeader, dwBytesRecorded) == offsetof(WAVEHDR, dwBytesRecorded));
static_assert(offsetof(TMMWaveHeader, dwUser) == offsetof(WAVEHDR, dwUser));
static_assert(offsetof(TMMWaveHeader, dwFlags) == offsetof(WAVEHDR, dwFlags));
static_assert(offsetof(TMMWaveHeader, dwLoops) == offsetof(WAVEHDR, dwLoops));
static_assert(offsetof(TMMWaveHeader, lpNext) == offsetof(WAVEHDR, lpNext));
static_assert(offsetof(TMMWaveHeader, reserved) == offsetof(WAVEHDR, reserved));
static_assert(WHDR_DONE == WAVEHDR_DONE && WHDR_PREPARED == WAVEHDR_PREPARED);

namespace {
bool IsDoneNotice(const TThreadMessage& m) { return m.message == WOM_DONE; }

// How much the device thread takes back at a time: while the source has more
// and the displays ask for the buffer audible now themselves, up to a quarter
// of what the ring holds, so it refills long before the ring runs low;
// otherwise little, so the buffers handed downstream follow the sound, and at
// the end of the data the end is noticed soon after the last sound.
constexpr uint32_t kTakeBatchMs = 200;
constexpr uint32_t kLastTakeBatchMs = 25;
}  // namespace

// ---------------------------------------------------------------------------
// Buffers.

TMMWaveHeader* TMMWaveOut::AllocateHeader(int index) {
    TMMWaveHeader* h = NewDeviceHeader(pool_, GetBufferSize());
    if (!h) Error(LoadCompStr(kMsgNoHeaderMemory));
    headers_[static_cast<std::size_t>(index)] = h;
    Check(waveOutPrepareHeader(Handle(), AsDeviceHeader(h), sizeof(WAVEHDR)), "WaveOutPrepareHeader:");
    return h;
}

void TMMWaveOut::ReleaseBuffers() { ReleaseHeaders(Handle()); }

void TMMWaveOut::BufferLoad(TMMWaveHeader* h, bool& MoreBuffers) {
    const uint32_t size = static_cast<uint32_t>(GetBufferSize());
    h->dwBufferLength = size;
    h->dwBytesRecorded = 0;
    const bool looping = GetLooping();
    h->dwLooping = looping ? -1 : 0;
    if (looping) {
        h->dwLoopCount = GetLoopCount();
        h->dwLoopsLeft = loopsLeft_.load();
        h->dwLooped = 0;
    }
    TMMCustomWaveOutComponent::BufferLoad(h, MoreBuffers);
    // The device plays dwBufferLength bytes from the block: never more than it has.
    if (h->dwBytesRecorded > size) h->dwBytesRecorded = size;
    h->dwBufferLength = h->dwBytesRecorded;
    if (looping) loopsLeft_.store(h->dwLoopsLeft);
}

int32_t TMMWaveOut::LoadBuffer(TMMWaveHeader* h) {
    moreBuffers_ = false;
    if (!h) return 0;
    bool more = false;
    BufferLoad(h, more);
    if (h->dwBytesRecorded < 1) more = false;
    moreBuffers_ = more;
    return static_cast<int32_t>(h->dwBytesRecorded);
}

void TMMWaveOut::WriteBuffer(TMMWaveHeader* h) {
    if (OnBufferFilled) OnBufferFilled(this, h);
    MMRESULT r = MMSYSERR_NOERROR;
    {
        // Counted before the write, so its done notice always finds it counted.
        std::lock_guard lk(lock_);
        if (stopping_ || resetting_) return;
        auto flags = HeaderFlags(h);
        flags.store((flags.load() & ~WHDR_DONE) | WHDR_PREPARED);
        h->dwSavedBytes = h->dwBytesRecorded;
        inBuffers_.fetch_add(1);
        ++unprocessed_;
        // Listed before the write: a device may play it, and a callback
        // thread hand it back, before the write returns.
        const uint32_t bytes = h->dwBytesRecorded;
        const auto samples = static_cast<uint32_t>(
            std::max(wioBytesToSamples(GetPWaveFormat(), static_cast<int32_t>(std::min<uint32_t>(bytes, 0x7FFFFFFF))), 0));
        {
            std::lock_guard al(audibleLock_);
            if (queuedCount_ < queued_.size()) {
                queued_[(queuedFirst_ + queuedCount_) % queued_.size()] = {h, writtenSamples_, samples, bytes, nextQueuedId_++};
                ++queuedCount_;
            }
            writtenSamples_ += samples;
        }
        r = waveOutWrite(Handle(), AsDeviceHeader(h), sizeof(WAVEHDR));
        h->dwBytesRecorded = h->dwSavedBytes;
        if (r != MMSYSERR_NOERROR) {
            inBuffers_.fetch_sub(1);
            --unprocessed_;
            std::lock_guard al(audibleLock_);
            if (queuedCount_ > 0 && queued_[(queuedFirst_ + queuedCount_ - 1) % queued_.size()].header == h) {
                --queuedCount_;
                writtenSamples_ -= samples;
            }
        }
    }
    Check(r, "WaveOutWrite:");
}

int32_t TMMWaveOut::FillRing(bool allocate) {
    moreBuffers_ = true;
    int32_t written = 0;
    for (int i = 0; i < numBuffers_ && moreBuffers_; ++i) {
        TMMWaveHeader* h = headers_[static_cast<std::size_t>(i)];
        if (!h && allocate) h = AllocateHeader(i);
        if (LoadBuffer(h) == 0) break;
        WriteBuffer(h);
        ++written;
    }
    buffersInUse_ = written;
    return written;
}

// ---------------------------------------------------------------------------
// Notices.

void TMMWaveOut::WaveOutCallback(HWAVEOUT, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
    auto* self = reinterpret_cast<TMMWaveOut*>(instance);
    if (!self) return;
    switch (msg) {
        case WOM_OPEN:
            self->state_ = wsOpen;
            mainDispatcher().wake();
            break;
        case WOM_CLOSE:
            self->state_ = wsClosed;
            mainDispatcher().wake();
            break;
        case WOM_DONE:
            self->DoneNotice(reinterpret_cast<TMMWaveHeader*>(p1));
            break;
        default:
            break;
    }
}

// The driver's thread. Counts the buffer back; while resetting or stopping
// that is all, else it goes to where the cycle runs. Allocates nothing in
// cmThread; in cmWindow only when no drain job is waiting already.
void TMMWaveOut::DoneNotice(TMMWaveHeader* header) {
    bool here = false;
    uint32_t ring = 0;
    {
        std::lock_guard lk(lock_);
        const int32_t left = inBuffers_.fetch_sub(1) - 1;
        if (left <= 0) mainDispatcher().wake();
        if (resetting_) {
            if (left <= 0) resetting_ = false;
            return;
        }
        if (stopping_) return;
        ring = ring_;
        const TThreadMessage m{WOM_DONE, ring, reinterpret_cast<intptr_t>(header)};
        if (GetCallBackMode() == cmCallback)
            here = true;
        else
            PostNotice(m);
    }
    if (here) {
        try {
            ProcessDone(ring);
        } catch (...) {
            PostCycleError(std::current_exception());
        }
    }
}

void TMMWaveOut::ProcessMessage(const TThreadMessage& m) {
    if (m.message == WOM_DONE) ProcessDone(static_cast<uint32_t>(m.wParam));
}

// The device thread. While the device plays, the buffers played by now come
// back here (DoneNotice queues them for this thread), so the driver's thread
// need not wake for them. A stop or reset under way leaves them to the driver.
uint32_t TMMWaveOut::TakeDone() {
    HWAVEOUT h = nullptr;
    {
        std::lock_guard lk(lock_);
        if (!(State() & wsPlaying) || (State() & wsPaused) || resetting_ || stopping_ || closePending_) return kNoLimit;
        h = Handle();
        if (!h) return kNoLimit;
        taking_ = true;
    }
    uint32_t next = kWaveNothingDue;
    uint32_t batch = kLastTakeBatchMs;
    if (moreBuffers_ && audibleAsked_) {
        const int64_t ringMs = int64_t(wioBytesToTime(GetPWaveFormat(), GetBufferSize())) * buffersInUse_.load();
        batch = static_cast<uint32_t>(std::clamp<int64_t>(ringMs / 4, kLastTakeBatchMs, kTakeBatchMs));
    }
    waveOutTakeDone(h, &next, batch);
    {
        std::lock_guard lk(lock_);
        taking_ = false;
    }
    return next == kWaveNothingDue ? kNoLimit : next;
}

// Main thread (cmWindow).
void TMMWaveOut::WindowCycleFailed() {
    Raise(OnError);
    HandleCycleError(std::current_exception());
}

void TMMWaveOut::FlushDoneNotices() { FlushNotices(IsDoneNotice); }

// ---------------------------------------------------------------------------
// A returned buffer, on the thread of the cycle.

void TMMWaveOut::ProcessDone(uint32_t ring) {
    if (OnNoticeTaken) OnNoticeTaken();
    {
        // Tested and raised in one step with StopDevice's setting of Stopping
        // and with a reset's new ring: a notice taken before the reset would
        // hand on the refilled ring's head, still queued, as played.
        std::lock_guard lk(lock_);
        if (ring != ring_ || !(State() & wsPlaying) || resetting_ || stopping_) return;
        ++handlerDepth_;
    }
    std::exception_ptr failure;
    try {
        const int32_t inUse = buffersInUse_;
        TMMWaveHeader* buf = headers_[static_cast<std::size_t>(ringIndex_)];
        ringIndex_ = ringIndex_ + 1 >= inUse ? 0 : ringIndex_ + 1;
        {
            // Off the list before anything may refill it.
            std::lock_guard al(audibleLock_);
            for (std::size_t i = 0; i < queuedCount_; ++i) {
                if (queued_[(queuedFirst_ + i) % queued_.size()].header != buf) continue;
                // Played in order: what was listed before it has played too.
                queuedFirst_ = (queuedFirst_ + i + 1) % queued_.size();
                queuedCount_ -= i + 1;
                break;
            }
        }
        TMMWaveHeader* playing = headers_[static_cast<std::size_t>(ringIndex_)];
        buf->dwBytesRecorded = buf->dwSavedBytes;
        buf->lpPlayingHdr = playing;
        if (playing) playing->dwBytesRecorded = playing->dwSavedBytes;
        TMMDSPComponent::BufferReady(buf);

        const uint32_t pos = GetRawPosition();
        {
            std::lock_guard lk(lock_);
            if (pos < lastRawPosition_ && lastRawPosition_ - pos >= 65535) {
                wrapSize_ = (lastRawPosition_ & 0xFFF00000u) | 0xFFFFFu;
                ++wraps_;
            }
            lastRawPosition_ = pos;
        }

        // The loop point counts whenever its buffer has played, also among
        // the last buffers of the stream, which are not refilled.
        if (GetLooping() && buf->dwLooped != 0 && !stopPending_) {
            {
                std::lock_guard lk(lock_);
                loopBase_ = pos;
                buf->dwLooped = 0;
            }
            TMMCustomSoundComponent::Looped();
            Raise(OnLooping);
        }
        if (moreBuffers_ && !stopPending_) {
            auto flags = HeaderFlags(buf);
            for (int i = 0; i < 65000 && !(flags.load(std::memory_order_acquire) & WHDR_DONE); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (LoadBuffer(buf) == 0 && !stopPending_) Error(LoadCompStr(kMsgFillError));
            if (!stopPending_) WriteBuffer(buf);
        }
    } catch (...) {
        failure = std::current_exception();
        Raise(OnError);
    }

    MMRESULT paused = MMSYSERR_NOERROR;
    {
        std::lock_guard lk(lock_);
        --handlerDepth_;
        --unprocessed_;
        // The end: a stop waits for this processing, or every buffer written
        // has come back and been handled. (Every buffer back is not enough: a
        // device faster than the cycle returns the last ones before their
        // notices are handled. A reset empties the queue too, but is no end.)
        const bool end = stopPending_ || (unprocessed_ <= 0 && !resetting_);
        if (handlerDepth_ == 0 && end && !endPosted_) {
            endPosted_ = true;
            stopping_ = true;
            paused = waveOutPause(Handle());
            const uint32_t run = run_.load();
            mainDispatcher().post([this, run] { EndOfData(run); }, this);
        }
    }
    mainDispatcher().wake();
    if (failure) std::rethrow_exception(failure);
    Check(paused, "WaveOutPause:");
}

// ---------------------------------------------------------------------------
// Reset after a seek (main thread).

void TMMWaveOut::ResetDevice() {
    OpScope scope(*this);
    if (!(State() & (wsPlaying | wsPaused)) || resetting_) return;
    try {
        {
            // From here the driver's notices are only counted, so the flush
            // below leaves no stale one behind; one the cycle has taken
            // already is of the old ring and is dropped where it is handled.
            std::lock_guard lk(lock_);
            resetting_ = true;
            ++ring_;
        }
        Check(waveOutPause(Handle()), "WaveOutPause:");
        FlushDoneNotices();
        // A buffer being processed may be waiting for this thread
        // (DSPSynchronize): the wait pumps, so it finishes.
        WaitUntil([this] { return HandlerDepth() == 0; }, kNoLimit);
        Check(waveOutReset(Handle()), "WaveOutReset:");
        WaitUntil([this] { return !resetting_ || InBuffers() <= 0; }, Timeouts().resetMs);
        Check(waveOutRestart(Handle()), "WaveOutRestart:");
        Check(waveOutPause(Handle()), "WaveOutPause:");
        {
            // Every buffer is back (the device's reset returns them all), so
            // the refill below may write again.
            ClearQueued();
            std::lock_guard lk(lock_);
            resetting_ = false;
            ringIndex_ = 0;
            inBuffers_ = 0;
            unprocessed_ = 0;
            positionOffset_ = 0;
            lastRawPosition_ = 0;
            wraps_ = 0;
            wrapSize_ = 0;
            loopBase_ = 0;
        }
        TMMCustomSoundComponent::Reset();

        // The queue is full again: a restart after a duplex pause has nothing to refill.
        refillOnRestart_ = false;
        const int32_t written = FillRing(false);
        if (!(State() & wsPaused)) Check(waveOutRestart(Handle()), "WaveOutRestart:");
        if (written == 0) StopDevice();
    } catch (...) {
        Raise(OnError);
        CloseDevice();
        throw;
    }
}

// ---------------------------------------------------------------------------
// The buffer audible now.

// The list starts empty at the device's position now: what is written next
// plays from there.
void TMMWaveOut::ClearQueued() {
    uint32_t now = 0;
    ReadRawPosition(now);
    std::lock_guard al(audibleLock_);
    queuedFirst_ = 0;
    queuedCount_ = 0;
    writtenSamples_ = now;
}

bool TMMWaveOut::ReadRawPosition(uint32_t& samples) const {
    const HWAVEOUT h = Handle();
    return h && QueryRawPosition(h, samples) == MMSYSERR_NOERROR;
}

TAudible TMMWaveOut::CopyAudible(void* dst, int32_t cap, TAudibleCopy& copy) {
    const WAVEFORMATEX* f = GetPWaveFormat();
    uint32_t played = 0;
    if ((State() & (wsPlaying | wsPaused)) != wsPlaying || !f || f->nSamplesPerSec == 0 || !dst ||
        !ReadRawPosition(played))
        return TAudible::None;
    std::lock_guard al(audibleLock_);
    for (std::size_t i = 0; i < queuedCount_; ++i) {
        const TQueued& q = queued_[(queuedFirst_ + i) % queued_.size()];
        // Samples into this buffer; modulo 2^32 like the position.
        const uint32_t into = played - q.start;
        if (into >= q.samples) continue;
        if (q.id == copy.id) return TAudible::Same;
        const uint32_t n = std::min<uint32_t>(q.bytes, static_cast<uint32_t>(std::max(cap, 0)));
        std::memcpy(dst, q.header->lpData, n);
        copy.id = q.id;
        copy.bytes = static_cast<int32_t>(n);
        copy.heardUs = static_cast<int64_t>(uint64_t(into) * 1000000u / f->nSamplesPerSec);
        return TAudible::Copied;
    }
    return TAudible::None;
}

// ---------------------------------------------------------------------------
// Position.

// In samples; a device that cannot count them is asked for bytes.
MMRESULT TMMWaveOut::QueryRawPosition(HWAVEOUT h, uint32_t& samples) const {
    MMTIME t;
    t.wType = TIME_SAMPLES;
    if (waveOutGetPosition(h, &t, sizeof t) == MMSYSERR_NOERROR && t.wType == TIME_SAMPLES) {
        samples = t.value;
        return MMSYSERR_NOERROR;
    }
    t.wType = TIME_BYTES;
    const MMRESULT r = waveOutGetPosition(h, &t, sizeof t);
    if (r == MMSYSERR_NOERROR)
        samples = static_cast<uint32_t>(wioBytesToSamples(GetPWaveFormat(), static_cast<int32_t>(t.value)));
    return r;
}

uint32_t TMMWaveOut::GetRawPosition() {
    const HWAVEOUT h = Handle();
    if (!(State() & wsOpen) || !h) return 0;
    uint32_t samples = 0;
    Check(QueryRawPosition(h, samples), "WaveOutGetPosition:");
    return samples;
}

int64_t TMMWaveOut::TotalSamplesLocked(uint32_t raw) const {
    return positionOffset_ + static_cast<int64_t>(raw) +
           static_cast<int64_t>(static_cast<uint64_t>(wraps_) * static_cast<uint64_t>(wrapSize_)) - loopBase_;
}

int64_t TMMWaveOut::GetPosition() {
    const WAVEFORMATEX* f = GetPWaveFormat();
    if (!(State() & wsOpen) || !f || closePending_) return 0;
    const uint32_t raw = GetRawPosition();
    int64_t total = 0;
    {
        std::lock_guard lk(lock_);
        total = TotalSamplesLocked(raw);
    }
    switch (GetTimeFormat()) {
        case tfMillisecond:
            return wioSamplesToTime64(f, total);
        case tfByte:
            return wioSamplesToBytes64(f, total);
        case tfSample:
            break;
    }
    return total;
}

}  // namespace velmaro
