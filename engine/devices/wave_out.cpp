// The wave output device's properties and device operations. The buffer
// cycle (buffers, notices, the device thread, reset, position) is in
// wave_out_cycle.cpp.
#include "engine/devices/wave_out.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "engine/devices/wave_out_internal.h"
#include "platform/core/dispatcher.h"
#include "platform/core/string_table.h"
#include "platform/core/wait_cursor.h"

namespace velmaro {

TMMWaveOut::TTimeouts& TMMWaveOut::Timeouts() {
    static TTimeouts t;
    return t;
}

namespace {
MMRESULT unprepareOutput(void* device, WAVEHDR* header, uint32_t size) {
    return waveOutUnprepareHeader(static_cast<HWAVEOUT>(device), header, size);
}
}  // namespace

TMMWaveOut::TMMWaveOut() : TMMCustomWaveOutComponent({"WaveOut", &waveOutGetErrorText, &unprepareOutput}) {
    numDevs_ = static_cast<int32_t>(waveOutGetNumDevs());
    SetDeviceID(0);
}

TMMWaveOut::~TMMWaveOut() {
    // OnStop and OnClose are not raised from here on.
    SetState(csDestroying, true);
    CloseForDestroy();
    ReleaseBuffers();
    UnlinkForDestroy();
}

void TMMWaveOut::Error(const std::string& message) {
    if (OnError) OnError(this);
    throw EMMWaveOutError(message);
}

// ---------------------------------------------------------------------------
// Properties.

void TMMWaveOut::SetDeviceID(TMMDeviceId value) {
    RefuseWhileOpen();
    productName_ = LoadCompStr(kMsgNoPlayingDevice);
    const bool inRange = value >= -1 && value < numDevs_;
    if (numDevs_ >= 1 && inRange) {
        WAVEOUTCAPS caps;
        if (waveOutGetDevCaps(value, &caps) == MMSYSERR_NOERROR) productName_ = caps.szPname;
    }
    deviceId_ = inRange ? value : -2;
}

void TMMWaveOut::SetLooping(bool on) {
    if (looping_.exchange(on) != on) loopsLeft_.store(loopCount_.load());
}

void TMMWaveOut::SetLoopCount(uint16_t count) {
    if (loopCount_.exchange(count) != count) loopsLeft_.store(count);
}

void TMMWaveOut::SetPWaveFormat(const WAVEFORMATEX* format) {
    CloseDevice();
    TMMCustomWaveOutComponent::SetPWaveFormat(format);
}

std::string GetWaveOutDeviceName(int32_t deviceId) {
    const int32_t n = static_cast<int32_t>(waveOutGetNumDevs());
    if (deviceId < -1 || deviceId >= n) return {};
    WAVEOUTCAPS caps;
    if (waveOutGetDevCaps(deviceId, &caps) != MMSYSERR_NOERROR) return {};
    return caps.szPname;
}

// ---------------------------------------------------------------------------
// Device operations.

void TMMWaveOut::OpenDevice() {
    OpScope scope(*this);
    if (numDevs_ == 0) Error(LoadCompStr(kMsgNoPlayingDevice));
    if (deviceId_ == -2) Error(LoadCompStr(kMsgInvalidDeviceId));
    if (!GetPWaveFormat()) Error(DeviceErrorPrefixed("WaveOutOpen:", LoadCompStr(kMsgBadWaveFormat)));

    if (State() & wsOpen) {
        CloseDevice();
        if ((State() & wsOpen) || closing_) return;
    }
    closing_ = false;
    resetting_ = false;
    stopping_ = false;
    endPosted_ = false;

    try {
        const WAVEFORMATEX fmt = DeviceFormat();
        // A device that cannot be opened at all (no card, no sound server) says
        // so in the driver's words; only a refused format is the format's fault.
        const MMRESULT query = waveOutOpen(nullptr, deviceId_, &fmt, nullptr, 0, WAVE_FORMAT_QUERY);
        if (query == WAVERR_BADFORMAT) Error(DeviceErrorPrefixed("WaveOutOpen:", LoadCompStr(kMsgCannotPlayFormat)));
        Check(query, "WaveOutOpen:");
        handle_ = nullptr;
        closePending_ = false;

        TMMCustomSoundComponent::Open();

        if (GetCallBackMode() == cmThread) CreateThread(Timeouts().threadMs);

        uint32_t flags = CALLBACK_FUNCTION;
        if (mapped_ && deviceId_ >= 0) flags |= WAVE_MAPPED;
        // The whole pool is the most that can be queued: a driver with a ring
        // of its own must not wait for more before it plays.
        const auto pool = static_cast<uint32_t>(std::min<int64_t>(int64_t(GetBufferSize()) * numBuffers_, UINT32_MAX));
        HWAVEOUT h = nullptr;
        Check(waveOutOpen(&h, deviceId_, &fmt, &TMMWaveOut::WaveOutCallback, reinterpret_cast<uintptr_t>(this), flags,
                          pool),
              "WaveOutOpen:");
        handle_ = h;

        if (!WaitUntil([this] { return (State() & wsOpen) != 0; }, Timeouts().deviceMs))
            Error(DeviceErrorPrefixed("WaveOutOpen:", LoadCompStr(kMsgCannotOpenDevice)));
        Raise(OnOpen);
    } catch (...) {
        Raise(OnError);
        state_ = wsOpen;
        CloseDevice();
        state_ = wsClosed;
        throw;
    }
}

void TMMWaveOut::CloseDevice() {
    OpScope scope(*this);
    if (!(State() & wsOpen)) return;
    if (closing_ && !closePending_) return;
    try {
        closing_ = true;
        if (State() & (wsPlaying | wsPaused)) StopDevice();
        if (stopPending_) {
            closePending_ = true;
            return;
        }
        closePending_ = false;
        bool timedOut = false;
        if (HWAVEOUT h = Handle()) {
            // The stop above keeps the device thread from asking the driver
            // again; one asking now is done within the driver's lock.
            WaitUntil(
                [this] {
                    std::lock_guard lk(lock_);
                    return !taking_;
                },
                kNoLimit);
            Check(waveOutClose(h), "WaveOutClose:");
            timedOut = !WaitUntil([this] { return (State() & wsClosed) != 0; }, Timeouts().deviceMs);
            std::lock_guard lk(lock_);
            wraps_ = 0;
            wrapSize_ = 0;
        } else {
            state_ = wsClosed;
        }
        // The device is gone, whatever its notice said.
        handle_ = nullptr;
        state_ = wsClosed;
        TMMCustomSoundComponent::Close();
        EndThread(Timeouts().threadMs);
        closing_ = false;
        if (!Destroying()) Raise(OnClose);
        if (timedOut) Error(DeviceErrorPrefixed("WaveOutClose:", LoadCompStr(kMsgCannotCloseDevice)));
    } catch (...) {
        closing_ = false;
    }
}

void TMMWaveOut::StartDevice() {
    OpScope scope(*this);
    try {
        if (!(State() & wsOpen)) OpenDevice();
        if (!(State() & wsOpen) || (State() & wsPlaying)) return;

        {
            std::lock_guard lk(lock_);
            positionOffset_ = 0;
            lastRawPosition_ = 0;
            wraps_ = 0;
            wrapSize_ = 0;
            loopBase_ = 0;
            handlerDepth_ = 0;
            loopsLeft_ = loopCount_.load();
            stopPending_ = false;
            resetting_ = false;
            stopping_ = false;
            endPosted_ = false;
            ringIndex_ = 0;
            inBuffers_ = 0;
            unprocessed_ = 0;
            ++ring_;
            run_.fetch_add(1);
        }
        refillOnRestart_ = false;
        FlushDoneNotices();
        ClearQueued();
        {
            // A large pool takes a while to decode before the first sound.
            const TWaitCursor wait(showHourGlass_ && int64_t(GetBufferSize()) * numBuffers_ > 100000);
            Check(waveOutPause(Handle()), "WaveOutPause:");
            TMMCustomSoundComponent::Start();
            FillRing(true);
        }
        state_ |= wsPlaying;
        if (buffersInUse_ == 0) {
            TMMCustomSoundComponent::Stop();
            Error(DeviceErrorPrefixed("WaveOutStart:", LoadCompStr(kMsgCannotStartDevice)));
        }
        if (!(State() & wsPaused)) Check(waveOutRestart(Handle()), "WaveOutRestart:");
        Raise(OnStart);
    } catch (...) {
        Raise(OnError);
        state_ |= wsPlaying;
        CloseDevice();
        state_ = wsClosed;
        throw;
    }
}

void TMMWaveOut::PauseDevice() {
    OpScope scope(*this);
    try {
        if (!(State() & wsOpen)) OpenDevice();
        if (!(State() & wsOpen) || (State() & wsPaused)) return;
        if (State() & wsPlaying) {
            bool duplexReset = false;
            {
                std::lock_guard lk(lock_);
                Check(waveOutPause(Handle()), "WaveOutPause:");
                state_ |= wsPaused;
                if (DeviceUpstream()) {
                    duplexReset = true;
                    resetting_ = true;
                    ++ring_;
                }
            }
            if (duplexReset) {
                // The input device drives this chain: drop what is queued and
                // keep the position where the pause left it.
                FlushDoneNotices();
                WaitUntil([this] { return HandlerDepth() == 0; }, kNoLimit);
                const uint32_t raw = GetRawPosition();
                {
                    std::lock_guard lk(lock_);
                    positionOffset_ = TotalSamplesLocked(raw) + loopBase_;
                    lastRawPosition_ = 0;
                    wraps_ = 0;
                    wrapSize_ = 0;
                }
                Check(waveOutReset(Handle()), "WaveOutReset:");
                ClearQueued();
                refillOnRestart_ = true;
                std::lock_guard lk(lock_);
                ringIndex_ = 0;
                inBuffers_ = 0;
                unprocessed_ = 0;
            }
        }
        state_ |= wsPaused;
        TMMCustomSoundComponent::Pause();
        Raise(OnPause);
    } catch (...) {
        Raise(OnError);
        CloseDevice();
        throw;
    }
}

void TMMWaveOut::RestartDevice() {
    OpScope scope(*this);
    try {
        if ((State() & (wsPlaying | wsPaused)) != (wsPlaying | wsPaused)) return;
        resetting_ = false;
        TMMCustomSoundComponent::Restart();
        // A duplex pause handed every buffer back: with none queued no done
        // notice would ever come, and the cycle would not pull again. The
        // ring is loaded afresh from the live input, as after a seek. What
        // the chain above holds was recorded before and during the pause:
        // played now, it would keep the output that much behind the input
        // for good. Reset, the chain starts over as at a start (a ring
        // buffer primes again), so the delay from input to output is what it
        // was before the pause.
        int32_t written = -1;
        if (refillOnRestart_) {
            refillOnRestart_ = false;
            PulledPass(&TMMDSPComponent::Reset);
            written = FillRing(false);
        }
        Check(waveOutRestart(Handle()), "WaveOutRestart:");
        state_ &= static_cast<TMMWaveOutState>(~wsPaused);
        Raise(OnRestart);
        if (written == 0) StopDevice();
    } catch (...) {
        Raise(OnError);
        CloseDevice();
        throw;
    }
}

void TMMWaveOut::StopDevice() {
    OpScope scope(*this);
    try {
        if (!(State() & (wsPlaying | wsPaused))) return;
        bool inProcessing = false;
        {
            // One step with ProcessDone's entry: either that processing has
            // begun and the stop waits for it, or it will see Stopping.
            std::lock_guard lk(lock_);
            stopping_ = true;
            resetting_ = true;
            wraps_ = 0;
            wrapSize_ = 0;
            if (handlerDepth_ > 0) {
                inProcessing = true;
                stopPending_ = true;
            }
        }
        if (HWAVEOUT h = Handle()) Check(waveOutReset(h), "WaveOutReset:");
        if (inProcessing) return;  // the processing posts the end, which stops again
        ClearQueued();
        refillOnRestart_ = false;

        state_ &= static_cast<TMMWaveOutState>(~(wsPlaying | wsPaused));
        WaitUntil([this] { return InBuffers() <= 0; }, Timeouts().deviceMs);
        TMMCustomSoundComponent::Stop();
        FlushDoneNotices();
        ReleaseBuffers();
        {
            std::lock_guard lk(lock_);
            buffersInUse_ = 0;
            inBuffers_ = 0;
            unprocessed_ = 0;
            ringIndex_ = 0;
            stopPending_ = false;
        }
        if (!Destroying()) Raise(OnStop);
        if (closePending_) CloseDevice();
    } catch (...) {
        Raise(OnError);
        CloseDevice();
        throw;
    }
}

void TMMWaveOut::EndOfData(uint32_t run) {
    if (run != run_.load()) return;  // a stop and a start came in between
    if (opDepth_ > 0) {
        deferredEnd_ = true;
        return;
    }
    StopDevice();
}

void TMMWaveOut::HandleCycleError(std::exception_ptr error) {
    if (Destroying()) return;  // the device is being closed for good already
    if (opDepth_ > 0) {
        deferredError_ = error;
        return;
    }
    CloseDevice();
    std::rethrow_exception(error);
}

void TMMWaveOut::PostCycleError(std::exception_ptr error) {
    const uint32_t run = run_.load();
    mainDispatcher().post(
        [this, error, run] {
            if (run != run_.load()) std::rethrow_exception(error);  // a newer run: only report
            HandleCycleError(error);
        },
        this);
}

}  // namespace velmaro
