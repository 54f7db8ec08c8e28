/*
 * Wraps one decoder handle of the library, turning result codes into exceptions and keeping a copy
 * of the file information. A new file name makes the library call NotifyProc, which runs Changed:
 * that reads the record into info_, has BuildPCMFormat derive pcmFormat_ from it and raises
 * OnChange. The fileOpened_ flag gates reading, resetting and the forward decode of a seek, so
 * OpenFile has to come first.
 */
#include "engine/sources/mpeg.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/chain/pcm.h"
#include "platform/core/dispatcher.h"
#include "platform/core/message_box.h"
#include "platform/core/string_table.h"

namespace velmaro {

namespace mpeg_detail {
// Defined in mpeg_dll.cpp, where the count decides whether the library may be unloaded at exit.
void DecoderCreated();
void DecoderDestroyed();
}  // namespace mpeg_detail

namespace {

// The program's rounding of frame figures: to the nearest integer, halves to
// the even neighbour.
int64_t RoundHalfEven(double v) {
    const double f = std::floor(v);
    const double diff = v - f;
    // 2.5 gives r = 2, which is even and stays 2; 3.5 gives r = 3, which is odd and becomes 4.
    int64_t r = int64_t(f);
    if (diff > 0.5 || (diff == 0.5 && (r % 2) != 0)) ++r;
    return r;
}

// What an exception leaving a destructor would have shown: an error box, on
// the main thread.
void ShowErrorOnMainThread(const std::string& text) {
    Dispatcher& d = mainDispatcher();
    if (d.isMainThread()) {
        MessageDlg(text, mtError, mbOK);
    } else {
        // The text is captured by copy, because the caller's string is gone when the posted call
        // runs.
        d.post([text] { MessageDlg(text, mtError, mbOK); });
    }
}

// Room for any Linux path; the library answers an error rather than cut one.
constexpr int32_t kFileNameBuffer = 4096;

}  // namespace

TMMMpeg::TMMMpeg() {
    if (!LoadMpegDLL()) throw EMMMpegError(LoadCompStr(kMsgUnableToLoad) + " " + kMpegLibraryName);
    int32_t code = MPEGDEC_VERSION;
    // code goes in as the interface version wanted and comes back as the result, 0 for success.
    handle_ = MpegDLL().mpeg_Init(&code, &TMMMpeg::NotifyProc, this);
    if (code != 0) {
        // A constructor that throws gets no destructor call, so a handle already handed out is
        // freed here.
        if (handle_ != 0) MpegDLL().mpeg_Done(&handle_);
        throw EMMMpegError(GetErrorText(code));
    }
    mpeg_detail::DecoderCreated();
}

TMMMpeg::~TMMMpeg() {
    // Without the library the entry points are null, so neither the close nor mpeg_Done may be
    // called.
    if (MpegDLLLoaded()) {
        try {
            CloseFile();
        } catch (const std::exception& e) {
            ShowErrorOnMainThread(e.what());
        } catch (...) {
        }
        MpegDLL().mpeg_Done(&handle_);
    }
    // Counted down after the last library call, so the library can't be unloaded at exit while
    // this handle is still in use.
    mpeg_detail::DecoderDestroyed();
}

void TMMMpeg::NotifyProc(int32_t, void* user) {
    if (user == nullptr) return;
    auto* self = static_cast<TMMMpeg*>(user);
    // Nothing may unwind through the library: keep the first failure for
    // SetFileName to throw.
    try {
        self->Changed();
    } catch (...) {
        if (!self->callbackError_) self->callbackError_ = std::current_exception();
    }
}

void TMMMpeg::RaiseCode(int32_t code) const { throw EMMMpegError(GetErrorText(code)); }

std::string TMMMpeg::GetErrorText(int32_t code) {
    if (!MpegDLLLoaded()) return {};
    char buffer[256] = {};
    if (MpegDLL().mpeg_GetErrorText(code, buffer, sizeof buffer) != 0) return {};
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

void TMMMpeg::Changed() {
    if (!GetEmpty()) {
        // Read into a local first, so a failed read leaves the previous info_ whole.
        TMpegFileInfo info{};
        const int32_t rc = MpegDLL().mpeg_GetFileInfo(handle_, reinterpret_cast<MpegFileInfo*>(&info));
        if (rc != 0) RaiseCode(rc);
        info_ = info;
    }
    BuildPCMFormat();
    // Raised for an emptied decoder too: info_ and pcmFormat_ then keep their old values, but
    // GetPWaveFormat answers nullptr.
    if (OnChange) OnChange(this);
}

void TMMMpeg::BuildPCMFormat() {
    if (GetEmpty()) return;
    // Two channels need a source that isn't mono and the mode cmBoth. A joint stereo file at 44100
    // Hz gives 176400 bytes per second with cmBoth, but 88200 with cmLeft, cmRight or cmDownMix.
    const bool stereo = info_.Mode != smSingleChannel && GetChannelMode() == cmBoth;
    const int32_t rate = info_.PlayBackRate;  // a packed field: copied, never bound to a reference
    pcmBuildWaveHeader(&pcmFormat_, 16, stereo ? 2 : 1, uint32_t(std::max(rate, 0)));
}

void TMMMpeg::SetFileName(const std::string& name) {
    CloseFile();
    callbackError_ = nullptr;
    const int32_t rc = MpegDLL().mpeg_SetFileName(handle_, name.c_str());
    // A failure inside the callback wins over the library's own code, since it tells what really
    // went wrong.
    if (callbackError_) {
        std::exception_ptr e = callbackError_;
        callbackError_ = nullptr;
        std::rethrow_exception(e);
    }
    if (rc != 0) RaiseCode(rc);
}

std::string TMMMpeg::GetFileName() const {
    std::vector<char> buffer(kFileNameBuffer, '\0');
    const int32_t rc = MpegDLL().mpeg_GetFileName(handle_, buffer.data(), kFileNameBuffer);
    if (rc != 0) RaiseCode(rc);
    buffer.back() = '\0';
    return buffer.data();
}

bool TMMMpeg::GetEmpty() const { return MpegDLL().mpeg_GetEmpty(handle_) != 0; }

bool TMMMpeg::GetDone() const { return MpegDLL().mpeg_GetDone(handle_) != 0; }

const WAVEFORMATEX* TMMMpeg::GetPWaveFormat() const { return GetEmpty() ? nullptr : &pcmFormat_; }

void TMMMpeg::OpenFile() {
    if (GetEmpty() || FileOpened()) return;
    const int32_t rc = MpegDLL().mpeg_OpenFile(handle_);
    if (rc != 0) RaiseCode(rc);
    fileOpened_.store(true, std::memory_order_release);
}

void TMMMpeg::CloseFile() {
    if (!FileOpened()) return;
    // Cleared before the library call, so a close that throws still counts as closed and the next
    // CloseFile does nothing.
    fileOpened_.store(false, std::memory_order_release);
    const int32_t rc = MpegDLL().mpeg_CloseFile(handle_);
    if (rc != 0) RaiseCode(rc);
}

void TMMMpeg::ResetFile() {
    if (!FileOpened()) return;
    const int32_t rc = MpegDLL().mpeg_ResetFile(handle_);
    if (rc != 0) RaiseCode(rc);
}

int32_t TMMMpeg::ReadData(void* buffer, int32_t size) {
    if (!FileOpened()) return 0;
    const int32_t n = MpegDLL().mpeg_ReadDataBytes(handle_, buffer, size);
    if (n < 0) RaiseCode(n);
    return n;
}

int32_t TMMMpeg::GetPosition() const { return MpegDLL().mpeg_GetPosition(handle_); }

void TMMMpeg::SetPosition(int32_t frame) {
    // Layer III frames lean on the bit reservoir of the frames before them:
    // start two earlier so the frame itself decodes cleanly.
    const int32_t back = FileOpened() ? 2 : 0;
    // With the file open, frame 10 seeks to 8 and the loop below decodes 8 and 9 away; frame 1
    // gives -1, raised to 0. The 64-bit subtraction keeps the lowest int32_t from overflowing.
    const auto target = int32_t(std::max<int64_t>(int64_t(frame) - back, 0));
    const int32_t rc = MpegDLL().mpeg_SetPosition(handle_, target);
    if (rc != 0) throw EMMMpegError(GetErrorText(rc) + ": " + std::to_string(frame));
    if (!FileOpened()) return;
    while (GetPosition() < frame && !GetDone()) {
        const int32_t want = std::min(GetFrameBytes(), kMpegScratchBytes);
        // No bytes means no progress, so the loop must end here even if the frame wasn't reached.
        if (ReadData(scratch_.data(), want) == 0) break;
    }
}

int32_t TMMMpeg::GetFrameTime() const {
    if (GetEmpty()) return 0;
    return int32_t(RoundHalfEven(info_.FrameTime));
}

int32_t TMMMpeg::GetFrameBytes() const {
    if (GetEmpty()) return 0;
    const int64_t bytes = RoundHalfEven(double(pcmFormat_.nAvgBytesPerSec) * info_.FrameTime / 1000.0);
    // At 176400 bytes per second and 26.12 ms the product 4607.568 rounds to 4608, which stays;
    // 4607 would drop to 4604. A multiple of 4 holds whole 16-bit stereo samples.
    return int32_t(bytes / 4 * 4);
}

TChannelMode TMMMpeg::GetChannelMode() const {
    uint8_t mode = cmBoth;
    MpegDLL().mpeg_GetChannelMode(handle_, &mode);
    return TChannelMode(mode);
}

void TMMMpeg::SetChannelMode(TChannelMode mode) {
    if (FileOpened()) throw EMMMpegError(LoadCompStr(kMsgPropertyWhileOpen));
    const int32_t rc = MpegDLL().mpeg_SetChannelMode(handle_, uint8_t(mode));
    if (rc != 0) RaiseCode(rc);
    BuildPCMFormat();
}

void TMMMpeg::SetTrailingHeader(int32_t value) {
    if (value == trailingHeader_) return;
    trailingHeader_ = value;
    const int32_t rc = MpegDLL().mpeg_SetTrailingHeader(handle_, value);
    if (rc != 0) RaiseCode(rc);
}

void TMMMpeg::SetExactposition(bool value) {
    exactposition_ = value;
    const int32_t rc = MpegDLL().mpeg_SetExactPosition(handle_, value ? 1 : 0);
    if (rc != 0) RaiseCode(rc);
}

void TMMMpeg::Assign(const TMMMpeg* source) {
    if (source == this) return;
    // Called directly rather than through CloseFile, so an error while dropping the old file
    // doesn't stop the assignment.
    MpegDLL().mpeg_CloseFile(handle_);
    MpegDLL().mpeg_Clear(handle_);
    fileOpened_.store(false, std::memory_order_release);
    if (source == nullptr) {
        Changed();
        return;
    }
    SetTrailingHeader(source->TrailingHeader());
    SetFileName(source->GetFileName());
    SetChannelMode(source->GetChannelMode());
    // Last, because a position belongs to the file just set; that file is still closed, so no
    // frames are decoded here.
    SetPosition(source->GetPosition());
}

// info_ outlives its file, so these getters ask GetEmpty first or they would report the previous
// file.
TMpegVersion TMMMpeg::Version() const { return GetEmpty() ? v1 : info_.Version; }
int32_t TMMMpeg::Layer() const { return GetEmpty() ? 0 : info_.Layer; }
TSampleMode TMMMpeg::Mode() const { return GetEmpty() ? smStereo : info_.Mode; }
int32_t TMMMpeg::BitRate() const { return GetEmpty() ? 0 : info_.BitRate; }
int32_t TMMMpeg::SampleRate() const { return GetEmpty() ? 0 : info_.SampleRate; }
int32_t TMMMpeg::PlayBackRate() const { return GetEmpty() ? 0 : info_.PlayBackRate; }
int32_t TMMMpeg::Frames() const { return GetEmpty() ? 0 : info_.Frames; }
int32_t TMMMpeg::Time() const { return GetEmpty() ? 0 : info_.Time; }

}  // namespace velmaro
