#include "platform/wave/wave_out.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/wave/null_driver.h"
#include "platform/wave/wave_driver.h"
#include "platform/wave/wave_port.h"
#ifdef VELMARO_HAVE_ALSA
#include "platform/wave/alsa_driver.h"
#endif

namespace velmaro {

// ---------------------------------------------------------------------------
// Callback bookkeeping. A reset or close waits until no callback of its port
// runs on another thread, but must not wait for a callback that called it.
namespace {
thread_local const WaveOutPort* tl_port = nullptr;
thread_local int tl_depth = 0;
}  // namespace

WaveOutPort::WaveOutPort(const WaveDeviceFormat& format, WaveOutProc callback, uintptr_t instance)
    : format_(format), callback_(callback), instance_(instance) {}

WaveOutPort::~WaveOutPort() = default;

void WaveOutPort::deliver(uint32_t msg, uintptr_t p1) {
    if (!callback_) return;
    const WaveOutPort* savedPort = tl_port;
    const int savedDepth = tl_depth;
    tl_depth = (tl_port == this) ? tl_depth + 1 : 1;
    tl_port = this;
    callback_(this, msg, instance_, p1, 0);
    tl_port = savedPort;
    tl_depth = savedDepth;
}

void WaveOutPort::waitForOtherCallbacksLocked(std::unique_lock<std::mutex>& lk) {
    const int own = (tl_port == this) ? tl_depth : 0;
    cv_.wait(lk, [&] { return inFlight_ <= own; });
}

void WaveOutPort::deliverOpen() {
    if (openNoticeWanted()) deliver(WOM_OPEN, 0);
}

bool WaveOutPort::isPaused() const {
    std::lock_guard lk(mutex_);
    return paused_;
}

uint32_t WaveOutPort::queuedCount() const {
    std::lock_guard lk(mutex_);
    return queued_;
}

uint32_t WaveOutPort::framesOf(const WAVEHDR* h) const {
    return format_.nBlockAlign ? h->dwBufferLength / format_.nBlockAlign : 0;
}

MMRESULT WaveOutPort::prepare(WAVEHDR* header) {
    if (!header || !header->lpData) return MMSYSERR_INVALPARAM;
    waveHdrFlags(header).fetch_or(WAVEHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveOutPort::unprepare(WAVEHDR* header) {
    if (!header) return MMSYSERR_INVALPARAM;
    std::lock_guard lk(mutex_);
    if (waveHdrFlags(header).load() & WAVEHDR_INQUEUE) return WAVERR_STILLPLAYING;
    waveHdrFlags(header).fetch_and(~WAVEHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveOutPort::write(WAVEHDR* header) {
    if (!header || !header->lpData) return MMSYSERR_INVALPARAM;
    std::unique_lock lk(mutex_);
    auto flags = waveHdrFlags(header);
    const uint32_t f = flags.load();
    if (!(f & WAVEHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (f & WAVEHDR_INQUEUE) return WAVERR_STILLPLAYING;
    flags.store((f & ~WAVEHDR_DONE) | WAVEHDR_INQUEUE);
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

MMRESULT WaveOutPort::pause() {
    std::unique_lock lk(mutex_);
    if (!paused_) {
        paused_ = true;
        pauseChangedLocked(lk);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WaveOutPort::restart() {
    std::unique_lock lk(mutex_);
    if (paused_) {
        paused_ = false;
        pauseChangedLocked(lk);
    }
    return MMSYSERR_NOERROR;
}

void WaveOutPort::completeHeadLocked(std::unique_lock<std::mutex>& lk) {
    WAVEHDR* h = head_;
    head_ = h->lpNext;
    if (!head_) tail_ = nullptr;
    h->lpNext = nullptr;
    --queued_;
    auto flags = waveHdrFlags(h);
    flags.store((flags.load() & ~WAVEHDR_INQUEUE) | WAVEHDR_DONE, std::memory_order_release);
    ++inFlight_;
    lk.unlock();
    deliver(WOM_DONE, reinterpret_cast<uintptr_t>(h));
    lk.lock();
    --inFlight_;
    cv_.notify_all();
}

MMRESULT WaveOutPort::reset() {
    std::unique_lock lk(mutex_);
    droppingLocked(lk);
    WAVEHDR* list = head_;
    const uint32_t n = queued_;
    head_ = tail_ = nullptr;
    queued_ = 0;
    for (WAVEHDR* h = list; h; h = h->lpNext) {
        auto flags = waveHdrFlags(h);
        flags.store((flags.load() & ~WAVEHDR_INQUEUE) | WAVEHDR_DONE, std::memory_order_release);
    }
    inFlight_ += static_cast<int>(n);
    lk.unlock();
    while (list) {
        WAVEHDR* h = list;
        list = h->lpNext;  // read before the callback may queue h again
        h->lpNext = nullptr;
        deliver(WOM_DONE, reinterpret_cast<uintptr_t>(h));
    }
    lk.lock();
    inFlight_ -= static_cast<int>(n);
    cv_.notify_all();
    waitForOtherCallbacksLocked(lk);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveOutPort::position(MMTIME* time) {
    if (!time) return MMSYSERR_INVALPARAM;
    std::unique_lock lk(mutex_);
    const uint64_t frames = playedFramesLocked();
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

MMRESULT WaveOutPort::close() {
    {
        std::unique_lock lk(mutex_);
        if (queued_) return WAVERR_STILLPLAYING;
        // A callback of this port calling close would wait for itself below.
        if (tl_port == this) return MMSYSERR_NOTSUPPORTED;
    }
    shutdown();
    {
        std::unique_lock lk(mutex_);
        waitForOtherCallbacksLocked(lk);
    }
    if (closeNoticeWanted()) deliver(WOM_CLOSE, 0);
    return MMSYSERR_NOERROR;
}

// ---------------------------------------------------------------------------
// The driver in use.
namespace {
std::atomic<WaveDriver*> g_installed{nullptr};

WaveDriver& environmentDriver() {
    static std::unique_ptr<WaveDriver> d = [] {
        const char* env = std::getenv("VELMARO_AUDIO");
        std::string name = env ? env : "";
        std::unique_ptr<WaveDriver> made;
        if (!name.empty()) made = makeWaveDriver(name);
#ifdef VELMARO_HAVE_ALSA
        if (!made) made = makeWaveDriver("alsa");
#endif
        if (!made) made = makeWaveDriver("null");
        return made;
    }();
    return *d;
}

bool validDeviceId(int id) {
    if (id == kWaveMapper) return waveDriver().numOutputDevices() > 0;
    return id >= 0 && static_cast<uint32_t>(id) < waveDriver().numOutputDevices();
}
}  // namespace

WaveDriver& waveDriver() {
    if (WaveDriver* d = g_installed.load(std::memory_order_acquire)) return *d;
    return environmentDriver();
}

void setWaveDriver(WaveDriver* d) { g_installed.store(d, std::memory_order_release); }

std::unique_ptr<WaveDriver> makeWaveDriver(const std::string& name) {
    if (name == "null") return std::make_unique<NullWaveDriver>(NullWaveDriver::Pace::ByteRate);
    if (name == "null-fast") return std::make_unique<NullWaveDriver>(NullWaveDriver::Pace::AsFastAsPossible);
#ifdef VELMARO_HAVE_ALSA
    if (name == "alsa") return std::make_unique<AlsaWaveDriver>();
#endif
    return nullptr;
}

bool isPlainPcm(const WaveDeviceFormat& f) {
    if (f.wFormatTag != WAVE_FORMAT_PCM_TAG) return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
    if (f.nChannels < 1 || f.nChannels > 8) return false;
    if (f.nSamplesPerSec < 1000 || f.nSamplesPerSec > 384000) return false;
    return f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

// ---------------------------------------------------------------------------
// The entry points.

uint32_t waveOutGetNumDevs() { return waveDriver().numOutputDevices(); }

MMRESULT waveOutGetDevCaps(int deviceId, WAVEOUTCAPS* caps) {
    if (!caps) return MMSYSERR_INVALPARAM;
    if (!validDeviceId(deviceId)) return MMSYSERR_BADDEVICEID;
    return waveDriver().outputCaps(deviceId, caps);
}

MMRESULT waveOutGetErrorText(MMRESULT error, char* text, uint32_t size) {
    static const struct {
        MMRESULT code;
        const char* text;
    } kTexts[] = {
        {MMSYSERR_NOERROR, "The command was carried out."},
        {MMSYSERR_ERROR, "Undefined external error."},
        {MMSYSERR_BADDEVICEID, "A device ID has been used that is out of range for your system."},
        {MMSYSERR_NOTENABLED, "The driver was not enabled."},
        {MMSYSERR_ALLOCATED, "The specified device is already in use. Wait until it is free, and then try again."},
        {MMSYSERR_INVALHANDLE, "The specified device handle is invalid."},
        {MMSYSERR_NODRIVER, "There is no driver installed on your system."},
        {MMSYSERR_NOMEM, "There is not enough memory available for this task."},
        {MMSYSERR_NOTSUPPORTED, "This function is not supported."},
        {MMSYSERR_BADERRNUM, "An error number was specified that is not defined in the system."},
        {MMSYSERR_INVALFLAG, "An invalid flag was passed to a system function."},
        {MMSYSERR_INVALPARAM, "An invalid parameter was passed to a system function."},
        {WAVERR_BADFORMAT, "The specified format is not supported or cannot be translated."},
        {WAVERR_STILLPLAYING, "Cannot perform this operation while media data is still playing."},
        {WAVERR_UNPREPARED, "The wave header was not prepared."},
    };
    if (!text || size == 0) return MMSYSERR_INVALPARAM;
    for (const auto& e : kTexts) {
        if (e.code == error) {
            const std::size_t n = std::min<std::size_t>(std::strlen(e.text), size - 1);
            std::memcpy(text, e.text, n);
            text[n] = '\0';
            return MMSYSERR_NOERROR;
        }
    }
    text[0] = '\0';
    return MMSYSERR_BADERRNUM;
}

MMRESULT waveOutOpen(HWAVEOUT* device, int deviceId, const WaveDeviceFormat* format, WaveOutProc callback,
                     uintptr_t instance, uint32_t flags) {
    if (!format) return MMSYSERR_INVALPARAM;
    if (!validDeviceId(deviceId)) return MMSYSERR_BADDEVICEID;
    if (flags & WAVE_FORMAT_QUERY) return waveDriver().queryOutput(deviceId, *format);
    if (!device) return MMSYSERR_INVALPARAM;
    const uint32_t kind = flags & 0x70000;
    if (kind == CALLBACK_FUNCTION && !callback) return MMSYSERR_INVALPARAM;
    if (kind != CALLBACK_FUNCTION && kind != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
    if (kind == CALLBACK_NULL) callback = nullptr;
    std::unique_ptr<WaveOutPort> port;
    const MMRESULT r = waveDriver().openOutput(deviceId, *format, flags, callback, instance, port);
    if (r != MMSYSERR_NOERROR) return r;
    if (!port) return MMSYSERR_ERROR;
    *device = port.release();
    (*device)->deliverOpen();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device) {
    if (!device) return MMSYSERR_INVALHANDLE;
    const MMRESULT r = device->close();
    if (r == MMSYSERR_NOERROR) delete device;
    return r;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size) {
    if (!device) return MMSYSERR_INVALHANDLE;
    if (size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    return device->prepare(header);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size) {
    if (!device) return MMSYSERR_INVALHANDLE;
    if (size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    return device->unprepare(header);
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, uint32_t size) {
    if (!device) return MMSYSERR_INVALHANDLE;
    if (size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    return device->write(header);
}

MMRESULT waveOutPause(HWAVEOUT device) { return device ? device->pause() : MMSYSERR_INVALHANDLE; }
MMRESULT waveOutRestart(HWAVEOUT device) { return device ? device->restart() : MMSYSERR_INVALHANDLE; }
MMRESULT waveOutReset(HWAVEOUT device) { return device ? device->reset() : MMSYSERR_INVALHANDLE; }

MMRESULT waveOutGetPosition(HWAVEOUT device, MMTIME* time, uint32_t size) {
    if (!device) return MMSYSERR_INVALHANDLE;
    if (size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    return device->position(time);
}

}  // namespace velmaro
