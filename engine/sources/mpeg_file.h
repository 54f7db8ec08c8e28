#pragma once
// TMMMPEGFile: the chain source for MPEG audio. It owns one decoder
// (TMMMpeg), hands the decoder's PCM format down the chain whenever the file
// changes, and answers the chain's pulls with decoded PCM, silence (set but
// not started, or disabled) or the end of the stream, following the looping
// fields of the buffer header.
//
// Threads: the file name, the properties and Open/Start/Stop/Close come from
// the main thread (the device's walks); BufferLoad, and OnError with it, run
// on the thread that fills the output buffers. The two meet only in the
// Playing/Enabled/FileOpened flags (atomic) and in the decoder, whose library
// serialises calls on its handle. The player changes the file only while the
// output device is closed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/chain/dsp_component.h"
#include "engine/sources/mpeg.h"

namespace velmaro {

// Raised when a load fails; a handler that sets Handled ends the stream
// quietly instead of letting the error stop the device.
using TMMErrorEvent = std::function<void(TComponent* Sender, bool& Handled)>;

class TMMMPEGFile : public TMMDSPComponent {
public:
    // Main thread. Creates the decoder: throws EMMMpegError when the decoder
    // library cannot be loaded.
    TMMMPEGFile();
    ~TMMMPEGFile() override;

    // A chain head: only Output is published.
    bool PublishesInput() const override { return false; }

    // Main thread. With another MPEG source: takes its decoder's trailing
    // header, file name, channel mode and position. With nullptr: clears the
    // decoder, which hands "no format" down the chain.
    virtual void Assign(const TMMMPEGFile* source);

    // Main thread. Open opens the decoder's file and remembers its frame;
    // Start seeks that frame (decoding forward to it) and lets loads decode;
    // Stop lets loads give silence; Close closes the file. Decoder errors
    // leave as EMMMpegError.
    void Open() override;
    void Close() override;
    void Start() override;
    void Stop() override;

    // Device thread. Fills lpData with up to dwBufferLength bytes of PCM:
    // MoreBuffers is set while data follows; at the stream's end the looping
    // fields decide between rewinding (dwLooped -1) and ending. Set but not
    // playing, or disabled: a full buffer of silence. No file: 0 bytes. A
    // decoder error raises OnError; handled, the buffer carries 4 bytes and
    // ends the stream; unhandled, the error leaves this call.
    void BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) override;

    // Forwarded to the decoder.
    void GetFileInfo(TMpegFileInfo& record) const { record = mpeg_->Info(); }
    int32_t GetFrameTime() const { return mpeg_->GetFrameTime(); }
    bool GetEmpty() const { return mpeg_->GetEmpty(); }
    void SetPosition(int32_t frame) { mpeg_->SetPosition(frame); }
    int32_t GetPosition() const { return mpeg_->GetPosition(); }
    // Main thread.
    void OpenFile();
    void CloseFile();
    // The decoder's ReadData while the file is open, else 0.
    int32_t ReadData(void* buffer, int32_t size);

    // The decoder's change handler: passes the decoder's format (nullptr
    // while empty) down the chain, then raises OnChange.
    void MpegChanged(TMMMpeg* sender);

    // Properties.
    bool Enabled() const { return enabled_.load(std::memory_order_acquire); }
    void SetEnabled(bool on) { enabled_.store(on, std::memory_order_release); }
    std::string FileName() const { return mpeg_->GetFileName(); }
    void SetFileName(const std::string& name) { mpeg_->SetFileName(name); }
    int32_t TrailingHeader() const { return mpeg_->TrailingHeader(); }
    void SetTrailingHeader(int32_t value) { mpeg_->SetTrailingHeader(value); }
    TMpegVersion Version() const { return mpeg_->Version(); }
    int32_t Layer() const { return mpeg_->Layer(); }
    TSampleMode Mode() const { return mpeg_->Mode(); }
    int32_t BitRate() const { return mpeg_->BitRate(); }
    int32_t SampleRate() const { return mpeg_->SampleRate(); }
    int32_t PlayBackRate() const { return mpeg_->PlayBackRate(); }
    int32_t Frames() const { return mpeg_->Frames(); }
    int32_t Time() const { return mpeg_->Time(); }
    TChannelMode ChannelMode() const { return mpeg_->GetChannelMode(); }
    void SetChannelMode(TChannelMode mode) { mpeg_->SetChannelMode(mode); }
    bool Exactposition() const { return mpeg_->Exactposition(); }
    void SetExactposition(bool on) { mpeg_->SetExactposition(on); }

    bool FileOpened() const { return fileOpened_.load(std::memory_order_acquire); }
    bool Playing() const { return playing_.load(std::memory_order_acquire); }
    int32_t StartFrame() const { return startFrame_; }
    TMMMpeg& Mpeg() { return *mpeg_; }
    const TMMMpeg& Mpeg() const { return *mpeg_; }

    // Raised after the decoder's information and format were re-read, on the
    // thread that set FileName.
    TNotifyEvent OnChange;
    // Raised on the loading thread when a load fails.
    TMMErrorEvent OnError;

protected:
    virtual void DoChange();
    virtual void DoError(bool& Handled);

private:
    std::unique_ptr<TMMMpeg> mpeg_;
    int32_t startFrame_ = 0;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> fileOpened_{false};
    std::atomic<bool> playing_{false};
};

}  // namespace velmaro
