/*
 * Gives chain tests a logging sound device, a sine source, pass-through recorders and a buffer to
 * pull through them. Components append "name.op" entries to a log they can share, so one list
 * shows the order of calls across the chain. A pull clears the buffer, calls the end component's
 * BufferLoad, and each recorder then keeps a copy of the bytes it finds there. The sine source
 * computes samples from the frame number alone, so a test can compute the same bytes again and
 * compare. Logs and records sit behind mutexes and are handed out as copies, so they can be read
 * while another thread adds to them.
 */
#include "tests/support/chain_fakes.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/chain/pcm.h"

namespace velmaro::testing {

WAVEFORMATEX MakePcmFormat(int bits, int channels, uint32_t samplesPerSec) {
    WAVEFORMATEX f{};
    pcmBuildWaveHeader(&f, bits, channels, samplesPerSec);
    return f;
}

void TCallLog::Add(const std::string& entry) {
    std::lock_guard lk(mutex_);
    entries_.push_back(entry);
}

std::vector<std::string> TCallLog::Entries() const {
    std::lock_guard lk(mutex_);
    return entries_;
}

// Matches the whole text after the first dot, so component names must hold no dot: "a.b.Open"
// would yield "b.Open" and miss "Open". It works on the copy from Entries() and takes no lock
// itself.
std::vector<std::string> TCallLog::WithOp(const std::string& op) const {
    std::vector<std::string> out;
    for (const auto& e : Entries()) {
        const auto dot = e.find('.');
        if (dot != std::string::npos && e.substr(dot + 1) == op) out.push_back(e);
    }
    return out;
}

std::vector<std::string> TCallLog::NamesWithOp(const std::string& op) const {
    std::vector<std::string> out;
    for (const auto& e : WithOp(op)) out.push_back(e.substr(0, e.find('.')));
    return out;
}

void TCallLog::Clear() {
    std::lock_guard lk(mutex_);
    entries_.clear();
}

// Header and data share one allocation, the data starting right behind the header. Both pointers
// lead into block_, so it must not be resized afterwards.
TTestBuffer::TTestBuffer(uint32_t capacity)
    : block_(sizeof(TMMWaveHeader) + capacity), capacity_(capacity) {
    header_ = reinterpret_cast<TMMWaveHeader*>(block_.data());
    *header_ = TMMWaveHeader{};
    header_->lpData = reinterpret_cast<char*>(block_.data() + sizeof(TMMWaveHeader));
    header_->dwBufferLength = capacity;
}

void TTestBuffer::PrepareLoad(uint32_t wanted) {
    header_->dwBufferLength = std::min(wanted, capacity_);
    // Zeroed so that a load that writes nothing reads back as empty instead of showing the
    // previous load's bytes.
    header_->dwBytesRecorded = 0;
}

std::vector<uint8_t> TTestBuffer::Valid() const {
    const auto* d = reinterpret_cast<const uint8_t*>(header_->lpData);
    // The clamp keeps the copy inside the block even if a component reports more bytes than fit.
    const uint32_t n = std::min(header_->dwBytesRecorded, capacity_);
    return std::vector<uint8_t>(d, d + n);
}

bool PullOnce(TMMDSPComponent& end, TTestBuffer& buffer, uint32_t wanted) {
    buffer.PrepareLoad(wanted);
    bool more = false;
    end.BufferLoad(buffer.Header(), more);
    return more;
}

TRecordingComponent::TRecordingComponent(TCallLog* log, std::string name, bool publishesInput,
                                         bool publishesOutput)
    : log_(log), publishesInput_(publishesInput), publishesOutput_(publishesOutput) {
    SetName(std::move(name));
}

void TRecordingComponent::Log(const std::string& op) {
    if (log_) log_->Add(Name() + "." + op);
}

void TRecordingComponent::MaybeThrow(const std::string& op) {
    if (ThrowOn == op) throw EFakeError(Name() + " refused " + op);
}

void TRecordingComponent::SetPWaveFormat(const WAVEFORMATEX* format) {
    {
        // The lock covers only the record and ends before the base call, so code reached from
        // there can read the histories. A null format is kept as an empty optional.
        std::lock_guard lk(mutex_);
        formats_.push_back(format ? std::optional<WAVEFORMATEX>(*format) : std::nullopt);
    }
    if (!HasState(csDestroying)) Log("SetPWaveFormat");
    TMMDSPComponent::SetPWaveFormat(format);
}

void TRecordingComponent::SetBufferSize(int32_t bytes) {
    {
        std::lock_guard lk(mutex_);
        bufferSizes_.push_back(bytes);
    }
    Log("SetBufferSize");
    TMMDSPComponent::SetBufferSize(bytes);
}

// The entry is logged before the possible throw, so a refused call still shows in the log, while
// the base operation is never reached.
#define VELMARO_RECORDED_OP(Op)        \
    void TRecordingComponent::Op() {   \
        Log(#Op);                      \
        MaybeThrow(#Op);               \
        TMMDSPComponent::Op();         \
    }
VELMARO_RECORDED_OP(Open)
VELMARO_RECORDED_OP(Close)
VELMARO_RECORDED_OP(Start)
VELMARO_RECORDED_OP(Pause)
VELMARO_RECORDED_OP(Restart)
VELMARO_RECORDED_OP(Reset)
VELMARO_RECORDED_OP(Looped)
#undef VELMARO_RECORDED_OP

void TRecordingComponent::Stop() {
    // Unlinking at destruction stops the component; that is not a walk.
    if (!HasState(csDestroying)) {
        Log("Stop");
        // Skipped during destruction too, since an exception leaving a destructor would end the
        // program.
        MaybeThrow("Stop");
    }
    TMMDSPComponent::Stop();
}

void TRecordingComponent::BufferReady(TMMWaveHeader* lpWaveHdr) {
    if (LogBuffers) Log("BufferReady");
    {
        std::lock_guard lk(mutex_);
        const auto* d = reinterpret_cast<const uint8_t*>(lpWaveHdr->lpData);
        received_.insert(received_.end(), d, d + lpWaveHdr->dwBytesRecorded);
        readySizes_.push_back(lpWaveHdr->dwBytesRecorded);
    }
    // Raised after the bytes are stored, so a test that waits for the count finds the matching
    // data already there.
    readyCount_.fetch_add(1);
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

void TRecordingComponent::BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) {
    if (LogBuffers) Log("BufferLoad");
    // The base call comes first because the bytes to record are there only once it has returned.
    TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    RecordLoaded(lpWaveHdr);
}

void TRecordingComponent::RecordLoaded(const TMMWaveHeader* lpWaveHdr) {
    {
        std::lock_guard lk(mutex_);
        const auto* d = reinterpret_cast<const uint8_t*>(lpWaveHdr->lpData);
        loaded_.insert(loaded_.end(), d, d + lpWaveHdr->dwBytesRecorded);
    }
    loadCount_.fetch_add(1);
}

std::vector<uint8_t> TRecordingComponent::ReceivedBytes() const {
    std::lock_guard lk(mutex_);
    return received_;
}

std::vector<uint8_t> TRecordingComponent::LoadedBytes() const {
    std::lock_guard lk(mutex_);
    return loaded_;
}

std::vector<uint32_t> TRecordingComponent::ReadySizes() const {
    std::lock_guard lk(mutex_);
    return readySizes_;
}

std::vector<std::optional<WAVEFORMATEX>> TRecordingComponent::FormatHistory() const {
    std::lock_guard lk(mutex_);
    return formats_;
}

std::vector<int32_t> TRecordingComponent::BufferSizeHistory() const {
    std::lock_guard lk(mutex_);
    return bufferSizes_;
}

// Call this while no buffers are moving: the counters are raised outside the lock, so a callback
// in progress could count a buffer whose bytes were just cleared.
void TRecordingComponent::ClearRecords() {
    std::lock_guard lk(mutex_);
    received_.clear();
    loaded_.clear();
    readySizes_.clear();
    formats_.clear();
    bufferSizes_.clear();
    readyCount_.store(0);
    loadCount_.store(0);
}

TToneSource::TToneSource(TCallLog* log, std::string name)
    : TRecordingComponent(log, std::move(name), /*publishesInput=*/false, /*publishesOutput=*/true) {}

void TToneSource::SetPcmFormat(int bits, int channels, uint32_t samplesPerSec) {
    const WAVEFORMATEX f = MakePcmFormat(bits, channels, samplesPerSec);
    SetPWaveFormat(&f);
}

void TToneSource::Open() {
    // Reopening plays the tone from frame 0 again, even when the Open that follows is refused.
    position_.store(0);
    TRecordingComponent::Open();
}

// The phase comes from the absolute frame, so consecutive buffers join without a jump. In 8 bits
// an Amplitude of 0.5 peaks at lround(63.5) = 64, which ExpectedBytes stores as 64 + 128 = 192.
int32_t TToneSource::SampleAt(int64_t frame) const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    if (!f || f->nSamplesPerSec == 0) return 0;
    const double full = f->wBitsPerSample == 8 ? 127.0 : 32767.0;
    const double phase = 2.0 * std::numbers::pi * Frequency * static_cast<double>(frame) / f->nSamplesPerSec;
    return static_cast<int32_t>(std::lround(Amplitude * full * std::sin(phase)));
}

std::vector<uint8_t> TToneSource::ExpectedBytes(int64_t firstFrame, int64_t count) const {
    std::vector<uint8_t> out;
    const WAVEFORMATEX* f = GetPWaveFormat();
    if (!f) return out;
    for (int64_t n = firstFrame; n < firstFrame + count; ++n) {
        const int32_t v = SampleAt(n);
        for (int ch = 0; ch < f->nChannels; ++ch) {
            if (f->wBitsPerSample == 8) {
                out.push_back(static_cast<uint8_t>(v + 128));
            } else {
                // 16-bit samples go out low byte first: -2 becomes 0xFFFE and is stored as FE, FF.
                const auto s = static_cast<uint16_t>(static_cast<int16_t>(v));
                out.push_back(static_cast<uint8_t>(s & 0xFF));
                out.push_back(static_cast<uint8_t>(s >> 8));
            }
        }
    }
    return out;
}

void TToneSource::BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) {
    if (LogBuffers) Log("BufferLoad");
    // The event first, as every component raises it.
    TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    const WAVEFORMATEX* f = GetPWaveFormat();
    if (f && f->nBlockAlign > 0) {
        const int64_t pos = position_.load();
        int64_t frames = lpWaveHdr->dwBufferLength / f->nBlockAlign;
        // A negative TotalFrames means an endless tone. With 1000 in total, position 900 and room
        // for 250, 100 frames are written and MoreBuffers turns false along with this last data; a
        // further load records 0 bytes.
        if (TotalFrames >= 0) frames = std::min<int64_t>(frames, std::max<int64_t>(TotalFrames - pos, 0));
        const std::vector<uint8_t> bytes = ExpectedBytes(pos, frames);
        std::memcpy(lpWaveHdr->lpData, bytes.data(), bytes.size());
        lpWaveHdr->dwBytesRecorded = static_cast<uint32_t>(bytes.size());
        position_.store(pos + frames);
        MoreBuffers = TotalFrames < 0 || pos + frames < TotalFrames;
    }
    RecordLoaded(lpWaveHdr);
}

TFakeSoundDevice::TFakeSoundDevice(TCallLog* log, std::string name, bool publishesInput)
    : log_(log), publishesInput_(publishesInput) {
    SetName(std::move(name));
}

TFakeSoundDevice::~TFakeSoundDevice() {
    // While the overrides still run: stop and close the chain, then unlink.
    SetState(csDestroying, true);
    if (Opened()) Close();
    UnlinkForDestroy();
}

void TFakeSoundDevice::Log(const std::string& op) {
    if (log_ && !HasState(csDestroying)) log_->Add(Name() + "." + op);
}

void TFakeSoundDevice::SetBufferSize(int32_t bytes) {
    Log("SetBufferSize");
    TMMCustomSoundComponent::SetBufferSize(bytes);
}

// Unlike the recorders, the device logs after its base call, so its entry follows any that call
// causes, and a throw from it leaves no device entry.
#define VELMARO_DEVICE_OP(Op)                 \
    void TFakeSoundDevice::Op() {             \
        TMMCustomSoundComponent::Op();        \
        Log(#Op);                             \
    }
VELMARO_DEVICE_OP(Open)
VELMARO_DEVICE_OP(Close)
VELMARO_DEVICE_OP(Start)
VELMARO_DEVICE_OP(Pause)
VELMARO_DEVICE_OP(Restart)
VELMARO_DEVICE_OP(Stop)
VELMARO_DEVICE_OP(Reset)
VELMARO_DEVICE_OP(Looped)
#undef VELMARO_DEVICE_OP

}  // namespace velmaro::testing
