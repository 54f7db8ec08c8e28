// The spectrum analyser's component: properties, the PCM input path, the
// magnitudes and their decay.
#include "analysis/displays/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/displays/decay.h"
#include "platform/core/string_table.h"

namespace velmaro {

namespace {
constexpr int kPeakTimerInterval = 25;
// UpdateData is not re-entered anywhere in the process: an OnNeedData answer
// that changes a property must not clear the data it is delivering.
int g_updateNesting = 0;

int Log2(int n) {
    int order = 0;
    while ((1 << order) < n) ++order;
    return order;
}
}  // namespace

TMMSpectrum::TMMSpectrum(QWidget* parent) : TMMDIBGraphicControl(parent) {
    AllocBuffers();
    plan_ = InitRealFFT(8);
    SetColor(clBlack);
    SetBounds(0, 0, 194, 89);
    setCursor(Qt::CrossCursor);
    creating_ = false;
    SetFFTLength(128);
    AddTimerClient();
}

TMMSpectrum::~TMMSpectrum() {
    SetState(csDestroying, true);
    if (equalizer_ != nullptr) equalizer_->SpectrumRemoved(this);
    MMTimerRemoveClient(peakTimer_);
    DoneRealFFT(plan_);
}

void TMMSpectrum::SetOnNeedData(TNotifyEvent handler) {
    // The equalizer clears its handler whenever it lets go of us, also when
    // it is destroyed first.
    if (!handler) equalizer_ = nullptr;
    OnNeedData = std::move(handler);
}

void TMMSpectrum::SetEqualizer(TMMEqualizer* equalizer) {
    if (equalizer == equalizer_) return;
    if (equalizer_ != nullptr) equalizer_->SetSpectrum(nullptr);
    equalizer_ = nullptr;
    if (equalizer != nullptr) {
        equalizer->SetSpectrum(this);
        equalizer_ = equalizer;
    }
}

void TMMSpectrum::AddTimerClient() {
    if (peakTimer_) return;
    // The tick reads peakTimer_: it runs only once that is stored.
    peakTimer_ = MMTimerAddClient([this] { SpectrumPeakTimer(); }, kPeakTimerInterval, true);
    if (Enabled() && numPeaks_ != 0) MMTimerResume(peakTimer_);
}

void TMMSpectrum::AllocBuffers() {
    constexpr int N = kMaxFFTLength;
    windowTable_.reset(new int32_t[N]());
    spectrum_.reset(new int16_t[N]());
    magnitudes_.reset(new int32_t[N / 2]());
    decayState_.reset(new float[N / 2]());
    runningSum_.reset(new int32_t[N / 2]());
    logOffset_.reset(new int32_t[N / 2]());
    // Ring frames are optional beyond the first: stop at the first that fails.
    for (int i = 0; i < kMaxRingFrames; ++i) {
        int32_t* frame = new (std::nothrow) int32_t[N / 2]();
        if (frame == nullptr) {
            if (ring_.empty()) throw std::bad_alloc();
            break;
        }
        ring_.emplace_back(frame);
    }
    ringFrames_ = static_cast<int32_t>(ring_.size());
    averageCount_ = std::min(averageCount_, ringFrames_);
    ResetDecay();
}

void TMMSpectrum::Loaded() {
    TMMDIBGraphicControl::Loaded();
    CalcXScale();
    UpdateData();
    Invalidate();
}

// ---- format and frames -----------------------------------------------------

void TMMSpectrum::SetPCMWaveFormat(const WAVEFORMATEX* format) {
    WAVEFORMATEX f{};
    // Only the PCM part: the record handed in may end before cbSize.
    if (format != nullptr) std::memcpy(static_cast<void*>(&f), format, 16);
    if (format == nullptr || !pcmIsValidFormat(&f)) throw EMMSpectrumError(LoadCompStr(kMsgInvalidWaveFormat));
    SetSampleRate(static_cast<int>(f.nSamplesPerSec));
    SetBitLength(static_cast<TMMBits>(f.wBitsPerSample / 8 - 1));
    SetMode(static_cast<TMMMode>(f.nChannels - 1));
}

void TMMSpectrum::CalcNumDataBytes() {
    numDataBytes_ = (static_cast<int32_t>(bitLength_) + 1) * (static_cast<int32_t>(mode_) + 1) * fftLength_;
}

void TMMSpectrum::RefreshPCMData(const void* data) {
    if (!Enabled() || !Visible() || infoOpen_ || data == nullptr) return;
    const int N = fftLength_;
    const bool eightBit = bitLength_ == b8Bit;
    const bool stereo = mode_ == mStereo;
    int32_t x[kMaxFFTLength];
    auto sample = [&](int index) -> int32_t {
        return eightBit ? static_cast<const uint8_t*>(data)[index] : static_cast<const int16_t*>(data)[index];
    };
    // The history before the first sample: the first value as stored (for
    // the averaged sequence, the left sample of the first frame).
    int32_t first;
    if (!stereo) {
        for (int i = 0; i < N; ++i) x[i] = sample(i);
        first = x[0];
    } else if (channel_ == chBoth) {
        for (int i = 0; i < N; ++i) {
            const int32_t l = sample(2 * i), r = sample(2 * i + 1);
            x[i] = eightBit ? (l + r) >> 1 : (l + r) / 2;
        }
        first = sample(0);
    } else {
        const int c = channel_ == chLeft ? 0 : 1;
        for (int i = 0; i < N; ++i) x[i] = sample(2 * i + c);
        first = x[0];
    }

    // Full scale, before any filtering. The averaged 16-bit sequence cannot
    // reach 32767 from two 32766 samples, so its threshold is one lower
    // (except where the second difference makes the test moot).
    const int32_t limit =
        eightBit ? 255 : (stereo && channel_ == chBoth && preEmphasis_ < 2 ? 32766 : 32767);
    for (int i = 0; i < N; ++i)
        if (x[i] >= limit) DoPcmOverflow();

    float work[kMaxFFTLength];
    int32_t prev1 = first, prev2 = first;
    const int32_t divisor = eightBit ? 128 : 32768;
    for (int i = 0; i < N; ++i) {
        int32_t y;
        switch (preEmphasis_) {
            case 0: y = eightBit ? x[i] - 128 : x[i]; break;
            case 1: y = x[i] - prev1; break;
            default: y = x[i] - 2 * prev1 + prev2; break;
        }
        prev2 = prev1;
        prev1 = x[i];
        work[i] = static_cast<float>(MulDiv32(y, windowTable_[i], divisor));
    }
    DoRealFFT(plan_, work, 1);
    const float half = static_cast<float>(N / 2);
    for (int i = 0; i < N; ++i) {
        // Saturate rather than wrap: a full-scale constant or a second
        // difference at full scale would otherwise turn into a small or
        // negative value and show a wrong bar.
        const float q = std::trunc(work[i] / half);
        spectrum_[i] = static_cast<int16_t>(std::clamp(q, -32768.0f, 32767.0f));
    }
    CalcMagnitudes();
    DrawFrame(false);
}

void TMMSpectrum::CalcMagnitudes() {
    const int bins = fftLength_ / 2;
    if (decayMode_ == dmNone && logAmp_) {
        for (int k = 0; k < bins; ++k) {
            const int64_t re = spectrum_[2 * k], im = spectrum_[2 * k + 1];
            // 64 bits: (-32768, -32768) gives 2^31, beyond int32.
            const int64_t p = re * re + im * im;
            int32_t m = 0;
            if (p > 0) {
                const double v = std::log(static_cast<double>(p)) * logFactor_ - logOffset_[k];
                m = v > 0 ? static_cast<int32_t>(v) : 0;
            }
            magnitudes_[k] = m;
        }
        return;
    }
    AdvanceRing(ringPos_, ringFill_, averageCount_);
    int32_t* ring = ring_[ringPos_].get();
    for (int k = 0; k < bins; ++k) {
        const int64_t re = spectrum_[2 * k], im = spectrum_[2 * k + 1];
        const int64_t p = re * re + im * im;
        const int32_t m = static_cast<int32_t>(16.0 * std::sqrt(static_cast<double>(p)));
        magnitudes_[k] = ApplyDecay(decayMode_, m, decayFactor_, decayState_[k], runningSum_[k], ring[k], ringFill_);
    }
}

// ---- clearing --------------------------------------------------------------

void TMMSpectrum::ResetDecay() {
    const int bins = std::max(fftLength_ / 2, 1);
    ringPos_ = 0;
    ringFill_ = 0;
    std::fill_n(runningSum_.get(), bins, 0);
    std::fill_n(decayState_.get(), bins, 0.0f);
    for (auto& frame : ring_) std::fill_n(frame.get(), bins, 0);
}

void TMMSpectrum::ClearBars() {
    for (int i = 0; i < barCapacity_; ++i) bars_[i].Peak.Clear();
    peakFreq_ = {};
}

void TMMSpectrum::ResetData() {
    std::fill_n(magnitudes_.get(), fftLength_ / 2, 0);
    std::fill_n(spectrum_.get(), fftLength_, int16_t{0});
    ClearBars();
    ResetDecay();
    if (!Enabled()) return;
    if (OnNeedData) OnNeedData(this);
}

void TMMSpectrum::UpdateData() {
    if (HasState(csLoading) || g_updateNesting > 0) return;
    ++g_updateNesting;
    try {
        ResetData();
    } catch (...) {
        --g_updateNesting;
        throw;
    }
    --g_updateNesting;
}

void TMMSpectrum::Reset() {
    if (infoOpen_) {
        const TPoint p = CursorPos();
        MouseUp(mbLeft, Qt::NoModifier, p.X, p.Y);
    }
    ResetData();
    Repaint();
}

void TMMSpectrum::DoPcmOverflow() {
    if (OnPcmOverflow) OnPcmOverflow(this);
}

void TMMSpectrum::DoGainOverflow() {
    if (OnGainOverflow) OnGainOverflow(this);
}

// ---- properties ------------------------------------------------------------

void TMMSpectrum::SetEnabled(bool enabled) {
    if (enabled == Enabled()) return;
    TMMDIBGraphicControl::SetEnabled(enabled);
    if (!enabled) {
        Reset();
        MMTimerSuspend(peakTimer_);
    } else {
        UpdateData();
        if (numPeaks_ != 0) MMTimerResume(peakTimer_);
    }
    Invalidate();
}

void TMMSpectrum::SetDrawFreqScale(bool v) {
    if (v == drawFreqScale_) return;
    drawFreqScale_ = v;
    UpdateSize();
    Repaint();
}

void TMMSpectrum::SetDrawAmpScale(bool v) {
    if (v == drawAmpScale_) return;
    drawAmpScale_ = v;
    UpdateSize();
    Repaint();
}

void TMMSpectrum::SetDrawGrid(bool v) {
    if (v == drawGrid_) return;
    drawGrid_ = v;
    Invalidate();
}

void TMMSpectrum::SetSpace(int v) {
    if (v < 0 || v > 5 || v == space_) return;
    space_ = v;
    ClearBars();
    DrawInactiveImage();
    Invalidate();
}

void TMMSpectrum::SetSpotSpace(int v) {
    if (v < 0 || v > 10 || v == spotSpace_) return;
    spotSpace_ = v;
    CalcZones();
    ClearBars();
    Invalidate();
}

void TMMSpectrum::SetSpotHeight(int v) {
    if (v < 1 || v > H_ / 3 || v == spotHeight_) return;
    spotHeight_ = v;
    CalcZones();
    ClearBars();
    Invalidate();
}

void TMMSpectrum::SetColor(int index, TColor v) {
    if (index >= 0 && index <= 8) {
        if (colors_[index] == v) return;
        colors_[index] = v;
    }
    DrawInactiveImage();
    Invalidate();
}

void TMMSpectrum::SetPoint(int index, int v) {
    if (v < 1 || v > 100 || v == points_[index]) return;
    points_[index] = v;
    CalcZones();
    Invalidate();
}

void TMMSpectrum::SetDrawInactive(bool v) {
    if (v == drawInactive_) return;
    drawInactive_ = v;
    Invalidate();
}

void TMMSpectrum::SetInactiveDoted(bool v) {
    if (v == inactiveDoted_) return;
    inactiveDoted_ = v;
    DrawInactiveImage();
    Invalidate();
}

void TMMSpectrum::SetActiveDoted(bool v) {
    if (v == activeDoted_) return;
    activeDoted_ = v;
    Invalidate();
}

void TMMSpectrum::SetMode(TMMMode v) {
    if (v == mode_) return;
    mode_ = v;
    CalcNumDataBytes();
    Invalidate();
}

void TMMSpectrum::SetBitLength(TMMBits v) {
    if (v == bitLength_) return;
    bitLength_ = v;
    CalcNumDataBytes();
    Invalidate();
}

void TMMSpectrum::SetChannel(TMMChannel v) {
    if (v == channel_) return;
    channel_ = v;
    CalcNumDataBytes();
    Invalidate();
}

void TMMSpectrum::SetSampleRate(int v) {
    if (v == sampleRate_) return;
    sampleRate_ = std::clamp(v, 8000, 100000);
    CalcXScale();
    UpdateData();
    Invalidate();
}

void TMMSpectrum::AmpTables() {
    if (logAmp_)
        CalcLogAmpTable();
    else
        CalcLinAmpTable();
}

void TMMSpectrum::SetRefFreq(int v) {
    v = std::clamp(v, 1, 44100);
    if (v == refFreq_) return;
    refFreq_ = v;
    AmpTables();
    ClearBars();
    Invalidate();
}

void TMMSpectrum::SetGain(TMMSpectrumGain v) {
    if (v == gain_) return;
    gain_ = v;
    preEmphasis_ = static_cast<int>(v) / 2;
    tilt_ = static_cast<int>(v) % 2;
    AmpTables();
    ClearBars();
    Invalidate();
}

void TMMSpectrum::RebuildWindowTable() { BuildFFTWindowTable(windowTable_.get(), window_, Log2(fftLength_)); }

void TMMSpectrum::SetFFTLength(int v) {
    v = std::clamp(v, 8, kMaxFFTLength);
    int order = 0;
    while (v > 1) {
        v >>= 1;
        ++order;
    }
    v = 1 << order;
    if (v == fftLength_) return;
    DoneRealFFT(plan_);
    plan_ = InitRealFFT(order);
    fftLength_ = v;
    RebuildWindowTable();
    CalcXScale();
    CalcNumDataBytes();
    UpdateData();
    Invalidate();
}

void TMMSpectrum::SetLogFreq(bool v) {
    if (v == logFreq_) return;
    logFreq_ = v;
    CalcXScale();
    UpdateData();
    Invalidate();
}

void TMMSpectrum::SetLogAmp(bool v) {
    if (v == logAmp_) return;
    logAmp_ = v;
    AmpTables();
    UpdateData();
    Invalidate();
}

void TMMSpectrum::SetKind(TMMSpectrumKind v) {
    if (v == kind_) return;
    kind_ = v;
    CalcZones();
    ClearBars();
    Invalidate();
}

void TMMSpectrum::SetWindow(TMMFFTWindow v) {
    if (v == window_) return;
    window_ = v;
    RebuildWindowTable();
}

void TMMSpectrum::SetDecayMode(TMMDecayMode v) {
    if (v == decayMode_) return;
    decayMode_ = v;
    ResetDecay();
}

void TMMSpectrum::SetDecay(int v) {
    v = std::clamp(v, 1, 16);
    if (v == decay_) return;
    decay_ = v;
    decayFactor_ = DecayFactorFor(v);
    averageCount_ = AverageCountFor(v, ringFrames_);
    if (decayMode_ == dmUniform) ResetDecay();
}

int TMMSpectrum::VerticalScale() const { return static_cast<int>(RoundHalfEven(vScale_ / 0.01)); }

void TMMSpectrum::SetVerticalScale(int v) {
    v = std::clamp(v, 1, 500);
    if (v == VerticalScale()) return;
    vScale_ = static_cast<float>(v * 0.01);
    AmpTables();
    ClearBars();
    Invalidate();
}

void TMMSpectrum::SetFrequencyScale(int v) {
    v = std::clamp(v, 1, 16);
    int p = 1;
    while (p * 2 <= v) p *= 2;
    if (p == FrequencyScale()) return;
    fScale_ = static_cast<float>(p);
    CalcXScale();
    UpdateData();
    Invalidate();
}

void TMMSpectrum::SetNumPeaks(int v) {
    if (v < 0 || v > 5 || v == numPeaks_) return;
    numPeaks_ = v;
    ClearBars();
    if (v == 0)
        MMTimerSuspend(peakTimer_);
    else if (Enabled())
        MMTimerResume(peakTimer_);
    Invalidate();
}

void TMMSpectrum::SetPeakDelay(int v) {
    if (v < 0 || v > 50 || v == peakDelay_) return;
    peakDelay_ = v;
    ClearBars();
    Invalidate();
}

void TMMSpectrum::SetPeakSpeed(int v) {
    if (v < 0 || v > 50 || v == peakSpeed_) return;
    peakSpeed_ = v;
    ClearBars();
    Invalidate();
}

void TMMSpectrum::SetDisplayPeak(bool v) {
    if (v == displayPeak_) return;
    displayPeak_ = v;
    Invalidate();
}

void TMMSpectrum::SetOnDrawBar(TMMSpectrumDrawBar handler) {
    const bool cleared = onDrawBar_ && !handler;
    onDrawBar_ = std::move(handler);
    if (cleared) DrawInactiveImage();
    Invalidate();
}

void TMMSpectrum::SetOnGetXScale(TMMSpectrumGetXScale handler) {
    OnGetXScale = std::move(handler);
    CalcXScale();
    UpdateData();
    Invalidate();
}

int TMMSpectrum::BarCount() const {
    int n = 0;
    while (n < barCapacity_ && bars_[n].FirstColumn != -1) ++n;
    return n;
}

}  // namespace velmaro
