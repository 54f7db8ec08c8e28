// The baseline variant of the FFT butterflies: SSE2 on x86-64 (every such
// processor has it), plain C++ elsewhere.
#include <cstdint>

#include "analysis/dsp/fft_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace velmaro::fft_detail {
namespace {

// Holds two interleaved complex values per register, in lanes r0 i0 r1 i1. fft_kernel.inc is
// included after this struct and inside the same unnamed namespace, so its templates are built on
// this Ops and cannot clash with those of another translation unit.
struct Ops {
    using V = __m128;
    // Counted in complex values, not floats: a step of W moves 2 * W floats.
    static constexpr int32_t W = 2;
    static V load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, V v) { _mm_storeu_ps(p, v); }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V sub(V a, V b) { return _mm_sub_ps(a, b); }
    // Lane by lane, not a complex product; cmul does that.
    static V mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V splat(float f) { return _mm_set1_ps(f); }
    // _mm_set_ps takes the highest lane first, so XOR with negEven flips the sign of the real
    // parts and with negOdd that of the imaginary parts.
    static V negEven() { return _mm_set_ps(0.0f, -0.0f, 0.0f, -0.0f); }
    static V negOdd() { return _mm_set_ps(-0.0f, 0.0f, -0.0f, 0.0f); }
    static V swap(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)); }
    static V conj(V a) { return _mm_xor_ps(a, negOdd()); }
    static V reverse(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 3, 2)); }
    // Gives a * w, or a * conj(w) when Inv. The swapped a times wi yields the cross terms, and the
    // sign mask decides which of them is subtracted. For a = 1+2i and w = 3+4i the result is
    // -5+10i, with Inv 11+2i.
    template <bool Inv>
    static V cmul(V a, V w) {
        const V wr = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0));
        const V wi = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1));
        const V t = _mm_xor_ps(_mm_mul_ps(swap(a), wi), Inv ? negOdd() : negEven());
        return _mm_add_ps(_mm_mul_ps(a, wr), t);
    }
    // Swapping the parts and flipping one sign multiplies by -i, or by +i when Inv: 1+2i becomes
    // 2-1i, or -2+1i.
    template <bool Inv>
    static V mulI(V a) {
        return _mm_xor_ps(swap(a), Inv ? negEven() : negOdd());
    }
    // One group of four per step: [a0 a1] and [a2 a3] in two registers.
    template <bool Inv>
    static void lastStage(float* x, int32_t n) {
        // n counts complex values and must be a multiple of 4, since each step rewrites 8 floats
        // in place. Results are stored in the order 0, 2, 1, 3: without Inv, the inputs 1, 2, 3, 4
        // become 10, -2, -2+2i, -2-2i.
        for (int32_t g = 0; g < n; g += 4) {
            float* p = x + 2 * g;
            const V v01 = load(p);
            const V v23 = load(p + 4);
            const V s = add(v01, v23);                 // t0, t1
            const V d = sub(v01, v23);                 // t2, a1-a3
            const V m = mulI<Inv>(d);
            // Only a1-a3 is turned by i, so the lower half comes from d and the upper from m.
            const V d2 = _mm_shuffle_ps(d, m, _MM_SHUFFLE(3, 2, 1, 0));  // t2, t3
            const V pp = _mm_movelh_ps(s, d2);         // t0, t2
            const V qq = _mm_movehl_ps(d2, s);         // t1, t3
            const V sum = add(pp, qq);                 // y0, y2
            const V dif = sub(pp, qq);                 // y1, y3
            store(p, _mm_movelh_ps(sum, dif));
            store(p + 4, _mm_movehl_ps(dif, sum));
        }
    }
};

#include "analysis/dsp/fft_kernel.inc"

}  // namespace

// A negative sign selects Inv; zero takes the other branch.
void ComplexKernelBase(int32_t sign, const TFFTRec* plan, float* data) {
    if (sign < 0) complexKernel<true>(plan, data);
    else complexKernel<false>(plan, data);
}

void RealPostProcessBase(int32_t dir, int32_t half, const float* tw, float* data) {
    if (dir < 0) realPost<true>(half, tw, data);
    else realPost<false>(half, tw, data);
}

}  // namespace velmaro::fft_detail

#else  // no SSE2: one complex value per "vector"

namespace velmaro::fft_detail {
namespace {

struct Ops {
    struct V {
        float r, i;
    };
    static constexpr int32_t W = 1;
    static V load(const float* p) { return {p[0], p[1]}; }
    static void store(float* p, V v) { p[0] = v.r; p[1] = v.i; }
    static V add(V a, V b) { return {a.r + b.r, a.i + b.i}; }
    static V sub(V a, V b) { return {a.r - b.r, a.i - b.i}; }
    static V mul(V a, V b) { return {a.r * b.r, a.i * b.i}; }
    static V splat(float f) { return {f, f}; }
    static V conj(V a) { return {a.r, -a.i}; }
    static V reverse(V a) { return a; }
    template <bool Inv>
    static V cmul(V a, V w) {
        return Inv ? V{a.r * w.r + a.i * w.i, a.i * w.r - a.r * w.i}
                   : V{a.r * w.r - a.i * w.i, a.i * w.r + a.r * w.i};
    }
    template <bool Inv>
    static V mulI(V a) {
        return Inv ? V{-a.i, a.r} : V{a.i, -a.r};
    }
    // Defined below the include of fft_kernel.inc, where scalarLastGroup is in scope.
    template <bool Inv>
    static void lastStage(float* x, int32_t n);
};

#include "analysis/dsp/fft_kernel.inc"

template <bool Inv>
void Ops::lastStage(float* x, int32_t n) {
    for (int32_t g = 0; g < n; g += 4) scalarLastGroup<Inv>(x + 2 * g);
}

}  // namespace

void ComplexKernelBase(int32_t sign, const TFFTRec* plan, float* data) {
    if (sign < 0) complexKernel<true>(plan, data);
    else complexKernel<false>(plan, data);
}

void RealPostProcessBase(int32_t dir, int32_t half, const float* tw, float* data) {
    if (dir < 0) realPost<true>(half, tw, data);
    else realPost<false>(half, tw, data);
}

}  // namespace velmaro::fft_detail
#endif

namespace velmaro::fft_detail {

#if defined(__x86_64__) || defined(__i386__)
bool CpuHasAvx2Fma() {
    // The processor is asked once, at the first call, and must have both features.
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}
#else
bool CpuHasAvx2Fma() { return false; }
// On other processors the AVX2 names forward to the baseline, so callers link everywhere.
void ComplexKernelAvx2(int32_t sign, const TFFTRec* plan, float* data) {
    ComplexKernelBase(sign, plan, data);
}
void RealPostProcessAvx2(int32_t dir, int32_t half, const float* tw, float* data) {
    RealPostProcessBase(dir, half, tw, data);
}
#endif

}  // namespace velmaro::fft_detail
