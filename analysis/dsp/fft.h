#pragma once
// Window weights, complex and real FFT plans, and the array kernels that the
// transforms and the filter engine share.
//
// Conventions every caller relies on:
// - Complex data are interleaved single-precision pairs, real part first.
// - Forward: X[k] = sum x[n] e^(-2 pi i nk/N), unscaled. Inverse: the +i
//   exponent with 1/N. DoFFT takes Dir 1 (or 0, or anything above 0) as
//   forward, -1 as inverse, and -2 (or anything below -1) as forward scaled
//   by 1/N, which the filter design uses.
// - The real transform of N samples works in place on N singles: slot 0 holds
//   the DC sum, slot 1 is 0 (the Nyquist term is dropped), slots 2k, 2k+1
//   hold bin k for k = 1 .. N/2-1. A negative Dir uses the +i exponent and
//   scales by 1/N; there is no inverse real transform.
//
// Plans are read-only once built: one plan may serve several threads, each
// with its own data. No transform allocates.
#include <cstdint>

namespace velmaro {

enum TMMFFTWindow : int32_t {
    fwRectangular = 0,
    fwHamming = 1,
    fwHanning = 2,
    fwBlackman = 3,
    fwGaussian = 4,
    fwWelch = 5,
    fwParzen = 6,
};

struct TFFTRec {
    int32_t Order;        // 1 .. 30; N = 2^Order
    int32_t Length;       // N complex points
    float Scale;          // 1/N
    int32_t* BitReverse;  // N entries: i with its Order low bits reversed
    // N/4 entries of four singles, k = j+1, W = e^(-2 pi i/N):
    // (Re W^k, Im W^k, Re W^3k, Im W^3k).
    float* Twiddles;

    // What the fast kernel reads; built with the plan, owned by it.
    float* StageTwiddles;      // per radix-4 stage: W^j, W^2j, W^3j blocks
    float* Radix2Twiddles;     // W^j, j < N/2, when Order is odd
    uint32_t* SwapPairs;       // (i, rev i) with i < rev i, flattened
    int32_t SwapCount;
};

struct TRealFFTRec {
    int32_t Order;        // 1 .. 30; N = 2^Order real samples
    int32_t Length;       // N
    float Scale;          // 1/N
    int32_t* BitReverse;  // N/2 entries (Order-1 bits); owned by Half
    float* Twiddles;      // the N/2-point plan's table; owned by Half
    // N/4 pairs: (0.5 cos(2 pi (j+1)/N), 0.5 - 0.5 sin(2 pi (j+1)/N)).
    float* RealTwiddles;

    TFFTRec* Half;        // the N/2-point complex plan (nullptr when N = 2)
    float* PostTwiddles;  // N/4 pairs (cos, sin) of 2 pi k/N, k = 1 .. N/4
};

// Window weight of sample n of an N-point window; ordinals outside 0..6 give 1.
float GetFFTWindowValue(int32_t window, int32_t n, int32_t length);
// Table gets 2^order entries: floor(w * 32767 + 0.5) of the single weight.
void BuildFFTWindowTable(int32_t* table, int32_t window, int32_t order);
void BuildBitReverseTable(int32_t* table, int32_t order);

// nullptr for an order outside 1 .. 31. Order 31 cannot be represented
// (N would not fit the int32 length) and throws std::bad_alloc, as does
// running out of memory; no half-built plan is ever returned.
TFFTRec* InitFFT(int32_t order);
void DoneFFT(TFFTRec*& plan);
void DoFFT(const TFFTRec* plan, float* data, int32_t dir);

TRealFFTRec* InitRealFFT(int32_t order);
void DoneRealFFT(TRealFFTRec*& plan);
void DoRealFFT(const TRealFFTRec* plan, float* data, int32_t dir);

// The array kernels, filled once at start-up (before main) and never changed.
struct TFFTKernels {
    void (*ScaleFloatArray)(int32_t count, float factor, float* data);
    void (*MulComplexArray)(int32_t count, float* a, const float* b);
    void (*BitReversePermute)(int32_t order, const int32_t* table, float* data);
    // Unpermuted transform of the plan's N points: output in bit-reversed
    // order. sign +1 is the e^-i kernel, -1 the e^+i kernel.
    void (*ComplexFFTKernel)(int32_t sign, const TFFTRec* plan, float* data);
    // half = N/2 complex values of the packed real input's spectrum; dir < 0
    // takes the e^+i twiddles.
    void (*RealFFTPostProcess)(int32_t dir, int32_t half, const float* postTwiddles, float* data);
};
const TFFTKernels& FFTKernels();

void ScaleFloatArray(int32_t count, float factor, float* data);
void MulComplexArray(int32_t count, float* a, const float* b);
void BitReversePermute(int32_t order, const int32_t* table, float* data);
// The stored twiddle tables (see TFFTRec::Twiddles and TRealFFTRec::RealTwiddles);
// the real table is for a real transform of 2^(order+1) samples.
void InitTwiddles(int32_t order, float* table);
void InitRealTwiddles(int32_t order, float* table);

}  // namespace velmaro
