#pragma once
// The FFT's instruction-set variants, seen by fft.cpp and by the tests that
// prove each variant against the references (the dispatcher picks only one
// of them on a given machine).
#include <cstdint>

#include "analysis/dsp/fft.h"

namespace velmaro::fft_detail {

using ComplexKernelFn = void (*)(int32_t sign, const TFFTRec* plan, float* data);
using PostProcessFn = void (*)(int32_t dir, int32_t half, const float* postTwiddles, float* data);

// Baseline x86-64 (SSE2) or plain C++ elsewhere; always present.
void ComplexKernelBase(int32_t sign, const TFFTRec* plan, float* data);
void RealPostProcessBase(int32_t dir, int32_t half, const float* postTwiddles, float* data);
// AVX2 + FMA; call only when CpuHasAvx2Fma().
void ComplexKernelAvx2(int32_t sign, const TFFTRec* plan, float* data);
void RealPostProcessAvx2(int32_t dir, int32_t half, const float* postTwiddles, float* data);
bool CpuHasAvx2Fma();

// Layout of TFFTRec::StageTwiddles: the radix-4 stages with span s >= 4, from
// the largest down, each holding W^j, W^2j, W^3j (j < s, W = e^(-2 pi i/4s))
// as three runs of s interleaved complex values.
static inline int32_t FirstRadix4Span(int32_t order) {
    // An odd order starts with one radix-2 stage of span N/2.
    return order < 2 ? 0 : int32_t(1) << (((order & 1) ? order - 1 : order) - 2);
}

}  // namespace velmaro::fft_detail
