#pragma once
// TMMMpeg: one decoder of the MPEG decoder library with its file, the
// information read from it, the PCM format derived from that, frame positions
// (with a seek that decodes forward to the frame), the channel mode and error
// reporting. The MPEG file source owns one.
//
// Threads: the file name, the properties, OpenFile and CloseFile belong to the
// main thread. ReadData, GetDone and ResetFile run on the thread that fills
// the output buffers, while the main thread may read positions and the
// information (the library serialises calls on the handle). Info and the PCM
// format change only when the file name changes, which the player does with
// the output device closed. No lock is taken here.
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "engine/sources/mpeg_dll.h"
#include "platform/core/errors.h"
#include "platform/core/wave_format.h"

namespace velmaro {

VELMARO_DECLARE_ERROR(EMMMpegError);

class TMMMpeg;
using TMpegNotifyEvent = std::function<void(TMMMpeg* sender)>;

// Bytes of the scratch buffer of the forward decode: the PCM of the largest
// frame (1152 stereo 16-bit samples).
inline constexpr int32_t kMpegScratchBytes = 4608;

class TMMMpeg {
public:
    // Main thread. Loads the library when needed and creates a decoder.
    // Throws EMMMpegError "Unable to load libmpegdec32.so" when the library is
    // missing or unusable, or with the library's text when it refuses.
    TMMMpeg();
    // Closes the file and frees the decoder. Never throws: a failing close is
    // shown as an error message instead.
    virtual ~TMMMpeg();
    TMMMpeg(const TMMMpeg&) = delete;
    TMMMpeg& operator=(const TMMMpeg&) = delete;

    // Main thread. Closes and clears this decoder, then (with a source) takes
    // its trailing header, file name, channel mode and position, in that
    // order; without one it re-reads (Changed), which leaves it empty.
    virtual void Assign(const TMMMpeg* source);
    // Main thread, from the library while it takes a new name: re-reads the
    // information (when not empty), rebuilds the PCM format, raises OnChange.
    virtual void Changed();

    // Raised after every re-read of the information, on the thread that set
    // the file name.
    TMpegNotifyEvent OnChange;

    // Main thread. Closes an open file, then hands the name to the library
    // ("" empties the decoder). The library calls Changed before this returns;
    // an exception from Changed (or OnChange) is thrown from here once the
    // library has returned. A name the library refuses throws its text.
    void SetFileName(const std::string& name);
    std::string GetFileName() const;

    // No valid file set.
    bool GetEmpty() const;
    // Device thread. True once the stream's last bytes have been read.
    bool GetDone() const;
    // Any thread. The PCM format (16 bits, PlayBackRate, 1 or 2 channels), or
    // nullptr while empty. Owned by this object.
    const WAVEFORMATEX* GetPWaveFormat() const;

    // Main thread. Opens the set file for decoding (nothing when empty or
    // open); FileOpened stays false when the library refuses.
    void OpenFile();
    // Main thread. Closes an open file; FileOpened is cleared even when the
    // library then reports an error.
    void CloseFile();
    // Device thread. Back to the first frame (looping); nothing when closed.
    void ResetFile();
    // Device thread. Decodes up to size bytes of PCM into buffer; returns the
    // bytes written (0: nothing more, or the file is not open).
    int32_t ReadData(void* buffer, int32_t size);

    // Any thread. The frame whose PCM the next read delivers.
    int32_t GetPosition() const;
    // Main thread. A closed file is positioned on the frame itself; an open
    // one two frames earlier and then decoded up to the frame (the PCM before
    // it is thrown away), so the decoder's state is settled when the frame
    // plays. Negative frames mean 0. Throws "<text>: <frame>" on failure.
    void SetPosition(int32_t frame);

    // The frame duration in whole ms (halves to even); 0 while empty.
    int32_t GetFrameTime() const;
    // The PCM bytes of one frame, rounded (halves to even) and then down to a
    // multiple of 4; 0 while empty.
    int32_t GetFrameBytes() const;
    // The library's text for a code; empty when it has none.
    static std::string GetErrorText(int32_t code);

    TChannelMode GetChannelMode() const;
    // Main thread. Refused with "Change to property while device was open"
    // while the file is open. Rebuilds the PCM format but raises no OnChange:
    // the owner learns of it at the next file change.
    void SetChannelMode(TChannelMode mode);
    int32_t TrailingHeader() const { return trailingHeader_; }
    // Main thread. Handed to the library when it differs from the value held.
    void SetTrailingHeader(int32_t value);
    bool Exactposition() const { return exactposition_; }
    void SetExactposition(bool value);

    // The information properties: the library is asked whether a file is set
    // first, and while empty they give the values of an empty decoder.
    TMpegVersion Version() const;
    int32_t Layer() const;
    TSampleMode Mode() const;
    int32_t BitRate() const;
    int32_t SampleRate() const;
    int32_t PlayBackRate() const;
    int32_t Frames() const;
    int32_t Time() const;

    // The record as last read; kept when the decoder becomes empty.
    const TMpegFileInfo& Info() const { return info_; }
    bool FileOpened() const { return fileOpened_.load(std::memory_order_acquire); }
    MPEG_HANDLE Handle() const { return handle_; }

private:
    static void NotifyProc(int32_t param, void* user);
    void BuildPCMFormat();
    [[noreturn]] void RaiseCode(int32_t code) const;

    MPEG_HANDLE handle_ = 0;
    int32_t trailingHeader_ = 0;
    bool exactposition_ = false;
    TMpegFileInfo info_{};
    WAVEFORMATEX pcmFormat_{};
    std::atomic<bool> fileOpened_{false};
    // An exception thrown while the library called back; it must not unwind
    // through the library, so SetFileName throws it once the library returned.
    std::exception_ptr callbackError_;
    std::array<uint8_t, kMpegScratchBytes> scratch_{};
};

}  // namespace velmaro
