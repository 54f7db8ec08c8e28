/*
 * Feeds the output chain with PCM decoded by a TMMMpeg that it owns. Open opens the file and notes
 * the start frame, Start seeks there and sets playing_, and from then on BufferLoad fills wave
 * headers with decoded data until Stop or the end. A change of file arrives through MpegChanged,
 * which passes the new format on before raising OnChange.
 */
#include "engine/sources/mpeg_file.h"

#include <algorithm>
#include <cstring>

namespace velmaro {

TMMMPEGFile::TMMMPEGFile() : mpeg_(std::make_unique<TMMMpeg>()) {
    mpeg_->OnChange = [this](TMMMpeg* sender) { MpegChanged(sender); };
}

TMMMPEGFile::~TMMMPEGFile() {
    try {
        Close();
    } catch (...) {
        // The decoder's own destructor closes again and shows what fails.
    }
    UnlinkForDestroy();
    // The handler captures this, and the decoder is destroyed only after this body, so it must not
    // call back into a half-destroyed object.
    mpeg_->OnChange = nullptr;
}

void TMMMPEGFile::MpegChanged(TMMMpeg*) {
    SetPWaveFormat(mpeg_->GetPWaveFormat());
    DoChange();
}

void TMMMPEGFile::DoChange() {
    if (OnChange) OnChange(this);
}

void TMMMPEGFile::DoError(bool& Handled) {
    if (OnError) OnError(this, Handled);
}

void TMMMPEGFile::Assign(const TMMMPEGFile* source) {
    if (source == this) return;
    mpeg_->Assign(source != nullptr ? &source->Mpeg() : nullptr);
    // The decoder's file was closed above; a stale flag would make loads
    // read from a closed file.
    fileOpened_.store(mpeg_->FileOpened(), std::memory_order_release);
}

void TMMMPEGFile::OpenFile() {
    mpeg_->OpenFile();
    fileOpened_.store(mpeg_->FileOpened(), std::memory_order_release);
}

void TMMMPEGFile::CloseFile() {
    // Cleared first, so ReadData already answers 0 while the decoder closes, even if that close
    // throws.
    fileOpened_.store(false, std::memory_order_release);
    mpeg_->CloseFile();
}

int32_t TMMMPEGFile::ReadData(void* buffer, int32_t size) {
    return FileOpened() ? mpeg_->ReadData(buffer, size) : 0;
}

void TMMMPEGFile::Open() {
    TMMDSPComponent::Open();
    if (!FileOpened()) {
        OpenFile();
        // Kept from opening, so a Stop and a new Start without a Close begin at the same frame
        // again.
        startFrame_ = GetPosition();
    }
}

void TMMMPEGFile::Start() {
    TMMDSPComponent::Start();
    if (!Playing() && FileOpened()) {
        // Seek before loads may decode: the device thread does not run yet.
        SetPosition(startFrame_);
        playing_.store(true, std::memory_order_release);
    }
}

void TMMMPEGFile::Stop() {
    if (FileOpened() && Playing()) playing_.store(false, std::memory_order_release);
    TMMDSPComponent::Stop();
}

void TMMMPEGFile::Close() {
    if (FileOpened()) {
        Stop();
        CloseFile();
    }
    TMMDSPComponent::Close();
}

void TMMMPEGFile::BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) {
    try {
        const bool empty = mpeg_->GetEmpty();
        if (!empty && Playing() && Enabled()) {
            const int32_t n = ReadData(lpWaveHdr->lpData, int32_t(lpWaveHdr->dwBufferLength));
            lpWaveHdr->dwBytesRecorded = uint32_t(n);
            if (n > 0) {
                if (!mpeg_->GetDone()) {
                    MoreBuffers = true;
                } else if (lpWaveHdr->dwLooping != 0) {
                    // A loop count of 0 repeats without end. Otherwise each end of data takes one
                    // off: from 2 left, the ends give 1 and 0, which rewind, then -1, which lets
                    // the stream finish.
                    if (lpWaveHdr->dwLoopCount > 0) --lpWaveHdr->dwLoopsLeft;
                    if (lpWaveHdr->dwLoopCount == 0 || lpWaveHdr->dwLoopsLeft >= 0) {
                        mpeg_->ResetFile();
                        MoreBuffers = true;
                        lpWaveHdr->dwLooped = -1;
                    }
                }
            }
        } else if (!empty) {
            // Open but not playing, or disabled: a full buffer of zeros is silence in 16-bit PCM
            // and keeps the stream running.
            std::memset(lpWaveHdr->lpData, 0, lpWaveHdr->dwBufferLength);
            lpWaveHdr->dwBytesRecorded = lpWaveHdr->dwBufferLength;
            MoreBuffers = true;
        } else {
            lpWaveHdr->dwBytesRecorded = 0;
        }
    } catch (...) {
        bool handled = false;
        DoError(handled);
        if (!handled) throw;
        // Not 0: the output device takes an empty load in mid-stream for a
        // failure. These 4 bytes end the stream.
        lpWaveHdr->dwBytesRecorded = std::min<uint32_t>(4, lpWaveHdr->dwBufferLength);
    }
}

}  // namespace velmaro
