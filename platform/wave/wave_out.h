#pragma once
// The wave device calls the engine's output device is written against: the
// system's waveOut entry points, with their result codes, flags, notices and
// header rules, over whichever driver is installed (wave_driver.h).
//
// What a caller can rely on, whatever the driver:
// - Notices go to the callback given at open, on a thread of the driver's
//   choosing or on the caller's own (the open and close notices arrive before
//   waveOutOpen and waveOutClose return). No driver lock is held during a
//   callback, so a callback may write, pause or ask the position; it must not
//   reset or close the device it was called for.
// - Buffers come back (WOM_DONE, done bit set) in the order they were written.
// - waveOutReset returns every queued buffer, each with its done notice, before
//   it returns; from then on the driver touches none of them. The pause state
//   survives a reset; the position restarts at 0.
// - The position counter is 32 bits wide (a driver may wrap it earlier) and
//   restarts at 0 at open and at each reset.
// - dwFlags of a queued header is written by the driver's threads: read and
//   change it through std::atomic_ref (waveHdrFlags) while it may be queued.
//
// Device numbers: 0 .. waveOutGetNumDevs() - 1, and kWaveMapper (-1) for the
// system's default device. The wave input (wave_in.h) takes its numbers
// from the same driver in the same way.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/core/mm_result.h"
#include "platform/core/wave_format.h"

namespace velmaro {

inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

inline constexpr int kWaveMapper = -1;

// waveOutOpen flags.
inline constexpr uint32_t WAVE_FORMAT_QUERY = 0x0001;
inline constexpr uint32_t WAVE_MAPPED = 0x0004;
inline constexpr uint32_t CALLBACK_NULL = 0x00000;
inline constexpr uint32_t CALLBACK_FUNCTION = 0x30000;

// Notices (the callback's msg).
inline constexpr uint32_t WOM_OPEN = 0x3BB;
inline constexpr uint32_t WOM_CLOSE = 0x3BC;
inline constexpr uint32_t WOM_DONE = 0x3BD;

// dwFlags bits. The same values as the chain's buffer header.
inline constexpr uint32_t WAVEHDR_DONE = 0x01;
inline constexpr uint32_t WAVEHDR_PREPARED = 0x02;
inline constexpr uint32_t WAVEHDR_INQUEUE = 0x10;

// The device's view of a buffer header. The chain's header starts with these
// eight fields in this order, so it is handed over as it is.
struct WAVEHDR {
    char* lpData;
    uint32_t dwBufferLength;
    uint32_t dwBytesRecorded;
    uintptr_t dwUser;
    uint32_t dwFlags;
    uint32_t dwLoops;
    WAVEHDR* lpNext;     // the driver's: links its queue
    uintptr_t reserved;  // the driver's
};

inline std::atomic_ref<uint32_t> waveHdrFlags(WAVEHDR* h) { return std::atomic_ref<uint32_t>(h->dwFlags); }

struct WAVEOUTCAPS {
    std::string szPname;      // product name
    uint32_t dwFormats = 0;   // WAVE_FORMAT_* capability bits; 0 when unknown
    uint16_t wChannels = 0;
};

inline constexpr uint32_t TIME_MS = 0x1;
inline constexpr uint32_t TIME_SAMPLES = 0x2;
inline constexpr uint32_t TIME_BYTES = 0x4;

struct MMTIME {
    uint32_t wType = TIME_SAMPLES;  // asked for; the driver may answer in another unit
    uint32_t value = 0;             // ms, samples or bytes after wType
};

struct WaveOutPort;
using HWAVEOUT = WaveOutPort*;

// Called by the driver: (device, msg, instance, param1, param2). For WOM_DONE
// param1 is the returned WAVEHDR*.
using WaveOutProc = void (*)(HWAVEOUT device, uint32_t msg, uintptr_t instance, uintptr_t param1,
                             uintptr_t param2);

uint32_t waveOutGetNumDevs();
MMRESULT waveOutGetDevCaps(int deviceId, WAVEOUTCAPS* caps);
// Copies the text of error into text (at most size - 1 characters and a
// terminating 0). MMSYSERR_BADERRNUM when error is not a known code.
MMRESULT waveOutGetErrorText(MMRESULT error, char* text, uint32_t size);
// With WAVE_FORMAT_QUERY only asks whether the device can play format (device
// may be nullptr). Otherwise opens it; the open notice has been delivered when
// it returns. The device starts running (not paused).
// queueBytes is ours, not the system's: when not 0, the most the caller will
// ever have written and not yet back (its whole pool of buffers). A driver
// that plays through a ring of its own fits the ring to it: buffers come back
// only once played, so a ring that waits for more than the pool can hold
// runs dry between them.
MMRESULT waveOutOpen(HWAVEOUT* device, int deviceId, const WAVEFORMATEX* format, WaveOutProc callback,
                     uintptr_t instance, uint32_t flags, uint32_t queueBytes = 0);
// WAVERR_STILLPLAYING while buffers are queued. The close notice has been
// delivered when it returns, and no callback of this device runs any more.
MMRESULT waveOutClose(HWAVEOUT device);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size);
// WAVERR_STILLPLAYING while the header is queued.
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size);
// WAVERR_UNPREPARED for a header that is not prepared.
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, uint32_t size);
MMRESULT waveOutPause(HWAVEOUT device);
MMRESULT waveOutRestart(HWAVEOUT device);
MMRESULT waveOutReset(HWAVEOUT device);
MMRESULT waveOutGetPosition(HWAVEOUT device, MMTIME* time, uint32_t size);

// Not a system call: how a thread that waits for the done notices can spare
// the driver's thread from waking to hand buffers back. Hands back, on the
// calling thread and in order, every queued buffer that has played by now
// (each with its done notice), and sets *nextMs to the longest the caller may
// wait before it asks again: until the next buffer has played and batchMs
// more have passed, so that one call takes back what played in about
// batchMs. kWaveNothingDue when no buffer is due by the
// clock (none queued or written yet, paused, not started). While a caller
// keeps asking by the time given, the driver's thread wakes only to feed the
// device; when it is late, or was told kWaveNothingDue, the driver hands the
// buffers back on its own. MMSYSERR_NOTSUPPORTED (*nextMs kWaveNothingDue)
// from a driver that always does.
inline constexpr uint32_t kWaveNothingDue = 0xFFFFFFFFu;
MMRESULT waveOutTakeDone(HWAVEOUT device, uint32_t* nextMs, uint32_t batchMs);

}  // namespace velmaro
