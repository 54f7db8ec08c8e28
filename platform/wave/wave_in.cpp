#include "platform/wave/wave_in.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/wave/wave_in_null.h"
#ifdef VELMARO_HAVE_ALSA
#include "platform/wave/alsa_capture.h"
#endif

namespace velmaro {

// ---------------------------------------------------------------------------
// Callback bookkeeping: a reset or close waits until no callback of its port
// runs on another thread, but never for a callback that called it.
namespace {
thread_local const WaveInPort* tl_port = nullptr;
thread_local int tl_depth = 0;

std::atomic_ref<uint32_t> Flags(WAVEHDR* h) { return std::atomic_ref<uint32_t>(h->dwFlags); }
}  // namespace

WaveInPort::WaveInPort(const WaveDeviceFormat& format, WaveInProc callback, uintptr_t instance)
    : format_(format), callback_(callback), instance_(instance) {}

WaveInPort::~WaveInPort() = default;

void WaveInPort::deliver(uint32_t msg, uintptr_t p1) {
    if (!callback_) return;
    const WaveInPort* savedPort = tl_port;
    const int savedDepth = tl_depth;
    tl_depth = (tl_port == this) ? tl_depth + 1 : 1;
    tl_port = this;
    callback_(this, msg, instance_, p1, 0);
    tl_port = savedPort;
    tl_depth = savedDepth;
}

void WaveInPort::waitForOtherCallbacksLocked(std::unique_lock<std::mutex>& lk) {
    const int own = (tl_port == this) ? tl_depth : 0;
    cv_.wait(lk, [&] { return inFlight_ <= own; });
}

void WaveInPort::deliverOpen() {
    if (openNoticeWanted()) deliver(WIM_OPEN, 0);
}

bool WaveInPort::isStarted() const {
    std::lock_guard lk(mutex_);
    return started_;
}

uint32_t WaveInPort::queuedCount() const {
    std::lock_guard lk(mutex_);
    return queued_;
}

MMRESULT WaveInPort::prepare(WAVEHDR* header) {
    if (!header || !header->lpData) return MMSYSERR_INVALPARAM;
    Flags(header).fetch_or(WAVEHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInPort::unprepare(WAVEHDR* header) {
    if (!header) return MMSYSERR_INVALPARAM;
    std::lock_guard lk(mutex_);
    if (Flags(header).load() & WAVEHDR_INQUEUE) return WAVERR_STILLPLAYING;
    Flags(header).fetch_and(~WAVEHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInPort::addBuffer(WAVEHDR* header) {
    if (!header || !header->lpData) return MMSYSERR_INVALPARAM;
    std::unique_lock lk(mutex_);
    auto flags = Flags(header);
    const uint32_t f = flags.load();
    if (!(f & WAVEHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (f & WAVEHDR_INQUEUE) return WAVERR_STILLPLAYING;
    flags.store((f & ~WAVEHDR_DONE) | WAVEHDR_INQUEUE);
    header->dwBytesRecorded = 0;
    header->lpNext = nullptr;
    header->reserved = 0;
    if (tail_)
        tail_->lpNext = header;
    else
        head_ = header;
    tail_ = header;
    ++queued_;
    queuedLocked(lk);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInPort::start() {
    std::unique_lock lk(mutex_);
    if (!started_) {
        started_ = true;
        startedChangedLocked(lk);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInPort::stop() {
    std::unique_lock lk(mutex_);
    if (started_) {
        started_ = false;
        startedChangedLocked(lk);
    }
    stoppingLocked(lk);
    if (head_ && head_->dwBytesRecorded > 0) completeHeadLocked(lk);
    return MMSYSERR_NOERROR;
}

void WaveInPort::completeHeadLocked(std::unique_lock<std::mutex>& lk) {
    WAVEHDR* h = head_;
    head_ = h->lpNext;
    if (!head_) tail_ = nullptr;
    h->lpNext = nullptr;
    --queued_;
    auto flags = Flags(h);
    flags.store((flags.load() & ~WAVEHDR_INQUEUE) | WAVEHDR_DONE, std::memory_order_release);
    ++inFlight_;
    lk.unlock();
    deliver(WIM_DATA, reinterpret_cast<uintptr_t>(h));
    lk.lock();
    --inFlight_;
    cv_.notify_all();
}

uint32_t WaveInPort::headRoomLocked() const {
    if (!head_) return 0;
    const uint32_t align = std::max<uint32_t>(format_.nBlockAlign, 1);
    const uint32_t usable = head_->dwBufferLength - head_->dwBufferLength % align;
    return usable > head_->dwBytesRecorded ? usable - head_->dwBytesRecorded : 0;
}

uint32_t WaveInPort::recordLocked(std::unique_lock<std::mutex>& lk, const char* data, uint32_t bytes) {
    const uint32_t align = std::max<uint32_t>(format_.nBlockAlign, 1);
    bytes -= bytes % align;  // a stray part of a frame is never recorded
    uint32_t taken = 0;
    while (started_ && head_ && taken < bytes) {
        const uint32_t room = headRoomLocked();
        const uint32_t n = std::min(room, bytes - taken);
        if (n > 0) {
            std::memcpy(head_->lpData + head_->dwBytesRecorded, data + taken, n);
            head_->dwBytesRecorded += n;
            taken += n;
            recordedFrames_ += n / align;
        }
        if (headRoomLocked() == 0) completeHeadLocked(lk);
    }
    return taken;
}

MMRESULT WaveInPort::reset() {
    std::unique_lock lk(mutex_);
    if (started_) {
        started_ = false;
        startedChangedLocked(lk);
    }
    stoppingLocked(lk);
    recordedFrames_ = 0;
    WAVEHDR* list = head_;
    const uint32_t n = queued_;
    head_ = tail_ = nullptr;
    queued_ = 0;
    for (WAVEHDR* h = list; h; h = h->lpNext) {
        auto flags = Flags(h);
        flags.store((flags.load() & ~WAVEHDR_INQUEUE) | WAVEHDR_DONE, std::memory_order_release);
    }
    inFlight_ += static_cast<int>(n);
    lk.unlock();
    while (list) {
        WAVEHDR* h = list;
        list = h->lpNext;  // read before the callback may add h again
        h->lpNext = nullptr;
        deliver(WIM_DATA, reinterpret_cast<uintptr_t>(h));
    }
    lk.lock();
    inFlight_ -= static_cast<int>(n);
    cv_.notify_all();
    waitForOtherCallbacksLocked(lk);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInPort::position(MMTIME* time) {
    if (!time) return MMSYSERR_INVALPARAM;
    std::lock_guard lk(mutex_);
    const uint64_t frames = recordedFrames_;
    switch (time->wType) {
        case TIME_BYTES:
            time->value = static_cast<uint32_t>(frames * format_.nBlockAlign);
            break;
        case TIME_MS:
            time->value = format_.nSamplesPerSec ? static_cast<uint32_t>(frames * 1000 / format_.nSamplesPerSec) : 0;
            break;
        default:
            time->wType = TIME_SAMPLES;
            time->value = static_cast<uint32_t>(frames);
            break;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInPort::close() {
    {
        std::unique_lock lk(mutex_);
        if (queued_) return WAVERR_STILLPLAYING;
        if (tl_port == this) return MMSYSERR_NOTSUPPORTED;
    }
    shutdown();
    {
        std::unique_lock lk(mutex_);
        waitForOtherCallbacksLocked(lk);
    }
    if (closeNoticeWanted()) deliver(WIM_CLOSE, 0);
    return MMSYSERR_NOERROR;
}

// ---------------------------------------------------------------------------
// The driver in use.
namespace {
std::atomic<WaveInDriver*> g_installed{nullptr};

WaveInDriver& environmentDriver() {
    static std::unique_ptr<WaveInDriver> d = [] {
        const char* env = std::getenv("VELMARO_AUDIO");
        std::string name = env ? env : "";
        std::unique_ptr<WaveInDriver> made;
        if (!name.empty()) made = makeWaveInDriver(name);
#ifdef VELMARO_HAVE_ALSA
        if (!made) made = makeWaveInDriver("alsa");
#endif
        if (!made) made = makeWaveInDriver("null");
        return made;
    }();
    return *d;
}

bool validDeviceId(int id) {
    if (id == kWaveMapper) return waveInDriver().numInputDevices() > 0;
    return id >= 0 && static_cast<uint32_t>(id) < waveInDriver().numInputDevices();
}
}  // namespace

WaveInDriver& waveInDriver() {
    if (WaveInDriver* d = g_installed.load(std::memory_order_acquire)) return *d;
    return environmentDriver();
}

void setWaveInDriver(WaveInDriver* d) { g_installed.store(d, std::memory_order_release); }

std::unique_ptr<WaveInDriver> makeWaveInDriver(const std::string& name) {
    if (name == "null") return std::make_unique<NullWaveInDriver>(NullWaveInDriver::Pace::ByteRate);
    if (name == "null-fast") return std::make_unique<NullWaveInDriver>(NullWaveInDriver::Pace::AsFastAsPossible);
#ifdef VELMARO_HAVE_ALSA
    if (name == "alsa") return std::make_unique<AlsaCaptureDriver>();
#endif
    return nullptr;
}

// ---------------------------------------------------------------------------
// The entry points.

uint32_t waveInGetNumDevs() { return waveInDriver().numInputDevices(); }

MMRESULT waveInGetDevCaps(int deviceId, WAVEINCAPS* caps) {
    if (!caps) return MMSYSERR_INVALPARAM;
    if (!validDeviceId(deviceId)) return MMSYSERR_BADDEVICEID;
    return waveInDriver().inputCaps(deviceId, caps);
}

MMRESULT waveInGetErrorText(MMRESULT error, char* text, uint32_t size) {
    // The texts are the output's, but for the one code whose words differ.
    if (error == WAVERR_STILLPLAYING && text && size > 0) {
        const char* t = "Cannot perform this operation while buffers are still queued.";
        const std::size_t n = std::min<std::size_t>(std::strlen(t), size - 1);
        std::memcpy(text, t, n);
        text[n] = '\0';
        return MMSYSERR_NOERROR;
    }
    return waveOutGetErrorText(error, text, size);
}

MMRESULT waveInOpen(HWAVEIN* device, int deviceId, const WaveDeviceFormat* format, WaveInProc callback,
                    uintptr_t instance, uint32_t flags) {
    if (!format) return MMSYSERR_INVALPARAM;
    if (!validDeviceId(deviceId)) return MMSYSERR_BADDEVICEID;
    if (flags & WAVE_FORMAT_QUERY) return waveInDriver().queryInput(deviceId, *format);
    if (!device) return MMSYSERR_INVALPARAM;
    const uint32_t kind = flags & 0x70000;
    if (kind == CALLBACK_FUNCTION && !callback) return MMSYSERR_INVALPARAM;
    if (kind != CALLBACK_FUNCTION && kind != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
    if (kind == CALLBACK_NULL) callback = nullptr;
    std::unique_ptr<WaveInPort> port;
    const MMRESULT r = waveInDriver().openInput(deviceId, *format, callback, instance, port);
    if (r != MMSYSERR_NOERROR) return r;
    if (!port) return MMSYSERR_ERROR;
    port->deviceId = deviceId;
    *device = port.release();
    (*device)->deliverOpen();
    return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN device) {
    if (!device) return MMSYSERR_INVALHANDLE;
    const MMRESULT r = device->close();
    if (r == MMSYSERR_NOERROR) delete device;
    return r;
}

MMRESULT waveInPrepareHeader(HWAVEIN device, WAVEHDR* header, uint32_t size) {
    if (!device) return MMSYSERR_INVALHANDLE;
    if (size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    return device->prepare(header);
}

MMRESULT waveInUnprepareHeader(HWAVEIN device, WAVEHDR* header, uint32_t size) {
    if (!device) return MMSYSERR_INVALHANDLE;
    if (size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    return device->unprepare(header);
}

MMRESULT waveInAddBuffer(HWAVEIN device, WAVEHDR* header, uint32_t size) {
    if (!device) return MMSYSERR_INVALHANDLE;
    if (size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    return device->addBuffer(header);
}

MMRESULT waveInStart(HWAVEIN device) { return device ? device->start() : MMSYSERR_INVALHANDLE; }
MMRESULT waveInStop(HWAVEIN device) { return device ? device->stop() : MMSYSERR_INVALHANDLE; }
MMRESULT waveInReset(HWAVEIN device) { return device ? device->reset() : MMSYSERR_INVALHANDLE; }

MMRESULT waveInGetPosition(HWAVEIN device, MMTIME* time, uint32_t size) {
    if (!device) return MMSYSERR_INVALHANDLE;
    if (size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    return device->position(time);
}

MMRESULT waveInGetID(HWAVEIN device, int* deviceId) {
    if (!device) return MMSYSERR_INVALHANDLE;
    if (!deviceId) return MMSYSERR_INVALPARAM;
    *deviceId = device->deviceId;
    return MMSYSERR_NOERROR;
}

}  // namespace velmaro
