/*
 * Records sound into buffers the caller queues, and offers this through the waveIn calls. A driver
 * opens a port and feeds it samples through recordLocked, which fills the head buffer and returns
 * it once no whole frame fits. The entry points check their arguments and pass the call on to the
 * port. started_, the queue and the frame count are shared between the caller and the driver's
 * side under mutex_.
 */
#include "platform/wave/wave_in.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/wave/wave_entry.h"
#include "platform/wave/wave_in_null.h"
#ifdef VELMARO_HAVE_ALSA
#include "platform/wave/alsa_capture.h"
#endif

namespace velmaro {

WaveInPort::WaveInPort(const WAVEFORMATEX& format, WaveInProc callback, uintptr_t instance)
    : WaveHeaderQueue(format, {WIM_OPEN, WIM_CLOSE, WIM_DATA}), callback_(callback), instance_(instance) {}

void WaveInPort::notify(uint32_t msg, uintptr_t p1) {
    if (callback_) callback_(this, msg, instance_, p1, 0);
}

bool WaveInPort::isStarted() const {
    std::lock_guard lk(mutex_);
    return started_;
}

MMRESULT WaveInPort::addBuffer(WAVEHDR* header) { return enqueue(header, true); }

// A second start changes nothing, so the driver hears only of real changes.
MMRESULT WaveInPort::start() {
    std::unique_lock lk(mutex_);
    if (!started_) {
        started_ = true;
        startedChangedLocked(lk);
    }
    return MMSYSERR_NOERROR;
}

// Returns at most the head, and only if it holds data; an empty head and the buffers behind it
// stay queued for the next start. The recorded position is kept, unlike in reset.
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

// Bytes the head can still take, in whole frames. With 4-byte frames a buffer of 1023 bytes has
// 1020 usable; once 1000 are recorded, 20 remain. A buffer shorter than one frame has no room at
// all.
uint32_t WaveInPort::headRoomLocked() const {
    if (!head_) return 0;
    // Keeps the remainder below from dividing by zero if the format has no block size.
    const uint32_t align = std::max<uint32_t>(format().nBlockAlign, 1);
    const uint32_t usable = head_->dwBufferLength - head_->dwBufferLength % align;
    return usable > head_->dwBytesRecorded ? usable - head_->dwBytesRecorded : 0;
}

// Returns the bytes stored, which may be fewer than given. With 4-byte frames and two empty
// 400-byte buffers queued, 1002 bytes are trimmed to 1000, fill both buffers and return 800,
// adding 200 frames to the position. The rest is left to the driver.
uint32_t WaveInPort::recordLocked(std::unique_lock<std::mutex>& lk, const char* data, uint32_t bytes) {
    const uint32_t align = std::max<uint32_t>(format().nBlockAlign, 1);
    bytes -= bytes % align;  // a stray part of a frame is never recorded
    uint32_t taken = 0;
    // started_ and head_ are tested again after each buffer handed back, so a stop or an emptied
    // queue ends the copy.
    while (started_ && head_ && taken < bytes) {
        const uint32_t room = headRoomLocked();
        const uint32_t n = std::min(room, bytes - taken);
        if (n > 0) {
            std::memcpy(head_->lpData + head_->dwBytesRecorded, data + taken, n);
            head_->dwBytesRecorded += n;
            taken += n;
            recordedFrames_ += n / align;
        }
        // Outside the copy on purpose: a head that had no room from the start is returned without
        // new data, where it would otherwise keep the loop turning forever.
        if (headRoomLocked() == 0) completeHeadLocked(lk);
    }
    return taken;
}

// Recording is switched off first, so recordLocked adds nothing more to the buffers or the count.
// The position is zeroed before the buffers go back.
MMRESULT WaveInPort::reset() {
    std::unique_lock lk(mutex_);
    if (started_) {
        started_ = false;
        startedChangedLocked(lk);
    }
    stoppingLocked(lk);
    recordedFrames_ = 0;
    returnAllLocked(lk);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInPort::position(MMTIME* time) {
    if (!time) return MMSYSERR_INVALPARAM;
    std::lock_guard lk(mutex_);
    framesToTime(recordedFrames_, time);
    return MMSYSERR_NOERROR;
}

// ---------------------------------------------------------------------------
// The driver in use.
namespace {
// Not owned: whoever installs a driver keeps it alive while it is in use. The release store and
// acquire load let a thread that sees the pointer also see the driver fully built.
std::atomic<WaveInDriver*> g_installed{nullptr};

bool validDeviceId(int id) { return isValidDeviceId(id, waveInDriver().numInputDevices()); }
}  // namespace

// The installed driver is looked up on every call and wins. The environment's one is made only
// when a call finds none installed.
WaveInDriver& waveInDriver() {
    if (WaveInDriver* d = g_installed.load(std::memory_order_acquire)) return *d;
    return environmentDriver(&makeWaveInDriver);
}

void setWaveInDriver(WaveInDriver* d) { g_installed.store(d, std::memory_order_release); }

// An unknown name gives nullptr, on which environmentDriver moves to its next choice. It ends with
// "null" and dereferences the result, so that name must always yield a driver.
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
        copyErrorText("Cannot perform this operation while buffers are still queued.", text, size);
        return MMSYSERR_NOERROR;
    }
    return waveOutGetErrorText(error, text, size);
}

MMRESULT waveInOpen(HWAVEIN* device, int deviceId, const WAVEFORMATEX* format, WaveInProc callback,
                    uintptr_t instance, uint32_t flags) {
    if (!format) return MMSYSERR_INVALPARAM;
    if (!validDeviceId(deviceId)) return MMSYSERR_BADDEVICEID;
    // Answered before device is looked at, so a query may pass a null device and opens nothing.
    if (flags & WAVE_FORMAT_QUERY) return waveInDriver().queryInput(deviceId, *format);
    if (!device) return MMSYSERR_INVALPARAM;
    if (const MMRESULT r = checkCallbackFlags(flags, callback != nullptr)) return r;
    // A function passed without CALLBACK_FUNCTION is dropped here, and notify then stays silent.
    if (!wantsCallback(flags)) callback = nullptr;
    std::unique_ptr<WaveInPort> port;
    const MMRESULT r = waveInDriver().openInput(deviceId, *format, callback, instance, port);
    if (r != MMSYSERR_NOERROR) return r;
    if (!port) return MMSYSERR_ERROR;
    // The id and the caller's handle are both set before deliverOpen, so a callback can already
    // use them during the open notice. The id is kept as asked for: a device opened with
    // kWaveMapper reports that from waveInGetID, not the number of a real device.
    port->deviceId = deviceId;
    *device = port.release();
    (*device)->deliverOpen();
    return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN device) { return closeAndFree(device); }

// A size larger than the record is accepted; only a smaller one is refused.
MMRESULT waveInPrepareHeader(HWAVEIN device, WAVEHDR* header, uint32_t size) {
    if (const MMRESULT r = checkDeviceCall(device, size, sizeof(WAVEHDR))) return r;
    return device->prepare(header);
}

MMRESULT waveInUnprepareHeader(HWAVEIN device, WAVEHDR* header, uint32_t size) {
    if (const MMRESULT r = checkDeviceCall(device, size, sizeof(WAVEHDR))) return r;
    return device->unprepare(header);
}

MMRESULT waveInAddBuffer(HWAVEIN device, WAVEHDR* header, uint32_t size) {
    if (const MMRESULT r = checkDeviceCall(device, size, sizeof(WAVEHDR))) return r;
    return device->addBuffer(header);
}

MMRESULT waveInStart(HWAVEIN device) { return device ? device->start() : MMSYSERR_INVALHANDLE; }
MMRESULT waveInStop(HWAVEIN device) { return device ? device->stop() : MMSYSERR_INVALHANDLE; }
MMRESULT waveInReset(HWAVEIN device) { return device ? device->reset() : MMSYSERR_INVALHANDLE; }

MMRESULT waveInGetPosition(HWAVEIN device, MMTIME* time, uint32_t size) {
    if (const MMRESULT r = checkDeviceCall(device, size, sizeof(MMTIME))) return r;
    return device->position(time);
}

MMRESULT waveInGetID(HWAVEIN device, int* deviceId) {
    if (!device) return MMSYSERR_INVALHANDLE;
    if (!deviceId) return MMSYSERR_INVALPARAM;
    *deviceId = device->deviceId;
    return MMSYSERR_NOERROR;
}

}  // namespace velmaro
