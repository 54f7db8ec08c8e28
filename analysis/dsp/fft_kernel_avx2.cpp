// The AVX2 + FMA variant of the FFT butterflies: four complex values per
// register. This file alone is compiled with -mavx2 -mfma; it uses nothing
// but intrinsics and its own internal functions, so no inline function
// compiled for AVX2 can stand in for a baseline one at link time. The
// dispatcher calls it only on processors that have both extensions.
#include <cstdint>

#include "analysis/dsp/fft_internal.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>

namespace velmaro::fft_detail {
namespace {

struct Ops {
    using V = __m256;
    static constexpr int32_t W = 4;
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V splat(float f) { return _mm256_set1_ps(f); }
    static V negEven() { return _mm256_set_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f); }
    static V negOdd() { return _mm256_set_ps(-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f); }
    static V swap(V a) { return _mm256_permute_ps(a, _MM_SHUFFLE(2, 3, 0, 1)); }
    static V conj(V a) { return _mm256_xor_ps(a, negOdd()); }
    static V reverse(V a) {
        return _mm256_permute_ps(_mm256_permute2f128_ps(a, a, 0x01), _MM_SHUFFLE(1, 0, 3, 2));
    }
    template <bool Inv>
    static V cmul(V a, V w) {
        const V t = _mm256_mul_ps(swap(a), _mm256_movehdup_ps(w));
        return Inv ? _mm256_fmsubadd_ps(a, _mm256_moveldup_ps(w), t)
                   : _mm256_fmaddsub_ps(a, _mm256_moveldup_ps(w), t);
    }
    template <bool Inv>
    static V mulI(V a) {
        return _mm256_xor_ps(swap(a), Inv ? negEven() : negOdd());
    }
    // Two groups of four per step, one in each 128-bit lane.
    template <bool Inv>
    static void lastStage(float* x, int32_t n);
};

#include "analysis/dsp/fft_kernel.inc"

template <bool Inv>
void Ops::lastStage(float* x, int32_t n) {
    int32_t g = 0;
    for (; g + 8 <= n; g += 8) {
        float* p = x + 2 * g;
        const V a = load(p);
        const V b = load(p + 8);
        const V v01 = _mm256_permute2f128_ps(a, b, 0x20);
        const V v23 = _mm256_permute2f128_ps(a, b, 0x31);
        const V s = add(v01, v23);
        const V d = sub(v01, v23);
        const V m = mulI<Inv>(d);
        const V d2 = _mm256_blend_ps(d, m, 0xCC);
        const V pp = _mm256_shuffle_ps(s, d2, _MM_SHUFFLE(1, 0, 1, 0));
        const V qq = _mm256_shuffle_ps(s, d2, _MM_SHUFFLE(3, 2, 3, 2));
        const V sum = add(pp, qq);  // y0, y2 per lane
        const V dif = sub(pp, qq);  // y1, y3 per lane
        const V lo = _mm256_shuffle_ps(sum, dif, _MM_SHUFFLE(1, 0, 1, 0));
        const V hi = _mm256_shuffle_ps(sum, dif, _MM_SHUFFLE(3, 2, 3, 2));
        store(p, _mm256_permute2f128_ps(lo, hi, 0x20));
        store(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    for (; g < n; g += 4) scalarLastGroup<Inv>(x + 2 * g);
}

}  // namespace

void ComplexKernelAvx2(int32_t sign, const TFFTRec* plan, float* data) {
    if (sign < 0) complexKernel<true>(plan, data);
    else complexKernel<false>(plan, data);
}

void RealPostProcessAvx2(int32_t dir, int32_t half, const float* tw, float* data) {
    if (dir < 0) realPost<true>(half, tw, data);
    else realPost<false>(half, tw, data);
}

}  // namespace velmaro::fft_detail

#elif defined(__x86_64__) || defined(__i386__)

// Built without the flags: fall back to the baseline code.
namespace velmaro::fft_detail {
void ComplexKernelAvx2(int32_t sign, const TFFTRec* plan, float* data) {
    ComplexKernelBase(sign, plan, data);
}
void RealPostProcessAvx2(int32_t dir, int32_t half, const float* tw, float* data) {
    RealPostProcessBase(dir, half, tw, data);
}
}  // namespace velmaro::fft_detail

#endif
