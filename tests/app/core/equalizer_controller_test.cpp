// The equalizer window's controller over recording fakes of its window, the
// main window, the CD player window and the file dialogs, with the real chain
// on the null audio devices; the order of the source switch's steps over a
// recording chain.
#include "app/core/equalizer_controller.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "app/core/paths.h"
#include "app/core/equalizer_chain.h"
#include "app/core/player_chain.h"
#include "engine/convert/acm_convert.h"
#include "platform/core/dispatcher.h"
#include "platform/wave/wave_in_null.h"
#include "tests/support/riff_builder.h"
#include "tests/support/temp_xdg.h"
#include "tests/support/ui/dialog_fakes.h"

using namespace velmaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Keeps the last value the controller set for each part of the window, so a test can read the
// state after a click. The buttons and the chart can also be read back by the controller itself.
class TFakeEqView : public IEqlzView {
public:
    void SetButtonEnabled(TEqButton b, bool on) override { enabled[b] = on; }
    // A button that was not set yet counts as disabled. The count() test comes first because at()
    // throws for a missing key.
    bool ButtonEnabled(TEqButton b) const override { return enabled.count(b) && enabled.at(b); }
    void SetChartVisible(bool on) override { chartVisible = on; }
    bool ChartVisible() const override { return chartVisible; }
    void SetSpectrumKind(TMMSpectrumKind k) override { kind = k; }
    void ShowCurve(const TEqCurve& c) override {
        line = c;
        ++curveShows;
    }
    void ShowBandPoints(const TEqCurve& c) override { points = c; }
    void SetBandPointColors(TColor f, TColor o) override { fill = f, outline = o; }
    void SetKnobEnabled(bool on) override { knobEnabled = on; }
    void SetKnobColors(TColor c) override { knobColor = c; }
    void ApplyColors(const TEqWindowColors& c) override { colors = c; }
    void SetOverflowColor(TColor c) override { overflow = c; }
    void SetSourceLabelColors(TColor f, TColor c) override { fileLabel = f, cdLabel = c; }
    void ShowError(const std::string& t) override { errors.push_back(t); }

    std::map<TEqButton, bool> enabled;
    bool chartVisible = false;
    TMMSpectrumKind kind = skDots;
    TEqCurve line{}, points{};
    // Counts the calls, so a test can tell that a refused file caused no redraw, even one with the
    // same curve.
    int curveShows = 0;
    // The numbered table runs from 1 to 30, so -1 marks a colour that nobody has set.
    TColor fill = -1, outline = -1, knobColor = -1, overflow = -1, fileLabel = -1, cdLabel = -1;
    bool knobEnabled = false;
    TEqWindowColors colors{};
    std::vector<std::string> errors;
};

// A display that remembers the largest sample it was shown.
class TPeakSink : public TMMDisplaySink {
public:
    void SetPCMWaveFormat(const WAVEFORMATEX*) override {}
    // The call carries no length. The buffer must hold the kBytes that NumDataBytes() reports,
    // read here as 512 samples of 16 bits with both channels taken together. Widening to int gives
    // even -32768 a magnitude that fits.
    void RefreshPCMData(const void* data) override {
        const auto* s = static_cast<const int16_t*>(data);
        for (int i = 0; i < kBytes / 2; ++i) peak = std::max(peak, std::abs(int(s[i])));
        ++slices;
    }
    void Reset() override {}
    int32_t NumDataBytes() const override { return kBytes; }
    static constexpr int kBytes = 1024;
    int peak = 0;
    int slices = 0;
};

class TFakeMain : public IEqlzMainWindow {
public:
    // stopped: what the main window's Stop does to the chain.
    explicit TFakeMain(std::function<void()> stopped) : stopped(std::move(stopped)) {}
    TSourceMode SourceMode() const override { return mode; }
    void SetSourceMode(TSourceMode m) override { mode = m; }
    bool StopEnabled() const override { return stopEnabled; }
    // The press is counted before the callback runs, so a stop event raised from within the
    // callback already sees it. The source switch test depends on that order.
    void PressStop() override {
        ++stops;
        stopped();
    }
    TMMDisplaySink* MainLevel1() override { return &level1; }
    TMMDisplaySink* MainLevel2() override { return &level2; }
    int VolumeWheelValue() const override { return wheel; }

    std::function<void()> stopped;
    TSourceMode mode = TSourceMode::File;
    bool stopEnabled = false;
    int stops = 0;
    // Differs from the CD window's 20000, so the volume in the chain tells whose wheel was used.
    int wheel = 12000;
    TPeakSink level1, level2;
};

class TFakeCd : public ICdPlayerWindow {
public:
    void PressStop() override {
        // Counted before the throw, so a failed stop still shows as an attempt.
        ++stops;
        if (failStop) throw std::runtime_error("no disc");
    }
    TMMDisplaySink* CdLevel1() override { return &level1; }
    TMMDisplaySink* CdLevel2() override { return &level2; }
    int CdWheelValue() const override { return 20000; }
    int stops = 0;
    bool failStop = false;
    TPeakSink level1, level2;
};

// Slot k sits at index k - 1 and holds k, so a colour expected in the tests below can be read as a
// slot number.
TColorTable numberedSlots() {
    TColorTable t{};
    for (int k = 1; k <= kColorCount; ++k) t[size_t(k - 1)] = k;
    return t;
}

class EqlzTest : public velmaro::testing::TempStoreTest {
protected:
    // Each object is handed references to the ones before it: the link to the chain, and the
    // controller to the link and the main window. The dispatcher and the null audio setting are in
    // place before the chain is built. FormCreate is left to the tests, because many of them
    // prepare files or settings that it reads.
    void SetUp() override {
        TempStoreTest::SetUp();
        ::setenv("VELMARO_AUDIO", "null", 1);
        LoadACM();
        setMainDispatcher(&dispatcher);
        chain = std::make_unique<TPlayerChain>();
        link = std::make_unique<TPlayerEqlzChain>(*chain);
        // The fake's Stop acts on the real chain, so playback really ends when the controller
        // presses it.
        main = std::make_unique<TFakeMain>([this] { chain->StopDevice(); });
        eq = std::make_unique<TEqlz>(view, *main, *link, dialogs, colors, root_);
    }
    // Undoes SetUp from the top: the controller goes before the link it uses, and the link before
    // the chain.
    void TearDown() override {
        eq->FormClose();
        eq.reset();
        // A test may have given the chain meters that were its own local variables. They are gone
        // by now, so the chain must drop its pointers to them.
        chain->SetLevelMeters(nullptr, nullptr);
        link.reset();
        chain.reset();
        setWaveInDriver(nullptr);
        setMainDispatcher(nullptr);
        TempStoreTest::TearDown();
    }
    // Reads the gain in dB from the filter itself, so it shows what the chain was told and not
    // what the controller remembers. Bands count from 0.
    float gain(int band) { return chain->EQRight().Filters()[band]->Gain(); }
    void powerOn() {
        // The switch toggles, so this helper needs the power to be off; a second call would turn
        // it off again.
        eq->VrSwitch1Change();
        ASSERT_TRUE(eq->PoweredOn());
    }

    HeadlessDispatcher dispatcher;
    TColorTable colors = numberedSlots();
    TFakeEqView view;
    RecordingDialogs dialogs;
    std::unique_ptr<TPlayerChain> chain;
    std::unique_ptr<TPlayerEqlzChain> link;
    std::unique_ptr<TFakeMain> main;
    std::unique_ptr<TEqlz> eq;
};

// Sets point 1 and the point of band 3, which is index 34, and leaves the rest flat. A reader can
// then be checked at a plain point through the view and at a band through its gain.
std::string curveFile(double first, double band3) {
    TEqCurve c{};
    c[0] = first;
    c[size_t(EqBandPoint(3) - 1)] = band3;
    return FormatEqCurve(c);
}

// A 44.1 kHz 16-bit stereo RIFF WAVE file of a tone.
velmaro::testing::Bytes toneWave(int seconds, double hz = 350) {
    const uint32_t frames = 44100u * uint32_t(seconds);
    std::vector<int16_t> samples;
    samples.reserve(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        // The peak of 8000 leaves room for a boost: 8.81 dB is a factor of about 2.76, giving
        // roughly 22000, still below the 16-bit limit of 32767.
        const auto v = int16_t(8000 * std::sin(2 * M_PI * hz * i / 44100.0));
        // The same sample goes to both channels, so either level meter would see the tone.
        samples.insert(samples.end(), {v, v});
    }
    return velmaro::testing::PcmWave(2, 44100, 16, velmaro::testing::S16Bytes(samples));
}

}  // namespace

TEST_F(EqlzTest, CreationBuildsTheBandsCopiesTheBuffersAndLoadsTheLastCurve) {
    // Set before FormCreate, which copies the output's buffer count and size to the input and the
    // ring buffer.
    chain->WaveOut().SetNumBuffers(40);
    chain->WaveOut().SetBufferSize(4096);
    writeFile(path("normal.eq0"), curveFile(5, 55));
    eq->FormCreate();

    const TMMEQFilterList& bands = chain->EQRight().Filters();
    ASSERT_EQ(bands.Count(), 10);
    for (int b = 0; b < 10; ++b) {
        EXPECT_EQ(bands[b]->F1(), EqBandTable[size_t(b)].F1);
        EXPECT_EQ(bands[b]->F2(), EqBandTable[size_t(b)].F2);
    }
    EXPECT_FLOAT_EQ(gain(3), 10.0f);  // 55 / 5.5
    EXPECT_FLOAT_EQ(gain(4), 0.0f);
    EXPECT_EQ(view.line[0], 5.0);
    EXPECT_EQ(view.points[34], 55.0);
    EXPECT_EQ(chain->MMWaveIn().GetNumBuffers(), 40);
    EXPECT_EQ(chain->MMWaveIn().GetBufferSize(), 4096);
    EXPECT_EQ(chain->MMRingBuffer1().GetNumBuffers(), 40);
    EXPECT_EQ(chain->MMRingBuffer1().GetBufferSize(), 4096);
    EXPECT_EQ(chain->MMWaveIn().GetDeviceID(), -1);  // the default capture device
    EXPECT_EQ(chain->MasterVolume().GetVolume(), 12000);
    EXPECT_EQ(eq->SpectrumKindIndex(), 1);
    EXPECT_FALSE(eq->PoweredOn());

    // The curve goes back to "normal.eq0" when the window goes.
    eq->Button1Click();
    // Button1Click has flattened the curve since the file was loaded. Both values of that file lie
    // within the first 100 points that a reset clears, so the file written here must be all zeros
    // and not the 5 and 55 it held before.
    eq->FormDestroy();
    EXPECT_EQ(readFile(path("normal.eq0")), FormatEqCurve(TEqCurve{}));
}

TEST_F(EqlzTest, TheLastCurveIsWrittenOverWhatACrashLeftBehind) {
    // The two leftovers belong to different targets, a curve and a colour scheme. Both must be
    // gone afterwards, though this run writes the curve alone.
    writeFile(path(".normal.eq0.tmp.99999.0"), "half a cur");
    writeFile(path(".mine.sc.tmp.99999.1"), "half a scheme");
    eq->FormCreate();
    eq->FormDestroy();
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(root_))
        if (e.is_regular_file()) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"normal.eq0"});
}

// The data folder cannot be made: the current folder takes nothing in its
// place, neither read nor written, and the user is told once.
TEST_F(EqlzTest, WithoutADataFolderTheCurveIsNotKeptAndOneMessageSaysWhy) {
    const char* oldData = std::getenv("XDG_DATA_HOME");
    // Changing the environment can invalidate the string getenv returned, so it is copied.
    // Afterwards oldData is used just to tell whether the variable was set.
    const std::string savedData = oldData ? oldData : "";
    // A plain file stands where a parent folder is needed, so creating plain/data must fail with
    // "Not a directory".
    writeFile(path("plain"), "a file, not a folder");
    ::setenv("XDG_DATA_HOME", path("plain/data").c_str(), 1);
    const fs::path folder = UserDataFolder();
    const fs::path cwd = path("cwd");
    fs::create_directories(cwd);
    // The bait: joined to an empty folder path, "normal.eq0" would be a relative name and would
    // find this file. Its values differ from the flat curve, so a read would show.
    writeFile(cwd / "normal.eq0", curveFile(5, 55));
    const fs::path oldCwd = fs::current_path();
    fs::current_path(cwd);

    eq = std::make_unique<TEqlz>(view, *main, *link, dialogs, colors, folder);
    eq->FormCreate();
    // Copied before FormDestroy, so the check below sees what creation loaded.
    const TEqCurve read = eq->Curve().EqCurve;
    eq->FormDestroy();

    // The folder and the variable belong to the whole process. They are restored before the
    // checks, because the ASSERT below can leave the function early.
    fs::current_path(oldCwd);
    if (oldData) ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(folder.empty());
    EXPECT_EQ(read, TEqCurve{});
    EXPECT_EQ(readFile(cwd / "normal.eq0"), curveFile(5, 55));
    // One entry is the bait itself, so not even a temporary file was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(cwd), fs::directory_iterator()), 1);
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_NE(view.errors[0].find("not kept"), std::string::npos) << view.errors[0];
    EXPECT_NE(view.errors[0].find(path("plain/data/Velmaro").string()), std::string::npos) << view.errors[0];
    EXPECT_NE(view.errors[0].find("Not a directory"), std::string::npos) << view.errors[0];
}

TEST_F(EqlzTest, ADamagedLastCurveLeavesTheFlatOne) {
    // The first value is good and the second is over 110. The whole file is refused, so point 1
    // must not become 50, and no message is shown at the start.
    writeFile(path("normal.eq0"), "50\r\n200\r\n");
    eq->FormCreate();
    EXPECT_EQ(eq->Curve().EqCurve, TEqCurve{});
    for (int b = 0; b < 10; ++b) EXPECT_EQ(gain(b), 0.0f);
    EXPECT_TRUE(view.errors.empty());
}

TEST_F(EqlzTest, ADragSetsTheTenGainsInOneFilterUpdate) {
    eq->FormCreate();
    powerOn();
    int updates = 0;
    // Hooked up after creation and power-on, so the count covers the drag alone. Setting the ten
    // gains one by one would raise it to more than 1.
    chain->EQRight().OnChange = [&](TComponent*) { ++updates; };
    eq->Chart1ClickSeries(3, 50);
    // With red in the low byte this is yellow, the mark of a band being dragged. After the mouse
    // goes up, the band points return to slots 12 and 14 of the table.
    EXPECT_EQ(view.fill, 0x00FFFF);
    eq->Chart1MouseMove(30, true);
    EXPECT_EQ(updates, 1);
    EXPECT_NEAR(gain(3), 48.4848 / 5.5, 1e-3);
    EXPECT_NEAR(gain(2), 12.0904 / 5.5, 1e-3);
    EXPECT_NEAR(gain(4), 12.0904 / 5.5, 1e-3);
    // Index 10 * b + 4 is the point of band b, and 5.5 units make one dB, so the limit of 110
    // units is 20 dB.
    for (int b = 0; b < 10; ++b) EXPECT_FLOAT_EQ(gain(b), float(eq->Curve().EqCurve[size_t(10 * b + 4)] / 5.5));
    EXPECT_EQ(view.line, eq->Curve().EqCurve);
    // Rows outside the band keep the amount: nothing changes, nothing is designed.
    eq->Chart1MouseMove(95, true);
    EXPECT_EQ(updates, 1);
    eq->Chart1MouseUp();
    EXPECT_EQ(view.fill, 12);
    EXPECT_EQ(view.outline, 14);
}

TEST_F(EqlzTest, AMoveWithNoButtonDownEndsALostDrag) {
    eq->FormCreate();
    eq->Chart1ClickSeries(0, 50);
    eq->Chart1MouseMove(40, true);
    const TEqCurve afterDrag = eq->Curve().EqCurve;
    // The button went up without a mouse-up reaching the controller. The move ends the drag and
    // its row 10 is not applied.
    eq->Chart1MouseMove(10, false);
    EXPECT_FALSE(eq->Curve().Dragging);
    EXPECT_EQ(eq->Curve().EqCurve, afterDrag);
    // Pressing the button again does not resume the drag; that takes a new click on a band.
    eq->Chart1MouseMove(5, true);
    EXPECT_EQ(eq->Curve().EqCurve, afterDrag);
}

TEST_F(EqlzTest, OpeningABadCurveChangesNothingAndSaysSo) {
    eq->FormCreate();
    eq->Chart1ClickSeries(5, 50);
    eq->Chart1MouseMove(40, true);
    eq->Chart1MouseUp();
    const TEqCurve before = eq->Curve().EqCurve;
    const float gainBefore = gain(5);
    const int shows = view.curveShows;

    std::string text = curveFile(1, 2);  // fine until line 37, then 110.5
    text.replace(36 * 25, 23, "                  110.5");
    writeFile(path("bad.eq"), text);
    for (const std::string& p : {path("bad.eq").string(), path("missing.eq").string()}) {
        // The recorder takes one queued answer for each dialog.
        dialogs.fileAnswers.push_back(TFileDialogResult{p, 1});
        eq->RzBmpButton2Click();
        EXPECT_EQ(eq->Curve().EqCurve, before) << p;
        EXPECT_EQ(gain(5), gainBefore) << p;
        // Neither the curve, the filters nor the window may change, so a half-applied load fails
        // here.
        EXPECT_EQ(view.curveShows, shows) << p;
    }
    EXPECT_EQ(view.errors.size(), 2u);

    // A good one is shown and heard; saving it again writes the same bytes.
    writeFile(path("good.eq"), curveFile(-3, -22));
    dialogs.fileAnswers.push_back(TFileDialogResult{path("good.eq").string(), 1});
    eq->RzBmpButton2Click();
    // -22 units divided by 5.5.
    EXPECT_FLOAT_EQ(gain(3), -4.0f);
    EXPECT_EQ(view.line[0], -3.0);
    dialogs.fileAnswers.push_back(TFileDialogResult{path("copy.eq").string(), 1});
    eq->RzBmpButton3Click();
    EXPECT_EQ(readFile(path("copy.eq")), readFile(path("good.eq")));
    // The folder does not exist, so this save fails and adds the third message.
    dialogs.fileAnswers.push_back(TFileDialogResult{path("no/folder/x.eq").string(), 1});
    eq->RzBmpButton3Click();
    EXPECT_EQ(view.errors.size(), 3u);
    // A cancelled dialog does nothing.
    eq->RzBmpButton2Click();
    eq->RzBmpButton3Click();
    EXPECT_EQ(view.errors.size(), 3u);
    EXPECT_EQ(eq->Curve().EqCurve[0], -3.0);
}

// Both dialogs start in the curve folder and show the curve files first; a
// name saved without an extension gets ".eq", and an existing file is
// replaced only when the user agrees.
TEST_F(EqlzTest, TheCurveDialogsStartInTheCurveFolder) {
    eq->FormCreate();
    // No answer is queued, so both dialogs end as cancelled; the test looks just at the options
    // they were opened with.
    eq->RzBmpButton2Click();
    eq->RzBmpButton3Click();
    ASSERT_EQ(dialogs.calls.size(), 2u);
    const TFileDialogOptions& open = dialogs.calls[0].file;
    const TFileDialogOptions& save = dialogs.calls[1].file;
    EXPECT_EQ(dialogs.calls[0].kind, "open");
    EXPECT_EQ(open.Title, "Open Equalizer Settings");
    EXPECT_EQ(open.InitialDir, root_.string());
    EXPECT_EQ(open.Filter, "Equalizer  Files (*.eq)|*.eq|All Files (*)|*");
    EXPECT_EQ(open.FilterIndex, 1);
    EXPECT_EQ(dialogs.calls[1].kind, "save");
    EXPECT_EQ(save.Title, "Save Equalizer Settings");
    EXPECT_EQ(save.InitialDir, root_.string());
    EXPECT_EQ(save.Filter, open.Filter);
    EXPECT_EQ(save.DefaultExt, "eq");
    EXPECT_TRUE(save.OverwritePrompt);
}

TEST_F(EqlzTest, TheSpectrumButtonCyclesTheKindsAfterReturningToTheLastOne) {
    eq->FormCreate();
    powerOn();
    EXPECT_EQ(view.kind, skScroll);
    eq->RzBmpButton8Click();  // equalizer view
    EXPECT_TRUE(view.chartVisible);
    EXPECT_TRUE(view.ButtonEnabled(TEqButton::Reset));
    eq->RzBmpButton7Click();  // back: the same kind
    EXPECT_FALSE(view.chartVisible);
    EXPECT_FALSE(view.ButtonEnabled(TEqButton::Save));
    EXPECT_EQ(view.kind, skScroll);
    // There are six kinds. The list starts with the one after skScroll, the kind shown at
    // power-on, and its seventh entry shows the wrap back to skBars.
    const TMMSpectrumKind cycle[] = {skBars, skDots, skLines, skPeaks, skVLines, skScroll, skBars};
    for (TMMSpectrumKind k : cycle) {
        eq->RzBmpButton7Click();
        EXPECT_EQ(view.kind, k);
    }
    // Leaving the chart takes one click that does not advance the cycle, so the kind is still
    // skBars.
    eq->RzBmpButton8Click();
    eq->RzBmpButton7Click();
    EXPECT_EQ(view.kind, skBars);
}

TEST_F(EqlzTest, PowerOffStopsPlaybackAndReturnsToTheScrollingSpectrum) {
    eq->FormCreate();
    powerOn();
    EXPECT_TRUE(view.knobEnabled);
    EXPECT_EQ(view.knobColor, 0x0000FF);
    EXPECT_TRUE(view.ButtonEnabled(TEqButton::Spectrum));
    // These four clicks show the chart, return to the scrolling kind, step to bars and show the
    // chart again. Power-off then has both a visible chart and another kind to undo.
    eq->RzBmpButton8Click();
    eq->RzBmpButton7Click();
    eq->RzBmpButton7Click();
    eq->RzBmpButton8Click();
    // An enabled Stop button is the sign that the main window has something to stop; power-off
    // must press it once.
    main->stopEnabled = true;
    eq->VrSwitch1Change();
    EXPECT_FALSE(eq->PoweredOn());
    EXPECT_EQ(main->stops, 1);
    EXPECT_FALSE(view.chartVisible);
    EXPECT_EQ(view.kind, skScroll);
    EXPECT_EQ(eq->SpectrumKindIndex(), 1);
    EXPECT_FALSE(view.knobEnabled);
    // Dark red, against the full red 0x0000FF while the power is on.
    EXPECT_EQ(view.knobColor, 0x000080);
    for (TEqButton b : {TEqButton::Spectrum, TEqButton::Equalizer, TEqButton::Reset, TEqButton::Open, TEqButton::Save})
        EXPECT_FALSE(view.ButtonEnabled(b));
    EXPECT_EQ(view.colors.Overflow, 22);
}

TEST_F(EqlzTest, TheOverflowLampLightsUntilTheNextTimerTick) {
    eq->FormCreate();
    eq->EQPcmOverflow();
    EXPECT_EQ(view.overflow, 12);
    eq->MMHiTimer1Timer();
    // The unlit lamp depends on the power: slot 22 while it is off and slot 11 once it is on. The
    // lit lamp is slot 12 here.
    EXPECT_EQ(view.overflow, 22);
    powerOn();
    eq->EQPcmOverflow();
    eq->MMHiTimer1Timer();
    EXPECT_EQ(view.overflow, 11);
}

// Every entry of the colour table in the struct's order; 0 for one left as it is.
static std::vector<TColor> allEntries(const TEqWindowColors& c) {
    std::vector<TColor> v;
    for (int i = 0; i < 3; ++i) v.push_back(c.SpectrumBar[i]);
    for (int i = 0; i < 3; ++i) v.push_back(c.SpectrumInactive[i]);
    v.insert(v.end(), {c.Overflow, c.GradientEnd, c.GradientStart, c.Panel, c.PanelBevel, c.FrequencyCaption,
                       c.SpectrumBevelLight, c.SpectrumBevelShadow, c.SpectrumBorderSpace});
    for (int i = 0; i < 3; ++i) v.push_back(c.Scale[i]);
    for (int i = 0; i < 3; ++i) v.push_back(c.DbCaptions[i]);
    // The numbered table has no colour 0, so a 0 in this list can stand for an optional entry that
    // was not set.
    v.insert(v.end(), {c.Background, c.FilePlayerLabel.value_or(0), c.CdPlayerLabel.value_or(0), c.SpectrumLabel,
                       c.EqualizerLabel, c.BandFill.value_or(0), c.BandOutline.value_or(0)});
    return v;
}

TEST(EqWindowColors, FollowPowerViewAndKind) {
    const TColorTable t = numberedSlots();
    // bars, inactive, overflow, gradient end/start, panel, bevel, frequencies, analyser bevel (3), scale, dB
    // captions, background, "FILE PLAYER", "CD PLAYER", "SPECTRUM", "EQUALIZER", band fill, outline
    EXPECT_EQ(allEntries(EqWindowColors(t, false, 3, true)),
              (std::vector<TColor>{25, 4, 6, 25, 26, 27, 22, 15, 16, 15, 30, 21, 15, 15, 21, 25, 26, 27, 25, 26, 27,
                                   15, 24, 24, 21, 21, 0, 0}));
    // With the power on, "FILE PLAYER" gets a colour and "CD PLAYER" stays unset. With it off both
    // get slot 24, and the band points are the unset ones.
    EXPECT_EQ(allEntries(EqWindowColors(t, true, 1, false)),
              (std::vector<TColor>{2, 4, 6, 1, 3, 5, 11, 17, 18, 17, 20, 14, 17, 17, 14, 1, 3, 5, 1, 3, 5, 17, 8, 0,
                                   14, 13, 12, 14}));

    // Lit entries use slots 2, 4, 6 and unlit ones 1, 3, 5. The scale and the dB captions are not
    // both lit in any of these rows: kinds 2 and 5 light the scale, kind 6 or the chart lights the
    // captions, and kind 1 lights neither.
    const struct {
        int kind;
        bool chart;
        TColor scale0, db0, spectrumLabel, equalizerLabel;
        std::optional<TColor> filePlayer;
    } on[] = {
        {1, false, 1, 1, 14, 13, 8},      // scrolling: the unlit scale
        {2, false, 2, 1, 14, 13, 8},      // bars .. peaks light the scale
        {5, false, 2, 1, 14, 13, 8},      //
        {6, false, 1, 2, 14, 13, std::nullopt},  // vertical lines light the captions
        {3, true, 1, 2, 13, 14, std::nullopt},   // the chart shows
    };
    for (const auto& c : on) {
        const TEqWindowColors r = EqWindowColors(t, true, c.kind, c.chart);
        EXPECT_EQ(r.Scale[0], c.scale0) << c.kind << c.chart;
        // The three entries step by two slots, so the third is the first plus 4: 1 leads to 5, and
        // 2 to 6.
        EXPECT_EQ(r.Scale[2], c.scale0 + 4) << c.kind << c.chart;
        EXPECT_EQ(r.DbCaptions[0], c.db0) << c.kind << c.chart;
        EXPECT_EQ(r.DbCaptions[2], c.db0 + 4) << c.kind << c.chart;
        EXPECT_EQ(r.SpectrumLabel, c.spectrumLabel) << c.kind << c.chart;
        EXPECT_EQ(r.EqualizerLabel, c.equalizerLabel) << c.kind << c.chart;
        EXPECT_EQ(r.FilePlayerLabel, c.filePlayer) << c.kind << c.chart;
        EXPECT_FALSE(r.CdPlayerLabel);
        EXPECT_EQ(r.SpectrumBar[0], 2);
        EXPECT_EQ(r.SpectrumInactive[0], 1);
        EXPECT_EQ(r.Overflow, 11);
        EXPECT_EQ(r.Panel, 17);
        EXPECT_EQ(r.PanelBevel, 20);
        EXPECT_EQ(r.Background, 17);
        EXPECT_EQ(r.BandFill, 12);
        EXPECT_EQ(r.BandOutline, 14);
    }
}

// file -> CD -> PL -> CD -> PL -> Play, on the null devices, with a ramp
// recorded by the null input standing in for the CD's sound.
TEST_F(EqlzTest, TheSourceSwitchMovesTheChainBetweenFileAndInput) {
    NullWaveInDriver input(NullWaveInDriver::Pace::AsFastAsPossible, NullWaveInDriver::Content::Ramp);
    // The driver is a local variable set for the whole process, so TearDown clears the setting
    // before the next test can meet it.
    setWaveInDriver(&input);
    TFakeCd cd;
    eq->SetCdPlayer(&cd);
    eq->FormCreate();
    chain->SetLevelMeters(&main->level1, &main->level2);
    TMMVolume& volume = chain->MasterVolume();
    TMMConnector& connector = chain->MMConnector1();

    // Something plays from a file: "CD" stops it without advancing.
    const std::string wav = path("tone.wav").string();
    velmaro::testing::writeFile(wav, toneWave(4));
    chain->SetWaveFileName(wav);
    chain->UseWaveSource();
    chain->StartDevice();
    ASSERT_TRUE(chain->Playing());
    main->stopEnabled = true;
    // The main window's Stop comes before the output's stop event, which
    // would otherwise advance to the next entry of the list.
    std::vector<int> stopPressesAtStopEvent;
    // Records how often the main window's Stop had been pressed at the moment of each stop event.
    chain->OnStop = [&] { stopPressesAtStopEvent.push_back(main->stops); };

    // The second round shows that the switch can be repeated, and its PL runs with a CD window
    // that throws on Stop.
    for (int round = 0; round < 2; ++round) {
        eq->PressCd();
        EXPECT_EQ(main->mode, TSourceMode::Cd);
        // In CD mode the volume stage reads from the ring buffer that the input fills; in file
        // mode it reads from the converter.
        EXPECT_EQ(volume.GetInput(), &chain->MMRingBuffer1());
        EXPECT_EQ(connector.Level1(), &cd.level1);
        EXPECT_EQ(connector.Level2(), &cd.level2);
        EXPECT_EQ(volume.GetVolume(), 20000);
        // The input state is tested as a set of flags, so other bits may be set beside
        // wiRecording.
        EXPECT_NE(chain->MMWaveIn().State() & wiRecording, 0);
        EXPECT_TRUE(chain->Playing());
        EXPECT_EQ(view.fileLabel, 0x008000);
        EXPECT_EQ(view.cdLabel, 0x00FF00);
        // The recorded ramp reaches the connector through the equalizer.
        const bool heard = dispatcher.waitPumping(
            [&] {
                chain->TriggerDisplays();
                return cd.level1.peak > 1000;
            },
            20s);
        EXPECT_TRUE(heard) << "round " << round;

        eq->PressPl();
        EXPECT_EQ(main->mode, TSourceMode::File);
        EXPECT_EQ(volume.GetInput(), &chain->Converter());
        EXPECT_EQ(connector.Level1(), &main->level1);
        EXPECT_EQ(connector.Level2(), &main->level2);
        EXPECT_EQ(volume.GetVolume(), 12000);
        EXPECT_EQ(chain->MMWaveIn().State(), wiClosed);
        EXPECT_FALSE(chain->Playing());
        // One stop of the disc for each PL and none for CD. In the second round the call throws,
        // yet all the checks above still hold.
        EXPECT_EQ(cd.stops, round + 1);
        cd.failStop = true;  // the second PL meets a drive that cannot stop
    }
    // One press over both rounds: the second CD found no file playing, so there was nothing for
    // the main window to stop.
    EXPECT_EQ(main->stops, 1);
    ASSERT_FALSE(stopPressesAtStopEvent.empty());
    // A 0 here would mean that the output's stop event came first.
    EXPECT_EQ(stopPressesAtStopEvent.front(), 1);
    EXPECT_TRUE(eq->DuplexTested());

    // Play: the file chain sounds again on the main window's meters.
    main->level1.peak = 0;
    chain->SetWaveFileName(wav);
    chain->UseWaveSource();
    chain->StartDevice();
    EXPECT_TRUE(dispatcher.waitPumping(
        [&] {
            chain->TriggerDisplays();
            return main->level1.peak > 1000;
        },
        20s));
    EXPECT_EQ(cd.level1.slices > 0, true);
    chain->StopDevice();
    chain->CloseDevice();
}

TEST_F(EqlzTest, PlInFileModeOnlySetsWhatFileModeHas) {
    eq->FormCreate();
    chain->SetLevelMeters(&main->level1, &main->level2);
    // The mode is already File, so PL sets the source, meters and volume without stopping anything
    // or touching the input.
    eq->PressPl();
    EXPECT_EQ(main->mode, TSourceMode::File);
    EXPECT_EQ(chain->MasterVolume().GetInput(), &chain->Converter());
    EXPECT_EQ(chain->MMConnector1().Level1(), &main->level1);
    EXPECT_EQ(main->stops, 0);
    EXPECT_EQ(chain->MMWaveIn().State(), wiClosed);
}

TEST_F(EqlzTest, TheFullDuplexWarningComesAtTheFirstCdOnly) {
    NullWaveInDriver input(NullWaveInDriver::Pace::AsFastAsPossible);
    // The flag makes the duplex test fail. Creation must stay silent about it, since the test
    // first runs when CD is pressed.
    input.setFullDuplex(false);
    setWaveInDriver(&input);
    eq->FormCreate();
    EXPECT_TRUE(view.errors.empty());
    eq->PressCd();
    eq->PressPl();
    eq->PressCd();
    eq->PressPl();
    // Two visits to CD mode, one message: the result of the first test is remembered.
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0],
              "You need a \"Full-Duplex\" device to run this demo\n\r"
              "Some older devices do not support Full-Duplex in stereo.");
}

// What reaches the output: a band raised on the chart raises a tone in that
// band, and leaves a tone far from it as it was.
TEST_F(EqlzTest, ABoostedBandRaisesThatBandInWhatIsPlayed) {
    eq->FormCreate();
    TPeakSink meter, unused;
    // Both meters are local variables; TearDown takes them out of the chain again.
    chain->SetLevelMeters(&meter, &unused);
    velmaro::testing::writeFile(path("700.wav"), toneWave(2, 700));   // band 5: 500 .. 1000 Hz
    velmaro::testing::writeFile(path("6k.wav"), toneWave(2, 6000));   // band 8: 4000 .. 8300 Hz
    // Plays one file from its start until the meter has seen 30 slices, then returns the largest
    // sample. Peak and count are cleared first, so the runs do not mix. The output must be fully
    // closed before the next run reuses it.
    auto peakOf = [&](const char* name) {
        meter.peak = 0;
        meter.slices = 0;
        chain->SetWaveFileName(path(name).string());
        chain->UseWaveSource();
        chain->StartDevice();
        dispatcher.waitPumping(
            [&] {
                chain->TriggerDisplays();
                return meter.slices >= 30;
            },
            20s);
        chain->StopDevice();
        chain->CloseDevice();
        // A stop met by a buffer in hand ends when that buffer is done.
        EXPECT_TRUE(dispatcher.waitPumping([&] { return chain->WaveOut().State() == wsClosed; }, 10s)) << name;
        // Fails when the wait ran out of time, as the peak would then rest on too little sound.
        EXPECT_GE(meter.slices, 30) << name;
        return double(meter.peak);
    };
    // Measured before the drag, so each later peak is compared with the same file through a flat
    // curve.
    const double flat700 = peakOf("700.wav"), flat6k = peakOf("6k.wav");
    // Half of the tone's own peak of 8000. It rules out silence, which would make the ratios below
    // meaningless or divide by zero.
    ASSERT_GT(flat700, 4000);
    ASSERT_GT(flat6k, 4000);

    eq->Chart1ClickSeries(5, 50);
    eq->Chart1MouseMove(30, true);  // +8.81 dB on the band, +2.2 dB on its neighbours
    eq->Chart1MouseUp();
    // The 256-point filter's bins are 172 Hz apart, so its response between
    // them is smooth: more than +6 dB, at most the band's own gain.
    const double boost = peakOf("700.wav") / flat700;
    // A factor of 2 is about 6 dB, and 8.82 dB is a factor of about 2.76. The boost must lie
    // between the two.
    EXPECT_GT(boost, 2.0);
    EXPECT_LT(boost, std::pow(10.0, 8.82 / 20));
    // Band 8 is three bands away from the raised one, so its tone may change by at most a tenth.
    EXPECT_NEAR(peakOf("6k.wav") / flat6k, 1.0, 0.1);
}

namespace {

// The chain as a log of the steps asked of it.
class TRecordingEqChain : public IEqlzChain {
public:
    // Holds the log by reference, so the vector must outlive this object. The main window's fake
    // writes to the same log, which puts the steps of both in one order.
    explicit TRecordingEqChain(std::vector<std::string>& log) : log(log) {}
    // The settings made here and in the next three methods stay out of the log, which is for the
    // steps of the source switch.
    void BuildBands(int) override {}
    void SetBandGains(const std::array<float, kEqBands>&) override {}
    void SetOverflowHandler(std::function<void()>) override {}
    void CopyOutputSettingsToInput() override {}
    void SetVolume(int value) override { log.push_back("volume " + std::to_string(value)); }
    void SetLevelMeters(TMMDisplaySink* left, TMMDisplaySink*) override { meters = left, log.push_back("meters"); }
    void UseCdInput() override { log.push_back("use input"); }
    void UseFileInput() override { log.push_back("use file"); }
    void LinkCdChain() override { log.push_back("link"); }
    // Answers what the test set; StopOutput is logged but does not clear it.
    bool OutputPlaying() const override { return playing; }
    void StopOutput() override { log.push_back("stop out"); }
    void WaitOutputStopped() override { log.push_back("wait out stopped"); }
    void CloseOutput() override { log.push_back("close out"); }
    void WaitOutputClosed() override { log.push_back("wait out closed"); }
    void OpenOutput() override { log.push_back("open out"); }
    void StartOutput() override { log.push_back("start out"); }
    void StartInput() override { log.push_back("start in"); }
    void CloseInput() override { log.push_back("close in"); }
    void WaitInputClosed() override { log.push_back("wait in closed"); }
    bool InputFullDuplex() override {
        log.push_back("duplex test");
        // The duplex test passes here, so no warning is involved and the log shows just when it
        // ran.
        return true;
    }
    bool InputStereo() const override { return true; }

    std::vector<std::string>& log;
    bool playing = false;
    TMMDisplaySink* meters = nullptr;
};

// Has no audio devices and does not call FormCreate: the controller runs straight over the logging
// chain. The members are built in the order written, so the log comes before the chain that refers
// to it, and the controller comes last.
class EqlzSwitchTest : public ::testing::Test {
protected:
    EqlzSwitchTest() { eq.SetCdPlayer(&cd); }
    std::vector<std::string> log;
    TRecordingEqChain chain{log};
    // Stop writes a log entry instead of touching a chain, so its place among the chain's steps
    // can be checked.
    TFakeMain main{[this] { log.push_back("main stop"); }};
    TFakeCd cd;
    TFakeEqView view;
    RecordingDialogs dialogs;
    TColorTable colors = numberedSlots();
    TEqlz eq{view, main, chain, dialogs, colors, {}};
};

// From a playing file: the main window's Stop before the output stops, the
// duplex test while the output is closed (so it does not find it busy), and
// the CD chain linked before anything starts.
TEST_F(EqlzSwitchTest, CdStopsTheFilePlayerAndTestsTheFreedOutputBeforeStarting) {
    chain.playing = true;
    eq.PressCd();
    // The main window's Stop button is still disabled in this fake, so the press follows from the
    // output playing. Source, meters and volume are all set while nothing runs, and the input
    // starts before the output.
    EXPECT_EQ(log, (std::vector<std::string>{"main stop", "stop out", "wait out stopped", "close out",
                                             "wait out closed", "duplex test", "open out", "link", "use input",
                                             "meters", "volume 20000", "start in", "start out"}));
    EXPECT_EQ(main.mode, TSourceMode::Cd);
    EXPECT_EQ(chain.meters, &cd.level1);
}

// The output stops before and after the disc, and the input is closed before
// the output is reopened for the file chain - also when the disc cannot stop.
TEST_F(EqlzSwitchTest, PlLeavesCdModeInOrderEvenWhenTheDiscCannotStop) {
    // Both passes expect the same log, so an error from the disc may not skip or reorder a step.
    // The mode is set back to Cd by hand, because the first PL leaves it at File.
    for (bool failStop : {false, true}) {
        log.clear();
        main.mode = TSourceMode::Cd;
        cd.failStop = failStop;
        eq.PressPl();
        // The sequence ends with the output open but not started: PL prepares the file chain, and
        // playing is left to the user.
        EXPECT_EQ(log, (std::vector<std::string>{"stop out", "wait out stopped", "stop out", "wait out stopped",
                                                 "close in", "wait in closed", "close out", "wait out closed",
                                                 "open out", "use file", "meters", "volume 12000"}))
            << failStop;
        EXPECT_EQ(main.mode, TSourceMode::File) << failStop;
        EXPECT_EQ(chain.meters, &main.level1) << failStop;
    }
    // One attempt in each pass, including the one that threw.
    EXPECT_EQ(cd.stops, 2);
}

}  // namespace
