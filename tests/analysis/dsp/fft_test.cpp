/*
 * Checks the complex and real transforms, their tables, the window weights and the small array
 * kernels against independent references: a direct long double DFT, FFTW, closed formulas and
 * hand-worked numbers. Most transform tests take one path: a plan is made for an order (length
 * 2^order), seeded random data is copied, the copy is transformed in place, and its error is
 * judged relative to the reference's RMS. Complex buffers are interleaved re, im, so N points take
 * 2N floats. The tests own their plans and release each with the matching Done call, which also
 * nulls the variable.
 */
#include "analysis/dsp/fft.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "analysis/dsp/fft_internal.h"

namespace velmaro {
namespace {

using cld = std::complex<long double>;

// The seed fixes the sequence, so a failing size fails again on the next run.
std::vector<float> randomData(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (auto& x : v) x = d(rng);
    return v;
}

// Direct DFT in extended precision: sign -1 is the e^-i kernel.
std::vector<cld> directDft(const std::vector<cld>& x, int sign) {
    const std::size_t n = x.size();
    std::vector<cld> out(n);
    const long double pi = 3.141592653589793238462643383279502884L;
    for (std::size_t k = 0; k < n; ++k) {
        cld acc = 0;
        for (std::size_t m = 0; m < n; ++m) {
            // The kernel repeats every n steps, so k*m is reduced as an integer before it becomes
            // an angle. That keeps the argument within one turn, where sin and cos lose nothing to
            // a large angle: for n = 8, k = 3, m = 5, the product 15 becomes 7.
            const long double a = sign * 2.0L * pi * (long double)((k * m) % n) / n;
            acc += x[m] * cld(std::cos(a), std::sin(a));
        }
        out[k] = acc;
    }
    return out;
}

std::vector<cld> asComplex(const std::vector<float>& interleaved) {
    std::vector<cld> v(interleaved.size() / 2);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = cld(interleaved[2 * i], interleaved[2 * i + 1]);
    return v;
}

// Largest error relative to the reference's RMS magnitude.
double relError(const float* got, const std::vector<cld>& want, std::size_t count) {
    long double rms = 0, worst = 0;
    for (std::size_t i = 0; i < count; ++i) rms += std::norm(want[i]);
    // This is the RMS over complex points, not over single floats. Dividing by it makes one
    // tolerance fit all sizes, as the magnitudes of an unscaled transform grow with N.
    rms = std::sqrt(rms / count);
    for (std::size_t i = 0; i < count; ++i)
        worst = std::max(worst, std::abs(cld(got[2 * i], got[2 * i + 1]) - want[i]));
    // An all-zero reference leaves nothing to divide by, so the absolute error is returned
    // instead.
    return double(rms > 0 ? worst / rms : worst);
}

// Single precision over up to twelve stages: a few ulps per stage.
constexpr double kTolerance = 5e-6;

struct Direction {
    int32_t dir;
    int sign;      // exponent sign of the expected kernel
    bool scaled;   // expected result divided by N
};
// Zero and the positive values all mean the unscaled e^-i transform. Of the negative values
// listed, only -1 flips the exponent; -2 and -9 keep the e^-i kernel and still divide by N. Code
// that passes some other negative number for an inverse would get a scaled forward transform.
const Direction kDirections[] = {{1, -1, false}, {0, -1, false}, {7, -1, false},
                                 {-1, +1, true}, {-2, -1, true}, {-9, -1, true}};

TEST(FFT, ComplexTransformMatchesTheDirectDftInEveryDirection) {
    // The direct DFT costs N^2 steps in long double, so this stops at 1024 points; the FFTW test
    // goes on to 4096.
    for (int order = 1; order <= 10; ++order) {
        TFFTRec* plan = InitFFT(order);
        ASSERT_NE(plan, nullptr);
        const std::size_t n = std::size_t(1) << order;
        const auto input = randomData(2 * n, 17 + order);
        const auto wantMinus = directDft(asComplex(input), -1);
        const auto wantPlus = directDft(asComplex(input), +1);
        for (const auto& d : kDirections) {
            auto data = input;
            DoFFT(plan, data.data(), d.dir);
            // A copy, because scaling changes it and the unscaled reference is needed again for
            // the next directions.
            auto want = d.sign < 0 ? wantMinus : wantPlus;
            if (d.scaled)
                for (auto& w : want) w /= (long double)n;
            EXPECT_LT(relError(data.data(), want, n), kTolerance) << "N=" << n << " dir=" << d.dir;
        }
        DoneFFT(plan);
        EXPECT_EQ(plan, nullptr);
    }
}

// Both instruction-set variants (where this processor runs them), against
// the direct DFT, so the one the dispatcher does not pick here is proved too.
TEST(FFT, EveryKernelVariantMatchesTheDirectDft) {
    std::vector<std::pair<const char*, fft_detail::ComplexKernelFn>> variants{
        {"base", fft_detail::ComplexKernelBase}};
    // The AVX2 kernel may only be called where the processor has the instructions; elsewhere it
    // would stop the program with an illegal instruction.
    if (fft_detail::CpuHasAvx2Fma()) variants.push_back({"avx2", fft_detail::ComplexKernelAvx2});
    for (auto [name, kernel] : variants) {
        for (int order = 1; order <= 9; ++order) {
            TFFTRec* plan = InitFFT(order);
            const std::size_t n = plan->Length;
            const auto input = randomData(2 * n, 3 * order);
            for (int sign : {1, -1}) {
                auto data = input;
                kernel(sign, plan, data.data());
                // A kernel leaves its output in bit-reversed order and unscaled, so the
                // permutation has to follow before bins can be compared by index.
                BitReversePermute(order, plan->BitReverse, data.data());
                // The kernel's sign is the opposite of the exponent's: +1 selects e^-i, which
                // directDft calls -1.
                const auto want = directDft(asComplex(input), sign > 0 ? -1 : 1);
                EXPECT_LT(relError(data.data(), want, n), kTolerance) << name << " N=" << n << " sign=" << sign;
            }
            DoneFFT(plan);
        }
    }
}

TEST(FFT, RealPostProcessVariantsAgree) {
    std::vector<fft_detail::PostProcessFn> variants{fft_detail::RealPostProcessBase};
    if (fft_detail::CpuHasAvx2Fma()) variants.push_back(fft_detail::RealPostProcessAvx2);
    for (int order = 2; order <= 10; ++order) {
        TRealFFTRec* plan = InitRealFFT(order);
        const int32_t n = plan->Length;
        const auto input = randomData(n, 99 + order);
        for (int dir : {1, -1}) {
            std::vector<float> first;
            for (auto post : variants) {
                auto data = input;
                post(dir, n / 2, plan->PostTwiddles, data.data());
                // The base variant comes first in the list, so its output becomes the reference
                // for the variants after it. The input is plain random data, not a half-length
                // transform's output, since only agreement on the same numbers matters here.
                if (first.empty()) first = data;
                for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(data[i], first[i], 1e-6) << "N=" << n << " i=" << i;
            }
        }
        DoneRealFFT(plan);
    }
}

// FFTW as an independent reference for every size the program uses.
TEST(FFT, ComplexTransformMatchesFftwUpTo4096Points) {
    for (int order = 1; order <= 12; ++order) {
        const int n = 1 << order;
        TFFTRec* plan = InitFFT(order);
        std::vector<float> in = randomData(2 * n, 1000 + order);
        std::vector<float> ref(2 * n);
        for (int sign : {FFTW_FORWARD, FFTW_BACKWARD}) {
            std::vector<float> tmp = in;
            // FFTW_ESTIMATE plans without writing to the arrays, so tmp can be filled beforehand.
            // A measuring flag would overwrite it during planning.
            fftwf_plan p = fftwf_plan_dft_1d(n, reinterpret_cast<fftwf_complex*>(tmp.data()),
                                             reinterpret_cast<fftwf_complex*>(ref.data()), sign, FFTW_ESTIMATE);
            fftwf_execute(p);
            fftwf_destroy_plan(p);
            auto data = in;
            DoFFT(plan, data.data(), sign == FFTW_FORWARD ? 1 : -1);
            double rms = 0, worst = 0;
            for (int i = 0; i < 2 * n; ++i) rms += double(ref[i]) * ref[i];
            rms = std::sqrt(rms / n);
            // FFTW scales neither direction, while DoFFT with -1 divides by N, so the reference is
            // scaled here to match.
            const double scale = sign == FFTW_FORWARD ? 1.0 : 1.0 / n;
            for (int i = 0; i < 2 * n; ++i) worst = std::max(worst, std::fabs(data[i] - ref[i] * scale));
            EXPECT_LT(worst / (rms * scale), kTolerance) << "N=" << n << " sign=" << sign;
        }
        DoneFFT(plan);
    }
}

// FFTW's r2c output with the system's packing: DC in slot 0, slot 1 zero,
// Nyquist dropped; the negative direction is the conjugate scaled by 1/N.
TEST(FFT, RealTransformMatchesFftwWithTheSystemsPacking) {
    for (int order = 1; order <= 12; ++order) {
        const int n = 1 << order;
        TRealFFTRec* plan = InitRealFFT(order);
        ASSERT_NE(plan, nullptr);
        std::vector<float> in = randomData(n, 2000 + order);
        std::vector<float> tmp = in;
        // FFTW returns N/2 + 1 complex bins, which is N + 2 floats: two more than the in-place
        // buffer of the system's packing, hence the dropped Nyquist bin.
        std::vector<float> ref(n + 2);
        fftwf_plan p = fftwf_plan_dft_r2c_1d(n, tmp.data(), reinterpret_cast<fftwf_complex*>(ref.data()),
                                             FFTW_ESTIMATE);
        fftwf_execute(p);
        fftwf_destroy_plan(p);
        double rms = 0;
        for (int i = 0; i < n + 2; ++i) rms += double(ref[i]) * ref[i];
        rms = std::sqrt(2 * rms / n);
        // Unlike the complex transform, the real one looks only at the sign: -7 is expected to
        // give the same result as -1.
        for (int dir : {1, 0, 5, -1, -7}) {
            auto data = in;
            DoRealFFT(plan, data.data(), dir);
            const bool inv = dir < 0;
            const double scale = inv ? 1.0 / n : 1.0;
            EXPECT_NEAR(data[0], ref[0] * scale, kTolerance * rms * scale) << "N=" << n << " dir=" << dir;
            EXPECT_EQ(data[1], 0.0f);
            for (int k = 1; k < n / 2; ++k) {
                EXPECT_NEAR(data[2 * k], ref[2 * k] * scale, kTolerance * rms * scale) << "N=" << n << " k=" << k;
                // Conjugation negates only the imaginary part, so the real parts above need the
                // scale alone.
                EXPECT_NEAR(data[2 * k + 1], (inv ? -1 : 1) * ref[2 * k + 1] * scale, kTolerance * rms * scale)
                    << "N=" << n << " k=" << k << " dir=" << dir;
            }
        }
        DoneRealFFT(plan);
        EXPECT_EQ(plan, nullptr);
    }
}

TEST(FFT, ForwardThenInverseReturnsTheInput) {
    for (int order : {1, 2, 3, 6, 11, 12}) {
        TFFTRec* plan = InitFFT(order);
        const auto input = randomData(2 * plan->Length, order);
        auto data = input;
        DoFFT(plan, data.data(), 1);
        // The -1 direction already divides by N, so the round trip needs no scaling here.
        DoFFT(plan, data.data(), -1);
        for (std::size_t i = 0; i < data.size(); ++i) ASSERT_NEAR(data[i], input[i], 2e-6) << "order " << order;
        DoneFFT(plan);
    }
}

TEST(FFT, PlansExistOnlyForOrdersOneToThirty) {
    EXPECT_EQ(InitFFT(0), nullptr);
    EXPECT_EQ(InitFFT(-3), nullptr);
    EXPECT_EQ(InitFFT(32), nullptr);
    EXPECT_EQ(InitRealFFT(0), nullptr);
    EXPECT_EQ(InitRealFFT(32), nullptr);
    // 2^31 points do not fit the plan's length: out of memory, never a plan
    // with a wrapped length.
    EXPECT_THROW(InitFFT(31), std::bad_alloc);
    EXPECT_THROW(InitRealFFT(31), std::bad_alloc);
}

TEST(FFT, TwoPointPlanHasNoTwiddlesAndTransforms) {
    TFFTRec* plan = InitFFT(1);
    EXPECT_EQ(plan->Length, 2);
    EXPECT_FLOAT_EQ(plan->Scale, 0.5f);
    float data[4] = {1, 2, 3, 5};
    // The two points are 1+2i and 3+5i: bin 0 is their sum, 4+7i, and bin 1 their difference,
    // -2-3i.
    DoFFT(plan, data, 1);
    EXPECT_FLOAT_EQ(data[0], 4);
    EXPECT_FLOAT_EQ(data[1], 7);
    EXPECT_FLOAT_EQ(data[2], -2);
    EXPECT_FLOAT_EQ(data[3], -3);
    DoneFFT(plan);
    DoneFFT(plan);  // a second free of the cleared variable is harmless
}

TEST(FFT, NilPlanOrDataIsIgnored) {
    TFFTRec* plan = InitFFT(3);
    float data[16] = {1};
    DoFFT(nullptr, data, 1);
    DoFFT(plan, nullptr, 1);
    DoRealFFT(nullptr, data, 1);
    EXPECT_EQ(data[0], 1.0f);
    DoneFFT(plan);
}

TEST(FFT, RealTransformOfNyquistAndConstantInputs) {
    for (int order : {1, 2, 3, 8, 12}) {
        TRealFFTRec* plan = InitRealFFT(order);
        const int n = plan->Length;
        std::vector<float> data(n);
        // The alternating signal has all its energy in the Nyquist bin. The packing drops that
        // bin, so every slot must come out zero, slot 1 included.
        for (int i = 0; i < n; ++i) data[i] = (i & 1) ? -1.0f : 1.0f;
        DoRealFFT(plan, data.data(), 1);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(data[i], 0.0f, 1e-4) << "nyquist N=" << n << " i=" << i;

        for (int dir : {1, -1}) {
            // The transform overwrites its input, so the constant is written again for each
            // direction.
            std::fill(data.begin(), data.end(), 0.75f);
            DoRealFFT(plan, data.data(), dir);
            // Bin 0 is the plain sum, 0.75 N (6 for N = 8); the negative direction divides by N
            // and gives back 0.75.
            EXPECT_FLOAT_EQ(data[0], dir > 0 ? 0.75f * n : 0.75f);
            for (int i = 1; i < n; ++i) EXPECT_NEAR(data[i], 0.0f, 1e-4) << "constant N=" << n << " i=" << i;
        }
        DoneRealFFT(plan);
    }
}

TEST(FFT, StoredTwiddleTablesHoldTheDefinedValues) {
    TFFTRec* plan = InitFFT(6);
    const double th = 2 * M_PI / 64;
    // Each entry holds four floats, the factors for k and 3k as cos and -sin. The table starts at
    // k = 1, as k = 0 would be the trivial factor 1. Entry j = 7 has k = 8, an angle of 45
    // degrees: 0.707, -0.707, then for 135 degrees -0.707, -0.707.
    for (int j = 0; j < 16; ++j) {
        const int k = j + 1;
        EXPECT_NEAR(plan->Twiddles[4 * j], std::cos(k * th), 1e-6);
        EXPECT_NEAR(plan->Twiddles[4 * j + 1], -std::sin(k * th), 1e-6);
        EXPECT_NEAR(plan->Twiddles[4 * j + 2], std::cos(3 * k * th), 1e-6);
        EXPECT_NEAR(plan->Twiddles[4 * j + 3], -std::sin(3 * k * th), 1e-6);
    }
    DoneFFT(plan);

    TRealFFTRec* real = InitRealFFT(6);
    for (int j = 0; j < 16; ++j) {
        EXPECT_NEAR(real->RealTwiddles[2 * j], 0.5 * std::cos((j + 1) * th), 1e-6);
        EXPECT_NEAR(real->RealTwiddles[2 * j + 1], 0.5 - 0.5 * std::sin((j + 1) * th), 1e-6);
    }
    // Index 1 reversed in five bits is 10000, or 16; a table for the full 64 points would hold 32
    // here.
    EXPECT_EQ(real->BitReverse[1], 16);  // the 32-point half plan's table
    DoneRealFFT(real);
}

TEST(FFT, BitReverseTableOfEightPoints) {
    int32_t t[8];
    BuildBitReverseTable(t, 3);
    // Three-bit reversal: 1 = 001 becomes 100 = 4, and 3 = 011 becomes 110 = 6.
    EXPECT_EQ(std::vector<int32_t>(t, t + 8), (std::vector<int32_t>{0, 4, 2, 6, 1, 5, 3, 7}));
}

TEST(FFTWindow, EightPointFixedPointTables) {
    struct Case {
        TMMFFTWindow window;
        std::vector<int32_t> first;  // leading entries
    };
    // Weight 1.0 is stored as 32767 and products are rounded to nearest: Hamming starts at 0.08 *
    // 32767 = 2621.4, giving 2621, and Gaussian at exp(-5) * 32767 = 220.8, giving 221. The
    // windows are periodic, with the peak at entry 4 and no repeat of entry 0 at the end.
    const Case cases[] = {
        {fwHamming, {2621, 7036, 17694, 28352, 32767, 28352, 17694, 7036}},
        {fwRectangular, {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767}},
        {fwHanning, {0}},
        {fwBlackman, {0}},
        {fwGaussian, {221}},
    };
    for (const auto& c : cases) {
        int32_t t[8];
        BuildFFTWindowTable(t, c.window, 3);
        for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(t[i], c.first[i]) << c.window << " n=" << i;
    }
}

TEST(FFTWindow, WeightsFollowTheirFormulas) {
    const int N = 16;
    for (int n = 0; n < N; ++n) {
        const double c1 = std::cos(2 * M_PI * n / N), c2 = std::cos(4 * M_PI * n / N);
        // With N = 16 and n = 0 this is -16/17, so Welch starts near 0.114 and Parzen near 0.059.
        const double r = (2.0 * n - N) / (N + 1);
        EXPECT_NEAR(GetFFTWindowValue(fwHamming, n, N), 0.54 - 0.46 * c1, 1e-7);
        EXPECT_NEAR(GetFFTWindowValue(fwHanning, n, N), 0.5 - 0.5 * c1, 1e-7);
        EXPECT_NEAR(GetFFTWindowValue(fwBlackman, n, N), 0.42 - 0.5 * c1 + 0.08 * c2, 1e-7);
        EXPECT_NEAR(GetFFTWindowValue(fwGaussian, n, N), std::exp(-5.0 * (2.0 * n - N) * (2.0 * n - N) / (N * N)), 1e-7);
        EXPECT_NEAR(GetFFTWindowValue(fwWelch, n, N), 1 - r * r, 1e-7);
        EXPECT_NEAR(GetFFTWindowValue(fwParzen, n, N), 1 - std::fabs(r), 1e-7);
    }
    // Welch and Parzen use N+1, so their ends stay above zero.
    EXPECT_GT(GetFFTWindowValue(fwWelch, 0, N), 0.0f);
    EXPECT_GT(GetFFTWindowValue(fwParzen, 0, N), 0.0f);
    // An unknown window number weighs everything by 1, like the rectangular window, and so does a
    // length of zero, which the formulas could not divide by.
    EXPECT_EQ(GetFFTWindowValue(7, 3, N), 1.0f);
    EXPECT_EQ(GetFFTWindowValue(-1, 3, N), 1.0f);
    EXPECT_EQ(GetFFTWindowValue(fwHanning, 3, 0), 1.0f);
}

TEST(FFTKernels, ScaleAndComplexMultiplyCoverTheirRemainders) {
    for (int count : {0, 1, 7, 8, 13}) {
        // One element beyond the count serves as a guard: it must still be 2 afterwards.
        std::vector<float> v(count + 1, 2.0f);
        ScaleFloatArray(count, 1.5f, v.data());
        for (int i = 0; i < count; ++i) EXPECT_EQ(v[i], 3.0f);
        EXPECT_EQ(v[count], 2.0f) << "scaled past the count";
    }
    // A negative count must return before the null array is touched.
    ScaleFloatArray(-4, 2.0f, nullptr);

    for (int count : {0, 1, 3, 4, 5, 9}) {
        std::vector<float> a(2 * count + 2), b(2 * count + 2);
        for (int i = 0; i < count + 1; ++i) {
            a[2 * i] = float(i + 1);
            a[2 * i + 1] = 2.0f;
            b[2 * i] = 3.0f;
            b[2 * i + 1] = -1.0f;
        }
        // The product replaces the first array; the extra pair in each array guards the end.
        MulComplexArray(count, a.data(), b.data());
        for (int i = 0; i < count; ++i) {
            // (i+1 + 2i)(3 - i) = 3(i+1) + 2 + (6 - (i+1))i
            EXPECT_EQ(a[2 * i], 3.0f * (i + 1) + 2.0f);
            // For i = 4, (5 + 2i)(3 - i) = 17 + i. Small whole numbers are exact in float, so
            // equality can be demanded.
            EXPECT_EQ(a[2 * i + 1], 6.0f - (i + 1));
        }
        EXPECT_EQ(a[2 * count], float(count + 1)) << "multiplied past the count";
    }
    float x[2] = {1, 1};
    // With either array null the call does nothing, so x keeps its values.
    MulComplexArray(1, x, nullptr);
    MulComplexArray(1, nullptr, x);
    EXPECT_EQ(x[0], 1.0f);
}

}  // namespace
}  // namespace velmaro
