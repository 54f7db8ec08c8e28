// Cost of one display update, also shown as a share of the 30 ms display tick
// (the "tick_pct" counter).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/displays/level.h"
#include "analysis/displays/spectrum.h"
#include "platform/ui/display_tick.h"
#include "platform/widgets/led_matrix.h"

using namespace velmaro;

namespace {

void EnsureApp() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "bench_displays";
    static char* argv[] = {arg0, nullptr};
    static QApplication* app = qApp ? static_cast<QApplication*>(qApp) : new QApplication(argc, argv);
    (void)app;
}

// Stereo 16-bit frames with a few partials, different for every frame.
std::vector<std::vector<int16_t>> Frames(int samples, int count) {
    std::vector<std::vector<int16_t>> out(count, std::vector<int16_t>(2 * samples));
    const double freqs[] = {110, 440, 1760, 7040};
    for (int f = 0; f < count; ++f)
        for (int i = 0; i < samples; ++i) {
            double v = 0;
            for (int k = 0; k < 4; ++k)
                v += (8000 >> k) * (1 + f % 3) * std::sin(2 * std::numbers::pi * freqs[k] * (i + f * samples) / 44100.0);
            out[f][2 * i] = out[f][2 * i + 1] = static_cast<int16_t>(v);
        }
    return out;
}

void TickShare(benchmark::State& state) {
    state.counters["tick_pct"] =
        benchmark::Counter(0.0003, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SpectrumFrame(benchmark::State& state) {
    EnsureApp();
    TMMManualTimerScope timer;
    TMMSpectrum s;
    s.Bevel().SetNone();
    s.SetBounds(0, 0, 256, 100);
    WAVEFORMATEX f{};
    pcmBuildWaveHeader(&f, 16, 2, 44100);
    s.SetPCMWaveFormat(&f);
    s.SetChannel(chLeft);
    s.SetFFTLength(512);
    s.SetKind(static_cast<TMMSpectrumKind>(state.range(0)));
    s.SetDecayMode(dmStepUp);
    s.SetDecay(7);
    s.Picture();
    const auto frames = Frames(512, 8);
    size_t i = 0;
    for (auto _ : state) {
        s.RefreshPCMData(frames[i++ % frames.size()].data());
        benchmark::ClobberMemory();
    }
    TickShare(state);
    static const char* names[] = {"dots", "lines", "vlines", "bars", "peaks", "scroll"};
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_SpectrumFrame)->DenseRange(skDots, skScroll);

void BM_LevelUpdate(benchmark::State& state) {
    EnsureApp();
    TMMManualTimerScope timer;
    TMMLevel m;
    m.Bevel().SetNone();
    m.SetBounds(0, 0, 143, 11);
    WAVEFORMATEX f{};
    pcmBuildWaveHeader(&f, 16, 2, 44100);
    m.SetPCMWaveFormat(&f);
    m.SetChannel(chLeft);
    m.SetSamples(250);
    m.SetNumPeaks(2);
    m.SetDecayMode(dmStepUp);
    m.SetDecay(7);
    m.Picture();
    const auto frames = Frames(250, 8);
    size_t i = 0;
    for (auto _ : state) {
        m.RefreshPCMData(frames[i++ % frames.size()].data());
        if (i % 4 == 0) timer.Tick();
        benchmark::ClobberMemory();
    }
    TickShare(state);
}
BENCHMARK(BM_LevelUpdate);

// An update of a shown display up to its window's store, as the display tick
// ends it (PaintPending): the meter's bar and the waterfall's moved rows and
// new band. Offscreen, so the X upload is not in it.
void BM_ShownDisplayTick(benchmark::State& state) {
    EnsureApp();
    TMMManualTimerScope timer;
    WAVEFORMATEX f{};
    pcmBuildWaveHeader(&f, 16, 2, 44100);
    const bool spectrum = state.range(0) == 1;
    TMMLevel m;
    TMMSpectrum s;
    if (spectrum) {
        s.SetBounds(0, 0, 260, 104);
        s.SetPCMWaveFormat(&f);
        s.SetFFTLength(512);
        s.SetKind(skScroll);
        s.show();
    } else {
        m.SetBounds(0, 0, 147, 15);
        m.SetPCMWaveFormat(&f);
        m.SetSamples(250);
        m.SetNumPeaks(2);
        m.show();
    }
    QApplication::processEvents();
    const auto frames = Frames(512, 8);
    size_t i = 0;
    for (auto _ : state) {
        const int16_t* data = frames[i++ % frames.size()].data();
        if (spectrum)
            s.RefreshPCMData(data);
        else
            m.RefreshPCMData(data);
        TDisplayTick::PaintPending();
        benchmark::ClobberMemory();
    }
    TickShare(state);
    state.SetLabel(spectrum ? "waterfall" : "level");
}
BENCHMARK(BM_ShownDisplayTick)->DenseRange(0, 1);

// A scroll step of the main window's dot matrix up to the window's store:
// its dots painted (0) or their boxes copied from the frames (1).
void BM_MatrixStep(benchmark::State& state) {
    EnsureApp();
    LedMatrix m;
    m.setPaintedForTests(state.range(0) == 0);
    m.setCharCount(12);
    m.resize(232, 26);
    m.setText("TITLE: A SONG  ARTIST: SOMEBODY  ALBUM: SOMETHING");
    m.setScrolling(true);
    m.show();
    QApplication::processEvents();
    for (auto _ : state) {
        m.stepScroll();
        TDisplayTick::PaintPending();
        benchmark::ClobberMemory();
    }
    state.SetLabel(m.copiesBoxes() ? "copied" : "painted");
}
BENCHMARK(BM_MatrixStep)->DenseRange(0, 1);

}  // namespace
