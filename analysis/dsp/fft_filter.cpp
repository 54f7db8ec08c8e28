#include "analysis/dsp/fft_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/core/allocator.h"

namespace velmaro {

namespace {

// The engine's own pool. Never destroyed: a filter may outlive the static
// objects of other units at exit.
TMMAllocator& filterAllocator() {
    static TMMAllocator* pool = new TMMAllocator;
    return *pool;
}

inline int16_t loadSample(const uint8_t* p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline void storeSample(uint8_t* p, int16_t v) { std::memcpy(p, &v, 2); }

// Trunc toward zero, kept inside int32 (a NaN lands on the positive rail) so
// the clamp to 16 bits below always sees a defined value.
inline int32_t truncSat(float v) {
    v = v < 2.0e9f ? v : 2.0e9f;
    v = v > -2.0e9f ? v : -2.0e9f;
    return int32_t(v);
}

// Under DesignLock: from Gains and Window into DesignWork, then install.
void designAndInstall(TFFTFilterRec* f) {
    const int32_t n = f->FFTLength;
    const int32_t m = f->HalfLength;
    float* w = f->DesignWork;
    std::fill(w, w + 2 * n, 0.0f);
    // H[k] i^k: a linear phase centring the response on N/4.
    static const float kRe[4] = {1, 0, -1, 0};
    static const float kIm[4] = {0, 1, 0, -1};
    for (int32_t k = 0; k <= m; ++k) {
        float h = f->Gains[k];
        if (k == 0 || k == m) h *= 0.5f;
        w[2 * k] = h * kRe[k & 3];
        w[2 * k + 1] = h * kIm[k & 3];
    }
    DoFFT(f->Plan, w, 1);
    // M+1 taps windowed by a window of period M centred on N/4, zero-padded.
    float taps[kFFTFilterEntries];
    for (int32_t i = 0; i <= m; ++i) taps[i] = GetFFTWindowValue(f->Window, i, m) * w[2 * i];
    std::fill(w, w + 2 * n, 0.0f);
    for (int32_t i = 0; i <= m; ++i) w[2 * i] = taps[i];
    DoFFT(f->Plan, w, -2);
    // The same gain in every bin samples a flat response: the sum above then
    // cancels at every tap but the centre one, which is gain * M / N times
    // the window's peak.
    const bool flat = std::all_of(f->Gains + 1, f->Gains + m + 1, [g = f->Gains[0]](float v) { return v == g; });
    const float delayGain = float(double(f->Gains[0]) * GetFFTWindowValue(f->Window, m / 2, m) * 0.5);

    std::lock_guard<std::mutex> lock(f->Lock);
    std::memcpy(f->Kernel, w, sizeof(float) * 2 * std::size_t(n));
    f->PureDelay = flat;
    f->DelayGain = delayGain;
}

// Under Lock. Filters the first `count` (1 .. N) samples of ch.Block in
// place. The two halves a (0 .. M-1) and b (M .. N-1), zero-padded past
// count, share one complex transform: a in the real part, b in the imaginary
// part; the kernel is real in time, so they come back apart. a's response
// covers frames 0 .. N-1 of the block, b's frames M .. M+N-1; both are added
// to the running sums in Tail, the first `count` of which are then final.
void convolveBlock(TFFTFilterRec* f, TFFTFilterChannel& ch, int32_t count) {
    const int32_t n = f->FFTLength;
    const int32_t m = f->HalfLength;
    float* w = f->Work;
    int32_t* block = ch.Block;
    float* sum = ch.Tail;
    if (f->PureDelay) {
        // One tap at N/4 = M/2: frame i lands on frame i + M/2, which the
        // transform below would give up to its rounding.
        const float g = f->DelayGain;
        float* at = sum + m / 2;
        for (int32_t i = 0; i < count; ++i) at[i] += g * float(block[i]);
        for (int32_t i = 0; i < count; ++i) block[i] = truncSat(sum[i]);
        std::memmove(sum, sum + count, sizeof(float) * std::size_t(m));
        std::fill(sum + m, sum + 3 * m, 0.0f);
        return;
    }
    for (int32_t i = count; i < n; ++i) block[i] = 0;
    for (int32_t i = 0; i < m; ++i) {
        w[2 * i] = float(block[i]);
        w[2 * i + 1] = float(block[m + i]);
    }
    std::fill(w + 2 * m, w + 2 * n, 0.0f);
    DoFFT(f->Plan, w, 1);
    FFTKernels().MulComplexArray(n, w, f->Kernel);
    DoFFT(f->Plan, w, -1);
    for (int32_t i = 0; i < m; ++i) {
        sum[i] = w[2 * i] + sum[i];
        sum[m + i] = w[2 * (m + i)] + w[2 * i + 1];
        sum[n + i] = w[2 * (m + i) + 1];
    }
    for (int32_t i = 0; i < count; ++i) block[i] = truncSat(sum[i]);
    // What is left reaches at most M frames past the block's last frame.
    std::memmove(sum, sum + count, sizeof(float) * std::size_t(m));
    std::fill(sum + m, sum + 3 * m, 0.0f);
}

void deinterleave(const TFFTFilterRec* f, const uint8_t* src, int32_t* dst, int32_t count) {
    const int32_t stride = 2 * f->Channels;
    for (int32_t i = 0; i < count; ++i) dst[i] = loadSample(src + i * stride);
}

// Returns whether a value had to be clamped to 16 bits.
bool interleave(const TFFTFilterRec* f, const int32_t* src, uint8_t* dst, int32_t count) {
    const int32_t stride = 2 * f->Channels;
    bool clipped = false;
    for (int32_t i = 0; i < count; ++i) {
        int32_t v = src[i];
        if (v > 32767) {
            v = 32767;
            clipped = true;
        } else if (v < -32768) {
            v = -32768;
            clipped = true;
        }
        storeSample(dst + i * stride, int16_t(v));
    }
    return clipped;
}

}  // namespace

int32_t GetPCMType(const WAVEFORMATEX* format) {
    if (!format || format->wFormatTag != WAVE_FORMAT_PCM) return -1;
    int32_t t = 0;
    if (format->wBitsPerSample == 16) t |= 1;
    if (format->nChannels == 2) t |= 2;
    return t;
}

TFFTFilterRec* CreateFFTFilter(const WAVEFORMATEX* format, int32_t fftLength) {
    const int32_t type = GetPCMType(format);
    if (type < 0 || !(type & 1) || (format->nChannels != 1 && format->nChannels != 2) ||
        format->nSamplesPerSec == 0 || format->nSamplesPerSec > 0x7fffffffu || fftLength < 8)
        return nullptr;

    int32_t l = std::min(fftLength, kMaxFFTFilterLength);
    int32_t order = 0;
    while (l > 1) {
        l >>= 1;
        ++order;
    }
    const int32_t n = int32_t(1) << order;
    const int32_t channels = format->nChannels;

    TMMAllocator& pool = filterAllocator();
    void* block = nullptr;
    TFFTFilterRec* f = nullptr;
    try {
        block = pool.AllocBuffer(sizeof(TFFTFilterRec));
        f = new (block) TFFTFilterRec;  // default-init keeps the pool's zeros
        f->PCMType = type;
        f->SampleRate = int32_t(format->nSamplesPerSec);
        f->Channels = channels;
        f->FFTLength = n;
        f->HalfLength = n / 2;
        f->Order = order;
        f->Window = fwHamming;
        f->Plan = InitFFT(order);
    } catch (const std::bad_alloc&) {
        if (f) FreeFFTFilter(f);
        else pool.FreeBuffer(block);
        return nullptr;
    }
    ResetFFTFilter(f);
    SetFFTFilterBand(f, 0.0f, float(f->SampleRate / 2), 0.0f);
    return f;
}

void FreeFFTFilter(TFFTFilterRec*& filter) {
    if (!filter) return;
    TMMAllocator& pool = filterAllocator();
    DoneFFT(filter->Plan);
    filter->~TFFTFilterRec();
    pool.FreeBuffer(filter);
    filter = nullptr;
}

namespace {

// The inclusive bin range of f1 .. f2 Hz.
void bandBins(const TFFTFilterRec* filter, float f1, float f2, int32_t& k1, int32_t& k2) {
    const int32_t nyq = filter->SampleRate / 2;
    if (std::isnan(f1)) f1 = 0.0f;
    if (std::isnan(f2)) f2 = 0.0f;
    if (f1 >= float(nyq)) f1 = float(nyq - 1);
    if (f2 > float(nyq)) f2 = float(nyq);
    if (f1 > f2) std::swap(f1, f2);
    if (f1 == f2) f2 = f2 + 1.0f;
    const float binWidth = float(filter->SampleRate) / float(filter->FFTLength);
    // Clamped before truncation: a negative or huge frequency must neither
    // overflow the conversion nor name a bin outside the gain arrays.
    const float top = float(filter->HalfLength);
    k1 = int32_t(std::clamp(f1 / binWidth, 0.0f, top));
    // The Nyquist frequency is bin M. At an odd rate (11025 Hz) the integer
    // Nyquist falls a fraction short of it, which left the last bin at no
    // gain at all: a flat curve that was not flat.
    k2 = int32_t(f2 >= float(nyq) ? top : std::clamp(f2 / binWidth, 0.0f, top));
}

// Under DesignLock.
void setGains(TFFTFilterRec* filter, int32_t k1, int32_t k2, float gain) {
    const int32_t m = filter->HalfLength;
    k1 = std::clamp(k1, 0, m);
    k2 = std::clamp(k2, 0, m);
    const float linear = float(std::pow(10.0L, (long double)(gain + 6.0f) / 20.0L));
    for (int32_t k = k1; k <= k2; ++k) filter->Gains[k] = linear;
}

}  // namespace

void SetFFTFilterBand(TFFTFilterRec* filter, float f1, float f2, float gain) {
    if (!filter) return;
    int32_t k1 = 0, k2 = 0;
    bandBins(filter, f1, f2, k1, k2);
    SetFFTFilterBins(filter, k1, k2, gain);
}

void SetFFTFilterBins(TFFTFilterRec* filter, int32_t k1, int32_t k2, float gain) {
    if (!filter) return;
    std::lock_guard<std::mutex> design(filter->DesignLock);
    setGains(filter, k1, k2, gain);
    designAndInstall(filter);
}

void SetFFTFilterBands(TFFTFilterRec* filter, const TFFTFilterBand* bands, int32_t count) {
    if (!filter) return;
    std::lock_guard<std::mutex> design(filter->DesignLock);
    setGains(filter, 0, filter->HalfLength, 0.0f);
    for (int32_t i = 0; bands && i < count; ++i) {
        int32_t k1 = 0, k2 = 0;
        bandBins(filter, bands[i].F1, bands[i].F2, k1, k2);
        setGains(filter, k1, k2, bands[i].Gain);
    }
    designAndInstall(filter);
}

void SetFFTFilterWindow(TFFTFilterRec* filter, int32_t window) {
    if (!filter) return;
    std::lock_guard<std::mutex> design(filter->DesignLock);
    filter->Window = window;
    designAndInstall(filter);
}

void ResetFFTFilter(TFFTFilterRec* filter) {
    if (!filter) return;
    std::lock_guard<std::mutex> lock(filter->Lock);
    for (auto& ch : filter->Chan) {
        std::fill(std::begin(ch.Block), std::end(ch.Block), 0);
        std::fill(std::begin(ch.Tail), std::end(ch.Tail), 0.0f);
    }
}

int32_t GetFFTFilterLatency(const TFFTFilterRec* filter) { return filter ? filter->FFTLength / 4 : 0; }

bool DoFFTFilter(TFFTFilterRec* filter, int32_t channel, void* buffer, int32_t bytes) {
    if (!filter || !buffer || bytes <= 0) return false;
    std::lock_guard<std::mutex> lock(filter->Lock);
    auto* buf = static_cast<uint8_t*>(buffer);
    const int32_t n = filter->FFTLength;
    const int32_t frameBytes = 2 * filter->Channels;
    const int32_t frames = bytes / frameBytes;
    int32_t first = 0, last = filter->Channels - 1;
    if (channel == chLeft) last = 0;
    else if (channel == chRight) first = last = (filter->Channels == 2 ? 1 : 0);
    bool overflow = false;
    for (int32_t c = first; c <= last; ++c) {
        TFFTFilterChannel& ch = filter->Chan[c];
        for (int32_t done = 0; done < frames; done += n) {
            const int32_t count = std::min(n, frames - done);
            uint8_t* at = buf + std::size_t(done) * std::size_t(frameBytes) + 2 * std::size_t(c);
            deinterleave(filter, at, ch.Block, count);
            convolveBlock(filter, ch, count);
            if (interleave(filter, ch.Block, at, count)) overflow = true;
        }
    }
    return overflow;
}

}  // namespace velmaro
