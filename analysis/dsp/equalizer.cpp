/*
 * Runs 16-bit sound through an FFT filter designed from a list of frequency bands, and stores or
 * restores that list as a byte stream. A band edit reaches the equalizer through OnChange and
 * FilterChanged, a list edit through ListChanged; both update the open filter and then refresh the
 * linked display and OnChange. Sound arrives through BufferLoad or BufferReady and is filtered in
 * place by Process, which shares filter_ and filterOpen_ with the main thread under filterMutex_.
 * A separate display filter, designed from the same bands, turns a test impulse into the response
 * curve. OpenFilter has to succeed before sound is altered.
 */
#include "analysis/dsp/equalizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "platform/core/dispatcher.h"
#include "platform/core/string_table.h"

namespace velmaro {

namespace {

// Holds 8193 samples of 16 bits, which covers the 2 * 4096 = 8192 bytes of the longest FFT length;
// SpectrumNeedData cuts larger requests down to this size.
constexpr std::size_t kImpulseBytes = 16386;
constexpr int16_t kImpulseHeight = 21500;
constexpr int kMaxClassNameLength = 63;
const char kStreamMagic[4] = {'E', 'Q', 'U', '\0'};

[[noreturn]] void invalidStream() { throw EStreamError("Invalid Object stream"); }

// The band classes a stream may name; only the equalizer's band exists.
std::unique_ptr<TMMEQFilter> makeRegistered(const std::string& name) {
    if (name == "TMMEQFilter") return std::make_unique<TMMEQFilter>();
    return nullptr;
}

// Reads little-endian values from memory; running past the end is a bad stream.
class StreamReader {
public:
    // A null pointer counts as an empty stream whatever size says, so the first read of a byte
    // raises the stream error instead of touching memory.
    StreamReader(const uint8_t* data, std::size_t size) : p_(data), left_(data ? size : 0) {}
    void read(void* dst, std::size_t n) {
        // Compared with what is left rather than by advancing p_ first, so a huge n cannot wrap
        // the pointer past the check.
        if (n > left_) invalidStream();
        std::memcpy(dst, p_, n);
        p_ += n;
        left_ -= n;
    }
    uint8_t u8() {
        uint8_t v;
        read(&v, 1);
        return v;
    }
    int16_t i16() {
        uint8_t b[2];
        read(b, 2);
        // The bytes are joined unsigned and then reinterpreted, so FF FF gives -1 and FF 7F gives
        // 32767. ReadData relies on this to see a count above 32767 as negative.
        return int16_t(uint16_t(b[0] | (b[1] << 8)));
    }
    int32_t i32() {
        uint8_t b[4];
        read(b, 4);
        // Each byte is widened to unsigned before its shift, because shifting the top byte of a
        // negative value as a signed int could overflow.
        return int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24));
    }
    float f32() {
        const int32_t bits = i32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    std::size_t left() const { return left_; }

private:
    const uint8_t* p_;
    std::size_t left_;
};

void putI32(std::vector<uint8_t>& out, int32_t v) {
    const auto u = uint32_t(v);
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(u >> (8 * i)));
}

void putF32(std::vector<uint8_t>& out, float v) {
    int32_t bits;
    std::memcpy(&bits, &v, 4);
    putI32(out, bits);
}

// Counts how often v halves before reaching 1, then shifts 1 back up: 300 takes 8 halvings and
// gives 256, while 256 gives itself. Values of 1 or less give 1.
int32_t largestPowerOfTwo(int32_t v) {
    int32_t steps = 0;
    while (v > 1) {
        v = int32_t(uint32_t(v) >> 1);
        ++steps;
    }
    return int32_t(1) << steps;
}

}  // namespace

// ---------------------------------------------------------------- band

void TMMEQFilter::SetValues(float f1, float f2, float gain) {
    if (f1 == f1_ && f2 == f2_ && gain == gain_) return;
    f1_ = f1;
    f2_ = f2;
    gain_ = gain;
    Changed();
}

void TMMEQFilter::SetValue(int index, float value) {
    switch (index) {
        case 0: SetValues(value, f2_, gain_); break;
        case 1: SetValues(f1_, value, gain_); break;
        case 2: SetValues(f1_, f2_, value); break;
        default: break;
    }
}

void TMMEQFilter::SetEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    Changed();
}

// Can fire OnChange twice, once for the values and once for the enabled flag. The OnChange handler
// itself is not copied, so the target keeps reporting to its own owner.
void TMMEQFilter::Assign(const TMMEQFilter& source) {
    SetValues(source.f1_, source.f2_, source.gain_);
    SetEnabled(source.enabled_);
}

void TMMEQFilter::Changed() {
    if (OnChange) OnChange(this);
}

void TMMEQFilter::WriteData(std::vector<uint8_t>& out) const {
    out.push_back(enabled_ ? 1 : 0);
    putF32(out, f1_);
    putF32(out, f2_);
    putF32(out, gain_);
}

// ---------------------------------------------------------------- list

int TMMEQFilterList::Add(std::unique_ptr<TMMEQFilter> band) {
    TMMEQFilter* b = band.get();
    items_.push_back(std::move(band));
    TMMEqualizer* owner = owner_;
    // The handler captures the raw owner pointer, so a band must not outlive its equalizer with
    // this handler still set. It is installed before Changed, so later edits of the band reach
    // FilterChanged.
    if (owner) b->OnChange = [owner](TMMEQFilter* sender) { owner->FilterChanged(sender); };
    Changed();
    return Count() - 1;
}

void TMMEQFilterList::Delete(int index) {
    items_.erase(items_.begin() + std::ptrdiff_t(index));
    Changed();
}

void TMMEQFilterList::Clear() {
    items_.clear();
    Changed();
}

void TMMEQFilterList::EndUpdate() {
    // Brackets nest, and the outermost end sends the single notification. An end without a
    // matching begin is ignored, so the count cannot go below zero here.
    if (updateCount_ > 0 && --updateCount_ == 0) Changed();
}

void TMMEQFilterList::Changed() {
    if (updateCount_ == 0 && owner_) owner_->ListChanged();
}

void TMMEQFilterList::Assign(const TMMEQFilterList& source) {
    if (&source == this) return;
    // Copies are made before anything is cleared, so a failed allocation leaves this list as it
    // was. The ownsObjects_ flag is not taken over.
    std::vector<std::unique_ptr<TMMEQFilter>> copies;
    for (const auto& band : source.items_) {
        auto b = std::make_unique<TMMEQFilter>();
        b->Assign(*band);
        copies.push_back(std::move(b));
    }
    BeginUpdate();
    if (owner_) owner_->updating_ = true;
    items_.clear();
    for (auto& b : copies) Add(std::move(b));
    // Must be cleared before EndUpdate: ListChanged returns early while updating_ is set, so in
    // the other order the new bands would not reach the filter.
    if (owner_) owner_->updating_ = false;
    EndUpdate();
}

// Layout: magic, owns flag, description length and text, FFT length, 16-bit band count, then the
// bands. With the description "Untitled" the head takes 4 + 1 + 4 + 8 + 4 + 2 = 23 bytes, and each
// band 1 + 11 + 1 + 12 = 25, so two bands make 73. ReadData takes the fields in this same order.
void TMMEQFilterList::WriteData(std::vector<uint8_t>& out) const {
    if (items_.size() > 32767) invalidStream();  // the count is 16 bits
    out.insert(out.end(), kStreamMagic, kStreamMagic + 4);
    out.push_back(ownsObjects_ ? 1 : 0);
    const std::string description = owner_ ? owner_->GetDescription() : std::string();
    putI32(out, int32_t(description.size()));
    out.insert(out.end(), description.begin(), description.end());
    putI32(out, owner_ ? owner_->GetFFTLength() : 256);
    const auto count = uint16_t(items_.size());
    out.push_back(uint8_t(count));
    out.push_back(uint8_t(count >> 8));
    for (const auto& band : items_) {
        const std::string name = band->ClassName();
        // Refuses a class that ReadData could not recreate. The bytes already appended stay in out
        // when this throws.
        if (!makeRegistered(name)) throw EStreamError("Source Class <" + name + "> not registered");
        out.push_back(uint8_t(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        band->WriteData(out);
    }
}

void TMMEQFilterList::ReadData(const uint8_t* data, std::size_t size) {
    // Everything is read and checked first; only a whole, sound stream is
    // applied.
    StreamReader in(data, size);
    char magic[4];
    in.read(magic, 4);
    if (std::memcmp(magic, kStreamMagic, 4) != 0) invalidStream();
    const bool owns = in.u8() != 0;
    const int32_t length = in.i32();
    // Checked against the bytes left before the string is allocated, so a corrupt length cannot
    // ask for gigabytes.
    if (length < 0 || std::size_t(length) > in.left()) invalidStream();
    std::string description(std::size_t(length), '\0');
    in.read(description.data(), description.size());
    const int32_t fftLength = in.i32();
    const int16_t count = in.i16();
    if (count < 0) invalidStream();
    std::vector<std::unique_ptr<TMMEQFilter>> bands;
    bands.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const uint8_t nameLength = in.u8();
        if (nameLength > kMaxClassNameLength) invalidStream();
        std::string name(nameLength, '\0');
        in.read(name.data(), name.size());
        auto band = makeRegistered(name);
        if (!band) throw EStreamError("Class <" + name + "> not registered");
        // Written straight to the field, and the values follow before Add installs the handler, so
        // reading raises no change events.
        band->enabled_ = in.u8() != 0;
        const float f1 = in.f32(), f2 = in.f32(), gain = in.f32();
        // A band that is not a number would fill the filter with noise.
        if (!std::isfinite(f1) || !std::isfinite(f2) || !std::isfinite(gain)) invalidStream();
        band->SetValues(f1, f2, gain);
        bands.push_back(std::move(band));
    }

    BeginUpdate();
    if (owner_) owner_->updating_ = true;
    try {
        // The length first: rebuilding the filter is the one step that can fail.
        if (owner_) owner_->SetFFTLength(fftLength);
    } catch (...) {
        if (owner_) owner_->updating_ = false;
        // Leaves the bracket by hand instead of through EndUpdate, since nothing was applied and
        // no change should be announced.
        updateCount_ = std::max(0, updateCount_ - 1);
        throw;
    }
    items_.clear();
    ownsObjects_ = owns;
    // An empty description in the stream leaves the owner's current one in place.
    if (owner_ && length >= 1) owner_->SetDescription(std::move(description));
    for (auto& b : bands) Add(std::move(b));
    if (owner_) owner_->updating_ = false;
    // The filter built by SetFFTLength was still designed from the old bands; the ListChanged sent
    // from here applies the new ones, unless an outer bracket is still open, in which case its end
    // does.
    EndUpdate();
}

// ---------------------------------------------------------------- equalizer

TMMEqualizer::TMMEqualizer() { SetFFTLength(256); }

// SetSpectrum(nullptr) takes back the handler that captures this, and removePosted drops a queued
// overflow call that does the same. It comes after CloseFilter, because Process posts nothing once
// it finds the filter closed.
TMMEqualizer::~TMMEqualizer() {
    UnlinkForDestroy();
    CloseFilter();
    SetSpectrum(nullptr);
    mainDispatcher().removePosted(this);
}

void TMMEqualizer::SetEnabled(bool on) {
    if (on == GetEnabled()) return;
    enabled_.store(on, std::memory_order_release);
    ResetFilter();
}

void TMMEqualizer::SetSampleRate(int32_t rate) {
    rate = std::clamp(rate, 4000, 100000);
    if (rate == sampleRate_) return;
    sampleRate_ = rate;
    // Only the display filter follows sampleRate_; the sound filter is created from the wave
    // format. A rate of 192000 is stored as 100000.
    RebuildDisplayFilter(true);
}

TFFTFilterRec* TMMEqualizer::MakeFilter(int32_t length) {
    TFFTFilterRec* f = CreateFFTFilter(GetPWaveFormat(), length);
    if (!f) throw std::bad_alloc();
    // The window is set here, before any bands, so each caller only has to design the bands on the
    // result. The wave format must already be set.
    SetFFTFilterWindow(f, window_);
    return f;
}

void TMMEqualizer::SetFFTLength(int32_t length) {
    const int32_t n = largestPowerOfTwo(std::clamp(length, 8, 4096));
    // Compared after rounding, so asking for 300 when the length is 256 rebuilds nothing. The
    // constructor gets past this because fftLength_ starts at 0.
    if (n == fftLength_) return;
    if (filterOpen_) {
        // The new filter is built and designed before the driving thread can
        // see it; the old one is freed only once that thread has let go.
        TFFTFilterRec* fresh = MakeFilter(n);
        ApplyBands(fresh);
        TFFTFilterRec* old;
        {
            std::lock_guard<std::mutex> lock(filterMutex_);
            old = filter_;
            filter_ = fresh;
        }
        FreeFFTFilter(old);
    }
    // Stored after the new filter exists, so a failure in MakeFilter leaves the old filter and the
    // old length in use together.
    fftLength_ = n;
    RebuildDisplayFilter(true);
}

void TMMEqualizer::SetSpectrum(TMMEqualizerDisplay* display) {
    if (display == spectrum_) return;
    if (spectrum_) {
        spectrum_->SetOnNeedData(nullptr);
        // With its handler gone, the old display is reset once more, so it stops showing this
        // equalizer's response.
        UpdateSpectrum();
    }
    spectrum_ = display;
    if (display) {
        RebuildDisplayFilter(true);
        // A rectangular window keeps the display from tapering the impulse response, which would
        // distort the curve.
        display->SetWindow(fwRectangular);
        display->SetOnNeedData([this](TComponent* sender) { SpectrumNeedData(sender); });
        // Needed although RebuildDisplayFilter has already refreshed the display: that refresh ran
        // before the handler was set, so it could not fetch data.
        UpdateSpectrum();
    } else {
        RebuildDisplayFilter(false);
    }
}

void TMMEqualizer::SpectrumRemoved(TMMEqualizerDisplay* display) {
    if (display && display == spectrum_) {
        spectrum_ = nullptr;  // gone: not to be called any more
        RebuildDisplayFilter(false);
    }
}

void TMMEqualizer::SetChannel(TMMChannel channel) {
    if (channel == GetChannel()) return;
    // Stored before the reset. In the other order, a block processed in between could refill the
    // history with samples of the old channel mode.
    channel_.store(channel, std::memory_order_release);
    ResetFilter();
}

void TMMEqualizer::SetWindow(TMMFFTWindow window) {
    if (window == window_) return;
    window_ = window;
    if (filterOpen_ && filter_) SetFFTFilterWindow(filter_, window);
    RebuildDisplayFilter(true);
}

// Goes through the setters, so values that are already equal cost nothing. The linked display and
// the event handlers stay as they are.
void TMMEqualizer::Assign(const TMMEqualizer& source) {
    if (&source == this) return;
    SetChannel(source.GetChannel());
    SetEnabled(source.GetEnabled());
    SetDescription(source.GetDescription());
    SetFFTLength(source.GetFFTLength());
    SetWindow(source.GetWindow());
    SetFilters(source.Filters());
    SetSampleRate(source.GetSampleRate());
}

void TMMEqualizer::SetPWaveFormat(const WAVEFORMATEX* format) {
    if (format) {
        // Checked before anything changes. Other valid depths, such as 24 bits, are accepted here,
        // but OpenFilter makes no filter for them, so their buffers pass through unchanged.
        if (!pcmIsValidFormat(format) || format->wBitsPerSample == 8) throw EMMEqualizerError(LoadCompStr(kMsgInvalidWaveFormat));
        SetSampleRate(int32_t(format->nSamplesPerSec));
    }
    TMMDSPComponent::SetPWaveFormat(format);
}

void TMMEqualizer::OpenFilter() {
    const WAVEFORMATEX* format = GetPWaveFormat();
    if (filterOpen_ || !pcmIsValidFormat(format) || format->wBitsPerSample != 16) return;
    TFFTFilterRec* fresh = MakeFilter(fftLength_);
    {
        std::lock_guard<std::mutex> lock(filterMutex_);
        filter_ = fresh;
        filterOpen_ = true;
    }
    // Comes after filterOpen_ is set, because UpdateFilters does nothing while the filter is
    // closed.
    UpdateFilters();
}

void TMMEqualizer::CloseFilter() {
    if (!filterOpen_) return;
    TFFTFilterRec* old;
    {
        // Taking the mutex waits for a Process call that is still inside the filter. Once the
        // pointer is detached, later calls find none, so the old filter can be freed outside the
        // lock.
        std::lock_guard<std::mutex> lock(filterMutex_);
        old = filter_;
        filter_ = nullptr;
        filterOpen_ = false;
    }
    FreeFFTFilter(old);
}

void TMMEqualizer::ResetFilter() {
    if (filterOpen_) ResetFFTFilter(filter_);
    inputEnded_.store(false, std::memory_order_release);
}

void TMMEqualizer::Open() {
    OpenFilter();
    TMMDSPComponent::Open();
}

void TMMEqualizer::Close() {
    // Buffers that still arrive before the base class has closed find no filter and pass through
    // unchanged.
    CloseFilter();
    TMMDSPComponent::Close();
}

void TMMEqualizer::Start() {
    // A full design puts the bands back in list order, undoing the precedence that FilterChanged
    // gives to the band edited last.
    UpdateFilters();
    ResetFilter();
    TMMDSPComponent::Start();
}

void TMMEqualizer::Reset() {
    ResetFilter();
    TMMDSPComponent::Reset();
}

void TMMEqualizer::Loaded() {
    TMMDSPComponent::Loaded();
    // UpdateSpectrum skips its work while csLoading is set, so refreshes requested during loading
    // are made up for here.
    UpdateSpectrum();
}

void TMMEqualizer::BufferReady(TMMWaveHeader* lpWaveHdr) {
    Process(lpWaveHdr->lpData, int32_t(lpWaveHdr->dwBytesRecorded));
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

void TMMEqualizer::BufferLoad(TMMWaveHeader* lpWaveHdr, bool& MoreBuffers) {
    if (!inputEnded_.load(std::memory_order_acquire)) {
        TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
        Process(lpWaveHdr->lpData, int32_t(lpWaveHdr->dwBytesRecorded));
        if (MoreBuffers) return;
        // The input has ended: what the filter still holds follows it.
        tailBytes_ = HeldTailBytes();
        inputEnded_.store(true, std::memory_order_release);
    }
    ReleaseTail(lpWaveHdr, MoreBuffers);
}

int32_t TMMEqualizer::HeldTailBytes() {
    std::lock_guard<std::mutex> lock(filterMutex_);
    if (!filterOpen_ || !filter_ || !GetEnabled()) return 0;
    // Two bytes per 16-bit sample, so a stereo frame takes 4. A closed or disabled filter returned
    // 0 above, and the stream then ends with its input.
    tailAlign_ = 2 * filter_->Channels;
    return GetFFTFilterLatency(filter_) * tailAlign_;
}

// The held frames come out of silence run through the filter, in the room
// left in the buffer and, when that is not enough, in buffers of their own.
void TMMEqualizer::ReleaseTail(TMMWaveHeader* h, bool& MoreBuffers) {
    // For example, 128 held stereo frames are 512 bytes. A 4096-byte buffer with 3900 recorded has
    // room for 196 of them, so 316 remain and MoreBuffers stays true; an empty second buffer takes
    // the rest and ends the stream.
    const auto align = uint32_t(tailAlign_);
    // From a frame boundary: a part frame at the very end is no sound.
    const uint32_t have = std::min(h->dwBytesRecorded, h->dwBufferLength) / align * align;
    const uint32_t room = (h->dwBufferLength - have) / align * align;
    const uint32_t bytes = std::min(room, uint32_t(tailBytes_));
    if (bytes > 0) {
        // The zeros push the held frames out of the filter, and Process writes them over this same
        // space.
        std::memset(h->lpData + have, 0, bytes);
        Process(h->lpData + have, int32_t(bytes));
        h->dwBytesRecorded = have + bytes;
        tailBytes_ -= int32_t(bytes);
    }
    MoreBuffers = tailBytes_ > 0;
}

void TMMEqualizer::Process(void* data, int32_t bytes) {
    bool overflow = false;
    {
        std::lock_guard<std::mutex> lock(filterMutex_);
        if (!filterOpen_ || !filter_ || !GetEnabled()) return;
        overflow = DoFFTFilter(filter_, channel_.load(std::memory_order_acquire), data, bytes);
    }
    // Reported after the mutex is released: a handler that closes the equalizer locks filterMutex_
    // again, which would deadlock on the same thread.
    if (!overflow) return;
    Dispatcher& d = mainDispatcher();
    if (d.isMainThread()) {
        DoPcmOverflow();
    } else if (!overflowPending_.exchange(true, std::memory_order_acq_rel)) {
        d.post(
            [this] {
                // Cleared before the handler runs, so an overflow that happens during the handler
                // can queue another notification instead of being lost.
                overflowPending_.store(false, std::memory_order_release);
                DoPcmOverflow();
            },
            this);
    }
}

void TMMEqualizer::DoPcmOverflow() {
    if (OnPcmOverflow) OnPcmOverflow(this);
}

void TMMEqualizer::ApplyBands(TFFTFilterRec* filter) {
    // The whole list in one design: a band change never lets the device
    // thread hear the cleared filter or half of the bands.
    std::vector<TFFTFilterBand> bands;
    bands.reserve(size_t(filters_.Count()));
    for (int i = 0; i < filters_.Count(); ++i) {
        const TMMEQFilter* b = filters_[i];
        // Disabled bands are left out rather than sent with 0 dB, so they cannot flatten an
        // earlier band that overlaps them.
        if (b->Enabled()) bands.push_back({b->F1(), b->F2(), b->Gain()});
    }
    SetFFTFilterBands(filter, bands.data(), int32_t(bands.size()));
}

void TMMEqualizer::UpdateFilters() {
    if (filterOpen_ && filter_) ApplyBands(filter_);
}

void TMMEqualizer::ClearFilters() {
    // One band from 0 Hz to half the sample rate, 22050 Hz at 44100, at 0 dB. The list keeps its
    // bands, so the next UpdateFilters brings them back.
    if (filterOpen_ && filter_) SetFFTFilterBand(filter_, 0.0f, float(sampleRate_) / 2.0f, 0.0f);
}

void TMMEqualizer::Changed() {
    UpdateSpectrum();
    if (OnChange) OnChange(this);
}

void TMMEqualizer::FilterChanged(TMMEQFilter* band) {
    // Inside an update bracket the bands wait for its end, where one full
    // update designs them all at once.
    if (updating_ || filters_.InUpdate()) return;
    // Only this band: it wins its shared bins until the next full update.
    if (filterOpen_ && filter_)
        SetFFTFilterBand(filter_, band->F1(), band->F2(), band->Enabled() ? band->Gain() : 0.0f);
    Changed();
}

void TMMEqualizer::ListChanged() {
    if (updating_ || filters_.InUpdate()) return;
    UpdateFilters();
    Changed();
}

void TMMEqualizer::RebuildDisplayFilter(bool rebuild) {
    // No mutex is needed, since the display filter is not touched by the driving thread. With
    // rebuild false or no display linked, freeing it is the whole job.
    FreeFFTFilter(displayFilter_);
    if (!rebuild || !spectrum_) return;
    WAVEFORMATEX format{};
    pcmBuildWaveHeader(&format, 16, 1, uint32_t(sampleRate_));
    displayFilter_ = CreateFFTFilter(&format, fftLength_);
    if (!displayFilter_) throw std::bad_alloc();
    spectrum_->SetPCMWaveFormat(&format);
    SetFFTFilterWindow(displayFilter_, window_);
    UpdateSpectrum();
}

void TMMEqualizer::UpdateSpectrum() {
    // Reset makes the display ask for data, which leads back into SpectrumNeedData, so the curve
    // is redrawn from the current bands.
    if (spectrum_ && !HasState(csLoading)) spectrum_->Reset();
}

void TMMEqualizer::SpectrumNeedData(TComponent* sender) {
    if (!sender || !displayFilter_ || !spectrum_) return;
    // Designed afresh for each request, so the display filter need not follow every band edit.
    ApplyBands(displayFilter_);
    std::vector<uint8_t> buffer(kImpulseBytes, 0);
    // One nonzero sample followed by silence: what comes out of the filter is its impulse
    // response, whose spectrum is the equalizer's curve.
    std::memcpy(buffer.data(), &kImpulseHeight, 2);
    // The analyser may ask for more than the impulse buffer holds.
    const int32_t bytes = std::min<int32_t>(std::max(spectrum_->NumDataBytes(), 2 * fftLength_),
                                            int32_t(kImpulseBytes));
    DoFFTFilter(displayFilter_, chLeft, buffer.data(), bytes);
    spectrum_->RefreshPCMData(buffer.data());
}

}  // namespace velmaro
