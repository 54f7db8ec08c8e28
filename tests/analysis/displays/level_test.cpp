/*
 * Checks the level meter and its decay arithmetic: how amplitudes or PCM data become lit spots,
 * how the peak mark is held and falls, and what is drawn. Tests feed a meter through SetLevel(),
 * SetValue() or RefreshPCMData(), then read Position() and Peak() or the canvas pixels as a string
 * of letters. Peaks fall by timer.Tick(), so time is counted in ticks. Reset() between readings
 * matters, because the decay state and the peak would otherwise carry over. The two Decay tests
 * work on the free functions without a meter.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScreen>
#include <cmath>
#include <memory>

#include "analysis/displays/decay.h"
#include "analysis/displays/level.h"
#include "display_test_util.h"
#include "platform/core/timer_service.h"

using namespace velmaro;
using namespace velmaro::displaytest;

namespace {

// A meter without bevel, so its bar is the whole control, on a manual timer.
struct LevelFixture : ::testing::Test {
    LevelFixture() { App(); }
    // The fixture owns the timer while the tests hold their meters as locals, so a meter is
    // destroyed first and can still remove its client.
    TMMManualTimerScope timer;
    std::unique_ptr<TMMLevel> MakeMeter(int width = 143, int height = 11) {
        auto m = std::make_unique<TMMLevel>();
        m->Bevel().SetNone();
        m->SetColor(1, clYellow);  // the program's zone colours, all three distinct
        m->SetColor(4, clOlive);
        m->SetBounds(0, 0, width, height);
        return m;
    }
    // The bar read along its length: 'a' bar colour 1, 'b' 2, 'c' 3, lower
    // case inactive colours as '1' '2' '3', '.' background.
    static std::string Bar(TMMLevel& m, int y = 0) {
        m.Picture();
        return Row(m.DIBCanvas(), y,
                   {{m.Bar1Color(), 'a'}, {m.Bar2Color(), 'b'}, {m.Bar3Color(), 'c'},
                    {m.Inactive1Color(), '1'}, {m.Inactive2Color(), '2'}, {m.Inactive3Color(), '3'}});
    }
};

}  // namespace

// A bar of n spots needs n * width + (n - 1) * space pixels, so the count is (length + space) /
// (width + space) rounded down, and half of the rest is the offset. For 11 pixels, width 3 and
// space 2 that is 13 / 5 = 2 spots over 8 pixels; the 3 left over give an offset of 1.
TEST_F(LevelFixture, SpotsFillTheBarCentredWithTheirOffset) {
    const struct {
        int length, spotWidth, spotSpace, spots, offset;
    } cases[] = {
        {143, 1, 1, 72, 0}, {144, 1, 1, 72, 0},  // the last pixel stays empty
        {100, 2, 1, 33, 1}, {10, 3, 0, 3, 0},    {11, 3, 2, 2, 1}, {2, 1, 0, 2, 0},
    };
    for (const auto& c : cases) {
        auto m = MakeMeter(c.length, 5);
        m->SetSpotSpace(c.spotSpace);
        m->SetSpotWidth(c.spotWidth);
        EXPECT_EQ(m->NumSpots(), c.spots) << c.length << " " << c.spotWidth << " " << c.spotSpace;
        EXPECT_EQ(m->SpotOffset(), c.offset) << c.length << " " << c.spotWidth << " " << c.spotSpace;
    }
}

TEST_F(LevelFixture, AmplitudesLightSpotsOnTheDecibelAndTheLinearScale) {
    auto m = MakeMeter();
    m->SetNumPeaks(0);
    const int N = m->NumSpots();
    // -17.5 dB is half of the -35 dB range; on the linear scale an amplitude
    // halfway between the -35 dB amplitude and full scale lights half.
    const double t = 32767.0 / std::pow(10.0, 35.0 / 20.0);
    // The start of the scale, t, is about 582.7, so 583 is too little for one spot, and the sign
    // of -32767 makes no difference. Half the bar takes an amplitude of 4369 on the decibel scale
    // but 16674 on the linear one.
    const struct {
        bool log;
        int32_t amplitude;
        int position;
    } cases[] = {
        {true, 32767, N},  {true, 583, 0},  {true, -32767, N},
        {true, static_cast<int32_t>(32767 * std::pow(10.0, -17.5 / 20)), N / 2},
        {false, 32767, N}, {false, 583, 0}, {false, static_cast<int32_t>((t + 32767) / 2), N / 2},
        {false, 100, 0},  // below the start of the bar: nothing, not a negative length
    };
    for (const auto& c : cases) {
        m->SetLogAmp(c.log);
        m->Reset();
        m->SetLevel(c.amplitude);
        EXPECT_EQ(m->Position(), c.position) << c.log << " " << c.amplitude;
    }
}

TEST_F(LevelFixture, GainIsIgnoredOutOfRangeAndOverflowsAtFullScale) {
    auto m = MakeMeter();
    int gainOverflows = 0;
    m->OnGainOverflow = [&](TComponent*) { ++gainOverflows; };
    // A gain out of range is dropped, not clamped: 40 and -9 both leave the 0 that was there. An
    // accepted gain counts in eighths on top of 8, so 32 multiplies the level by 40 / 8 = 5.
    m->SetGain(40);
    EXPECT_EQ(m->Gain(), 0);
    m->SetGain(-9);
    EXPECT_EQ(m->Gain(), 0);
    m->SetGain(32);
    EXPECT_EQ(m->Gain(), 32);
    m->SetLevel(8192);  // 8192 x 40 div 8 = 40960 > 32767
    EXPECT_EQ(m->Position(), m->NumSpots());
    EXPECT_EQ(gainOverflows, 1);
}

TEST_F(LevelFixture, MeasuresTheLoudestSampleOfTheChosenChannel) {
    auto m = MakeMeter();
    m->SetNumPeaks(0);
    m->SetLogAmp(false);
    m->SetSensitivy(-90);  // nearly linear from 0: position tracks the amplitude
    struct Case {
        WAVEFORMATEX format;
        TMMChannel channel;
        std::vector<int16_t> samples16;
        std::vector<uint8_t> samples8;
        int dcLeft;
        int32_t expectedPeak;
    };
    // With chBoth a stereo frame counts as the mean of its two sides, so 1000 and -1000 cancel to
    // 0. The offset is subtracted: -1200 and 300 less -300 are -900 and 600, so the peak is 900.
    // Eight-bit samples are centred on 128 and scaled by 256, so 192 becomes 64 * 256. A mono
    // stream gives its one channel even when the right one is chosen.
    const Case cases[] = {
        {Format(16, 2, 44100), chBoth, {1000, -1000, 1000, -1000}, {}, 0, 0},
        {Format(16, 2, 44100), chLeft, {1000, -30000, -2000, 5}, {}, 0, 2000},
        {Format(16, 2, 44100), chRight, {1000, -30000, -2000, 5}, {}, 0, 30000},
        {Format(16, 1, 44100), chRight, {-1200, 300}, {}, 0, 1200},
        {Format(16, 1, 44100), chBoth, {-1200, 300}, {}, -300, 900},  // offsets apply before the peak
        {Format(8, 1, 22050), chBoth, {}, {128, 192, 100}, 0, 64 * 256},
        {Format(8, 2, 22050), chBoth, {}, {255, 1, 160, 160}, 0, 32 * 256},
    };
    for (const auto& c : cases) {
        m->SetPCMWaveFormat(&c.format);
        m->SetChannel(c.channel);
        m->SetDCOffsetL(c.dcLeft);
        const int frames = static_cast<int>((c.samples16.size() + c.samples8.size()) / c.format.nChannels);
        m->SetSamples(frames);
        EXPECT_EQ(m->NumDataBytes(), frames * c.format.nBlockAlign);
        // The reference meter gets the expected peak directly.
        auto ref = MakeMeter();
        ref->SetNumPeaks(0);
        ref->SetLogAmp(false);
        ref->SetSensitivy(-90);
        // Feeding the peak directly keeps the spot scale out of the table. One of the 72 spots
        // covers about 455 amplitude steps, so a smaller error may not show.
        ref->SetLevel(c.expectedPeak);
        m->Reset();
        if (c.samples16.empty())
            m->RefreshPCMData(c.samples8.data());
        else
            m->RefreshPCMData(c.samples16.data());
        EXPECT_EQ(m->Position(), ref->Position()) << c.expectedPeak;
    }
}

TEST_F(LevelFixture, FullScaleSamplesReportPcmOverflowBeforeDrawing) {
    auto m = MakeMeter();
    const WAVEFORMATEX f = Format(16, 1, 44100);
    m->SetPCMWaveFormat(&f);
    m->SetSamples(3);
    int overflows = 0;
    int positionAtOverflow = -1;
    // The handler reads the position while it runs: the 0 it finds shows that the overflow is
    // reported before the new level is taken over. That needs the Reset() after the quiet samples,
    // whose -32766 has already lit the bar.
    m->OnPcmOverflow = [&](TComponent*) {
        ++overflows;
        positionAtOverflow = m->Position();
    };
    const int16_t quiet[3] = {10, -32766, 0};
    const int16_t loud[3] = {0, -32768, 5};
    m->RefreshPCMData(quiet);
    EXPECT_EQ(overflows, 0);
    m->Reset();
    m->RefreshPCMData(loud);
    EXPECT_EQ(overflows, 1);
    EXPECT_EQ(positionAtOverflow, 0);
    EXPECT_EQ(m->Position(), m->NumSpots());
}

TEST_F(LevelFixture, AnInvalidFormatIsRefusedAndChangesNothing) {
    auto m = MakeMeter();
    WAVEFORMATEX f = Format(16, 2, 44100);
    m->SetPCMWaveFormat(&f);
    f.wBitsPerSample = 24;
    try {
        m->SetPCMWaveFormat(&f);
        FAIL() << "no exception";
    } catch (const EMMLevelError& e) {
        EXPECT_STREQ(e.what(), "Invalid WaveFormat");
    }
    EXPECT_THROW(m->SetPCMWaveFormat(nullptr), EMMLevelError);
    EXPECT_EQ(m->BitLength(), b16Bit);
    EXPECT_EQ(m->Mode(), mStereo);
    EXPECT_THROW(m->SetBitsPerPixel(16), EMMDIBError);
    m->SetBitsPerPixel(24);
    EXPECT_EQ(m->BitsPerPixel(), 24);
}

TEST(Decay, FactorsAndAveragingLengthsFollowTheDecaySetting) {
    // The factor is 0.0001 with the square root taken once per decay step: 4 gives 0.0001 ^ (1 /
    // 16) = 0.5623. The averaging length is 2 * (decay - 1), at least 1 and at most the second
    // argument, hence 8 in the last check.
    const struct {
        int decay;
        float factor;
        int average;
    } cases[] = {{1, 0.01f, 1}, {4, 0.5623f, 6}, {7, 0.930572f, 12}, {10, 0.9910f, 18}, {16, 0.999859f, 30}};
    for (const auto& c : cases) {
        EXPECT_NEAR(DecayFactorFor(c.decay), c.factor, 5e-5) << c.decay;
        EXPECT_EQ(AverageCountFor(c.decay, 32), c.average) << c.decay;
    }
    EXPECT_EQ(AverageCountFor(16, 8), 8);
}

TEST(Decay, EachModeShowsItsOwnSequence) {
    const std::vector<int32_t> input = {1000, 0, 0, 500, 0};
    const float f = DecayFactorFor(4);  // 0.5623
    // dmStepUp shows the larger of the input and the faded value, so 316 fades to 177 and loses to
    // 500. dmExponential mixes the two: 1000 * 0.4377 = 437, and for the fourth value 138.4 *
    // 0.5623 + 500 * 0.4377 = 296. Fractions are cut off when shown but kept in the state.
    const struct {
        TMMDecayMode mode;
        std::vector<int32_t> shown;
    } cases[] = {
        {dmNone, {1000, 0, 0, 500, 0}},
        {dmStepUp, {1000, 562, 316, 500, 281}},
        {dmExponential, {437, 246, 138, 296, 166}},
        {dmUniform, {1000, 500, 333, 375, 300}},  // averaging length 6: mean of all so far
    };
    for (const auto& c : cases) {
        float state = 0;
        int32_t sum = 0, pos = 0, fill = 0;
        std::array<int32_t, 32> ring{};
        std::vector<int32_t> shown;
        for (int32_t v : input) {
            // AdvanceRing() must go first, because ApplyDecay() is given the slot and the fill
            // count that it sets.
            AdvanceRing(pos, fill, AverageCountFor(4, 32));
            shown.push_back(ApplyDecay(c.mode, v, f, state, sum, ring[pos], fill));
        }
        EXPECT_EQ(shown, c.shown) << c.mode;
    }
}

TEST_F(LevelFixture, StepUpDecayLetsTheLevelFallByTheFactorPerUpdate) {
    auto m = MakeMeter();
    m->SetNumPeaks(0);
    m->SetLogAmp(false);
    m->SetSensitivy(-90);
    m->SetDecayMode(dmStepUp);
    m->SetDecay(7);
    auto ref = MakeMeter();
    ref->SetNumPeaks(0);
    ref->SetLogAmp(false);
    ref->SetSensitivy(-90);
    m->SetLevel(32767);
    // Repeats the decay outside the meter, cutting to an integer for the reference but not in
    // state. After 20 updates at 0.930572 about 24 percent is left, hence the final check for less
    // than half.
    float state = 32767;
    for (int k = 1; k <= 20; ++k) {
        m->SetLevel(0);
        state *= m->DecayFactor();
        ref->Reset();
        ref->SetLevel(static_cast<int32_t>(state));
        EXPECT_EQ(m->Position(), ref->Position()) << k;
    }
    EXPECT_LT(m->Position(), m->NumSpots() / 2);
}

TEST_F(LevelFixture, ANewMeterDecaysWithTheUnrootedFactorUntilDecayIsSet) {
    auto m = MakeMeter();
    EXPECT_FLOAT_EQ(m->DecayFactor(), 0.0001f);
    m->SetDecay(1);  // the present value: nothing changes
    EXPECT_FLOAT_EQ(m->DecayFactor(), 0.0001f);
    // The way through 2 makes the second SetDecay(1) a real change, so the factor becomes 0.01,
    // the square root of 0.0001. Below, 99 is clamped to 16, unlike a wrong gain, which is
    // dropped.
    m->SetDecay(2);
    m->SetDecay(1);
    EXPECT_FLOAT_EQ(m->DecayFactor(), 0.01f);
    m->SetDecay(99);
    EXPECT_EQ(m->Decay(), 16);
}

TEST_F(LevelFixture, PeaksAreHeldThenFallInTimerTicks) {
    // The mark stays for 2 * delay ticks and moves on the next one, so a delay of 20 gives 41 and
    // a delay of 2 gives 5. After that the speed is the number of ticks per spot, while a speed of
    // 0 drops the mark to the bottom at once.
    const struct {
        int delay, speed;
        int ticksHeld;  // ticks before the peak first moves
        int secondStepAfter;  // further ticks until it moves again (0: it vanished)
    } cases[] = {{0, 0, 1, 0}, {20, 0, 41, 0}, {20, 1, 41, 1}, {2, 3, 5, 3}};
    for (const auto& c : cases) {
        auto m = MakeMeter();
        m->SetPeakDelay(c.delay);
        m->SetPeakSpeed(c.speed);
        m->SetLevel(32767);
        const int top = m->Peak();
        ASSERT_EQ(top, m->NumSpots());
        m->SetLevel(0);
        timer.Tick(c.ticksHeld - 1);
        EXPECT_EQ(m->Peak(), top) << c.delay << "/" << c.speed;
        timer.Tick(1);
        if (c.speed == 0) {
            EXPECT_EQ(m->Peak(), 0) << c.delay;
            continue;
        }
        EXPECT_EQ(m->Peak(), top - 1);
        timer.Tick(c.secondStepAfter - 1);
        EXPECT_EQ(m->Peak(), top - 1);
        timer.Tick(1);
        EXPECT_EQ(m->Peak(), top - 2);
    }
}

TEST_F(LevelFixture, AFallenPeakIsDrawnByTheNextUpdate) {
    auto m = MakeMeter(20, 3);
    m->SetPeakDelay(0);
    m->SetPeakSpeed(1);
    m->SetLevel(32767);
    // Twenty pixels hold 10 spots: 5 in the first zone, 3 in the second and 2 in the third.
    EXPECT_EQ(Bar(*m), "a.a.a.a.a.b.b.b.c.c.");
    m->SetLevel(0);
    EXPECT_EQ(Bar(*m), "1.1.1.1.1.2.2.2.3.c.");  // NumPeaks 1: one peak spot
    timer.Tick(1);
    EXPECT_EQ(Bar(*m), "1.1.1.1.1.2.2.2.3.c.");  // the timer does not draw
    m->SetLevel(0);
    EXPECT_EQ(Bar(*m), "1.1.1.1.1.2.2.2.c.3.");
}

// A shown meter sends only the part of its bar that changed to the window:
// whatever the level and the peak do, the window and the picture show the
// whole bar as drawn.
TEST_F(LevelFixture, AShownMeterShowsEveryUpdateWhole) {
    auto m = MakeMeter();
    m->SetPeakDelay(0);
    m->SetPeakSpeed(1);
    m->show();
    QCoreApplication::processEvents();
    // QImage treats images of different formats as unequal, so the grabbed picture is converted
    // before it is compared.
    const auto rgb = [](const QPixmap& p) { return p.toImage().convertToFormat(QImage::Format_RGB32); };
    // The list has rises, falls, two close levels (20000 and 20600) and repeats; a repeated 0
    // leaves the level alone while the peak can still fall.
    for (int level : {32767, 20000, 20600, 100, 0, 0, 9000, 32767, 32767}) {
        m->SetLevel(level);
        timer.Tick(1);
        QCoreApplication::processEvents();
        // No bevel: the bar is the whole meter.
        EXPECT_EQ(rgb(m->screen()->grabWindow(m->winId())), m->DIBCanvas().Image()) << level;
        EXPECT_EQ(m->Picture(), m->DIBCanvas().Image()) << level;
    }
}

TEST_F(LevelFixture, BarsLightTheirZonesInEveryDirection) {
    auto m = MakeMeter(20, 2);
    m->SetNumPeaks(0);
    m->SetLogAmp(false);
    m->SetSensitivy(-90);
    m->SetValue(70);  // 7 of 10 spots
    ASSERT_EQ(m->Position(), 7);
    EXPECT_EQ(Bar(*m), "a.a.a.a.a.b.b.2.3.3.");
    m->SetDirection(dirReversed);  // from the right edge
    EXPECT_EQ(Bar(*m), ".3.3.2.b.b.a.a.a.a.a");
    m->SetDirection(dirSymetric);
    m->Reset();
    // Symmetric meters keep spot 1 at the right, as reversed ones do. Two spots light on each side
    // of spot 5, and the unlit ones keep their own zone's colour.
    m->SetValue(100);  // half the spots: the dot centred on spot 5
    ASSERT_EQ(m->Position(), 5);
    EXPECT_EQ(Bar(*m), ".3.3.2.a.a.a.a.a.1.1");  // spots 3..7 in spot 5's colour
}

TEST_F(LevelFixture, VerticalMetersGrowFromTheBottomWithPeaksAbove) {
    auto m = MakeMeter(3, 20);
    m->SetKind(lkVertical);
    EXPECT_EQ(m->Width(), 3);
    m->SetNumPeaks(2);
    m->SetLevel(32767);
    m->Reset();
    m->SetValue(100);
    m->SetValue(0);  // peak held at the top, nothing lit
    m->Picture();
    const std::string col = Column(m->DIBCanvas(), 1,
                                   {{m->Bar1Color(), 'a'}, {m->Bar3Color(), 'c'}, {m->Inactive1Color(), '1'},
                                    {m->Inactive3Color(), '3'}, {m->Inactive2Color(), '2'}});
    // The string runs from the top, so its last character is spot 1 at the very bottom, and the
    // two c are the peak marks on spots 10 and 9.
    EXPECT_EQ(col, ".c.c.2.2.2.1.1.1.1.1");
}

TEST_F(LevelFixture, PeakSpotsNeverGoBelowTheFirstSpot) {
    auto m = MakeMeter(10, 2);
    m->SetNumPeaks(2);
    m->SetLogAmp(false);
    m->SetSensitivy(-90);
    m->SetValue(20);  // spot 1 lit, peak 1
    ASSERT_EQ(m->Peak(), 1);
    m->SetValue(0);
    // With the peak at 1 the second mark would fall on spot 0, which does not exist.
    EXPECT_EQ(Bar(*m), "a.1.2.2.3.");  // spot 1 drawn as a peak, nothing else
}

TEST_F(LevelFixture, DottedSpotsSetEveryOtherPixel) {
    auto m = MakeMeter(6, 3);
    m->SetSpotSpace(0);
    m->SetSpotWidth(2);
    m->SetInactiveDoted(true);
    m->SetActiveDoted(true);
    m->SetNumPeaks(0);
    m->SetValue(100);
    const std::vector<std::pair<TColor, char>> keys = {
        {m->Bar1Color(), 'a'}, {m->Bar2Color(), 'b'}, {m->Bar3Color(), 'c'}};
    m->Picture();
    // Each spot is 2 pixels wide and shows its left one, on rows 0 and 2; row 1 stays empty.
    EXPECT_EQ(Row(m->DIBCanvas(), 2, keys), "a.b.c.");
    EXPECT_EQ(Row(m->DIBCanvas(), 1, keys), "......");
    EXPECT_EQ(Row(m->DIBCanvas(), 0, keys), "a.b.c.");
}

TEST_F(LevelFixture, DisablingSuspendsThePeakFallAndShowsTheUnlitImage) {
    auto m = MakeMeter(20, 2);
    m->SetLevel(32767);
    m->SetEnabled(false);
    EXPECT_TRUE(timer.Service().IsSuspended(m->PeakTimer().id));
    EXPECT_EQ(m->Peak(), 0);
    // A disabled meter must ignore both ways of feeding it, or the bar read next would be lit.
    m->SetLevel(32767);
    m->RefreshPCMData(std::vector<uint8_t>(100, 255).data());
    EXPECT_EQ(Bar(*m), "1.1.1.1.1.2.2.2.3.3.");
    m->SetEnabled(true);
    EXPECT_FALSE(timer.Service().IsSuspended(m->PeakTimer().id));
    m->SetNumPeaks(0);
    EXPECT_TRUE(timer.Service().IsSuspended(m->PeakTimer().id));
}

TEST_F(LevelFixture, ThePeakFallSleepsWhileThePeakRestsAndWakesForANewPeak) {
    auto m = MakeMeter();
    m->SetPeakDelay(0);
    m->SetPeakSpeed(0);
    const auto id = m->PeakTimer().id;
    timer.Tick(1);  // nothing held: the client goes to rest
    EXPECT_TRUE(timer.Service().IsSuspended(id));
    m->SetLevel(32767);  // a peak: the marks must fall again
    EXPECT_FALSE(timer.Service().IsSuspended(id));
    EXPECT_GT(m->Peak(), 0);
    m->SetLevel(0);
    // With delay and speed 0 this single tick both drops the mark and puts the client to rest.
    timer.Tick(1);
    EXPECT_EQ(m->Peak(), 0);
    EXPECT_TRUE(timer.Service().IsSuspended(id));
    // Switching the meter off and on leaves it waiting for the next peak.
    m->SetEnabled(false);
    m->SetEnabled(true);
    // Enabling resumes the client, and it takes a tick that finds no mark to suspend it again.
    timer.Tick(1);
    EXPECT_TRUE(timer.Service().IsSuspended(id));
}

// Switching the meter off while its peak-fall tick, about to rest, sees a new
// peak and wakes itself: the switch-off wins, the fall stays suspended.
TEST_F(LevelFixture, SwitchingOffWinsOverAPeakFallTickWakingItself) {
    auto m = MakeMeter();
    m->SetPeakDelay(0);
    m->SetPeakSpeed(0);
    // The meter is new and holds no peak, so the tick starts to rest at once, which is the point
    // where the helper raises the level.
    EXPECT_TRUE(SuspendedAfterARestingTickWokeUp(
        timer, m->PeakTimer().id, [&] { m->SetLevel(32767); }, [&] { m->SetEnabled(false); }));
}

TEST_F(LevelFixture, DestroyingTheMeterRemovesItsTimerClient) {
    auto m = MakeMeter();
    EXPECT_EQ(timer.Service().ClientCount(), 1);
    m.reset();
    EXPECT_EQ(timer.Service().ClientCount(), 0);
    // These ticks would reach a destroyed meter if its client were still registered.
    timer.Tick(3);
}

TEST_F(LevelFixture, ValueReadsBackThePositionAsPercent) {
    auto m = MakeMeter(20, 2);  // 10 spots
    EXPECT_EQ(m->Value(), 0);
    m->SetLogAmp(false);
    m->SetValue(50);
    EXPECT_EQ(m->Value(), 10 * m->Position());
    m->SetLogAmp(true);
    m->Reset();
    m->SetValue(100);
    EXPECT_EQ(m->Value(), 100);
    // The factor (8 + gain) / 8 is 0 here, so Value() has to report the position from before and
    // not depend on that factor.
    m->SetGain(-8);  // nothing reaches the meter any more; reading must not fail
    EXPECT_EQ(m->Value(), 100);
}

TEST_F(LevelFixture, ChangingKindSwapsAShapeThatDoesNotFit) {
    auto m = MakeMeter(143, 11);
    m->SetKind(lkVertical);
    // The long side becomes the height, so the spots are counted along 143 pixels again and stay
    // 72.
    EXPECT_EQ(m->Width(), 11);
    EXPECT_EQ(m->Height(), 143);
    EXPECT_EQ(m->NumSpots(), 72);
    m->SetKind(lkHorizontal);
    EXPECT_EQ(m->Width(), 143);
}

TEST_F(LevelFixture, DrawBarHandlerGetsTheBarAndReplacesTheSpots) {
    auto m = MakeMeter(20, 2);
    int calls = 0, lastSpots = -1, lastPeak = -1;
    TRect lastRect;
    // The handler's white must still be at (0, 0) in the end, which shows that no spots were drawn
    // over it. The calls are checked for at least one because the number of redraws is not part of
    // the rule.
    m->SetOnDrawBar([&](TComponent*, TMMDIBCanvas& dib, const TRect& r, int n, int peak) {
        ++calls;
        lastRect = r, lastSpots = n, lastPeak = peak;
        dib.Fill(ColorToPixel(clWhite));
    });
    m->SetLogAmp(false);
    m->SetSensitivy(-90);
    m->SetValue(50);
    EXPECT_GE(calls, 1);
    EXPECT_EQ(lastRect, (TRect{0, 0, 20, 2}));
    EXPECT_EQ(lastSpots, m->Position());
    EXPECT_EQ(lastPeak, m->Peak());
    m->Picture();
    EXPECT_EQ(m->DIBCanvas().Pixel(0, 0), clWhite);
}
