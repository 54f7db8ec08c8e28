#pragma once
// What the player's controller drives, seen from the controller: the face of
// the main window, the file half of the audio chain, and its two timers. The
// program implements them over Qt and the engine; tests implement them with
// recording fakes. Everything here runs on the main thread.
#include <cstdint>
#include <string>

#include "app/core/message_view.h"
#include "engine/sources/mpeg_dll.h"

namespace velmaro {

// The main window's own caption, shown while it names no file.
inline constexpr char kMainWindowCaption[] = "Velmaro File Player";

enum class TPlayerCommand { Play, Pause, Stop, Previous, Next, Open, Playlist, Preferences, RecentFiles };
enum class TStateLabel { Play, Pause, Stop };

// The displays the player's windows share: the clocks, the entry counters
// and the transport keys. The main view shows them among the rest of its
// face; the compact panel shows only these.
class IPlayerDisplay {
public:
    virtual ~IPlayerDisplay() = default;
    // The elapsed clock shows minutes in its hours digits and seconds in its
    // minutes digits; the two are written separately.
    virtual void SetElapsedHoursDigits(int v) = 0;
    virtual void SetElapsedMinutesDigits(int v) = 0;
    virtual void SetTotalClock(int hoursDigits, int minutesDigits) = 0;
    virtual void SetIndexLed(int v) = 0;
    virtual void SetCountLed(int v) = 0;
    virtual void SetLedPanelsEnabled(bool on) = 0;
    virtual void SetCommandEnabled(TPlayerCommand command, bool on) = 0;
};

class IMainView : public IPlayerDisplay, public IMessageView {
public:
    // Texts are bytes as names hold them: UTF-8, or not quite (each byte
    // that is not shows as a "?", ShownText).
    virtual void SetCaption(const std::string& text) = 0;
    // which: 1 the file name matrix, 2 the tag matrix.
    virtual void SetMatrix(int which, const std::string& text, bool scroll) = 0;
    virtual void SetBitRateLed(int v, const std::string& caption) = 0;
    virtual void SetRateLed(int v) = 0;
    // lit: the layer labels in the "Active" colour (an MPEG file); text: "I",
    // "II", "III", or empty to keep the last one.
    virtual void SetLayer(bool lit, const std::string& text) = 0;
    virtual void SetStereoIndicator(bool enabled, bool stereo) = 0;
    virtual void SetStateLabel(TStateLabel label, bool lit) = 0;
    // The position bar: its track colour follows its enabled state.
    virtual void SetPositionBarEnabled(bool on) = 0;
    virtual void SetPositionMax(int32_t max) = 0;
    virtual void SetPosition(int32_t pos) = 0;
    virtual int32_t Position() const = 0;
    virtual void SetVolumeWheelEnabled(bool on) = 0;
    virtual void SetPowerSwitch(int position) = 0;
    // Redraws what changed before a long step (opening a list).
    virtual void ProcessPendingMessages() = 0;
    // Re-applies the colour table for the current power state.
    virtual void SetColors() = 0;
    // Recent-files item k (1 .. 9) shows path and becomes visible.
    virtual void SetRecentItem(int /*k*/, const std::string& /*path*/) {}
};

// The file half of the chain: the two sources, the converter's input, the
// output device and the display connector.
class IPlayerChain {
public:
    virtual ~IPlayerChain() = default;
    // Output device. Each may throw the device's error after closing it.
    virtual void OpenDevice() = 0;
    virtual void CloseDevice() = 0;
    virtual void ResetDevice() = 0;
    virtual void StartDevice() = 0;
    virtual void PauseDevice() = 0;
    virtual void RestartDevice() = 0;
    virtual void StopDevice() = 0;
    virtual bool Playing() const = 0;  // started, also while paused
    virtual bool Paused() const = 0;
    virtual uint32_t GetPosition() = 0;  // ms since the device last started or reset

    virtual bool IsMpegFile(const std::string& path) = 0;
    virtual bool IsWaveFile(const std::string& path) = 0;

    // MPEG source. Setting a name may throw the decoder's error.
    virtual void SetMpegFileName(const std::string& path) = 0;
    virtual bool MpegEmpty() const = 0;
    virtual TMpegFileInfo MpegInfo() const = 0;
    virtual void MpegSeekFrame(int32_t frame) = 0;
    // Wave source.
    virtual void SetWaveFileName(const std::string& path) = 0;
    virtual bool WaveEmpty() const = 0;
    virtual std::string WaveFileName() const = 0;
    virtual int32_t WaveLengthMs() const = 0;
    virtual uint32_t WaveSampleRate() const = 0;
    virtual int WaveBits() const = 0;
    virtual bool WaveStereo() const = 0;
    virtual void WaveSeekMs(int32_t ms) = 0;

    virtual void UseMpegSource() = 0;
    virtual void UseWaveSource() = 0;
    virtual void TriggerDisplays() = 0;
};

// A periodic timer whose ticks reach the controller on the main thread.
class IPlayerTimer {
public:
    virtual ~IPlayerTimer() = default;
    virtual void SetEnabled(bool on) = 0;
    virtual bool Enabled() const = 0;
};

}  // namespace velmaro
