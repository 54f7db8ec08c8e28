#include <gtest/gtest.h>

#include <QBackingStore>
#include <QCoreApplication>
#include <QImage>
#include <QScreen>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#include "analysis/displays/decay.h"
#include "analysis/displays/spectrum.h"
#include "platform/ui/screen_writer.h"
#include "display_test_util.h"

using namespace velmaro;
using namespace velmaro::displaytest;

namespace {

// Exposes the frame stages so drawing tests can set bar heights exactly.
class TestSpectrum : public TMMSpectrum {
public:
    using TMMSpectrum::CalcMagnitudes;
    using TMMSpectrum::DrawFrame;
    using TMMSpectrum::MagnitudeData;
    using TMMSpectrum::SpectrumData;

    // Linear amplitude, no pre-emphasis: the magnitude that draws a bar of
    // exactly h pixels in the column of the given bin (bin = column here).
    void SetBarHeight(int bin, int h) {
        const uint64_t cf = static_cast<uint32_t>(ColumnFactor(bin));
        int32_t m = static_cast<int32_t>(((static_cast<uint64_t>(h) << Shift()) + cf - 1) / cf);
        MagnitudeData()[bin] = h <= 0 ? 0 : m;
    }
};

struct SpectrumFixture : ::testing::Test {
    SpectrumFixture() { App(); }
    TMMManualTimerScope timer;

    // 256 x 100 drawing area, one column per bin (N = 512, linear axis,
    // FS 1), linear amplitude at full scale, no bevel.
    std::unique_ptr<TestSpectrum> Make(TMMSpectrumKind kind = skBars) {
        auto s = std::make_unique<TestSpectrum>();
        s->Bevel().SetNone();
        s->SetBounds(0, 0, 256, 100);
        s->SetSampleRate(44100);
        s->SetFFTLength(512);
        s->SetKind(kind);
        s->SetColor(1, clYellow);
        s->SetColor(4, clOlive);
        s->Picture();  // the first full paint, so later frames draw on it
        return s;
    }

    // A 16-bit mono sine on the centre of bin `bin` of an N-point frame.
    static std::vector<int16_t> Sine(int n, int bin, double amplitude) {
        std::vector<int16_t> d(n);
        for (int i = 0; i < n; ++i)
            d[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * bin * i / n)));
        return d;
    }

    static std::string Col(TestSpectrum& s, int x) {
        return Column(s.DIBCanvas(), x,
                      {{s.GetColor(0), 'a'}, {s.GetColor(1), 'b'}, {s.GetColor(2), 'c'}, {s.GetColor(3), '1'},
                       {s.GetColor(4), '2'}, {s.GetColor(5), '3'}});
    }
    // Rows from the top where column x has any of the bar colours.
    static std::pair<int, int> LitRows(TestSpectrum& s, int x) {
        int top = -1, bottom = -1;
        for (int y = 0; y < s.DIBCanvas().Height(); ++y) {
            const TColor c = s.DIBCanvas().Pixel(x, y);
            if (c != ColorToRGB(s.Color()) && c != ColorToRGB(s.GetColor(3)) && c != ColorToRGB(s.GetColor(4)) &&
                c != ColorToRGB(s.GetColor(5))) {
                if (top < 0) top = y;
                bottom = y;
            }
        }
        return {top, bottom};
    }
};

}  // namespace

TEST_F(SpectrumFixture, PropertiesClampOrIgnoreAsDocumented) {
    auto s = Make();
    const struct {
        int in, out;
    } lengths[] = {{1000, 512}, {5, 8}, {10000, 4096}, {4096, 4096}, {255, 128}};
    for (const auto& c : lengths) {
        s->SetFFTLength(c.in);
        EXPECT_EQ(s->FFTLength(), c.out) << c.in;
    }
    s->SetVerticalScale(0);
    EXPECT_EQ(s->VerticalScale(), 1);
    s->SetVerticalScale(1000);
    EXPECT_EQ(s->VerticalScale(), 500);
    s->SetVerticalScale(20);
    EXPECT_EQ(s->VerticalScale(), 20);
    s->SetFrequencyScale(12);
    EXPECT_EQ(s->FrequencyScale(), 8);
    s->SetSpotHeight(34);  // above 100 div 3
    EXPECT_EQ(s->SpotHeight(), 1);
    s->SetSpace(6);
    EXPECT_EQ(s->Space(), 1);
    s->SetPeakDelay(51);
    EXPECT_EQ(s->PeakDelay(), 20);
    s->SetNumPeaks(-1);
    EXPECT_EQ(s->NumPeaks(), 1);
    s->SetGain(sg9db);
    EXPECT_EQ(s->PreEmphasis(), 1);
    EXPECT_EQ(s->Tilt(), 1);
    s->SetMode(mStereo);
    s->SetBitLength(b16Bit);
    s->SetFFTLength(256);
    EXPECT_EQ(s->NumDataBytes(), 1024);
}

TEST_F(SpectrumFixture, FormatsAreCheckedAndSetTheRateAndLayout) {
    auto s = Make();
    WAVEFORMATEX f = Format(24, 2, 44100);
    try {
        s->SetPCMWaveFormat(&f);
        FAIL() << "no exception";
    } catch (const EMMSpectrumError& e) {
        EXPECT_STREQ(e.what(), "Invalid WaveFormat");
    }
    EXPECT_EQ(s->BitLength(), b8Bit);
    f = Format(16, 2, 6000);
    s->SetPCMWaveFormat(&f);
    EXPECT_EQ(s->SampleRate(), 8000);
    EXPECT_EQ(s->BitLength(), b16Bit);
    EXPECT_EQ(s->Mode(), mStereo);
}

TEST_F(SpectrumFixture, FullScaleInputFiresPcmOverflowPerSample) {
    struct Case {
        TMMSpectrumGain gain;
        int bits, channels;
        int value;
        int expected;  // per frame of N = 128
    };
    const Case cases[] = {
        {sgNone, 16, 2, 32766, 128}, {sg6db, 16, 2, 32766, 128}, {sg12db, 16, 2, 32766, 0},
        {sgNone, 16, 1, 32766, 0},   {sgNone, 16, 1, 32767, 128}, {sgNone, 8, 1, 255, 128},
        {sgNone, 8, 1, 254, 0},
    };
    for (const auto& c : cases) {
        auto s = Make();
        s->SetFFTLength(128);
        const WAVEFORMATEX f = Format(c.bits, c.channels, 44100);
        s->SetPCMWaveFormat(&f);
        s->SetGain(c.gain);
        int fired = 0;
        s->OnPcmOverflow = [&](TComponent*) { ++fired; };
        std::vector<uint8_t> data(s->NumDataBytes());
        if (c.bits == 8)
            std::fill(data.begin(), data.end(), static_cast<uint8_t>(c.value));
        else
            for (size_t i = 0; i < data.size() / 2; ++i) reinterpret_cast<int16_t*>(data.data())[i] = c.value;
        s->RefreshPCMData(data.data());
        EXPECT_EQ(fired, c.expected) << c.gain << " " << c.bits << " " << c.value;
    }
}

TEST_F(SpectrumFixture, SilenceAtTheEightBitMidpointGivesAnEmptySpectrum) {
    auto s = Make();
    const WAVEFORMATEX f = Format(8, 1, 22050);
    s->SetPCMWaveFormat(&f);
    std::vector<uint8_t> data(s->NumDataBytes(), 128);
    s->RefreshPCMData(data.data());
    for (int i = 0; i < s->FFTLength(); ++i) ASSERT_EQ(s->SpectrumValue(i), 0) << i;
}

TEST_F(SpectrumFixture, TheSixteenBitStoreSaturatesAndThePowerDoesNotOverflow) {
    auto s = Make();
    s->SetWindow(fwRectangular);
    const WAVEFORMATEX f = Format(16, 1, 44100);
    s->SetPCMWaveFormat(&f);
    // A full-scale constant: the DC bin is N x 32767 / (N / 2) = 65534.
    std::vector<int16_t> dc(s->FFTLength(), 32767);
    s->RefreshPCMData(dc.data());
    EXPECT_EQ(s->SpectrumValue(0), 32767);
    EXPECT_GT(s->Magnitude(0), 16 * 32767 - 16);
    // The most negative pair: 2^31 as a power, a linear magnitude of 16 x 46341.
    s->SpectrumData()[2 * 3] = -32768;
    s->SpectrumData()[2 * 3 + 1] = -32768;
    s->CalcMagnitudes();
    EXPECT_EQ(s->Magnitude(3), static_cast<int32_t>(16 * std::sqrt(2147483648.0)));
    s->SetLogAmp(true);
    s->SpectrumData()[2 * 3] = -32768;
    s->SpectrumData()[2 * 3 + 1] = -32768;
    s->CalcMagnitudes();
    EXPECT_GT(s->Magnitude(3), 0);
}

TEST_F(SpectrumFixture, ASineLandsInItsColumnAtItsHeightInLinearAndDecibelModes) {
    struct Case {
        bool logAmp;
        double amplitude;
        int expectedHeight;
    };
    const Case cases[] = {
        {false, 32767, 100}, {false, 16384, 50}, {false, 3277, 10},
        {true, 32767, 100},  {true, 3277, 66},  {true, 328, 33},
    };
    for (const auto& c : cases) {
        auto s = Make(skVLines);
        s->SetWindow(fwRectangular);
        s->SetLogAmp(c.logAmp);
        const WAVEFORMATEX f = Format(16, 1, 44100);
        s->SetPCMWaveFormat(&f);
        const auto data = Sine(s->FFTLength(), 64, c.amplitude);
        s->RefreshPCMData(data.data());
        ASSERT_EQ(s->Bar(64).FirstColumn, 64);
        EXPECT_NEAR(s->Bar(64).Height, c.expectedHeight, 1) << c.logAmp << " " << c.amplitude;
        EXPECT_LE(s->Bar(63).Height, 1);
        EXPECT_LE(s->Bar(65).Height, 1);
        EXPECT_EQ(s->PeakFreq().PeakColumn, 64);
        // The vertical bar of column 64 is centred and as high as the bar.
        const int h = std::clamp(s->Bar(64).Height, 0, 99);
        EXPECT_EQ(LitRows(*s, 64), std::make_pair(100 - (100 + h) / 2 - 1, (100 + h) / 2)) << c.amplitude;
    }
}

TEST_F(SpectrumFixture, TiltAndPreEmphasisAreNormalisedAtTheReferenceFrequency) {
    // A sine on bin 12 of N = 512 at 44100 Hz is 1033.6 Hz: set RefFreq there.
    auto height = [&](TMMSpectrumGain gain, int bin) {
        auto s = Make();
        s->SetWindow(fwHanning);
        s->SetLogAmp(true);
        s->SetRefFreq(1034);
        s->SetGain(gain);
        const WAVEFORMATEX f = Format(16, 1, 44100);
        s->SetPCMWaveFormat(&f);
        const auto data = Sine(s->FFTLength(), bin, 8000);
        s->RefreshPCMData(data.data());
        return s->Bar(bin).Height;
    };
    const int ref = height(sgNone, 12);
    EXPECT_NEAR(height(sg6db, 12), ref, 2);
    EXPECT_NEAR(height(sg6db, 24) - height(sgNone, 24), 6 * 100 / 60, 2);  // 6 dB = 10 px
    EXPECT_NEAR(height(sg3db, 24) - height(sgNone, 24), 3 * 100 / 60, 2);
}

TEST_F(SpectrumFixture, DecayModesShapeTheBinValuesFrameByFrame) {
    auto run = [&](TMMDecayMode mode, const std::vector<double>& amplitudes) {
        auto s = Make();
        s->SetWindow(fwRectangular);
        s->SetDecayMode(mode);
        s->SetDecay(7);
        const WAVEFORMATEX f = Format(16, 1, 44100);
        s->SetPCMWaveFormat(&f);
        std::vector<int32_t> out;
        for (double a : amplitudes) {
            const auto data = Sine(s->FFTLength(), 40, a);
            s->RefreshPCMData(data.data());
            out.push_back(s->Magnitude(40));
        }
        return out;
    };
    const auto stepUp = run(dmStepUp, {16000, 0, 0, 0});
    const float f7 = DecayFactorFor(7);
    ASSERT_NEAR(stepUp[0], 16 * 16000, 16 * 2);
    for (int k = 1; k < 4; ++k) EXPECT_NEAR(stepUp[k], stepUp[0] * std::pow(f7, k), 2) << k;

    std::vector<double> amps(14, 0);
    amps[0] = 16000;
    const auto uniform = run(dmUniform, amps);
    for (int k = 0; k < 12; ++k) EXPECT_NEAR(uniform[k], uniform[0] / (k + 1), 1) << k;  // mean so far
    EXPECT_EQ(uniform[12], 0);  // from the 13th frame on the loud one has left the twelve
}

TEST_F(SpectrumFixture, ANewAnalyserUsesTheUnrootedDecayFactorUntilDecayChanges) {
    auto s = Make();
    EXPECT_FLOAT_EQ(s->DecayFactor(), 0.0001f);
    s->SetDecay(2);
    s->SetDecay(1);
    EXPECT_FLOAT_EQ(s->DecayFactor(), 0.01f);
    EXPECT_EQ(s->AverageCount(), 1);
    s->SetDecay(16);
    EXPECT_EQ(s->AverageCount(), 30);
}

TEST_F(SpectrumFixture, NothingIsTakenWhileDisabledHiddenOrWhileTheInfoBoxIsOpen) {
    const WAVEFORMATEX f = Format(16, 1, 44100);
    for (int which = 0; which < 3; ++which) {
        auto s = Make();
        s->SetPCMWaveFormat(&f);
        if (which == 0) s->SetEnabled(false);
        if (which == 1) s->hide();
        if (which == 2) s->MouseDown(mbLeft, Qt::NoModifier, 10, 10);
        const auto data = Sine(s->FFTLength(), 30, 20000);
        s->RefreshPCMData(data.data());
        EXPECT_EQ(s->Magnitude(30), 0) << which;
    }
}

// ---- frequency axis --------------------------------------------------------

TEST_F(SpectrumFixture, TheLinearAxisMapsFourColumnsPerBinAtDoubleZoom) {
    auto s = Make();
    s->SetFFTLength(256);
    s->SetFrequencyScale(2);
    EXPECT_FLOAT_EQ(s->StartFreq(), 0.0f);  // pulled back from 1 Hz on the linear axis
    for (int i = 0; i < 256; ++i) {
        if (i % 4 == 0)
            EXPECT_EQ(s->FirstBin(i), i / 4) << i;
        else
            EXPECT_EQ(s->FirstBin(i), -1) << i;
    }
    s->DrawFrame(false);
    EXPECT_EQ(s->BarCount(), 64);
    EXPECT_EQ(s->Bar(63).EndColumn, 256);
}

TEST_F(SpectrumFixture, TheLogAxisRaisesTheStartFrequencyWhichStaysRaised) {
    auto s = Make();
    s->SetFFTLength(256);
    s->SetFrequencyScale(2);
    s->SetLogFreq(true);
    EXPECT_NEAR(s->StartFreq(), 172.27, 0.01);
    int previous = -1;
    for (int i = 0; i < 256; ++i) {
        if (s->FirstBin(i) == -1) continue;
        EXPECT_GT(s->FirstBin(i), previous);  // bins rise along the axis
        previous = s->FirstBin(i);
    }
    s->SetLogFreq(false);
    EXPECT_NEAR(s->StartFreq(), 172.27, 0.01);
    EXPECT_EQ(s->FirstBin(0), 1);
}

TEST_F(SpectrumFixture, ANarrowDisplayShowsTheLoudestBinOfEachColumnUpToTheTop) {
    auto s = std::make_unique<TestSpectrum>();
    s->Bevel().SetNone();
    s->SetBounds(0, 0, 1, 40);  // raised to the least width, 5
    s->SetFFTLength(4096);
    s->SetWindow(fwRectangular);
    ASSERT_EQ(s->DrawWidth(), 5);
    EXPECT_EQ(s->FirstBin(4), 1638);
    EXPECT_EQ(s->EndBin(4), 2048);  // the last column reaches the top of the axis
    const WAVEFORMATEX f = Format(16, 1, s->SampleRate());
    s->SetPCMWaveFormat(&f);
    const auto data = Sine(4096, 2040, 20000);  // near the top of the band
    s->RefreshPCMData(data.data());
    EXPECT_GT(s->Bar(4).Height, 10);
}

TEST_F(SpectrumFixture, AnAxisHandlerReplacesTheMappingAndItsBinsAreClamped) {
    auto s = Make();
    s->SetOnGetXScale([](TComponent*, int32_t* first, int32_t* end) {
        for (int i = 0; i < 256; ++i) {
            first[i] = 7;
            end[i] = 0;
        }
    });
    s->DrawFrame(false);
    EXPECT_EQ(s->BarCount(), 1);
    EXPECT_EQ(s->Bar(0).EndColumn, 256);
    s->SetOnGetXScale([](TComponent*, int32_t* first, int32_t* end) {
        for (int i = 0; i < 256; ++i) {
            first[i] = i == 0 ? -50 : 100000 + i;
            end[i] = 1 << 30;
        }
    });
    EXPECT_EQ(s->FirstBin(0), 0);
    EXPECT_EQ(s->FirstBin(1), 255);
    EXPECT_EQ(s->EndBin(1), 256);
    s->DrawFrame(false);  // reads only bins that exist
    EXPECT_EQ(s->BarCount(), 2);
}

TEST_F(SpectrumFixture, ABarOfFullHeightFiresGainOverflow) {
    auto s = Make();
    int fired = 0;
    s->OnGainOverflow = [&](TComponent*) { ++fired; };
    s->SetBarHeight(10, 99);
    s->DrawFrame(false);
    EXPECT_EQ(s->Bar(10).Height, 99);
    EXPECT_EQ(fired, 0);
    s->SetBarHeight(10, 100);
    s->DrawFrame(false);
    EXPECT_EQ(s->Bar(10).Height, 100);
    EXPECT_EQ(fired, 1);
}

TEST_F(SpectrumFixture, PointsMapBackToFrequencyAndAmplitude) {
    auto s = Make();
    EXPECT_DOUBLE_EQ(s->FrequencyAtPoint({0, 50}), 0);
    EXPECT_NEAR(s->FrequencyAtPoint({255, 50}), 22050, 1e-6);
    EXPECT_NEAR(s->AmplitudeAtPoint({3, 0}), 1.0, 1e-6);
    EXPECT_NEAR(s->AmplitudeAtPoint({3, 99}), 0.0, 1e-6);
    s->SetLogAmp(true);
    EXPECT_NEAR(s->AmplitudeAtPoint({3, 99}), -60.0, 1e-6);
    EXPECT_EQ(s->FrequencyAtPoint({256, 50}), 0);  // outside
}

// ---- drawing kinds ---------------------------------------------------------

TEST_F(SpectrumFixture, BarsAreSpotsInTheirZoneColoursOverTheUnlitPicture) {
    auto s = Make(skBars);
    s->SetSpotHeight(2);
    s->SetSpace(0);
    ASSERT_EQ(s->NumSpots(), 33);
    ASSERT_EQ(s->SpotOffset(), 1);
    ASSERT_EQ(s->Zone1(), 16);
    ASSERT_EQ(s->Zone2(), 28);
    s->SetNumPeaks(0);
    s->SetBarHeight(5, 99);  // all 33 spots
    s->SetBarHeight(6, 0);
    s->DrawFrame(false);
    std::string lit = "", unlit = "";
    for (int k = 33; k >= 1; --k) {
        lit += k > 28 ? "c.." : k > 16 ? "b.." : "a..";
        unlit += k > 28 ? "3.." : k > 16 ? "2.." : "1..";
    }
    // Rows from the top: a spare row, then spots of 2 rows and 1 space.
    auto spots = [](const std::string& col) {
        std::string s;
        for (int y = 1; y < 100; y += 3) s += std::string(1, col[y]) + col[y + 1] + col[y + 2];
        return s;
    };
    const std::string col5 = Col(*s, 5), col6 = Col(*s, 6);
    EXPECT_EQ(col5[0], '.');
    EXPECT_EQ(spots(col5), [&] {
        std::string e;
        for (int k = 33; k >= 1; --k) e += std::string(2, k > 28 ? 'c' : k > 16 ? 'b' : 'a') + '.';
        return e;
    }());
    EXPECT_EQ(spots(col6), [&] {
        std::string e;
        for (int k = 33; k >= 1; --k) e += std::string(2, k > 28 ? '3' : k > 16 ? '2' : '1') + '.';
        return e;
    }());
}

TEST_F(SpectrumFixture, PeakSpotsStandAboveTheBarAndFallInTimerTicks) {
    auto s = Make(skBars);
    s->SetPeakDelay(20);
    s->SetPeakSpeed(0);
    const int top = s->NumSpots();  // SpotHeight 1, SpotSpace 1: 50 spots
    s->SetBarHeight(20, 100);
    s->DrawFrame(false);
    EXPECT_EQ(s->Bar(20).Peak.Peak(), top);
    s->SetBarHeight(20, 0);
    s->DrawFrame(false);
    EXPECT_EQ(Col(*s, 20)[1], 'c');  // the peak spot: the top spot's bottom row is row 1
    timer.Tick(40);
    EXPECT_EQ(s->Bar(20).Peak.Peak(), top);
    timer.Tick(1);
    EXPECT_EQ(s->Bar(20).Peak.Peak(), 0);
    s->DrawFrame(false);
    EXPECT_EQ(Col(*s, 20)[1], '3');
    s->SetPeakSpeed(2);
    s->SetBarHeight(20, 100);
    s->DrawFrame(false);
    timer.Tick(41);
    EXPECT_EQ(s->Bar(20).Peak.Peak(), top - 1);
    timer.Tick(2);
    EXPECT_EQ(s->Bar(20).Peak.Peak(), top - 2);
}

TEST_F(SpectrumFixture, NumPeaksLimitsThePeakSpotsAndNeverGoesBelowSpotOne) {
    auto s = Make(skBars);
    s->SetNumPeaks(3);
    s->SetBarHeight(8, 4);  // Round(4 x 50 / 100 + 0.5) = 2 spots
    s->DrawFrame(false);
    ASSERT_EQ(s->Bar(8).Peak.Peak(), 2);
    s->SetBarHeight(8, 0);
    s->DrawFrame(false);
    const std::string col = Col(*s, 8);
    // Rows 95, 97, 99 hold spots 3, 2, 1: spots 2 and 1 as peaks, 3 unlit.
    EXPECT_EQ(col.substr(95), "1.a.a");
}

TEST_F(SpectrumFixture, PeaksKindDrawsOnlyTheTopSpot) {
    auto s = Make(skPeaks);
    s->SetNumPeaks(0);
    s->SetBarHeight(9, 10);  // Round(10 x 50 / 100 + 0.5) = 6 spots
    s->SetBarHeight(10, 0);
    s->DrawFrame(false);
    const std::string col9 = Col(*s, 9), col10 = Col(*s, 10);
    EXPECT_EQ(col9.substr(89), "a.1.1.1.1.1");  // spot 6 (row 89) alone
    EXPECT_EQ(col10.substr(89), "1.1.1.1.1.1");  // nothing lit for an empty bar
}

TEST_F(SpectrumFixture, VerticalLinesGrowFromTheMiddleInNestedZones) {
    auto s = Make(skVLines);
    s->SetSpace(0);
    s->SetBarHeight(3, 0);
    s->SetBarHeight(4, 99);
    s->SetBarHeight(5, 40);
    s->DrawFrame(false);
    EXPECT_EQ(LitRows(*s, 3), std::make_pair(49, 50));  // h = 0: two rows around the middle
    EXPECT_EQ(LitRows(*s, 4), std::make_pair(0, 99));   // h = H - 1 fills the height
    const std::string col = Col(*s, 4);
    // Zones 50 and 85: the outer 7 rows each side red, then yellow, then the core.
    EXPECT_EQ(col.substr(0, 8), "cccccccb");
    EXPECT_EQ(col.substr(23, 2), "ba");
    EXPECT_EQ(col[50], 'a');
    EXPECT_EQ(LitRows(*s, 5), std::make_pair(29, 70));
}

TEST_F(SpectrumFixture, DotsSitOnTheBarTopAndADisabledSpectrumUsesTheInactiveColour) {
    auto s = Make(skDots);
    s->SetBarHeight(12, 30);
    s->DrawFrame(false);
    EXPECT_EQ(Col(*s, 12)[100 - 30 - 1], 'a');
    EXPECT_EQ(Col(*s, 13)[99], 'a');  // an empty bar sits on the bottom row
    s->SetBarHeight(12, 90);
    s->DrawFrame(false);
    EXPECT_EQ(Col(*s, 12)[9], 'c');
    s->SetEnabled(false);
    s->SetBarHeight(12, 60);
    s->DrawFrame(false);
    EXPECT_EQ(Col(*s, 12)[39], '1');
}

TEST_F(SpectrumFixture, LinesJoinTheBarsAndHoldTheirPeaks) {
    auto s = Make(skLines);
    s->SetBarHeight(100, 50);
    s->DrawFrame(false);
    // One column per bar, so the point of bar 100 is at x = 100, y = 100 - 50 - 1.
    EXPECT_EQ(Col(*s, 100)[49], 'a');
    EXPECT_EQ(s->Bar(100).Peak.Peak(), 50);
    s->SetBarHeight(100, 0);
    s->DrawFrame(false);
    EXPECT_EQ(Col(*s, 100)[49], 'a');  // the held peak's polyline
    EXPECT_EQ(Col(*s, 100)[99], 'a');  // the frame's own line on the baseline
}

TEST_F(SpectrumFixture, TheWaterfallMovesOlderLinesDownTwoRowsPerFrame) {
    auto s = Make(skScroll);
    ASSERT_EQ(s->Baseline(), 100 - 33);
    // A flat stretch (steep edges keep one pixel per column only).
    for (int b = 40; b <= 60; ++b) s->SetBarHeight(b, 20);
    s->DrawFrame(false);
    // 20 pixels above the zero line at row 33, past zone 1 (17 of the top third).
    EXPECT_EQ(Col(*s, 50)[33 - 20], 'b');
    for (int b = 40; b <= 60; ++b) s->SetBarHeight(b, 0);
    for (int i = 0; i < 9; ++i) s->DrawFrame(false);
    EXPECT_EQ(Col(*s, 50)[33 - 20 + 18], 'b');  // 9 frames later, 18 rows lower
    EXPECT_EQ(Col(*s, 50)[33 - 20], '.');
    s->Repaint();  // a paint clears the whole picture
    EXPECT_EQ(Col(*s, 50)[33 - 20 + 18], '.');
}

// A shown waterfall moves the window's copy of its picture instead of
// copying every row each frame, and its picture only when something needs
// it: whatever the line does (rows down to the zero line, clamped at the
// top, a peak label on the frame before), over frames the picture is not
// read in, and through a paint of the whole control, the screen holds the
// canvas and so does the picture when read.
TEST_F(SpectrumFixture, AShownWaterfallMovesWhatTheScreenShowsAndStaysWhole) {
    auto s = Make(skScroll);
    s->SetColor(0, clLime);
    s->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(TScreenWriter::WritesDirectly(*s));  // the rows move in the window's store
    const TRect r = s->DrawRect();
    const QRect area(r.Left, r.Top, r.Width(), r.Height());
    for (int frame = 0; frame < 14; ++frame) {
        s->SetDisplayPeak(frame == 6);
        for (int b = 0; b < 256; ++b) s->SetBarHeight(b, (b * 7 + frame * 13) % (frame == 9 ? 90 : 34));
        s->DrawFrame(false);
        QCoreApplication::processEvents();
        if (frame == 11) {  // as when the window is uncovered
            s->update();
            QCoreApplication::processEvents();
        }
        const QImage shown = s->screen()->grabWindow(s->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage& canvas = s->DIBCanvas().Image();
        if (frame == 6) {
            ASSERT_EQ(shown.copy(area), s->Picture().copy(area));  // the label is on both
            continue;
        }
        ASSERT_EQ(shown.copy(area), canvas) << frame;
        if (frame % 5 == 4) ASSERT_EQ(s->Picture().copy(area), canvas) << frame;
    }
    EXPECT_EQ(s->Picture().copy(area), s->DIBCanvas().Image());
}

// A display server keeps the window's pixels and is sent only the rows
// moved and the parts written: what it ends up with after every frame is the
// canvas, so every pixel a frame's line set reached it, while only a small
// part of the area travels (the line, not the box around it).
TEST_F(SpectrumFixture, AWaterfallFrameSendsTheServerEveryPixelItChangedAndLittleMore) {
    auto s = Make(skScroll);
    s->SetColor(0, clLime);
    s->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(TScreenWriter::WritesDirectly(*s));
    QImage server = s->screen()->grabWindow(s->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    int sent = 0;
    TScreenWriter::SetWatchForTests(
        {[&](const QWidget&, const QRect& from, int dy) {
             const QImage rows = server.copy(from);
             for (int y = 0; y < rows.height(); ++y)
                 std::memcpy(server.scanLine(from.top() + dy + y) + from.left() * 4, rows.constScanLine(y),
                             static_cast<std::size_t>(rows.width()) * 4);
         },
         [&](const QWidget& window, const QRegion& parts) {
             const auto* store = static_cast<const QImage*>(window.backingStore()->paintDevice());
             for (const QRect& r : parts) {
                 for (int y = r.top(); y <= r.bottom(); ++y)
                     std::memcpy(server.scanLine(y) + r.left() * 4, store->constScanLine(y) + r.left() * 4,
                                 static_cast<std::size_t>(r.width()) * 4);
                 sent += r.width() * r.height();
             }
         }});
    const TRect r = s->DrawRect();
    const QRect area(r.Left, r.Top, r.Width(), r.Height());
    constexpr int kFrames = 12;
    for (int frame = 0; frame < kFrames; ++frame) {
        // Quiet stretches on the zero line, steep edges, and peaks clamped at
        // the top row.
        for (int b = 0; b < 256; ++b)
            s->SetBarHeight(b, b % 50 < 20 ? 0 : (b * 7 + frame * 13) % (frame % 4 == 3 ? 90 : 34));
        s->DrawFrame(false);
        QCoreApplication::processEvents();
        ASSERT_EQ(server.copy(area), s->DIBCanvas().Image()) << frame;
    }
    TScreenWriter::SetWatchForTests({});
    // Each frame the two new rows and the line: far less than the 34 rows
    // the line can reach.
    EXPECT_LT(sent, kFrames * 256 * 16);
}

TEST_F(SpectrumFixture, TheGridIsDottedAtTenDecibelSteps) {
    auto s = Make(skDots);
    s->SetLogAmp(true);
    s->SetDrawGrid(true);
    s->SetColor(8, clGray);
    s->DrawFrame(false);
    const TMMDIBCanvas& cv = s->DIBCanvas();
    for (int i = 0; i < 6; ++i) {  // the bottom line lies under the empty dots
        const int y = 99 * i / 6;
        EXPECT_EQ(cv.Pixel(2, y), clGray) << y;
        EXPECT_NE(cv.Pixel(3, y), clGray) << y;
    }
}

TEST_F(SpectrumFixture, ADrawBarHandlerReplacesTheSpotsInPixels) {
    auto s = Make(skBars);
    std::vector<std::tuple<TRect, int, int>> calls;
    s->SetOnDrawBar([&](TComponent*, TMMDIBCanvas&, const TRect& r, int n, int peak) {
        calls.emplace_back(r, n, peak);
    });
    s->SetBarHeight(3, 37);
    s->DrawFrame(false);
    ASSERT_EQ(calls.size(), 256u);
    EXPECT_EQ(std::get<0>(calls[3]), (TRect{3, 0, 4, 100}));
    EXPECT_EQ(std::get<1>(calls[3]), 38);  // pixels, not spots: Round(37 + 0.5), halves to even
    EXPECT_EQ(s->DIBCanvas().Pixel(3, 99), clBlack);  // no inactive picture behind
}

// ---- peak timer, info box, layout, label ------------------------------------

TEST_F(SpectrumFixture, PeaksFallAgainAfterDisablingAndChangingNumPeaks) {
    auto s = Make(skBars);
    s->SetPeakDelay(0);
    s->SetEnabled(false);
    s->SetNumPeaks(0);
    s->SetNumPeaks(3);
    s->SetEnabled(true);
    EXPECT_FALSE(timer.Service().IsSuspended(s->PeakTimer().id));
    s->SetBarHeight(7, 100);
    s->DrawFrame(false);
    ASSERT_GT(s->Bar(7).Peak.Peak(), 0);
    timer.Tick(1);
    EXPECT_EQ(s->Bar(7).Peak.Peak(), 0);
}

// Switching the analyser off while its peak-fall tick, about to rest, sees a
// new peak and wakes itself: the switch-off wins, the fall stays suspended.
TEST_F(SpectrumFixture, SwitchingOffWinsOverAPeakFallTickWakingItself) {
    auto s = Make(skBars);
    s->SetPeakDelay(0);
    ASSERT_FALSE(timer.Service().IsSuspended(s->PeakTimer().id));
    EXPECT_TRUE(SuspendedAfterARestingTickWokeUp(
        timer, s->PeakTimer().id,
        [&] {
            s->SetBarHeight(7, 100);
            s->DrawFrame(false);
        },
        [&] { s->SetEnabled(false); }));
}

TEST_F(SpectrumFixture, TheInfoBoxHoldsThePictureAndResetClosesIt) {
    auto s = Make(skBars);
    s->SetLogAmp(true);
    s->SetPeakDelay(0);
    s->SetBarHeight(7, 100);
    s->DrawFrame(false);
    s->MouseDown(mbLeft, Qt::NoModifier, 128, 0);
    ASSERT_TRUE(s->InfoOpen());
    EXPECT_EQ(s->InfoText(), "11.068 KHz -0.0 dB");  // 128 x 22050 / 255
    timer.Tick(5);
    EXPECT_GT(s->Bar(7).Peak.Peak(), 0);  // held while the box is open
    s->MouseMove(Qt::NoModifier, 255, 99);  // near the corner: the box moves inside
    EXPECT_EQ(s->InfoText(), "22.050 KHz -60.0 dB");
    s->Reset();
    EXPECT_FALSE(s->InfoOpen());
    EXPECT_TRUE(s->InfoText().empty());
    s->SetShowInfo(false);
    s->MouseDown(mbLeft, Qt::NoModifier, 10, 10);
    EXPECT_FALSE(s->InfoOpen());
}

TEST_F(SpectrumFixture, ScalesAndBevelShapeTheDrawingRectangle) {
    auto s = std::make_unique<TestSpectrum>();
    s->Bevel().SetBevelOuterWidth(2);
    ASSERT_EQ(s->BevelExtend(), 2);
    s->SetDrawAmpScale(true);
    s->SetDrawFreqScale(true);
    s->SetBounds(0, 0, 100, 60);
    EXPECT_EQ(s->DrawRect(), (TRect{34, 2, 66, 18}));
    EXPECT_EQ(s->DrawWidth(), 32);
    EXPECT_EQ(s->DrawHeight(), 16);
    s->Picture();  // paints scales and frame without failing

    auto t = std::make_unique<TestSpectrum>();
    t->SetBounds(0, 0, 60, 60);
    ASSERT_EQ(t->BevelExtend(), 1);
    t->SetDrawAmpScale(true);
    EXPECT_EQ(t->Width(), 71);
    t->SetBounds(0, 0, 1, 1);
    EXPECT_EQ(t->Width(), 71);
    EXPECT_GE(t->DrawHeight(), 4);
}

TEST_F(SpectrumFixture, ThePeakLabelNamesTheHighestBarAboveFivePixels) {
    auto s = Make(skBars);
    s->SetDisplayPeak(true);
    s->SetBarHeight(64, 5);
    s->DrawFrame(false);
    EXPECT_TRUE(s->PeakLabel().text.empty());
    s->SetBarHeight(64, 6);
    s->DrawFrame(false);
    EXPECT_EQ(s->PeakLabel().text, "5555.6 Hz");  // (64 + 0.5) x 44100 / 512
    s->SetBarHeight(64, 0);
    s->SetBarHeight(255, 50);
    s->DrawFrame(false);
    EXPECT_EQ(s->PeakLabel().text, "22006.9 Hz");
    EXPECT_LT(s->PeakLabel().x, 255);  // pulled left to stay inside
}

TEST_F(SpectrumFixture, AnEqualizerShowsItsCurveThroughTheAnalyser) {
    auto s = Make(skLines);
    {
        TMMEqualizer eq;
        eq.SetSampleRate(44100);
        s->SetEqualizer(&eq);
        EXPECT_EQ(s->Window(), fwRectangular);
        EXPECT_TRUE(static_cast<bool>(s->OnNeedData));
        s->Reset();  // asks the equalizer, which answers with its flat response
        int lit = 0;
        for (int b = 1; b < 100; ++b) lit += s->Magnitude(b) > 0;
        EXPECT_GT(lit, 50);
    }  // the equalizer goes first and lets go of the analyser
    EXPECT_EQ(s->Equalizer(), nullptr);
    EXPECT_FALSE(static_cast<bool>(s->OnNeedData));
    TMMEqualizer eq2;
    s->SetEqualizer(&eq2);
    s.reset();  // the analyser goes first: the equalizer forgets it
    EXPECT_EQ(eq2.GetSpectrum(), nullptr);
}
