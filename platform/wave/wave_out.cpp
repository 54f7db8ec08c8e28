/*
 * Checks the arguments of the wave output calls and passes them on to the installed driver or to
 * an open port. Calls that name a device number go through waveDriver(), which prefers an
 * installed driver over the environment's choice; waveOutOpen turns the port the driver makes into
 * the handle that later calls use. The port methods here hold the shared pause, reset and position
 * rules, and reach the driver through hooks run under mutex_. Queueing and returning headers is
 * left to the base queue.
 */
#include "platform/wave/wave_out.h"

#include <atomic>
#include <memory>

#include "platform/wave/null_driver.h"
#include "platform/wave/wave_driver.h"
#include "platform/wave/wave_entry.h"
#include "platform/wave/wave_port.h"
#ifdef VELMARO_HAVE_ALSA
#include "platform/wave/alsa_driver.h"
#endif

namespace velmaro {

// The base queue sends whatever notice codes it is given here, which is how the same queue code
// can serve output and input.
WaveOutPort::WaveOutPort(const WAVEFORMATEX& format, WaveOutProc callback, uintptr_t instance)
    : WaveHeaderQueue(format, {WOM_OPEN, WOM_CLOSE, WOM_DONE}), callback_(callback), instance_(instance) {}

// callback_ is null when the device was opened without asking for notices; headers still come
// back, marked done but unannounced.
void WaveOutPort::notify(uint32_t msg, uintptr_t p1) {
    if (callback_) callback_(this, msg, instance_, p1, 0);
}

bool WaveOutPort::isPaused() const {
    std::lock_guard lk(mutex_);
    return paused_;
}

// The false leaves dwBytesRecorded as the caller set it.
MMRESULT WaveOutPort::write(WAVEHDR* header) { return enqueue(header, false); }

// The hook runs only when the state really changes, so a driver need not handle a second pause in
// a row. restart() keeps the same rule.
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

// The driver has to let go of the headers before they are marked done and handed back, since their
// owner may reuse the memory at once. paused_ is not touched, so a paused port stays paused.
MMRESULT WaveOutPort::reset() {
    std::unique_lock lk(mutex_);
    droppingLocked(lk);
    returnAllLocked(lk);
    return MMSYSERR_NOERROR;
}

// The answer for drivers that hand buffers back on their own; a driver that supports asking
// overrides it.
MMRESULT WaveOutPort::takeDone(uint32_t* nextMs, uint32_t) {
    *nextMs = kWaveNothingDue;
    return MMSYSERR_NOTSUPPORTED;
}

MMRESULT WaveOutPort::position(MMTIME* time) {
    if (!time) return MMSYSERR_INVALPARAM;
    std::unique_lock lk(mutex_);
    framesToTime(playedFramesLocked(), time);
    return MMSYSERR_NOERROR;
}

// ---------------------------------------------------------------------------
// The driver in use.
namespace {
// Not owned: nothing here deletes the driver, so whoever installs it must keep it alive while it
// is in use.
std::atomic<WaveDriver*> g_installed{nullptr};

bool validDeviceId(int id) { return isValidDeviceId(id, waveDriver().numOutputDevices()); }
}  // namespace

WaveDriver& waveDriver() {
    // The acquire pairs with the release in setWaveDriver, so a thread that sees the pointer also
    // sees the driver fully built.
    if (WaveDriver* d = g_installed.load(std::memory_order_acquire)) return *d;
    return environmentDriver(&makeWaveDriver);
}

void setWaveDriver(WaveDriver* d) { g_installed.store(d, std::memory_order_release); }

// Returns null for a name it does not know, which includes "alsa" in a build without
// VELMARO_HAVE_ALSA.
std::unique_ptr<WaveDriver> makeWaveDriver(const std::string& name) {
    if (name == "null") return std::make_unique<NullWaveDriver>(NullWaveDriver::Pace::ByteRate);
    if (name == "null-fast") return std::make_unique<NullWaveDriver>(NullWaveDriver::Pace::AsFastAsPossible);
#ifdef VELMARO_HAVE_ALSA
    if (name == "alsa") return std::make_unique<AlsaWaveDriver>();
#endif
    return nullptr;
}

// A format that passes has a block size of at least 1 and a nonzero rate, so code behind this
// check can divide by both.
bool isPlainPcm(const WAVEFORMATEX& f) {
    if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
    if (f.nChannels < 1 || f.nChannels > 8) return false;
    if (f.nSamplesPerSec < 1000 || f.nSamplesPerSec > 384000) return false;
    // 16-bit stereo must give 2 * 16 / 8 = 4 bytes per frame.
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
    if (!text || size == 0) return MMSYSERR_INVALPARAM;
    const char* t = waveErrorText(error);
    // An unknown code still leaves a terminated, empty string in text, along with the error
    // result.
    copyErrorText(t ? t : "", text, size);
    return t ? MMSYSERR_NOERROR : MMSYSERR_BADERRNUM;
}

MMRESULT waveOutOpen(HWAVEOUT* device, int deviceId, const WAVEFORMATEX* format, WaveOutProc callback,
                     uintptr_t instance, uint32_t flags, uint32_t queueBytes) {
    if (!format) return MMSYSERR_INVALPARAM;
    if (!validDeviceId(deviceId)) return MMSYSERR_BADDEVICEID;
    // Answered before device is looked at, because a query may pass a null device.
    if (flags & WAVE_FORMAT_QUERY) return waveDriver().queryOutput(deviceId, *format);
    if (!device) return MMSYSERR_INVALPARAM;
    if (const MMRESULT r = checkCallbackFlags(flags, callback != nullptr)) return r;
    // Dropping the callback here keeps notify() silent even if the caller passed one without the
    // matching flag.
    if (!wantsCallback(flags)) callback = nullptr;
    std::unique_ptr<WaveOutPort> port;
    const MMRESULT r = waveDriver().openOutput(deviceId, *format, flags, queueBytes, callback, instance, port);
    if (r != MMSYSERR_NOERROR) return r;
    // Success without a port counts as an error. Below, the handle is stored before the open
    // notice goes out, so a callback can already find it in *device.
    if (!port) return MMSYSERR_ERROR;
    *device = port.release();
    (*device)->deliverOpen();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device) { return closeAndFree(device); }

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size) {
    if (const MMRESULT r = checkDeviceCall(device, size, sizeof(WAVEHDR))) return r;
    return device->prepare(header);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size) {
    if (const MMRESULT r = checkDeviceCall(device, size, sizeof(WAVEHDR))) return r;
    return device->unprepare(header);
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, uint32_t size) {
    if (const MMRESULT r = checkDeviceCall(device, size, sizeof(WAVEHDR))) return r;
    return device->write(header);
}

MMRESULT waveOutPause(HWAVEOUT device) { return device ? device->pause() : MMSYSERR_INVALHANDLE; }
MMRESULT waveOutRestart(HWAVEOUT device) { return device ? device->restart() : MMSYSERR_INVALHANDLE; }
MMRESULT waveOutReset(HWAVEOUT device) { return device ? device->reset() : MMSYSERR_INVALHANDLE; }

MMRESULT waveOutGetPosition(HWAVEOUT device, MMTIME* time, uint32_t size) {
    if (const MMRESULT r = checkDeviceCall(device, size, sizeof(MMTIME))) return r;
    return device->position(time);
}

MMRESULT waveOutTakeDone(HWAVEOUT device, uint32_t* nextMs, uint32_t batchMs) {
    if (!device) return MMSYSERR_INVALHANDLE;
    // Checked here because the port's takeDone writes *nextMs without testing it.
    if (!nextMs) return MMSYSERR_INVALPARAM;
    return device->takeDone(nextMs, batchMs);
}

}  // namespace velmaro
