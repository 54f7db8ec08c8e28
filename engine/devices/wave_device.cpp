/*
 * Does the work both device directions share, for a derived class that supplies IsOpen,
 * ProcessMessage and the driver calls. A notice enters at PostNotice and goes to the device
 * thread's queue in cmThread, otherwise to windowQueue_, which a posted job drains on the main
 * thread; both ways end in ProcessMessage. The main thread waits in WaitUntil, which pumps so that
 * such jobs keep running, and parks foreign failures for RepostForeignErrors. Notices must be
 * flushed before ReleaseHeaders frees the headers they may point to.
 */
#include "engine/devices/wave_device.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/devices/device_common.h"
#include "platform/core/dispatcher.h"
#include "platform/core/string_table.h"

namespace velmaro {

TMMWaveDevice::TMMWaveDevice(TDirection direction) : direction_(direction) {}

TMMWaveDevice::~TMMWaveDevice() = default;

void TMMWaveDevice::CloseForDestroy() {
    try {
        if (IsOpen()) {
            CloseDevice();
            if (IsOpen()) {
                // Still open here means that the first close was put off behind a buffer being
                // handled. Once no handler runs, the three flags are cleared so that the second
                // CloseDevice neither defers again nor takes itself for a close in progress.
                WaitUntil([this] { return HandlerDepth() == 0; }, kNoLimit);
                stopPending_ = false;
                closePending_ = false;
                closing_ = false;
                CloseDevice();
            }
        }
        EndThread(kNoLimit);
    } catch (...) {
        // Nothing may leave a destructor; the device is gone either way.
    }
    // Jobs posted with this object as owner would run on a destroyed device. The errors reposted
    // next carry no owner, so they outlive it.
    mainDispatcher().removePosted(this);
    RepostForeignErrors();
}

void TMMWaveDevice::RefuseWhileOpen() {
    if (IsOpen()) Error(LoadCompStr(kMsgPropertyWhileOpen));
}

void TMMWaveDevice::Check(MMRESULT r, const char* prefix) {
    if (r == MMSYSERR_NOERROR) return;
    Error(DeviceErrorPrefixed(prefix, DeviceErrorText(r, direction_.errorText)));
}

WAVEFORMATEX TMMWaveDevice::DeviceFormat() const { return ToDeviceFormat(GetPWaveFormat()); }

int32_t TMMWaveDevice::HandlerDepth() const {
    std::lock_guard lk(lock_);
    return handlerDepth_;
}

bool TMMWaveDevice::WaitUntil(const std::function<bool()>& pred, uint32_t timeoutMs) {
    if (pred()) return true;
    Dispatcher& d = mainDispatcher();
    const bool forever = timeoutMs == kNoLimit;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    if (d.isMainThread()) {
        for (;;) {
            // Without a limit the wait runs in slices of an hour and loops. With one, the time
            // left is worked out anew each turn: a failure caught 300 ms into a 1000 ms wait
            // leaves 700 ms, not another 1000.
            const auto left = forever ? std::chrono::milliseconds(3600000)
                                      : std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now());
            try {
                if (d.waitPumping(pred, std::max(left, std::chrono::milliseconds(0)))) return true;
                if (!forever) return false;
            } catch (...) {
                // Another component's work failed while this one waited: it
                // is reported once this device operation is over, which goes on.
                foreignErrors_.push_back(std::current_exception());
            }
        }
    }
    while (!pred()) {
        // One last test at the deadline, as the condition may have come true since the loop tested
        // it.
        if (!forever && std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void TMMWaveDevice::RepostForeignErrors() {
    std::vector<std::exception_ptr> errors;
    errors.swap(foreignErrors_);
    // One job per error, because a rethrow ends its job and would lose the errors behind it.
    for (auto& e : errors) mainDispatcher().post([e] { std::rethrow_exception(e); });
}

// ---------------------------------------------------------------------------
// Properties.

void TMMWaveDevice::SetBufferSize(int32_t bytes) {
    // Compared before the guard, so setting the present size again is accepted even while the
    // device is open.
    if (bytes == BufferSizeSetting()) return;
    RefuseWhileOpen();
    pool_.FreeUnused();
    TMMCustomSoundComponent::SetBufferSize(std::max(bytes, 32));
}

void TMMWaveDevice::SetNumBuffers(int32_t value) {
    if (value < 2 || value == numBuffers_) return;
    RefuseWhileOpen();
    numBuffers_ = std::min(value, kMaxDeviceBuffers);
}

void TMMWaveDevice::SetCallBackMode(TMMCBMode value) {
    RefuseWhileOpen();
    if (value == GetCallBackMode()) return;
    if (value == cmCallback) {
        WarnCallbackModeRefused();
        return;
    }
    cbMode_.store(value, std::memory_order_release);
}

void TMMWaveDevice::SetPriority(TThreadPriority p) {
    priority_.store(p, std::memory_order_release);
    if (TMMDeviceThread* t = threadPtr_.load()) t->SetPriority(p);
}

// ---------------------------------------------------------------------------
// The device thread and the notices.

void TMMWaveDevice::CreateThread(uint32_t timeoutMs) {
    const std::string prefix = std::string(direction_.name) + ":";
    threadEnded_ = false;
    // Reset before Resume: the thread sets this event as it starts, and a later reset could wipe
    // out the signal and make the wait below time out.
    readyEvent_.ResetEvent();
    try {
        thread_ = std::make_unique<TMMDeviceThread>(*this);
        thread_->Resume();
    } catch (const std::exception&) {
        thread_.reset();
        Error(DeviceErrorPrefixed(prefix.c_str(), LoadCompStr(kMsgCannotCreateThread)));
    }
    // On a time-out thread_ stays set, so EndThread can still join the thread, while threadPtr_
    // stays null and PostNotice hands it nothing.
    if (!readyEvent_.WaitFor(timeoutMs)) Error(DeviceErrorPrefixed(prefix.c_str(), LoadCompStr(kMsgCannotCreateThread)));
    threadPtr_ = thread_.get();
}

// Ends the device thread and joins it: nothing it may still use is freed
// before it has ended, however long that takes after the time-out.
void TMMWaveDevice::EndThread(uint32_t timeoutMs) {
    if (!thread_) return;
    threadPtr_ = nullptr;
    thread_->Terminate();
    if (timeoutMs == kNoLimit || !thread_->WaitFor(timeoutMs)) thread_->WaitFor();
    thread_.reset();
}

void TMMWaveDevice::PostNotice(const TThreadMessage& m) {
    if (GetCallBackMode() == cmThread) {
        if (TMMDeviceThread* t = threadPtr_.load()) t->PostThreadMessage(m);
        return;
    }
    windowQueue_.Post(m);
    // Only the notice that turns the flag from false to true posts a job; those that follow wait
    // in the queue for the same drain.
    if (!windowJobPosted_.exchange(true)) mainDispatcher().post([this] { DrainWindowQueue(); }, this);
}

void TMMWaveDevice::FlushNotices(bool (*isNotice)(const TThreadMessage&)) {
    if (thread_) thread_->MessageQueue().RemoveIf(isNotice);
    windowQueue_.RemoveIf(isNotice);
}

void TMMWaveDevice::DrainWindowQueue() {
    // Cleared before the queue is read. A notice that arrives after the last Peek then posts a new
    // job; cleared after the loop, it could be left in the queue with no job to fetch it.
    windowJobPosted_ = false;
    TThreadMessage m;
    while (windowQueue_.Peek(m, true)) {
        try {
            ProcessMessage(m);
        } catch (...) {
            WindowCycleFailed();
            return;
        }
    }
}

void TMMWaveDevice::ReleaseHeaders(void* device) {
    for (TMMWaveHeader*& slot : headers_) {
        TMMWaveHeader* h = slot;
        if (!h) continue;
        slot = nullptr;
        auto flags = HeaderFlags(h);
        if (flags.load() & WHDR_PREPARED) {
            // A bounded spin for a driver about to finish the buffer. Afterwards WHDR_DONE is set
            // regardless, and the unprepare call decides: if it answers WAVERR_STILLPLAYING, the
            // memory is given up, its slot being empty already.
            for (int i = 0; i < 65000 && !(flags.load(std::memory_order_acquire) & WHDR_DONE); ++i) {
            }
            flags.fetch_or(WHDR_DONE);
            if (device && direction_.unprepare(device, AsDeviceHeader(h), sizeof(WAVEHDR)) == WAVERR_STILLPLAYING)
                continue;
        }
        h->~TMMWaveHeader();
        pool_.FreeBuffer(h);
    }
}

// ---------------------------------------------------------------------------

TMMDeviceThread::TMMDeviceThread(TMMWaveDevice& device)
    : TMMDSPThread(&device, 2 * kMaxDeviceBuffers), device_(device) {}

TMMDeviceThread::~TMMDeviceThread() {
    Terminate();
    WaitFor();
}

void TMMDeviceThread::Execute() {
    SetPriority(device_.GetPriority());
    device_.readyEvent_.SetEvent();
    TWaitable* queue = &MessageQueue();
    bool asked = false;         // TakeDone ran since the last message
    uint32_t wait = INFINITE;   // what it answered
    while (!Terminated()) {
        TThreadMessage m;
        if (!MessageQueue().Peek(m, true)) {
            // TakeDone may itself queue notices, so an empty queue is read a second time before
            // the thread sleeps. Empty, TakeDone, empty again leads to the wait; empty, TakeDone,
            // one notice leads to ProcessMessage, after which the device is asked anew.
            if (!asked) {
                // Its notices, if any, are in the queue when it returns.
                wait = device_.TakeDone();
                asked = true;
                continue;
            }
            WaitForAny({queue}, wait);  // a message, Terminate, or the next buffer due
            asked = false;
            continue;
        }
        asked = false;
        try {
            device_.ProcessMessage(m);
        } catch (...) {
            // The main thread stops and closes the device, with the whole
            // chain, and reports the error; this thread is done.
            device_.threadEnded_ = true;
            device_.PostCycleError(std::current_exception());
            return;
        }
    }
}

}  // namespace velmaro
