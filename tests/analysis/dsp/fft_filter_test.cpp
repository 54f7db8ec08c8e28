#include "analysis/dsp/fft_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "engine/chain/pcm.h"

namespace velmaro {
namespace {

WAVEFORMATEX pcm(int bits, int channels, uint32_t rate = 44100) {
    WAVEFORMATEX f{};
    pcmBuildWaveHeader(&f, bits, channels, rate);
    return f;
}

struct FilterDeleter {
    void operator()(TFFTFilterRec* f) const { FreeFFTFilter(f); }
};
using FilterPtr = std::unique_ptr<TFFTFilterRec, FilterDeleter>;

FilterPtr makeFilter(int channels, int32_t fftLength, uint32_t rate = 44100) {
    const WAVEFORMATEX f = pcm(16, channels, rate);
    return FilterPtr(CreateFFTFilter(&f, fftLength));
}

// The taps the design must produce, computed here in double straight from
// the frequency-sampling formula (no FFT): gains are linear per bin 0..M.
std::vector<double> referenceTaps(const std::vector<double>& gains, int n, int window) {
    const int m = n / 2;
    std::vector<double> taps(m + 1);
    for (int i = 0; i <= m; ++i) {
        double h = 0;
        for (int k = 0; k <= m; ++k) {
            const double g = (k == 0 || k == m) ? 0.5 * gains[k] : gains[k];
            h += g * std::cos(2 * M_PI * k * (n / 4.0 - i) / n);
        }
        taps[i] = GetFFTWindowValue(window, i, m) * h / n;
    }
    return taps;
}

// Direct convolution of one channel.
std::vector<double> convolve(const std::vector<int16_t>& x, const std::vector<double>& taps) {
    std::vector<double> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        double acc = 0;
        for (std::size_t t = 0; t < taps.size() && t <= i; ++t) acc += taps[t] * x[i - t];
        y[i] = acc;
    }
    return y;
}

std::vector<int16_t> noise16(std::size_t count, int amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<int16_t> v(count);
    for (auto& s : v) s = int16_t(d(rng));
    return v;
}

TEST(FFTFilter, CreationPicksTheLargestPowerOfTwoUpTo1024) {
    const struct {
        int32_t asked, n;
    } cases[] = {{4096, 1024}, {1024, 1024}, {300, 256}, {256, 256}, {9, 8}, {8, 8}};
    for (auto c : cases) {
        auto f = makeFilter(2, c.asked);
        ASSERT_TRUE(f) << c.asked;
        EXPECT_EQ(f->FFTLength, c.n) << c.asked;
        EXPECT_EQ(f->HalfLength, c.n / 2);
        EXPECT_EQ(f->Window, fwHamming);
        EXPECT_EQ(f->PCMType, 3);
    }
}

TEST(FFTFilter, CreationRefusesWhatItCannotFilter) {
    const WAVEFORMATEX eight = pcm(8, 2), mono = pcm(16, 1);
    WAVEFORMATEX surround = pcm(16, 2);
    surround.nChannels = 6;
    WAVEFORMATEX adpcm = pcm(16, 2);
    adpcm.wFormatTag = 2;
    EXPECT_EQ(CreateFFTFilter(nullptr, 256), nullptr);
    EXPECT_EQ(CreateFFTFilter(&eight, 256), nullptr);
    EXPECT_EQ(CreateFFTFilter(&surround, 256), nullptr);
    EXPECT_EQ(CreateFFTFilter(&adpcm, 256), nullptr);
    EXPECT_EQ(CreateFFTFilter(&mono, 7), nullptr);
    EXPECT_EQ(GetPCMType(nullptr), -1);
    EXPECT_EQ(GetPCMType(&adpcm), -1);
    EXPECT_EQ(GetPCMType(&eight), 2);
    EXPECT_EQ(GetPCMType(&mono), 1);
    TFFTFilterRec* none = nullptr;
    FreeFFTFilter(none);
    int16_t s[4] = {5, 6, 7, 8};
    EXPECT_FALSE(DoFFTFilter(nullptr, chBoth, s, sizeof s));
    EXPECT_EQ(s[0], 5);
}

// All bins at 0 dB: an impulse comes back as one sample of 0.99763 of it,
// N/4 samples later, on every channel.
TEST(FFTFilter, FlatResponseIsAScaledDelayOfAQuarterBlock) {
    for (int channels : {1, 2}) {
        for (int32_t n : {8, 64, 256, 1024}) {
            auto f = makeFilter(channels, n);
            std::vector<int16_t> buf(std::size_t(4 * n) * channels, 0);
            for (int c = 0; c < channels; ++c) buf[std::size_t(3 * channels + c)] = int16_t(c ? -20000 : 20000);
            EXPECT_FALSE(DoFFTFilter(f.get(), chBoth, buf.data(), int32_t(buf.size() * 2)));
            for (std::size_t i = 0; i < buf.size(); ++i) {
                const std::size_t frame = i / channels;
                const int c = int(i % channels);
                const int want = frame == std::size_t(3 + n / 4) ? (c ? -19952 : 19952) : 0;
                ASSERT_NEAR(buf[i], want, 1) << "channels " << channels << " N " << n << " frame " << frame;
            }
        }
    }
}

// A band setting against the direct-form reference, across block
// boundaries and with the overlap carried between calls.
// A flat curve skips the transform. The stream it gives must be the one the
// transform gives (up to the last bit of rounding), also across changes of the
// curve to shaped and back while the stream runs, at any level, window and
// call size.
TEST(FFTFilter, AFlatCurveGivesTheTransformsStreamWithoutIt) {
    struct Step {
        int32_t frames;
        float gain;  // a flat curve at this level, or NAN for a shaped one
    };
    const Step steps[] = {{300, 0.0f}, {77, 0.0f}, {513, NAN}, {256, 0.0f}, {1000, -9.0f}, {64, NAN}, {900, 4.0f}};
    for (int window : {fwHamming, fwHanning, fwRectangular}) {
        for (int32_t n : {8, 256, 1024}) {
            auto quick = makeFilter(2, n);
            auto full = makeFilter(2, n);
            const auto input = noise16(std::size_t(2 * 3110), 20000, unsigned(window + n));
            auto a = input, b = input;
            std::size_t at = 0;
            for (const Step& s : steps) {
                for (auto* f : {quick.get(), full.get()}) {
                    SetFFTFilterWindow(f, window);
                    if (std::isnan(s.gain)) {
                        const TFFTFilterBand bands[] = {{1000, 4000, 9.0f}, {8000, 12000, -12.0f}};
                        SetFFTFilterBands(f, bands, 2);
                    } else {
                        SetFFTFilterBand(f, 0, 22050, s.gain);
                    }
                }
                ASSERT_EQ(quick->PureDelay, !std::isnan(s.gain));
                full->PureDelay = false;  // the transform whatever the curve
                DoFFTFilter(quick.get(), chBoth, a.data() + at, 4 * s.frames);
                DoFFTFilter(full.get(), chBoth, b.data() + at, 4 * s.frames);
                at += std::size_t(2 * s.frames);
            }
            ASSERT_EQ(at, input.size());
            int differ = 0;
            for (std::size_t i = 0; i < a.size(); ++i) {
                ASSERT_NEAR(a[i], b[i], 1) << "window " << window << " N " << n << " sample " << i;
                differ += a[i] != b[i];
            }
            EXPECT_LT(differ, int(a.size() / 50)) << "window " << window << " N " << n;
        }
    }
}

TEST(FFTFilter, OutputEqualsTheDirectConvolutionOfTheDesignedTaps) {
    const int n = 256;
    for (int window : {fwHamming, fwHanning, fwRectangular}) {
        auto f = makeFilter(1, n);
        SetFFTFilterWindow(f.get(), window);
        SetFFTFilterBand(f.get(), 1000, 4000, 9.0f);
        SetFFTFilterBand(f.get(), 8000, 12000, -12.0f);
        std::vector<double> gains(n / 2 + 1);
        for (int k = 0; k <= n / 2; ++k) gains[k] = f->Gains[k];
        const auto taps = referenceTaps(gains, n, window);

        const auto input = noise16(std::size_t(8 * n), 6000, window + 1);
        auto out = input;
        // Calls of one block each and then of several: no leading silence.
        int32_t pos = 0;
        for (int32_t len : {n, n, 2 * n, 4 * n}) {
            DoFFTFilter(f.get(), chBoth, out.data() + pos, 2 * len);
            pos += len;
        }
        const auto want = convolve(input, taps);
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_NEAR(out[i], want[i], 1.5) << "window " << window << " sample " << i;
    }
}

TEST(FFTFilter, BandsMapToInclusiveBinRanges) {
    // 44100 Hz, N = 256: bins 172.265625 Hz wide.
    struct Case {
        float f1, f2;
        int k1, k2;
    };
    const Case cases[] = {
        {1000, 1000, 5, 5},      // F1 = F2 widens to 1000 .. 1001
        {4000, 2000, 11, 23},    // swapped
        {0, 130, 0, 0},
        {11000, 16500, 63, 95},
        {30000, 40000, 127, 128},  // F1 above Nyquist: Nyquist - 1
        {-500, 300, 0, 1},        // negative frequencies stop at bin 0
        {-1e30f, 1e30f, 0, 128},  // never outside the gain arrays
    };
    for (const auto& c : cases) {
        auto f = makeFilter(2, 256);
        const float unity = f->Gains[0];
        SetFFTFilterBand(f.get(), c.f1, c.f2, 12.0f);
        for (int k = 0; k <= 128; ++k) {
            const bool in = k >= c.k1 && k <= c.k2;
            EXPECT_NEAR(f->Gains[k], in ? std::pow(10.0, 18.0 / 20) : unity, 1e-5)
                << c.f1 << ".." << c.f2 << " bin " << k;
        }
        EXPECT_EQ(f->Gains[129], 0.0f) << "wrote past bin M";
    }
    // At an odd rate the Nyquist frequency still reaches bin M: flat is flat.
    for (uint32_t rate : {11025u, 22050u, 44100u, 8000u}) {
        auto odd = makeFilter(1, 256, rate);
        for (int k = 0; k <= 128; ++k) ASSERT_EQ(odd->Gains[k], odd->Gains[0]) << rate << " Hz, bin " << k;
    }
    auto f = makeFilter(2, 256);
    SetFFTFilterBins(f.get(), -40, 100000, -6.0f);
    for (int k = 0; k <= 128; ++k) EXPECT_FLOAT_EQ(f->Gains[k], 1.0f);
    EXPECT_EQ(f->Gains[129], 0.0f);
    EXPECT_EQ(f->Gains[130], 0.0f);
}

// A band list is designed once, from a flat start, with the same response as
// clearing and setting its bands one by one.
TEST(FFTFilter, ABandListGivesTheResponseOfItsBandsSetInTurn) {
    auto stepwise = makeFilter(2, 256);
    auto listed = makeFilter(2, 256);
    for (auto* f : {stepwise.get(), listed.get()}) SetFFTFilterBand(f, 500, 3000, 15.0f);  // an older setting
    SetFFTFilterBand(stepwise.get(), 0, 22050, 0.0f);
    SetFFTFilterBand(stepwise.get(), 1000, 4000, 9.0f);
    SetFFTFilterBand(stepwise.get(), 3000, 6000, -12.0f);  // shares bins with the one before and wins them
    const TFFTFilterBand bands[] = {{1000, 4000, 9.0f}, {3000, 6000, -12.0f}};
    SetFFTFilterBands(listed.get(), bands, 2);
    for (int k = 0; k <= 128; ++k) ASSERT_EQ(listed->Gains[k], stepwise->Gains[k]) << "bin " << k;
    for (int i = 0; i < 2 * 256; ++i) ASSERT_EQ(listed->Kernel[i], stepwise->Kernel[i]) << "kernel " << i;
    SetFFTFilterBands(listed.get(), nullptr, 0);
    for (int k = 0; k <= 128; ++k) ASSERT_FLOAT_EQ(listed->Gains[k], listed->Gains[0]) << "bin " << k;
}

TEST(FFTFilter, GainAboveFullScaleClampsAndReportsIt) {
    auto f = makeFilter(2, 256);
    SetFFTFilterBand(f.get(), 0, 22050, 20.0f);
    std::vector<int16_t> buf(4096);
    for (std::size_t i = 0; i < buf.size(); ++i)
        buf[i] = int16_t(32000 * std::sin(2 * M_PI * 1000.0 * double(i / 2) / 44100));
    EXPECT_TRUE(DoFFTFilter(f.get(), chBoth, buf.data(), int32_t(buf.size() * 2)));
    int high = 0, low = 0;
    for (int16_t s : buf) {
        high += s == 32767;
        low += s == -32768;
    }
    EXPECT_GT(high, 0);
    EXPECT_GT(low, 0);
    // The same signal at 0 dB does not clip.
    auto g = makeFilter(2, 256);
    for (std::size_t i = 0; i < buf.size(); ++i)
        buf[i] = int16_t(32000 * std::sin(2 * M_PI * 1000.0 * double(i / 2) / 44100));
    EXPECT_FALSE(DoFFTFilter(g.get(), chBoth, buf.data(), int32_t(buf.size() * 2)));
}

// chLeft / chRight on stereo filter one side; the other comes back as it
// went in. chRight on mono filters the only channel.
TEST(FFTFilter, ChannelModesLeaveTheOtherSideUntouched) {
    const int n = 64;
    const auto input = noise16(std::size_t(8 * n), 9000, 5);
    auto both = makeFilter(2, n);
    SetFFTFilterBand(both.get(), 2000, 9000, 6.0f);
    auto filteredBoth = input;
    DoFFTFilter(both.get(), chBoth, filteredBoth.data(), int32_t(input.size() * 2));

    for (int32_t mode : {chLeft, chRight}) {
        auto f = makeFilter(2, n);
        SetFFTFilterBand(f.get(), 2000, 9000, 6.0f);
        auto out = input;
        DoFFTFilter(f.get(), mode, out.data(), int32_t(out.size() * 2));
        const std::size_t kept = mode == chLeft ? 1 : 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (i % 2 == kept) ASSERT_EQ(out[i], input[i]) << "mode " << mode << " i " << i;
            else ASSERT_EQ(out[i], filteredBoth[i]) << "mode " << mode << " i " << i;
        }
    }

    auto mono = makeFilter(1, n);
    auto monoRef = makeFilter(1, n);
    std::vector<int16_t> a(std::size_t(4 * n), 0), b;
    a[2] = 12000;
    b = a;
    DoFFTFilter(mono.get(), chRight, a.data(), int32_t(a.size() * 2));
    DoFFTFilter(monoRef.get(), chBoth, b.data(), int32_t(b.size() * 2));
    EXPECT_EQ(a, b);
    EXPECT_NE(a[2 + n / 4], 0);
}

// Whatever the call sizes, the output is one stream: the direct convolution
// of the input, so the input delayed by N/4 frames and nothing inserted or
// held back beyond that. A part frame at the end of a call stays as it was.
TEST(FFTFilter, AnyCallSizesGiveTheSameContinuousStream) {
    struct Case {
        int channels;
        int32_t n;
        std::vector<int32_t> frames;  // frames per call, repeated
    };
    const Case cases[] = {
        {2, 256, {511}},          // just short of whole blocks
        {2, 256, {100, 300, 7}},  // smaller and larger than a block
        {1, 256, {1}},            // frame by frame
        {1, 64, {1000, 3}},
        {2, 1024, {1025, 2047, 10}},
        {1, 8, {3, 5, 13}},
    };
    for (const Case& c : cases) {
        auto f = makeFilter(c.channels, c.n);
        SetFFTFilterBand(f.get(), 300, 2500, 8.0f);
        std::vector<double> gains(std::size_t(c.n / 2 + 1));
        for (int k = 0; k <= c.n / 2; ++k) gains[std::size_t(k)] = f->Gains[k];
        const auto taps = referenceTaps(gains, c.n, fwHamming);
        const std::size_t total = std::size_t(5 * c.n + 37);
        const auto input = noise16(total * std::size_t(c.channels), 7000, unsigned(c.n + c.channels));
        auto out = input;
        std::size_t pos = 0;
        for (std::size_t i = 0; pos < total; ++i) {
            const std::size_t len = std::min<std::size_t>(std::size_t(c.frames[i % c.frames.size()]), total - pos);
            DoFFTFilter(f.get(), chBoth, out.data() + pos * std::size_t(c.channels),
                        int32_t(len * std::size_t(c.channels) * 2));
            pos += len;
        }
        for (int ch = 0; ch < c.channels; ++ch) {
            std::vector<int16_t> x(total);
            for (std::size_t i = 0; i < total; ++i) x[i] = input[i * std::size_t(c.channels) + std::size_t(ch)];
            const auto want = convolve(x, taps);
            for (std::size_t i = 0; i < total; ++i)
                ASSERT_NEAR(out[i * std::size_t(c.channels) + std::size_t(ch)], want[i], 1.5)
                    << "channels " << c.channels << " N " << c.n << " calls of " << c.frames[0] << " frame " << i;
        }
    }
    // An odd byte count leaves its part frame alone.
    auto f = makeFilter(2, 64);
    int16_t odd[3] = {100, 200, 300};
    DoFFTFilter(f.get(), chBoth, odd, 6);
    EXPECT_EQ(odd[2], 300);
}

// After the last frame, N/4 frames of silence bring it out.
TEST(FFTFilter, SilenceOfTheLatencyReleasesTheLastFrame) {
    for (int32_t n : {8, 256, 1024}) {
        auto f = makeFilter(1, n);
        EXPECT_EQ(GetFFTFilterLatency(f.get()), n / 4);
        std::vector<int16_t> buf(std::size_t(3 * n + 5), 0);
        buf.back() = 20000;
        DoFFTFilter(f.get(), chBoth, buf.data(), int32_t(buf.size() * 2));
        std::vector<int16_t> tail(std::size_t(GetFFTFilterLatency(f.get())), 0);
        DoFFTFilter(f.get(), chBoth, tail.data(), int32_t(tail.size() * 2));
        EXPECT_NEAR(tail.back(), 19952, 1) << n;
    }
    EXPECT_EQ(GetFFTFilterLatency(nullptr), 0);
}

TEST(FFTFilter, ResetClearsTheHistoryButKeepsTheBands) {
    const int n = 64;
    auto f = makeFilter(1, n);
    SetFFTFilterBand(f.get(), 0, 22050, 6.0f);
    const float gain = f->Gains[3];
    std::vector<int16_t> buf(std::size_t(n) + 10, 3000);
    DoFFTFilter(f.get(), chBoth, buf.data(), int32_t(buf.size() * 2));
    ResetFFTFilter(f.get());
    for (float t : f->Chan[0].Tail) ASSERT_EQ(t, 0.0f);
    EXPECT_EQ(f->Gains[3], gain);
    // After a reset, silence in gives silence out: no stale tail.
    std::vector<int16_t> quiet(std::size_t(4 * n), 0);
    DoFFTFilter(f.get(), chBoth, quiet.data(), int32_t(quiet.size() * 2));
    for (int16_t s : quiet) EXPECT_EQ(s, 0);
}

// The audio thread filters while the main thread redesigns and resets; run
// under ThreadSanitizer this proves the locks. Bounded by counts, no sleeps.
TEST(FFTFilter, RedesignAndResetMayRunWhileAnotherThreadFilters) {
    auto f = makeFilter(2, 256);
    // The audio thread runs at most two buffers ahead of the main thread's
    // changes, so neither can starve the other of the filter's lock (a
    // scheduler may otherwise hand it to the tight audio loop every time).
    std::atomic<int> steps{0};
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<int16_t> buf(2048, 1000);
        for (int done = 0; !stop.load();) {
            if (done < 2 * (steps.load() + 1)) {
                DoFFTFilter(f.get(), chBoth, buf.data(), 4096);
                ++done;
            } else {
                std::this_thread::yield();
            }
        }
    });
    for (int i = 0; i < 200; ++i) {
        SetFFTFilterBand(f.get(), float(100 * i), float(100 * i + 3000), float(i % 12));
        if (i % 10 == 0) ResetFFTFilter(f.get());
        if (i % 50 == 0) SetFFTFilterWindow(f.get(), i / 50);
        steps.fetch_add(1);
    }
    stop = true;
    audio.join();
}

}  // namespace
}  // namespace velmaro
