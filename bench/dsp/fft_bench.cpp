// The FFT beside FFTW (single precision, estimate mode, planned outside the
// loop) and KissFFT, in one binary so the ratios come from one run.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <random>
#include <vector>

#include "analysis/dsp/fft.h"

namespace {

using namespace velmaro;

// The fixed seed gives the same values between -1 and 1 for the same count, so every library
// transforms identical input.
std::vector<float> noise(std::size_t count) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (auto& x : v) x = d(rng);
    return v;
}

// Gives the smallest o with 2^o >= n: 64 gives 6 and 4096 gives 12. Sizes must be powers of two,
// because 100 would give 7, an order for 128 points, while the buffers are sized from n.
int orderOf(int64_t n) {
    int o = 0;
    while ((int64_t(1) << o) < n) ++o;
    return o;
}

// Each transform runs on the same buffer again and again; the values stay
// bounded because forward and inverse alternate.
void BM_FFT_Complex(benchmark::State& state) {
    const int n = int(state.range(0));
    TFFTRec* plan = InitFFT(orderOf(n));
    // Each complex point is a pair of floats, hence 2 * n.
    auto data = noise(2 * std::size_t(n));
    for (auto _ : state) {
        DoFFT(plan, data.data(), 1);
        DoFFT(plan, data.data(), -1);
        benchmark::ClobberMemory();
    }
    // An iteration runs two transforms, so the rate counts single ones.
    state.SetItemsProcessed(2 * state.iterations());
    DoneFFT(plan);
}

void BM_FFT_Real(benchmark::State& state) {
    const int n = int(state.range(0));
    TRealFFTRec* plan = InitRealFFT(orderOf(n));
    const auto input = noise(std::size_t(n));
    auto data = input;
    for (auto _ : state) {
        // The transform overwrites its input, so each iteration starts from a new copy. The copy
        // is timed here and in the FFTW counterpart alike.
        std::copy(input.begin(), input.end(), data.begin());
        DoRealFFT(plan, data.data(), 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    DoneRealFFT(plan);
}

void BM_FFTW_Complex(benchmark::State& state) {
    const int n = int(state.range(0));
    auto data = noise(2 * std::size_t(n));
    auto* c = reinterpret_cast<fftwf_complex*>(data.data());
    // Estimate mode leaves the arrays alone while planning, so the noise already in data survives.
    fftwf_plan fwd = fftwf_plan_dft_1d(n, c, c, FFTW_FORWARD, FFTW_ESTIMATE);
    fftwf_plan inv = fftwf_plan_dft_1d(n, c, c, FFTW_BACKWARD, FFTW_ESTIMATE);
    // FFTW leaves its inverse unscaled, so a round trip multiplies the values by n. At n = 4096,
    // or 2^12, they would leave the float range of about 2^128 after some eleven iterations.
    const float scale = 1.0f / float(n);
    for (auto _ : state) {
        fftwf_execute(fwd);
        fftwf_execute(inv);
        // The same work as the inverse's 1/N in DoFFT.
        for (auto& x : data) x *= scale;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(2 * state.iterations());
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
}

void BM_FFTW_Real(benchmark::State& state) {
    const int n = int(state.range(0));
    const auto input = noise(std::size_t(n));
    // In place, as DoRealFFT works: N+2 singles for the r2c layout.
    std::vector<float> data(std::size_t(n) + 2);
    // n reals become n/2 + 1 complex bins, so 64 inputs need 33 bins or 66 floats.
    fftwf_plan p = fftwf_plan_dft_r2c_1d(n, data.data(), reinterpret_cast<fftwf_complex*>(data.data()),
                                         FFTW_ESTIMATE);
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), data.begin());
        fftwf_execute(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    fftwf_destroy_plan(p);
}

void BM_KissFFT_Complex(benchmark::State& state) {
    const int n = int(state.range(0));
    auto data = noise(2 * std::size_t(n));
    // KissFFT works from one buffer into another: forward fills tmp and the inverse brings the
    // result back into data for the next iteration.
    std::vector<float> tmp(data.size());
    kiss_fft_cfg fwd = kiss_fft_alloc(n, 0, nullptr, nullptr);
    kiss_fft_cfg inv = kiss_fft_alloc(n, 1, nullptr, nullptr);
    auto* c = reinterpret_cast<kiss_fft_cpx*>(data.data());
    auto* t = reinterpret_cast<kiss_fft_cpx*>(tmp.data());
    const float scale = 1.0f / float(n);
    for (auto _ : state) {
        kiss_fft(fwd, c, t);
        kiss_fft(inv, t, c);
        for (auto& x : data) x *= scale;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(2 * state.iterations());
    kiss_fft_free(fwd);
    kiss_fft_free(inv);
}

void BM_KissFFT_Real(benchmark::State& state) {
    const int n = int(state.range(0));
    const auto input = noise(std::size_t(n));
    std::vector<float> out(std::size_t(n) + 2);
    kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    for (auto _ : state) {
        // The input is only read and the result goes to out, so no copy is needed in this loop.
        kiss_fftr(cfg, input.data(), reinterpret_cast<kiss_fft_cpx*>(out.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    kiss_fftr_free(cfg);
}

// Expands to the sizes 64, 256, 1024 and 4096.
#define VELMARO_FFT_SIZES RangeMultiplier(4)->Range(64, 4096)
BENCHMARK(BM_FFT_Complex)->VELMARO_FFT_SIZES;
BENCHMARK(BM_FFTW_Complex)->VELMARO_FFT_SIZES;
BENCHMARK(BM_KissFFT_Complex)->VELMARO_FFT_SIZES;
BENCHMARK(BM_FFT_Real)->VELMARO_FFT_SIZES;
BENCHMARK(BM_FFTW_Real)->VELMARO_FFT_SIZES;
BENCHMARK(BM_KissFFT_Real)->VELMARO_FFT_SIZES;

}  // namespace
