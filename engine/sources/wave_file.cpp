#include "engine/sources/wave_file.h"

#include <cstring>
#include <exception>

#include "platform/core/dispatcher.h"
#include "platform/riff/file_system.h"

namespace velmaro {
namespace {

// Room kept free beyond the I/O buffer and the buffer being written, so the
// file can still be completed (data size, fact, DISP and INFO chunks).
constexpr int64_t kDiskReserve = 10240;

}  // namespace

TMMCustomWaveFile::TMMCustomWaveFile()
    : observer_(std::make_unique<TMMObserver>()), wave_(std::make_unique<TMMWave>()) {
    observer_->OnNotify = [this](TMMObject*) { DoChange(); };
    wave_->AddObserver(observer_.get());
}

TMMCustomWaveFile::~TMMCustomWaveFile() {
    try {
        Close();
    } catch (...) {
        // Destruction goes on; the wave completes what it can.
    }
    UnlinkForDestroy();
    mainDispatcher().removePosted(this);
    wave_->OnChange = nullptr;
    wave_->RemoveObserver(observer_.get());
    wave_.reset();
    observer_.reset();
}

void TMMCustomWaveFile::SetWave(const TMMWave* value) {
    if (value != wave_.get()) wave_->Assign(value);
}

void TMMCustomWaveFile::DoOpen() {
    if (OnOpen) OnOpen(this);
}

void TMMCustomWaveFile::DoClose() {
    if (OnClose) OnClose(this);
}

void TMMCustomWaveFile::DoChange() {
    if (OnChange) OnChange(this);
    try {
        // A name without a file (to record into) keeps the component's format.
        if (wave_->GetPWaveFormat() || wave_->FileMustExist()) SetPWaveFormat(wave_->GetPWaveFormat());
    } catch (...) {
        if (OnChanged) OnChanged(this);
        throw;
    }
    if (OnChanged) OnChanged(this);
}

void TMMCustomWaveFile::SetPWaveFormat(const WAVEFORMATEX* format) {
    TMMDSPComponent::SetPWaveFormat(format);
    const WAVEFORMATEX* f = GetPWaveFormat();
    silence_ = (f && f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 8) ? 0x80 : 0;
}

bool TMMCustomWaveFile::Recording() const {
    return GetInput() != nullptr && !wave_->FileName().empty() && GetPWaveFormat() != nullptr;
}

void TMMCustomWaveFile::Open() {
    TMMDSPComponent::Open();
    if (FileOpened()) return;
    bool opened = false;
    if (TMMDSPComponent* input = GetInput()) {
        SetPWaveFormat(input->GetPWaveFormat());
        if (GetPWaveFormat() && !wave_->FileName().empty()) {
            if (!overwriteExisting_ && !wave_->GetEmpty()) wave_->OpenFile();
            else wave_->CreateFile(wave_->FileName(), GetPWaveFormat());
            opened = true;
        }
    } else if (!wave_->GetEmpty()) {
        wave_->OpenFile();
        startPosition_ = wave_->GetPosition();
        opened = true;
    }
    if (opened) {
        fileOpened_.store(true, std::memory_order_release);
        if (OnOpen) DSPSynchronize([this] { DoOpen(); });
    }
}

void TMMCustomWaveFile::Start() {
    TMMDSPComponent::Start();
    if (FileOpened() && !FileStarted()) {
        if (!GetInput()) wave_->SetPosition(startPosition_);
        wave_->PositionHook(false);
        fileStarted_.store(true, std::memory_order_release);
    }
}

void TMMCustomWaveFile::Stop() {
    if (FileOpened() && FileStarted()) fileStarted_.store(false, std::memory_order_release);
    TMMDSPComponent::Stop();
}

void TMMCustomWaveFile::Reset() {
    TMMDSPComponent::Reset();
    if (FileStarted() && FileOpened()) wave_->ReadHook();
}

void TMMCustomWaveFile::FinishFile() {
    fileStarted_.store(false, std::memory_order_release);
    bool expected = true;
    if (!fileOpened_.compare_exchange_strong(expected, false, std::memory_order_acq_rel)) return;
    // Bytes, not the time format: a few samples are a recording too.
    const TWaveIOCB* cb = wave_->WaveIOCB();
    if (Recording() && cb && cb->dwDataBytes == 0) {
        const uint8_t zeros[4] = {0, 0, 0, 0};
        wave_->WriteData(zeros, 4);
    }
    Dispatcher& d = mainDispatcher();
    try {
        wave_->CloseFile();
    } catch (const EMMWaveError&) {
        // The recording is kept on disk, unfinished. The failure is raised on
        // the main thread from its queue, never out of a device's walk, which
        // would leave the device half closed.
        const std::exception_ptr failed = std::current_exception();
        d.post([failed] { std::rethrow_exception(failed); });
    }
    if (!OnClose) return;
    // A recording that runs out of disk ends on the buffer path, which never
    // waits for the main thread: the event is posted there instead.
    if (d.isMainThread())
        DoClose();
    else
        d.post([this] { DoClose(); }, this);
}

void TMMCustomWaveFile::Close() {
    if (FileOpened()) {
        Stop();
        FinishFile();
    }
    TMMDSPComponent::Close();
}

void TMMCustomWaveFile::RecordBuffer(TMMWaveHeader* h) {
    if (!FileStarted() || !Enabled() || !GetInput() || h->dwBytesRecorded == 0) return;
    const std::string& name = wave_->FileName();
    if (name.empty()) return;
    const int64_t free = DiskFreeBytes(name);
    const int64_t needed = int64_t(wave_->IOBufferSize()) + h->dwBytesRecorded + kDiskReserve;
    if (free >= needed && wave_->WriteData(h->lpData, int32_t(h->dwBytesRecorded)) > 0) return;
    // Too little space, or the write failed: end the recording with what it
    // has. The chain itself stays open; its Close comes from the main thread.
    FinishFile();
}

void TMMCustomWaveFile::BufferReady(TMMWaveHeader* lpWaveHdr) {
    RecordBuffer(lpWaveHdr);
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

void TMMCustomWaveFile::BufferLoad(TMMWaveHeader* h, bool& MoreBuffers) {
    if (GetInput()) {
        TMMDSPComponent::BufferLoad(h, MoreBuffers);
        RecordBuffer(h);
        return;
    }
    const bool empty = wave_->GetEmpty();
    if (!empty && FileStarted() && Enabled()) {
        const int32_t n = std::max(wave_->ReadData(h->lpData, int32_t(h->dwBufferLength)), 0);
        h->dwBytesRecorded = uint32_t(n);
        if (n == 0) return;
        if (wave_->GetBytesLeft() > 0) {
            MoreBuffers = true;
            return;
        }
        if (h->dwLooping == 0) return;
        if (h->dwLoopCount > 0) --h->dwLoopsLeft;
        if (h->dwLoopCount == 0 || h->dwLoopsLeft >= 0) {
            wave_->SetPosition(0);
            wave_->ReadHook();
            if (OnLooping) OnLooping(this);
            MoreBuffers = true;
            h->dwLooped = -1;
        }
    } else if (!empty) {
        std::memset(h->lpData, silence_ & 0xFF, h->dwBufferLength);
        h->dwBytesRecorded = h->dwBufferLength;
        MoreBuffers = true;
    } else {
        h->dwBytesRecorded = 0;
    }
}

}  // namespace velmaro
