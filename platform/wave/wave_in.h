#pragma once
// The wave input calls the engine's input device is written against: the
// system's waveIn entry points, with their result codes, flags, notices and
// header rules, over whichever input driver is installed.
//
// What a caller can rely on, whatever the driver:
// - Notices go to the callback given at open, on a thread of the driver's
//   choosing or on the caller's own (the open and close notices arrive before
//   waveInOpen and waveInClose return). No driver lock is held during a
//   callback; a callback must not reset or close its own device.
// - Buffers added with waveInAddBuffer are filled in the order added and come
//   back (WIM_DATA, done bit set, dwBytesRecorded valid bytes) in that order,
//   but only while the device is started.
// - waveInStop stops recording and returns the buffer being filled, if it
//   holds any bytes; the empty ones stay queued.
// - waveInReset stops recording and returns every queued buffer, each with
//   its notice, before it returns; from then on the driver touches none.
// - The position counts the samples recorded since the open or the last
//   reset, 32 bits wide.
//
// Device numbers: 0 .. waveInGetNumDevs() - 1, and kWaveMapper (-1) for the
// system's default input, chosen by the same VELMARO_AUDIO value as the
// output ("null", "null-fast", "alsa"; unset: ALSA when built in, else null).
//
// Lock rules: each port has one mutex for its queue and state (see
// WaveInPort); no callback runs under it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/wave/wave_out.h"
#include "platform/wave/wave_queue.h"

namespace velmaro {

inline constexpr uint32_t WIM_OPEN = 0x3BE;
inline constexpr uint32_t WIM_CLOSE = 0x3BF;
inline constexpr uint32_t WIM_DATA = 0x3C0;

// Capability bits of the PCM formats (dwFormats): rate class 1 (11025 Hz),
// 2 (22050 Hz), 4 (44100 Hz); M/S mono/stereo; 08/16 bits.
inline constexpr uint32_t WAVE_FORMAT_1M08 = 0x001;
inline constexpr uint32_t WAVE_FORMAT_1S08 = 0x002;
inline constexpr uint32_t WAVE_FORMAT_1M16 = 0x004;
inline constexpr uint32_t WAVE_FORMAT_1S16 = 0x008;
inline constexpr uint32_t WAVE_FORMAT_2M08 = 0x010;
inline constexpr uint32_t WAVE_FORMAT_2S08 = 0x020;
inline constexpr uint32_t WAVE_FORMAT_2M16 = 0x040;
inline constexpr uint32_t WAVE_FORMAT_2S16 = 0x080;
inline constexpr uint32_t WAVE_FORMAT_4M08 = 0x100;
inline constexpr uint32_t WAVE_FORMAT_4S08 = 0x200;
inline constexpr uint32_t WAVE_FORMAT_4M16 = 0x400;
inline constexpr uint32_t WAVE_FORMAT_4S16 = 0x800;

struct WAVEINCAPS {
    std::string szPname;     // product name
    uint32_t dwFormats = 0;  // WAVE_FORMAT_* bits; 0 when unknown
    uint16_t wChannels = 0;
    uint32_t vDriverVersion = 0;
};

struct WaveInPort;
using HWAVEIN = WaveInPort*;

// Called by the driver: (device, msg, instance, param1, param2). For WIM_DATA
// param1 is the returned WAVEHDR*.
using WaveInProc = void (*)(HWAVEIN device, uint32_t msg, uintptr_t instance, uintptr_t param1, uintptr_t param2);

// One open input device: the queue of added headers (wave_queue.h) and the
// rules above. A driver derives from it and records into the head of the
// queue with recordLocked, on a thread of its own or (the scripted one) the
// caller's.
struct WaveInPort : WaveHeaderQueue {
    WaveInPort(const WAVEFORMATEX& format, WaveInProc callback, uintptr_t instance);

    // The entry points above, on the caller's thread (prepare, unprepare and
    // close are the queue's).
    virtual MMRESULT addBuffer(WAVEHDR* header);
    virtual MMRESULT start();
    virtual MMRESULT stop();
    virtual MMRESULT reset();
    virtual MMRESULT position(MMTIME* time);

    bool isStarted() const;
    // The number the device was opened with (set by waveInOpen).
    int deviceId = 0;

protected:
    // Driver hooks, with mutex_ held; a hook may wait on cv_ with lk.
    // (queuedLocked, shutdown and the notice switches are the queue's.)
    virtual void startedChangedLocked(std::unique_lock<std::mutex>& /*lk*/) {}
    // Before a stop or reset takes buffers back: return only when the
    // driver no longer writes into any of them.
    virtual void stoppingLocked(std::unique_lock<std::mutex>& /*lk*/) {}

    // Copies up to bytes of data into the queued buffers (whole frames),
    // returning each buffer that fills; returns the bytes taken (fewer when
    // the queue runs out, or when not started). Releases the lock for the
    // notices and takes it again.
    uint32_t recordLocked(std::unique_lock<std::mutex>& lk, const char* data, uint32_t bytes);
    // Space left in the head buffer, 0 without one.
    uint32_t headRoomLocked() const;

    bool started_ = false;
    uint64_t recordedFrames_ = 0;

private:
    void notify(uint32_t msg, uintptr_t p1) final;

    const WaveInProc callback_;
    const uintptr_t instance_;
};

class WaveInDriver {
public:
    virtual ~WaveInDriver() = default;
    virtual std::string name() const = 0;
    virtual uint32_t numInputDevices() = 0;
    // deviceId is checked by the caller: kWaveMapper or 0 .. n - 1.
    virtual MMRESULT inputCaps(int deviceId, WAVEINCAPS* caps) = 0;
    virtual MMRESULT queryInput(int deviceId, const WAVEFORMATEX& format) = 0;
    virtual MMRESULT openInput(int deviceId, const WAVEFORMATEX& format, WaveInProc callback, uintptr_t instance,
                               std::unique_ptr<WaveInPort>& port) = 0;
    // Whether the device records while the output of the same number plays.
    // A real driver finds out by opening both; the software drivers say.
    virtual bool fullDuplex(int /*deviceId*/) { return true; }
};

// The process's input driver: the installed one, else the one VELMARO_AUDIO
// names (made on first use and kept).
WaveInDriver& waveInDriver();
// Installs d (nullptr goes back to the environment's choice). Call with no
// input device open.
void setWaveInDriver(WaveInDriver* d);
std::unique_ptr<WaveInDriver> makeWaveInDriver(const std::string& name);

uint32_t waveInGetNumDevs();
MMRESULT waveInGetDevCaps(int deviceId, WAVEINCAPS* caps);
MMRESULT waveInGetErrorText(MMRESULT error, char* text, uint32_t size);
// With WAVE_FORMAT_QUERY only asks (device may be nullptr). Otherwise opens
// the device stopped; the open notice has been delivered when it returns.
MMRESULT waveInOpen(HWAVEIN* device, int deviceId, const WAVEFORMATEX* format, WaveInProc callback,
                    uintptr_t instance, uint32_t flags);
// WAVERR_STILLPLAYING while buffers are queued.
MMRESULT waveInClose(HWAVEIN device);
MMRESULT waveInPrepareHeader(HWAVEIN device, WAVEHDR* header, uint32_t size);
MMRESULT waveInUnprepareHeader(HWAVEIN device, WAVEHDR* header, uint32_t size);
MMRESULT waveInAddBuffer(HWAVEIN device, WAVEHDR* header, uint32_t size);
MMRESULT waveInStart(HWAVEIN device);
MMRESULT waveInStop(HWAVEIN device);
MMRESULT waveInReset(HWAVEIN device);
MMRESULT waveInGetPosition(HWAVEIN device, MMTIME* time, uint32_t size);
MMRESULT waveInGetID(HWAVEIN device, int* deviceId);

}  // namespace velmaro
