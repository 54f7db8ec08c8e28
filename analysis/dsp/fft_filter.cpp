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

    std::lock_guard<std::mutex> lock(f->Lock);
    std::memcpy(f->Kernel, w, sizeof(float) * 2 * std::size_t(n));
}

// Under Lock. Two blocks of one channel share one complex transform: a in
// the real part, b in the imaginary part; the kernel is real in time, so
// they come back apart.
void convolveBlock(TFFTFilterRec* f, TFFTFilterChannel& ch) {
    const int32_t n = f->FFTLength;
    const int32_t m = f->HalfLength;
    float* w = f->Work;
    const int32_t* src = ch.Block;
    for (int32_t i = 0; i < m; ++i) {
        w[2 * i] = float(src[i]);
        w[2 * i + 1] = float(src[m + i]);
    }
    std::fill(w + 2 * m, w + 2 * n, 0.0f);
    DoFFT(f->Plan, w, 1);
    FFTKernels().MulComplexArray(n, w, f->Kernel);
    DoFFT(f->Plan, w, -1);
    int32_t* dst = ch.Block;
    for (int32_t i = 0; i < m; ++i) {
        dst[i] = truncSat(w[2 * i] + ch.Tail[i]);
        dst[m + i] = truncSat(w[2 * (m + i)] + w[2 * i + 1]);
        ch.Tail[i] = w[2 * (m + i) + 1];
    }
}

void deinterleave(const TFFTFilterRec* f, const uint8_t* src, int32_t* dst) {
    const int32_t stride = 2 * f->Channels;
    for (int32_t i = 0; i < f->FFTLength; ++i) dst[i] = loadSample(src + i * stride);
}

// Returns whether a value had to be clamped to 16 bits.
bool interleave(const TFFTFilterRec* f, const int32_t* src, uint8_t* dst) {
    const int32_t stride = 2 * f->Channels;
    bool clipped = false;
    for (int32_t i = 0; i < f->FFTLength; ++i) {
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

// One step of at most BufferBytes bytes, under Lock.
bool filterStep(TFFTFilterRec* f, int32_t channel, uint8_t* buf, int32_t bytes) {
    bool overflow = false;
    std::memcpy(f->InFIFO + f->InBytes, buf, std::size_t(bytes));
    f->InBytes += bytes;

    const int32_t n = f->FFTLength;
    const int32_t frameBytes = 2 * f->Channels;
    const int32_t blocks = (f->InBytes / frameBytes) / n;
    int32_t first = 0, last = f->Channels - 1;
    if (channel == chLeft) last = 0;
    else if (channel == chRight) first = last = (f->Channels == 2 ? 1 : 0);
    for (int32_t c = first; c <= last; ++c) {
        TFFTFilterChannel& ch = f->Chan[c];
        for (int32_t j = 0; j < blocks; ++j) {
            const int32_t offset = j * n * frameBytes + 2 * c;
            deinterleave(f, f->InFIFO + offset, ch.Block);
            convolveBlock(f, ch);
            if (interleave(f, ch.Block, f->OutFIFO + f->OutBytes + offset)) overflow = true;
        }
    }
    const int32_t done = frameBytes * blocks * n;
    if (done > 0) {
        f->OutBytes += done;
        f->InBytes -= done;
        std::memmove(f->InFIFO, f->InFIFO + done, std::size_t(f->InBytes));
    }

    const int32_t avail = std::min(bytes, f->OutBytes);
    const int32_t silence = bytes - avail;
    std::memset(buf, 0, std::size_t(silence));
    if (f->Channels == 2 && (channel == chLeft || channel == chRight)) {
        // The other channel keeps its input, unfiltered and undelayed.
        const int32_t c = channel == chLeft ? 0 : 1;
        for (int32_t i = 0; i < avail / 4; ++i)
            std::memcpy(buf + silence + 4 * i + 2 * c, f->OutFIFO + 4 * i + 2 * c, 2);
    } else {
        std::memcpy(buf + silence, f->OutFIFO, std::size_t(avail));
    }
    f->OutBytes -= avail;
    std::memmove(f->OutFIFO, f->OutFIFO + avail, std::size_t(f->OutBytes));
    return overflow;
}

}  // namespace

int32_t GetPCMType(const WAVEFORMATEX* format) {
    if (!format || format->wFormatTag != WAVE_FORMAT_PCM) return -1;
    int32_t t = 0;
    if (format->wBitsPerSample == 16) t |= 1;
    if (format->nChannels == 2) t |= 2;
    return t;
}

TFFTFilterRec* CreateFFTFilter(const WAVEFORMATEX* format, int32_t fftLength, int32_t bufferBytes) {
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
    // The FIFOs must hold a whole block of all channels, or nothing would
    // ever come out.
    bufferBytes = std::max(bufferBytes, 2 * channels * n);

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
        f->BufferBytes = bufferBytes;
        f->Plan = InitFFT(order);
        f->InFIFO = static_cast<uint8_t*>(pool.AllocBuffer(2 * std::size_t(bufferBytes)));
        f->OutFIFO = static_cast<uint8_t*>(pool.AllocBuffer(2 * std::size_t(bufferBytes)));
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
    pool.FreeBuffer(filter->InFIFO);
    pool.FreeBuffer(filter->OutFIFO);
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
    k2 = int32_t(std::clamp(f2 / binWidth, 0.0f, top));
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
    filter->InBytes = 0;
    filter->OutBytes = 0;
    for (auto& ch : filter->Chan) {
        std::fill(std::begin(ch.Block), std::end(ch.Block), 0);
        std::fill(std::begin(ch.Tail), std::end(ch.Tail), 0.0f);
    }
}

bool DoFFTFilter(TFFTFilterRec* filter, int32_t channel, void* buffer, int32_t bytes) {
    if (!filter || !buffer || bytes <= 0) return false;
    std::lock_guard<std::mutex> lock(filter->Lock);
    auto* buf = static_cast<uint8_t*>(buffer);
    bool overflow = false;
    while (bytes > 0) {
        const int32_t step = std::min(bytes, filter->BufferBytes);
        if (filterStep(filter, channel, buf, step)) overflow = true;
        buf += step;
        bytes -= step;
    }
    return overflow;
}

}  // namespace velmaro
