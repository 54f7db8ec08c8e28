/*
 * Builds the tables for complex and real FFTs and runs the transforms in place on interleaved
 * float data. InitFFT or InitRealFFT makes a plan, DoFFT or DoRealFFT reads it without changing
 * it, and DoneFFT or DoneRealFFT frees it and clears the caller's pointer. A transform runs a
 * kernel chosen once for the processor, swaps the results into natural order, and scales them by
 * 1/length for a negative direction. A real transform of n samples runs a complex plan of n/2
 * points and then a post-processing step that uses its own twiddles.
 */
#include "analysis/dsp/fft.h"

#include <cmath>
#include <cstring>
#include <new>

#include "analysis/dsp/fft_internal.h"
#include "platform/core/mm_alloc.h"

namespace velmaro {

namespace {

constexpr long double kTwoPi = 6.283185307179586476925286766559L;

// Raw memory with no constructors run, so T must be a plain type, and the result goes back through
// GlobalFreeMem, not delete.
template <class T>
T* allocArray(std::size_t count) {
    return static_cast<T*>(GlobalAllocMem(count * sizeof(T)));
}

// Fills count entries (cos k*theta, -sin k*theta) for k = first .. by
// repeated rotation in extended precision, as the stored tables are defined.
struct Rotor {
    long double c, s, stepC, stepS;
    Rotor(long double theta, long double start)
        : c(std::cos(start)), s(std::sin(start)), stepC(std::cos(theta)), stepS(std::sin(theta)) {}
    // Advances the angle by theta through a complex multiplication. The new cosine waits in nc
    // because the sine still needs the old one; from (1, 0) a 90 degree step gives (0, 1).
    void next() {
        const long double nc = c * stepC - s * stepS;
        s = s * stepC + c * stepS;
        c = nc;
    }
};

void scaleBase(int32_t count, float factor, float* data) {
    if (count <= 0 || !data) return;
    int32_t i = 0;
    // Whole blocks of eight first, then the rest one by one: a count of 19 takes two blocks and 3
    // single steps.
    for (; i + 8 <= count; i += 8) {
        data[i] *= factor;
        data[i + 1] *= factor;
        data[i + 2] *= factor;
        data[i + 3] *= factor;
        data[i + 4] *= factor;
        data[i + 5] *= factor;
        data[i + 6] *= factor;
        data[i + 7] *= factor;
    }
    for (; i < count; ++i) data[i] *= factor;
}

void mulComplexBase(int32_t count, float* a, const float* b) {
    if (count <= 0 || !a || !b) return;
    for (int32_t i = 0; i < count; ++i) {
        // Both factors are read before a is written, so a and b may be the same array. For
        // example, (1 + 2i) * (3 + 4i) gives 3 - 8 = -5 and 4 + 6 = 10.
        const float ar = a[2 * i], ai = a[2 * i + 1];
        const float br = b[2 * i], bi = b[2 * i + 1];
        a[2 * i] = ar * br - ai * bi;
        a[2 * i + 1] = ar * bi + ai * br;
    }
}

inline void swapComplex(float* data, uint32_t i, uint32_t j) {
    uint64_t a, b;
    // Moves each pair of floats as 8 raw bytes, so the bits stay unchanged; memcpy keeps this
    // within the aliasing rules.
    std::memcpy(&a, data + 2 * std::size_t(i), 8);
    std::memcpy(&b, data + 2 * std::size_t(j), 8);
    std::memcpy(data + 2 * std::size_t(i), &b, 8);
    std::memcpy(data + 2 * std::size_t(j), &a, 8);
}

void bitReversePermuteBase(int32_t order, const int32_t* table, float* data) {
    if (order < 0 || order > 31 || !table || !data) return;
    // 64 bits, because order 31 is accepted here and 2^31 does not fit in int32_t.
    const int64_t n = int64_t(1) << order;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t j = table[i];
        // Swapping only when i < j handles each pair once; without the test the second visit would
        // undo the first. At order 3 this swaps 1 with 4 and 3 with 6.
        if (i < j) swapComplex(data, uint32_t(i), uint32_t(j));
    }
}

const TFFTKernels& kernelTable() {
    // A function-local static is built once even when several threads arrive together, so every
    // transform uses the same kernels.
    static const TFFTKernels table = [] {
        TFFTKernels k{};
        k.ScaleFloatArray = scaleBase;
        k.MulComplexArray = mulComplexBase;
        k.BitReversePermute = bitReversePermuteBase;
        if (fft_detail::CpuHasAvx2Fma()) {
            k.ComplexFFTKernel = fft_detail::ComplexKernelAvx2;
            k.RealFFTPostProcess = fft_detail::RealPostProcessAvx2;
        } else {
            k.ComplexFFTKernel = fft_detail::ComplexKernelBase;
            k.RealFFTPostProcess = fft_detail::RealPostProcessBase;
        }
        return k;
    }();
    return table;
}

// Built before main so the table never changes once other code runs.
[[maybe_unused]] const TFFTKernels& gKernelsAtStartup = kernelTable();

// Also used on half-built plans from the catch block. The caller's pointer is not cleared here;
// DoneFFT does that.
void freeComplexPlan(TFFTRec* p) noexcept {
    if (!p) return;
    GlobalFreeMem(p->BitReverse);
    GlobalFreeMem(p->Twiddles);
    GlobalFreeMem(p->StageTwiddles);
    GlobalFreeMem(p->Radix2Twiddles);
    GlobalFreeMem(p->SwapPairs);
    GlobalFreeMem(p);
}

// Orders 0 .. 30; order 0 is the one-point plan inside a two-sample real
// transform.
TFFTRec* buildComplexPlan(int32_t order) {
    // 2^31 overflows the int32_t length, so order 31, which InitFFT lets through, ends as a failed
    // allocation rather than a null plan.
    if (order > 30) throw std::bad_alloc();
    const int32_t n = int32_t(1) << order;
    auto* p = allocArray<TFFTRec>(1);
    try {
        p->Order = order;
        p->Length = n;
        p->Scale = float(1.0L / n);
        p->BitReverse = allocArray<int32_t>(std::size_t(n));
        BuildBitReverseTable(p->BitReverse, order);
        p->Twiddles = allocArray<float>(std::size_t(n / 4) * 4);
        InitTwiddles(order, p->Twiddles);

        // Kernel tables straight from sin and cos in double: they set the
        // transform's accuracy, so no rotation error accumulates in them.
        if (order & 1) {
            // An odd order has one factor of 2 left over from the factors of 4, and this table
            // serves that step. For n = 8 it holds the angles 0, 45, 90 and 135 degrees.
            const int32_t s = n / 2;
            p->Radix2Twiddles = allocArray<float>(std::size_t(s) * 2);
            for (int32_t j = 0; j < s; ++j) {
                const double a = 2.0 * M_PI * j / n;
                p->Radix2Twiddles[2 * j] = float(std::cos(a));
                p->Radix2Twiddles[2 * j + 1] = float(-std::sin(a));
            }
        }
        std::size_t stageFloats = 0;
        // Each stage needs three runs of s complex factors, 6 * s floats, so spans 16 and 4 take
        // 96 + 24 = 120. The fill loop below must visit the same spans, or it would write past the
        // array.
        for (int32_t s = fft_detail::FirstRadix4Span(order); s >= 4; s /= 4) stageFloats += 6 * std::size_t(s);
        p->StageTwiddles = allocArray<float>(stageFloats ? stageFloats : 1);
        float* tw = p->StageTwiddles;
        for (int32_t s = fft_detail::FirstRadix4Span(order); s >= 4; s /= 4) {
            for (int m = 1; m <= 3; ++m) {
                float* run = tw + 2 * std::size_t(s) * (m - 1);
                for (int32_t j = 0; j < s; ++j) {
                    // Run m holds the m-th powers for a stage of 4 * s points: s = 4, m = 3, j = 2
                    // gives 6/16 of a turn, 135 degrees.
                    const double a = 2.0 * M_PI * double(m) * j / (4.0 * s);
                    run[2 * j] = float(std::cos(a));
                    run[2 * j + 1] = float(-std::sin(a));
                }
            }
            tw += 6 * std::size_t(s);
        }

        // Counted first so the list can be sized exactly; the extra element keeps the allocation
        // from being empty when nothing moves, as at orders 0 and 1.
        int32_t pairs = 0;
        for (int32_t i = 0; i < n; ++i)
            if (i < p->BitReverse[i]) ++pairs;
        p->SwapPairs = allocArray<uint32_t>(std::size_t(pairs) * 2 + 1);
        p->SwapCount = pairs;
        uint32_t* sp = p->SwapPairs;
        for (int32_t i = 0; i < n; ++i) {
            if (i < p->BitReverse[i]) {
                *sp++ = uint32_t(i);
                *sp++ = uint32_t(p->BitReverse[i]);
            }
        }
    } catch (...) {
        freeComplexPlan(p);
        throw;
    }
    return p;
}

// Walks the stored swaps, so indexes that stay in place cost nothing: 8 points need 2 swaps.
void permuteWithPairs(const TFFTRec* plan, float* data) {
    const uint32_t* sp = plan->SwapPairs;
    for (int32_t k = 0; k < plan->SwapCount; ++k, sp += 2) swapComplex(data, sp[0], sp[1]);
}

}  // namespace

float GetFFTWindowValue(int32_t window, int32_t n, int32_t length) {
    if (length <= 0) return 1.0f;  // no window of no samples; avoids 0/0
    const long double nn = n, N = length;
    // The cosine windows divide by N, not N - 1, so they peak at n = N / 2: Hamming of length 8
    // gives 0.08 at 0 and 1.0 at 4. Welch and Parzen divide by N + 1 and so stay above zero at n =
    // 0, where Parzen gives 1 - 8/9.
    switch (window) {
        case fwHamming: return float(0.54L - 0.46L * std::cos(kTwoPi * nn / N));
        case fwHanning: return float(0.5L - 0.5L * std::cos(kTwoPi * nn / N));
        case fwBlackman:
            return float(0.42L - 0.5L * std::cos(kTwoPi * nn / N) + 0.08L * std::cos(2.0L * kTwoPi * nn / N));
        case fwGaussian: {
            const long double d = 2.0L * nn - N;
            return float(std::exp(-5.0L * d * d / (N * N)));
        }
        case fwWelch: {
            const long double r = (2.0L * nn - N) / (N + 1.0L);
            return float(1.0L - r * r);
        }
        case fwParzen: return float(1.0L - std::fabs((2.0L * nn - N) / (N + 1.0L)));
        default: return 1.0f;
    }
}

// Stores the window scaled to 32767 and rounded to nearest: 0.08 * 32767 = 2621.36 becomes 2621,
// and 1.0 becomes 32767.
void BuildFFTWindowTable(int32_t* table, int32_t window, int32_t order) {
    if (!table || order < 0 || order > 30) return;
    const int32_t n = int32_t(1) << order;
    for (int32_t i = 0; i < n; ++i)
        table[i] = int32_t(std::floor(double(GetFFTWindowValue(window, i, n)) * 32767.0 + 0.5));
}

void BuildBitReverseTable(int32_t* table, int32_t order) {
    if (!table || order < 0 || order > 30) return;
    const int32_t n = int32_t(1) << order;
    for (int32_t i = 0; i < n; ++i) {
        int32_t r = 0;
        // Reads the bits of i from the top down, shifting r right and adding n / 2 for each set
        // bit. At order 3, i = 3 goes 0, 4, 2 + 4 = 6, which is 011 reversed to 110.
        for (int32_t b = order - 1; b >= 0; --b) {
            r >>= 1;
            if (i & (int32_t(1) << b)) r += n / 2;
        }
        table[i] = r;
    }
}

void InitTwiddles(int32_t order, float* table) {
    if (order <= 0 || order > 30 || !table) return;
    const int32_t n = int32_t(1) << order;
    const long double theta = kTwoPi / n;
    // Both rotors start one step in, so entry j belongs to the angle (j + 1) * theta and its
    // triple. For n = 16 the first rotor runs from 22.5 to 90 degrees.
    Rotor w1(theta, theta), w3(3.0L * theta, 3.0L * theta);
    for (int32_t j = 0; j < n / 4; ++j) {
        table[4 * j] = float(w1.c);
        table[4 * j + 1] = float(-w1.s);
        table[4 * j + 2] = float(w3.c);
        table[4 * j + 3] = float(-w3.s);
        w1.next();
        w3.next();
    }
}

void InitRealTwiddles(int32_t order, float* table) {
    if (order <= 0 || order > 29 || !table) return;
    // The order passed in is that of the half-length plan, so n is the real length. For n = 8 the
    // two entries belong to 45 and 90 degrees.
    const int32_t n = int32_t(1) << (order + 1);
    const long double theta = kTwoPi / n;
    Rotor w(theta, theta);
    for (int32_t j = 0; j < n / 4; ++j) {
        table[2 * j] = float(0.5L * w.c);
        table[2 * j + 1] = float(0.5L - 0.5L * w.s);
        w.next();
    }
}

void ScaleFloatArray(int32_t count, float factor, float* data) { kernelTable().ScaleFloatArray(count, factor, data); }
void MulComplexArray(int32_t count, float* a, const float* b) { kernelTable().MulComplexArray(count, a, b); }
void BitReversePermute(int32_t order, const int32_t* table, float* data) {
    kernelTable().BitReversePermute(order, table, data);
}

const TFFTKernels& FFTKernels() { return kernelTable(); }

TFFTRec* InitFFT(int32_t order) {
    if (order < 1 || order > 31) return nullptr;
    return buildComplexPlan(order);
}

void DoneFFT(TFFTRec*& plan) {
    freeComplexPlan(plan);
    plan = nullptr;
}

void DoFFT(const TFFTRec* plan, float* data, int32_t dir) {
    if (!plan || !data) return;
    const TFFTKernels& k = kernelTable();
    k.ComplexFFTKernel(dir == -1 ? -1 : 1, plan, data);
    permuteWithPairs(plan, data);
    // Length counts complex values, hence twice as many floats: 8 points scale 16 floats by 0.125.
    if (dir < 0) k.ScaleFloatArray(2 * plan->Length, plan->Scale, data);
}

TRealFFTRec* InitRealFFT(int32_t order) {
    if (order < 1 || order > 31) return nullptr;
    if (order > 30) throw std::bad_alloc();
    const int32_t n = int32_t(1) << order;
    auto* p = allocArray<TRealFFTRec>(1);
    try {
        p->Order = order;
        p->Length = n;
        p->Scale = float(1.0L / n);
        p->Half = buildComplexPlan(order - 1);
        // Borrowed from the half plan, which stays their owner; DoneRealFFT frees them through
        // Half and must not free them again.
        p->BitReverse = p->Half->BitReverse;
        p->Twiddles = p->Half->Twiddles;
        p->RealTwiddles = allocArray<float>(std::size_t(n / 4) * 2 + 1);
        InitRealTwiddles(order - 1, p->RealTwiddles);
        p->PostTwiddles = allocArray<float>(std::size_t(n / 4) * 2 + 1);
        for (int32_t k = 1; k <= n / 4; ++k) {
            const double a = 2.0 * M_PI * k / n;
            // Entry k - 1 holds the angle of bin k, since bin 0 needs no twiddle and is handled
            // apart in DoRealFFT.
            p->PostTwiddles[2 * (k - 1)] = float(std::cos(a));
            p->PostTwiddles[2 * (k - 1) + 1] = float(-std::sin(a));
        }
    } catch (...) {
        TRealFFTRec* q = p;
        DoneRealFFT(q);
        throw;
    }
    return p;
}

void DoneRealFFT(TRealFFTRec*& plan) {
    if (!plan) return;
    freeComplexPlan(plan->Half);
    GlobalFreeMem(plan->RealTwiddles);
    GlobalFreeMem(plan->PostTwiddles);
    GlobalFreeMem(plan);
    plan = nullptr;
}

void DoRealFFT(const TRealFFTRec* plan, float* data, int32_t dir) {
    if (!plan || !data) return;
    dir = dir < -1 ? -1 : (dir > 1 ? 1 : dir);
    const TFFTKernels& k = kernelTable();
    const int32_t half = plan->Length / 2;
    // The n real samples are taken as n / 2 complex ones, even samples as real parts and odd
    // samples as imaginary parts, without copying.
    k.ComplexFFTKernel(dir < 0 ? -1 : 1, plan->Half, data);
    permuteWithPairs(plan->Half, data);
    // After a forward kernel, bin 0 holds the sum of the even samples and the sum of the odd ones;
    // adding them gives the sum of the whole input. Samples 1, 2, 3, 4 give 4 + 6 = 10.
    data[0] = data[0] + data[1];
    data[1] = 0.0f;
    k.RealFFTPostProcess(dir, half, plan->PostTwiddles, data);
    if (dir < 0) k.ScaleFloatArray(plan->Length, plan->Scale, data);
}

}  // namespace velmaro
