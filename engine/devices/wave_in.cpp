/*
 * Records sound by cycling a fixed set of buffers between the driver and the chain. The driver's
 * callback posts each filled buffer as a notice; ProcessData, on the device thread or the main
 * thread, sends it down the chain and queues it again through AddWaveHeader. lock_ ties together
 * the stop flags, inBuffers_ (what the driver holds) and handlerDepth_ (what is being handled). A
 * stop during handling is therefore deferred and posted by the handler, and a close waits behind
 * that stop. Each start raises run_, which makes older notices and posted stops void.
 */
#include "engine/devices/wave_in.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/chain/wave_units.h"
#include "engine/devices/device_common.h"
#include "platform/core/dispatcher.h"
#include "platform/core/string_table.h"

namespace velmaro {

namespace {
bool IsDataNotice(const TThreadMessage& m) { return m.message == WIM_DATA; }

MMRESULT unprepareInput(void* device, WAVEHDR* header, uint32_t size) {
    return waveInUnprepareHeader(static_cast<HWAVEIN>(device), header, size);
}
}  // namespace

TMMCustomWaveIn::TTimeouts& TMMCustomWaveIn::Timeouts() {
    // One record for all wave inputs; the reference lets a caller change the limits for every
    // device at once.
    static TTimeouts t;
    return t;
}

TMMCustomWaveIn::TMMCustomWaveIn() : TMMWaveDevice({"WaveIn", &waveInGetErrorText, &unprepareInput}) {
    BindDeviceAPI();
    // Read before SetDeviceID, which checks the id against this count.
    numDevs_ = static_cast<int32_t>(waveInGetNumDevs());
    BuildWaveFormat();
    SetDeviceID(0);
}

TMMCustomWaveIn::~TMMCustomWaveIn() {
    // Set first, because CloseDevice and StopDevice look at it and then leave out OnClose and
    // OnStop.
    SetState(csDestroying, true);
    CloseForDestroy();
    ReleaseHeaders(Handle());
    UnlinkForDestroy();
}

void TMMCustomWaveIn::Error(const std::string& message) {
    Raise(OnError);
    throw EMMWaveInError(message);
}

int32_t TMMCustomWaveIn::InBuffers() const {
    std::lock_guard lk(lock_);
    return inBuffers_;
}

// ---------------------------------------------------------------------------
// Properties.

void TMMCustomWaveIn::SetDeviceID(TMMDeviceId value) {
    RefuseWhileOpen();
    productName_ = LoadCompStr(kMsgNoRecordingDevice);
    driverVersion_ = 0;
    // -1 is the system's wave mapper. With two devices, -1, 0 and 1 are accepted; 2 is stored as
    // -2, which raises nothing here but makes OpenDevice fail.
    const bool inRange = value >= -1 && value < numDevs_;
    if (numDevs_ >= 1 && inRange) {
        WAVEINCAPS caps;
        if (waveInGetDevCaps(value, &caps) == MMSYSERR_NOERROR) {
            productName_ = caps.szPname;
            driverVersion_ = caps.vDriverVersion;
        }
    }
    deviceId_ = inRange ? value : -2;
}

void TMMCustomWaveIn::SetMode(TMMMode m) {
    if (m > mStereo || m == mode_) return;
    RefuseWhileOpen();
    mode_ = m;
    BuildWaveFormat();
}

void TMMCustomWaveIn::SetBitLength(TMMBits b) {
    if (b == bitLength_) return;
    RefuseWhileOpen();
    bitLength_ = b;
    BuildWaveFormat();
}

void TMMCustomWaveIn::SetSampleRate(int32_t rate) {
    if (rate == sampleRate_) return;
    RefuseWhileOpen();
    sampleRate_ = std::clamp(rate, int32_t{8000}, int32_t{100000});
    BuildWaveFormat();
}

void TMMCustomWaveIn::SetTimeFormat(TMMTimeFormats f) {
    if (f == timeFormat_) return;
    timeFormat_ = f;
    // The limit in bytes stays fixed and the time is expressed anew from it. At 8000 Hz, 16 bits,
    // mono, 2000 ms are 32000 bytes, which tfSample shows as 16000. A negative time has nothing to
    // convert.
    if (maxRecordTime_ >= 0) {
        const WAVEFORMATEX* fmt = GetPWaveFormat();
        const int32_t bytes = maxRecordBytes_;
        switch (f) {
            case tfMillisecond: maxRecordTime_ = wioBytesToTime(fmt, bytes); break;
            case tfSample: maxRecordTime_ = wioBytesToSamples(fmt, bytes); break;
            case tfByte: maxRecordTime_ = bytes; break;
        }
        PublishRecordLimit();
    }
}

void TMMCustomWaveIn::SetMaxRecordTime(int32_t value) {
    maxRecordTime_ = value;
    ComputeMaxRecordBytes();
}

void TMMCustomWaveIn::ComputeMaxRecordBytes() {
    const WAVEFORMATEX* f = GetPWaveFormat();
    int32_t bytes = 0x7FFFFFFF;
    const int32_t time = maxRecordTime_;
    if (time >= 0 && f) {
        int32_t v = -1;
        switch (timeFormat_) {
            case tfMillisecond: v = wioTimeToBytes(f, time); break;
            case tfSample: v = wioSamplesToBytes(f, time); break;
            case tfByte: v = time; break;
        }
        // A negative time, a missing format and a conversion that fails all end as the largest
        // int32_t.
        bytes = v < 0 ? 0x7FFFFFFF : v;
    }
    // Rounded down to whole sample frames, so that a recording is not cut inside one: with
    // nBlockAlign 4, a limit of 1001 bytes becomes 1000.
    if (f && f->nBlockAlign > 0) bytes -= bytes % f->nBlockAlign;
    maxRecordBytes_ = bytes;
    PublishRecordLimit();
}

// A time of 0 or less is no limit, whatever its bytes.
void TMMCustomWaveIn::PublishRecordLimit() { recordLimit_.store(maxRecordTime_ > 0 ? maxRecordBytes_ : -1); }

void TMMCustomWaveIn::BuildWaveFormat() {
    WAVEFORMATEX f{};
    pcmBuildWaveHeader(&f, (bitLength_ + 1) * 8, mode_ + 1, static_cast<uint32_t>(sampleRate_));
    // Keeps SetPWaveFormat from writing the properties back from the format just built out of
    // them. It must be cleared on the failing path too, or later formats from outside would no
    // longer reach the properties.
    building_ = true;
    try {
        SetPWaveFormat(&f);
    } catch (...) {
        building_ = false;
        throw;
    }
    building_ = false;
}

void TMMCustomWaveIn::SetPWaveFormat(const WAVEFORMATEX* format) {
    // Unlike the property setters, which refuse while open, a new format closes the device. A null
    // or non-PCM format still goes to the base, but leaves the three properties as they were.
    CloseDevice();
    if (!building_ && format && pcmIsValidFormat(format)) {
        sampleRate_ = std::clamp(static_cast<int32_t>(format->nSamplesPerSec), int32_t{8000}, int32_t{100000});
        bitLength_ = format->wBitsPerSample == 8 ? b8Bit : b16Bit;
        mode_ = format->nChannels == 1 ? mMono : mStereo;
    }
    TMMCustomSoundComponent::SetPWaveFormat(format);
}

// ---------------------------------------------------------------------------
// The device check.

bool TMMCustomWaveIn::QueryDevice(TMMDeviceId id, const WAVEFORMATEX* format) {
    if (id < -1 || id >= numDevs_ || !format) return false;
    const WAVEFORMATEX d = ToDeviceFormat(format);
    // WAVE_FORMAT_QUERY only asks whether the format would open; no handle results, so there is
    // nothing to close.
    if (waveInOpen(nullptr, id, &d, nullptr, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR) return false;
    if (format->wFormatTag != WAVE_FORMAT_PCM) return true;
    WAVEINCAPS caps;
    if (waveInGetDevCaps(id, &caps) != MMSYSERR_NOERROR) return false;
    // A driver that cannot name its classes has answered the query already.
    if (caps.dwFormats == 0) return true;
    const uint32_t rate = format->nSamplesPerSec & 0xFFFF;
    int cls = -1;
    if (rate >= 8000 && rate <= 11025)
        cls = 0;
    else if (rate >= 11026 && rate <= 22050)
        cls = 1;
    else if (rate >= 22051 && rate <= 48000)
        cls = 2;
    const bool known = cls >= 0 && (format->nChannels == 1 || format->nChannels == 2) &&
                       (format->wBitsPerSample == 8 || format->wBitsPerSample == 16);
    // The capability bits say nothing about other rates, sizes or channel counts, so the driver's
    // yes to the query stands.
    if (!known) return true;
    // Bits per class: 1M08 1S08 1M16 1S16, then the same for classes 2 and 4.
    const int bit = cls * 4 + (format->wBitsPerSample == 16 ? 2 : 0) + (format->nChannels == 2 ? 1 : 0);
    // 22050 Hz, 16 bits, stereo is class 1: 1 * 4 + 2 + 1 gives bit 7.
    return (caps.dwFormats & (1u << bit)) != 0;
}

// ---------------------------------------------------------------------------
// Notices and buffers.

void TMMCustomWaveIn::WaveInCallback(HWAVEIN, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
    // instance is the this pointer that OpenDevice gave to waveInOpen.
    auto* self = reinterpret_cast<TMMCustomWaveIn*>(instance);
    if (!self) return;
    switch (msg) {
        case WIM_OPEN:
            self->state_ = wiOpen;
            // OpenDevice waits in WaitUntil for this state; the wake has the pumping main thread
            // test its condition again.
            mainDispatcher().wake();
            break;
        case WIM_CLOSE:
            self->state_ = wiClosed;
            mainDispatcher().wake();
            break;
        case WIM_DATA:
            self->Notice(reinterpret_cast<TMMWaveHeader*>(p1));
            break;
        default:
            break;
    }
}

// Driver's thread: forwards the buffer to where the buffer work runs. Takes
// no lock of the device and allocates only when no drain job is waiting.
void TMMCustomWaveIn::Notice(TMMWaveHeader* h) {
    // The run travels with the buffer as wParam, so ProcessData can tell a notice of an earlier
    // recording.
    PostNotice(TThreadMessage{WIM_DATA, run_.load(), reinterpret_cast<intptr_t>(h)});
}

void TMMCustomWaveIn::ProcessMessage(const TThreadMessage& m) {
    if (m.message == WIM_DATA) ProcessData(reinterpret_cast<TMMWaveHeader*>(m.lParam), m.wParam);
}

void TMMCustomWaveIn::WindowCycleFailed() {
    // CloseDevice keeps its own failures to itself, so the bare throw passes on the error that
    // DrainWindowQueue caught.
    CloseDevice();
    throw;
}

void TMMCustomWaveIn::FlushDataNotices() { FlushNotices(IsDataNotice); }

void TMMCustomWaveIn::AddWaveHeader(TMMWaveHeader* h) {
    MMRESULT r;
    {
        // Testing the stop flags and queueing the buffer are one step. StopDevice sets stopping_
        // under the same lock, so once it has done so no further buffer goes to the driver, and
        // inBuffers_ covers those it must wait for.
        std::lock_guard lk(lock_);
        if (stopping_ || stopPending_) return;
        auto flags = HeaderFlags(h);
        // WHDR_DONE is left over from the last round; still set, it would make ReleaseHeaders take
        // a queued buffer for a finished one.
        flags.store((flags.load() & ~WHDR_DONE) | WHDR_PREPARED);
        ++inBuffers_;
        r = waveInAddBuffer(Handle(), AsDeviceHeader(h), sizeof(WAVEHDR));
        if (r != MMSYSERR_NOERROR) --inBuffers_;
    }
    // Outside the lock, because Check raises OnError, whose handler may call back into the device
    // and take the lock.
    Check(r, "WaveInAddBuffer:");
}

// The thread of the buffer work (algorithm of a returned buffer).
void TMMCustomWaveIn::ProcessData(TMMWaveHeader* h, uintptr_t run) {
    if (!h) return;
    if (OnNoticeTaken) OnNoticeTaken();
    bool stopPath = false;
    {
        // Tested in one step with StartDevice's new run: a notice taken
        // before a stop and a start is of a buffer that the start has queued
        // at the driver again, and was counted back by the stop.
        std::lock_guard lk(lock_);
        if (run != run_.load()) return;
        // While not recording, the buffer is counted back and its data dropped.
        if (!(State() & wiRecording)) {
            if (inBuffers_ > 0) --inBuffers_;
            mainDispatcher().wake();
            return;
        }
        stopPath = stopping_ || resetting_;
        // Raised in the same locked step that read the stop flags. Either StopDevice finds the
        // depth above 0 and defers, or this handler finds stopping_ and takes the stop path; a
        // stop cannot fall between the two.
        if (!stopPath) ++handlerDepth_;
    }
    if (stopPath) {
        // What a stop hands back still goes down the chain: a partly filled
        // buffer is recorded sound. It is never added again.
        struct CountBack {
            TMMCustomWaveIn& d;
            // A destructor, so that the count also falls when the chain throws; otherwise
            // StopDevice would wait for this buffer until its time-out. It falls only after the
            // chain has had the data, which keeps the chain's stop behind the last buffer.
            ~CountBack() {
                std::lock_guard lk(d.lock_);
                if (--d.inBuffers_ <= 0) {
                    d.inBuffers_ = 0;
                    d.resetting_ = false;
                }
                mainDispatcher().wake();
            }
        } countBack{*this};
        // Counted and held to the limit like every other; the stop is
        // already under way.
        if (h->dwBytesRecorded > 0) {
            CountRecorded(h);
            // Tested again because CountRecorded may have cut the buffer to 0 bytes. The base
            // method is called directly, since this class's own would count the bytes a second
            // time.
            if (h->dwBytesRecorded > 0) TMMCustomSoundComponent::BufferReady(h);
        }
        return;
    }
    std::exception_ptr failure;
    try {
        {
            std::lock_guard lk(lock_);
            // The driver no longer holds this buffer; while it is handled, handlerDepth_ stands
            // for it. AddWaveHeader counts it again if it is queued.
            --inBuffers_;
        }
        BufferReady(h);
        AddWaveHeader(h);
    } catch (...) {
        // Kept until the depth is back down and a deferred stop is posted. Leaving at once would
        // keep handlerDepth_ above 0, and later stops would be deferred for good.
        failure = std::current_exception();
        Raise(OnError);
    }
    {
        std::lock_guard lk(lock_);
        --handlerDepth_;
        // The last handler to leave carries out a stop that came meanwhile, and endPosted_ keeps
        // it to one post. stopping_ is set here because StopAtLimit marks only stopPending_.
        if (handlerDepth_ == 0 && stopPending_ && !endPosted_) {
            endPosted_ = true;
            stopping_ = true;
            PostEnd();
        }
    }
    mainDispatcher().wake();
    if (failure) std::rethrow_exception(failure);
}

void TMMCustomWaveIn::PostEnd() {
    const uint32_t run = run_.load();
    mainDispatcher().post(
        [this, run] {
            // A new recording may have begun before this job runs; a stop meant for the old one
            // must not end it.
            if (run == run_.load()) StopDevice();
        },
        this);
}

void TMMCustomWaveIn::PostCycleError(std::exception_ptr e) {
    mainDispatcher().post(
        [this, e] {
            // Done on the main thread because closing joins the device thread, which is where the
            // failure came from and which cannot join itself.
            CloseDevice();
            std::rethrow_exception(e);
        },
        this);
}

bool TMMCustomWaveIn::CountRecorded(TMMWaveHeader* h) {
    const int32_t limit = recordLimit_.load();
    const int32_t total = recordedBytes_.fetch_add(static_cast<int32_t>(h->dwBytesRecorded)) +
                          static_cast<int32_t>(h->dwBytesRecorded);
    // Without a limit the bytes are still counted. Reaching the limit exactly counts as reached,
    // with nothing cut off.
    if (limit < 0 || total < limit) return false;
    const int32_t over = total - limit;
    // With a limit of 1000 and 900 bytes recorded, a buffer of 256 gives total 1156 and over 156,
    // so 100 bytes remain. A further buffer of 256 is over by all 256 and drops to 0; the min
    // keeps the unsigned length from wrapping.
    h->dwBytesRecorded -= static_cast<uint32_t>(std::min<int32_t>(over, static_cast<int32_t>(h->dwBytesRecorded)));
    recordedBytes_.store(limit);
    return true;
}

void TMMCustomWaveIn::BufferReady(TMMWaveHeader* h) {
    const bool reached = CountRecorded(h);
    // The shortened buffer goes down the chain before the stop is asked for, so the sound up to
    // the limit is delivered.
    TMMCustomSoundComponent::BufferReady(h);
    if (reached) StopAtLimit();
}

// The device operations belong to the main thread (their waits pump it, their
// failures close the device). Inside the handling of a buffer, the stop is
// left pending: the buffer goes back to the driver no more, and the end of
// that handling posts the stop, as it does for a stop asked for meanwhile.
void TMMCustomWaveIn::StopAtLimit() {
    {
        std::lock_guard lk(lock_);
        if (handlerDepth_ > 0) {
            stopPending_ = true;
            return;
        }
    }
    if (mainDispatcher().isMainThread())
        StopDevice();
    else
        PostEnd();
}

// ---------------------------------------------------------------------------
// Buffers.

void TMMCustomWaveIn::AllocateHeaders() {
    const int32_t size = GetBufferSize();
    for (int i = 0; i < numBuffers_; ++i) {
        TMMWaveHeader*& slot = headers_[static_cast<std::size_t>(i)];
        if (!slot) {
            slot = NewDeviceHeader(pool_, size);
            // A failure part way leaves the earlier slots filled; OpenDevice's error path closes
            // the device, and ReleaseHeaders then frees them.
            if (!slot) Error(LoadCompStr(kMsgNoHeaderMemory));
        }
        Check(waveInPrepareHeader(Handle(), AsDeviceHeader(slot), sizeof(WAVEHDR)), "WaveInPrepareHeader:");
    }
}

// ---------------------------------------------------------------------------
// Device operations.

void TMMCustomWaveIn::OpenDevice() {
    TOpScope scope(*this);
    if (numDevs_ == 0) Error(LoadCompStr(kMsgNoRecordingDevice));
    if (deviceId_ == -2) Error(LoadCompStr(kMsgInvalidDeviceId));
    if (!GetPWaveFormat()) Error(LoadCompStr(kMsgBadWaveFormat));
    if (State() & wiOpen) {
        CloseDevice();
        // The close may have been deferred behind a buffer being handled. The device then stays as
        // it is, and this open does nothing.
        if ((State() & wiOpen) || closing_) return;
    }
    closing_ = false;
    resetting_ = false;
    stopping_ = false;
    endPosted_ = false;
    try {
        if (!QueryDevice(deviceId_, GetPWaveFormat())) Error(DeviceErrorPrefixed("WaveInOpen:", LoadCompStr(kMsgCannotRecordFormat)));
        handle_ = nullptr;
        closePending_ = false;
        // Started before waveInOpen, because in cmThread PostNotice drops notices as long as there
        // is no thread to take them.
        if (GetCallBackMode() == cmThread) CreateThread(Timeouts().threadMs);
        const WAVEFORMATEX fmt = DeviceFormat();
        HWAVEIN h = nullptr;
        Check(waveInOpen(&h, deviceId_, &fmt, &TMMCustomWaveIn::WaveInCallback, reinterpret_cast<uintptr_t>(this),
                         CALLBACK_FUNCTION),
              "WaveInOpen:");
        handle_ = h;
        // The chain's open walk sees this device closed.
        const TMMWaveInState held = state_.exchange(wiClosed);
        TMMCustomSoundComponent::Open();
        // WIM_OPEN may have arrived before the exchange, and is then in held, or during the
        // chain's walk, and is then in state_. The two are joined and the closed bit dropped:
        // wiOpen with wiClosed becomes plain wiOpen.
        state_ = held | state_.load();
        if (state_ & wiOpen) state_ = wiOpen;
        if (!WaitUntil([this] { return (State() & wiOpen) != 0; }, Timeouts().deviceMs))
            Error(DeviceErrorPrefixed("WaveInOpen:", LoadCompStr(kMsgCannotOpenDevice)));
        AllocateHeaders();
        Raise(OnOpen);
    } catch (...) {
        Raise(OnError);
        // CloseDevice returns at once unless the state says open. Forcing the bit makes it undo a
        // half-finished open: the driver handle, the headers, the chain and the device thread.
        state_ = wiOpen;
        CloseDevice();
        state_ = wiClosed;
        throw;
    }
}

void TMMCustomWaveIn::CloseDevice() {
    TOpScope scope(*this);
    if (!(State() & wiOpen)) return;
    // A close is already running further up the stack, perhaps reached again through its own
    // pumping. With closePending_ set, the close was only deferred and may now go through.
    if (closing_ && !closePending_) return;
    try {
        closing_ = true;
        if (State() & (wiRecording | wiPaused)) StopDevice();
        if (stopPending_) {
            // StopDevice found a buffer being handled. The stop posted at the end of that handling
            // finishes the recording and then calls CloseDevice again.
            closePending_ = true;
            return;
        }
        closePending_ = false;
        bool timedOut = false;
        if (HWAVEIN h = Handle()) {
            {
                std::lock_guard lk(lock_);
                stopping_ = true;
                resetting_ = true;
            }
            waveInStop(h);
            waveInReset(h);
            // Every buffer is back from the driver before one is unprepared.
            WaitUntil([this] { return InBuffers() <= 0; }, Timeouts().deviceMs);
            // The queued notices hold pointers to the headers, so they must go before the headers
            // are freed.
            FlushDataNotices();
            ReleaseHeaders(h);
            Check(waveInClose(h), "WaveInClose:");
            timedOut = !WaitUntil([this] { return (State() & wiClosed) != 0; }, Timeouts().deviceMs);
        }
        handle_ = nullptr;
        state_ = wiClosed;
        TMMCustomSoundComponent::Close();
        // Only after the driver is closed, and off the main thread nothing of this device's buffer
        // work remains once it returns.
        EndThread(Timeouts().threadMs);
        {
            std::lock_guard lk(lock_);
            inBuffers_ = 0;
        }
        closing_ = false;
        if (!HasState(csDestroying)) Raise(OnClose);
        // Raised last, with the device already taken down. The handler below swallows the
        // exception, so OnError is what reports the time-out.
        if (timedOut) Error(DeviceErrorPrefixed("WaveInClose:", LoadCompStr(kMsgCannotCloseDevice)));
    } catch (...) {
        // No failure of the close goes further, which lets the error paths of the other operations
        // call CloseDevice and then rethrow their own error.
        closing_ = false;
    }
}

void TMMCustomWaveIn::StartDevice() {
    TOpScope scope(*this);
    try {
        if (!(State() & wiOpen)) OpenDevice();
        if (!(State() & wiOpen) || (State() & wiRecording)) return;
        {
            std::lock_guard lk(lock_);
            handlerDepth_ = 0;
            inBuffers_ = 0;
            stopPending_ = false;
            stopping_ = false;
            resetting_ = false;
            endPosted_ = false;
            // Changed together with the counters under the lock: a late notice of the previous run
            // no longer matches and cannot count down a buffer queued for this one.
            run_.fetch_add(1);
        }
        recordedBytes_ = 0;
        FlushDataNotices();
        // The format may have changed since the limit was set, and the same time is then a
        // different number of bytes.
        ComputeMaxRecordBytes();
        for (int i = 0; i < numBuffers_; ++i) AddWaveHeader(headers_[static_cast<std::size_t>(i)]);
        // Set before waveInStart, because ProcessData drops the data of buffers that come back
        // while this bit is missing.
        state_ |= wiRecording;
        // Started while paused, the device only queues its buffers; RestartDevice makes the
        // waveInStart call later.
        if (!(State() & wiPaused)) Check(waveInStart(Handle()), "WaveInStart:");
        TMMCustomSoundComponent::Start();
        Raise(OnStart);
    } catch (...) {
        Raise(OnError);
        // The failure may have come before the bit was set. With it, CloseDevice goes through
        // StopDevice, which fetches back the buffers already queued.
        state_ |= wiRecording;
        CloseDevice();
        state_ = wiClosed;
        throw;
    }
}

void TMMCustomWaveIn::PauseDevice() {
    TOpScope scope(*this);
    try {
        if (!(State() & wiOpen)) OpenDevice();
        if (!(State() & wiOpen) || (State() & wiPaused)) return;
        if (State() & wiRecording) Check(waveInStop(Handle()), "WaveInPause:");
        // Without a recording this is only a mark, which StartDevice honours by not starting the
        // driver.
        state_ |= wiPaused;
        TMMCustomSoundComponent::Pause();
        Raise(OnPause);
    } catch (...) {
        Raise(OnError);
        CloseDevice();
        throw;
    }
}

void TMMCustomWaveIn::RestartDevice() {
    TOpScope scope(*this);
    try {
        // Only a paused recording can resume; a pause set before a start has no queued buffers and
        // is left alone.
        if ((State() & (wiRecording | wiPaused)) != (wiRecording | wiPaused)) return;
        Check(waveInStart(Handle()), "WaveInRestart:");
        state_ &= static_cast<TMMWaveInState>(~wiPaused);
        TMMCustomSoundComponent::Restart();
        Raise(OnRestart);
    } catch (...) {
        Raise(OnError);
        CloseDevice();
        throw;
    }
}

void TMMCustomWaveIn::StopDevice() {
    TOpScope scope(*this);
    try {
        if (!(State() & (wiRecording | wiPaused))) return;
        bool deferred = false;
        {
            std::lock_guard lk(lock_);
            // Set before the driver is stopped, so the buffers it hands back take ProcessData's
            // stop path and are not queued again.
            stopping_ = true;
            if (handlerDepth_ > 0) {
                deferred = true;
                stopPending_ = true;
            }
        }
        // Outside the lock: both return buffers, whose handling takes it.
        const HWAVEIN h = Handle();
        if (h) Check(waveInStop(h), "WaveInStop:");
        resetting_ = true;
        if (h) Check(waveInReset(h), "WaveInReset:");
        if (deferred) return;  // the buffer being handled posts the end
        WaitUntil([this] { return InBuffers() <= 0; }, Timeouts().deviceMs);
        // Cleared only after the wait: until then ProcessData sends the returned buffers down the
        // chain, and without wiRecording their sound would be lost.
        state_ &= static_cast<TMMWaveInState>(~(wiRecording | wiPaused));
        {
            std::lock_guard lk(lock_);
            inBuffers_ = 0;
            stopPending_ = false;
        }
        FlushDataNotices();
        TMMCustomSoundComponent::Stop();
        if (!HasState(csDestroying)) Raise(OnStop);
        // Finishes a close that had to wait for this stop; stopPending_ is already false, so it is
        // not deferred again.
        if (closePending_) CloseDevice();
    } catch (...) {
        Raise(OnError);
        CloseDevice();
        throw;
    }
}

// ---------------------------------------------------------------------------

bool IsFullDuplexDevice(TMMDeviceId deviceId, const WAVEFORMATEX* format) {
    if (deviceId < -1 || deviceId >= static_cast<int32_t>(waveOutGetNumDevs())) return false;
    WAVEFORMATEX fallback{};
    if (!format) {
        // Without a format the test uses 16 bits, stereo, 22050 Hz.
        pcmBuildWaveHeader(&fallback, 16, 2, 22050);
        format = &fallback;
    }
    const WAVEFORMATEX d = ToDeviceFormat(format);
    HWAVEIN in = nullptr;
    if (waveInOpen(&in, deviceId, &d, nullptr, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return false;
    HWAVEOUT out = nullptr;
    // The input is still open at this point, which is the test itself: a device that can do only
    // one direction at a time refuses the output.
    const bool outOpen = waveOutOpen(&out, deviceId, &d, nullptr, 0, CALLBACK_NULL) == MMSYSERR_NOERROR;
    if (outOpen) waveOutClose(out);
    waveInClose(in);
    // Both opens succeeding is not enough; the input driver must also report full duplex for this
    // id.
    return outOpen && waveInDriver().fullDuplex(deviceId);
}

}  // namespace velmaro
