// The spectrum analyser's frequency axis (columns to FFT bins) and amplitude
// tables (magnitudes to pixels).
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "analysis/displays/spectrum.h"

namespace velmaro {

namespace {
constexpr double kUnitsPerDB = 819.2 * 3.32192809488736234787;  // 8192 / ln 2 per ln of power, in dB
constexpr double kFullScaleDB = 90.30899869919435;             // 20 log10(32768)
constexpr double kRangeDB = 60.0;
}  // namespace

void TMMSpectrum::AllocColumnTables() {
    // The peak timer walks the bar records: keep it out while they move. It
    // runs again as the display's settings say, not as it was found: a tick
    // may be putting it to rest or waking it at this very moment.
    MMTimerSuspend(peakTimer_);
    firstBin_.assign(W_ + 10, 0);
    endBin_.assign(W_ + 10, 0);
    columnFactor_.assign(W_, 0);
    // CalcBars makes at most one bar per column, so W_ + 1 records leave room for the end mark
    // after the last bar.
    bars_.reset(new TSpectrumBar[W_ + 1]);
    barCapacity_ = W_ + 1;
    if (Enabled() && numPeaks_ != 0) MMTimerResume(peakTimer_);
}

// Maps each column to a half-open bin range. A firstBin_ of -1 means the column belongs to the bar
// on its left, and an endBin_ of 0 means a single bin.
void TMMSpectrum::CalcXScale() {
    if (HasState(csLoading) || firstBin_.empty()) return;
    const int N = fftLength_;
    const double SR = sampleRate_;
    fScale_ = std::clamp(fScale_, 1.0f, 16.0f);
    const double FS = fScale_;
    if (logFreq_) {
        // The start may lie between one bin width and the frequency from which the zoomed axis
        // just reaches SR / 2. With N = 1024, SR = 44100 and FS = 2 that is 43.07 to 974.5 Hz.
        const double lo = SR / N;
        const double hi = (SR / 2) / std::pow(N / 2.0, 1.0 / FS);
        startFreq_ = static_cast<float>(std::clamp<double>(startFreq_, lo, std::max(lo, hi)));
    } else {
        startFreq_ = std::max(startFreq_, 0.0f);
        // The linear window is SR / (2 * FS) wide, so the start is pulled back until its end meets
        // SR / 2: at 44100 Hz and a zoom of 4, no higher than 16537.5 Hz.
        if (startFreq_ + SR / (2 * FS) > SR / 2) startFreq_ = static_cast<float>(SR / 2 - SR / (2 * FS));
    }
    const int32_t lastBin = N / 2 - 1;
    if (OnGetXScale) {
        OnGetXScale(this, firstBin_.data(), endBin_.data());
        // A handler's bins index the magnitude array: keep them inside it.
        for (int i = 0; i < W_; ++i) {
            firstBin_[i] = std::clamp(firstBin_[i], 0, lastBin);
            endBin_[i] = std::clamp(endBin_[i], 0, lastBin + 1);
        }
    } else {
        const long double sf = startFreq_;
        auto binOf = [&](int i) -> int64_t {
            long double b;
            if (logFreq_)
                b = std::floor(std::exp(std::log((N + 1) / 2.0L) * (i - 0.45L) / W_ / FS) * N * sf / SR + 0.51L) - 1;
            else
                b = std::floor(i * static_cast<long double>(N) / (2.0L * W_ * FS) + N * sf / SR + 0.01L);
            return static_cast<int64_t>(b);
        };
        // Each column ends where the next one starts. On a linear axis with N = 1024, W_ = 256, no
        // zoom and start 0, column 10 covers bins 20 and 21.
        for (int i = 0; i < W_; ++i) {
            const int32_t b = static_cast<int32_t>(std::clamp<int64_t>(binOf(i), 0, lastBin));
            firstBin_[i] = b;
            if (i > 0) endBin_[i - 1] = b;
        }
        // The last column ends where a next column would start, so the top
        // of the axis is shown rather than only the last column's first bin.
        endBin_[W_ - 1] = static_cast<int32_t>(std::clamp<int64_t>(binOf(W_), 0, lastBin + 1));
        for (int i = 0; i < W_; ++i)
            if (endBin_[i] <= firstBin_[i] + 1) endBin_[i] = 0;
    }
    // Walks from the right so that each comparison sees an unmarked left neighbour. With bins 5 5
    // 5, a walk from the left would mark the second and then compare the third with -1, giving it
    // a bar of its own. Column 0 is never marked here.
    for (int i = W_ - 1; i >= 1; --i)
        if (firstBin_[i] == firstBin_[i - 1]) {
            firstBin_[i] = -1;
            endBin_[i] = 0;
        }
    // The tables come after the bins because CalcLinAmpTable reads firstBin_, and the inactive
    // picture because its bar widths follow the -1 marks.
    AmpTables();
    DrawInactiveImage();
    if (drawFreqScale_ && !Designing() && !creating_)
        DrawNow([this](QPainter& p) { PaintFreqScale(p); });
    else if (Designing())
        Invalidate();
}

// Sets up height = (log units - logOffset_) * logScale_, where the offset is the level at the
// bottom row. A magnitude of 16 * 32768 gives 90.3 dB, and 60 dB above the bottom comes out as
// exactly H_ pixels.
void TMMSpectrum::CalcLogAmpTable() {
    if (HasState(csLoading) || columnFactor_.empty()) return;
    const double u = kUnitsPerDB;
    const double SR = sampleRate_;
    logFactor_ = static_cast<float>(8192.0 / std::numbers::ln2);
    logScale_ = static_cast<float>(H_ / (kRangeDB * u));
    double base;
    // Each pre-emphasis step lowers the bottom level by this many dB, which raises the bars.
    // CalcLinAmpTable multiplies by the same ratio instead.
    const double emphasis = 20.0 * std::log10(SR / (2 * std::numbers::pi * refFreq_));
    switch (preEmphasis_) {
        case 0: base = (kFullScaleDB - kRangeDB) * u; break;
        case 1: base = (kFullScaleDB - emphasis - kRangeDB) * u; break;
        default: base = (kFullScaleDB - 2 * emphasis - kRangeDB) * u; break;
    }
    // Turns the scale into an integer factor and a right shift, doubling until the factor is at
    // least 4096 so that rounding costs little. H_ = 120 gives a factor of 6165 and a shift of 23.
    shift_ = 0;
    double s = logScale_;
    while (s < 4096) {
        s *= 2;
        ++shift_;
    }
    std::fill(columnFactor_.begin(), columnFactor_.end(), static_cast<int32_t>(std::floor(s + 0.5)));
    const int bins = fftLength_ / 2;
    for (int k = 0; k < bins; ++k) {
        // The tilt lifts bins above refFreq_ by 3 dB per octave: at twice refFreq_ the offset is
        // 8192 units lower. Counting from k + 1 keeps the logarithm away from 0.
        if (tilt_ != 0)
            logOffset_[k] = static_cast<int32_t>(
                std::floor(base - 10.0 * std::log10(((k + 1) * SR / fftLength_) / refFreq_) * u + 0.5));
        else
            logOffset_[k] = static_cast<int32_t>(std::floor(base + 0.5));
    }
}

void TMMSpectrum::CalcLinAmpTable() {
    if (HasState(csLoading) || columnFactor_.empty()) return;
    const double SR = sampleRate_;
    const double ref = refFreq_;
    double s = H_ / (32768.0 * vScale_ * std::sqrt(ref));
    // Starting at 4 divides by 16, as the m / 16.0 in CalcBars does on the logarithmic path.
    shift_ = 4;
    if (preEmphasis_ == 1)
        s *= SR / (2 * std::numbers::pi * ref);
    else if (preEmphasis_ == 2)
        s *= SR * SR / (4 * std::numbers::pi * std::numbers::pi * ref * ref);
    if (tilt_ != 0) {
        // Scaled for the highest frequency, whose factor is the largest; lower columns get smaller
        // factors under the same shift.
        while (std::sqrt(SR / 2) * s < 4096) {
            s *= 2;
            ++shift_;
        }
        for (int i = 0; i < W_; ++i)
            columnFactor_[i] = firstBin_[i] == -1
                                   ? 0
                                   : static_cast<int32_t>(RoundHalfEven(
                                         std::sqrt((firstBin_[i] + 1) * SR / fftLength_) * s + 0.5));
    } else {
        s *= std::sqrt(ref);
        while (s < 4096) {
            s *= 2;
            ++shift_;
        }
        const int32_t f = static_cast<int32_t>(std::floor(s + 0.5));
        for (int i = 0; i < W_; ++i) columnFactor_[i] = firstBin_[i] == -1 ? 0 : f;
    }
}

// Merges columns into bars and takes the loudest bin of each. A bar's end and height are written
// when the next bar opens, so column 0 must not be marked -1.
void TMMSpectrum::CalcBars() {
    int j = 0;
    int32_t v = 0;
    const bool decayedLog = logAmp_ && decayMode_ != dmNone;
    for (int x = 0; x < W_; ++x) {
        const int32_t first = firstBin_[x];
        if (first == -1) continue;
        if (x > 0) {
            bars_[j].EndColumn = x;
            bars_[j].Height = v;
            ++j;
        }
        bars_[j].FirstColumn = x;
        const int32_t end = endBin_[x] > first ? endBin_[x] : first + 1;
        int32_t m = magnitudes_[first];
        int32_t b = first;
        for (int32_t k = first + 1; k < end; ++k)
            if (magnitudes_[k] > m) {
                m = magnitudes_[k];
                b = k;
            }
        int32_t h = 0;
        // Zero has no logarithm, so it stays at height 0. Quiet bins can still come out negative
        // in the logarithmic branch, and the drawing code clamps them.
        if (m > 0) {
            if (decayedLog) {
                h = static_cast<int32_t>(
                    (std::log(m / 16.0) * 2.0 * logFactor_ - logOffset_[b]) * static_cast<double>(logScale_));
            } else {
                // Near full scale the product passes 32 bits: keep it whole.
                const uint64_t prod = static_cast<uint64_t>(static_cast<uint32_t>(columnFactor_[x])) *
                                      static_cast<uint32_t>(m);
                h = static_cast<int32_t>(
                    std::min<uint64_t>(prod >> shift_, static_cast<uint64_t>(std::numeric_limits<int32_t>::max())));
            }
        }
        v = h;
        // Of equally high columns the leftmost wins. DrawFrame resets PeakHeight before each call,
        // since this code can only raise it.
        if (h > peakFreq_.PeakHeight) {
            peakFreq_.PeakHeight = h;
            peakFreq_.PeakBin = first;
            peakFreq_.PeakColumn = x;
        }
        if (h >= H_) DoGainOverflow();
    }
    bars_[j].EndColumn = W_;
    bars_[j].Height = v;
    if (j + 1 < barCapacity_) bars_[j + 1].FirstColumn = -1;
}

// Uses the same curve as the labels of PaintFreqScale, so the info box and the scale agree. Column
// W_ - 1 is the right end of the axis, and points outside drawRect_ give 0.
double TMMSpectrum::FrequencyAtPoint(TPoint p) const {
    if (!drawRect_.Contains(p)) return 0;
    const double x = p.X - drawRect_.Left;
    const double N = fftLength_, SR = sampleRate_, FS = fScale_;
    if (logFreq_) return std::max(std::exp(x * std::log(N / 2) / ((W_ - 1) * FS)) * startFreq_, 0.0);
    return std::max(x * ((SR / 2 - startFreq_) / (W_ - 1)) / FS + startFreq_, 0.0);
}

// The top row is 0 dB or vScale_, the bottom row -60 dB or 0. With H_ = 121, row 60 reads -30 dB.
double TMMSpectrum::AmplitudeAtPoint(TPoint p) const {
    if (!drawRect_.Contains(p)) return 0;
    const double y = p.Y - drawRect_.Top;
    if (logAmp_) return -(kRangeDB * y / (H_ - 1));
    return vScale_ * (H_ - 1 - y) / (H_ - 1);
}

}  // namespace velmaro
