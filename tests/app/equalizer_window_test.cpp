// The equalizer window's Qt side, offscreen: the chart dragged with
// synthetic mouse events, the analyser on the connector, the mixer knob, the
// skin mask, and how the window looks with music playing.
#include "app/equalizer_window.h"

#include <gtest/gtest.h>

#include <QBitmap>
#include <QCoreApplication>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/core/player_chain.h"
#include "app/desktop_cover_window.h"
#include "app/window_toggle_link.h"
#include "app/main_window.h"
#include "engine/convert/acm_convert.h"
#include "platform/ui/display_tick.h"
#include "platform/ui/qt_dispatcher.h"
#include "platform/ui/skin_mask.h"
#include "platform/widgets/led_colors.h"
#include "support/fake_mixer.h"
#include "tests/support/riff_builder.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui/dialog_fakes.h"
#include "tests/support/ui/qt_app.h"

using namespace velmaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class EqualizerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        velmaro::testing::qtApp();
        ::setenv("VELMARO_AUDIO", "null", 1);
        LoadACM();
        setMainDispatcher(&dispatcher);
        chain = std::make_unique<TPlayerChain>();
        main = std::make_unique<MainWindow>(*chain, colors);
    }
    void TearDown() override {
        chain->SetLevelMeters(nullptr, nullptr);
        main.reset();
        chain.reset();
        setMainDispatcher(nullptr);
    }
    std::unique_ptr<EqualizerWindow> make(std::unique_ptr<TMixer> mixer = nullptr) {
        return std::make_unique<EqualizerWindow>(*chain, *main, colors, folder, std::move(mixer));
    }
    static void send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }

    QtDispatcher dispatcher;
    TColorTable colors = BuiltInColors();
    velmaro::testing::TTempFolder temp{"velmaro-eqw"};
    const fs::path folder = temp.Root();
    std::unique_ptr<TPlayerChain> chain;
    std::unique_ptr<MainWindow> main;
};

}  // namespace

// The overflow lamp goes out on the 250 ms tick after the last overflow;
// between such ticks the lamp's timer rests instead of setting the same
// colour again, and the power switch, which recolours the window, wakes it.
TEST_F(EqualizerWindowTest, TheOverflowLampGoesOutOnTheTickAfterAndTheTimerRestsMeanwhile) {
    TDisplayTick::Clock::time_point now{};
    TDisplayTick::SetClockForTests([&] { return now; });
    colors[21] = 0x123456;  // powered off: apart from the powered-on colour
    auto w = make();
    auto* lampTimer = w->findChild<TTickedTimer*>("HiTimer");
    ASSERT_NE(lampTimer, nullptr);
    TTickedTimer& timer = *lampTimer;
    const auto lamp = [&] { return w->Label1->palette().color(QPalette::WindowText); };
    const QColor lit = colorFromBgr(colors[11]), out = colorFromBgr(colors[10]), off = colorFromBgr(colors[21]);
    ASSERT_NE(lit, out);
    ASSERT_NE(out, off);
    w->PowerOn();
    struct Expect {
        int fromMs;
        QColor color;
        bool resting;
    };
    // overflows at 1130 and 1140, the power off at 2000
    const std::vector<Expect> expected = {{250, out, true}, {1130, lit, false}, {1250, out, true},
                                          {2000, off, false}, {2250, off, true}};
    for (int ms = 10; ms <= 3000; ms += 10) {
        now += 10ms;
        if (ms == 1130 || ms == 1140) w->Controller().EQPcmOverflow();
        if (ms == 2000) w->Controller().VrSwitch1Change();
        if (timer.waitsOnItsOwn() && timer.due() <= now) timer.wakeNowForTests();
        const Expect* e = nullptr;
        for (const Expect& x : expected)
            if (ms >= x.fromMs) e = &x;
        if (e == nullptr) continue;
        ASSERT_EQ(lamp(), e->color) << ms;
        ASSERT_EQ(timer.resting(), e->resting) << ms;
    }
    TDisplayTick::SetClockForTests(nullptr);
}

TEST_F(EqualizerWindowTest, DraggingABandPointWithTheMouseSetsItsGain) {
    auto eq = make();
    eq->show();
    eq->PowerOn();
    eq->RzBmpButton8->click();  // the equalizer view
    ASSERT_TRUE(eq->Chart1->isVisible());
    EqChart* chart = eq->Chart1;
    ASSERT_EQ(chart->height(), 99);

    const QPointF p = chart->toPixel(35, 0);  // band 3
    send(chart, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(chart->pointFill(), QColor(255, 255, 0));
    send(chart, QEvent::MouseMove, p - QPointF(0, 20), Qt::NoButton, Qt::LeftButton);
    send(chart, QEvent::MouseButtonRelease, p - QPointF(0, 20), Qt::LeftButton, Qt::NoButton);
    const float expected = 20 * 240.0f / 99.0f / 5.5f;
    EXPECT_NEAR(chain->EQRight().Filters()[3]->Gain(), expected, 1e-3);
    EXPECT_EQ(chart->pointFill(), colorFromBgr(colors[11]));

    // The point now sits higher: a second drag from there, whose release
    // went elsewhere, ends at the next move without a button.
    const QPointF q = chart->toPixel(35, eq->Controller().Curve().EqCurve[34]);
    EXPECT_EQ(chart->pointAt(q.toPoint()), 3);
    send(chart, QEvent::MouseButtonPress, q, Qt::LeftButton, Qt::LeftButton);
    send(chart, QEvent::MouseMove, q + QPointF(0, 10), Qt::NoButton, Qt::LeftButton);
    const float during = chain->EQRight().Filters()[3]->Gain();
    EXPECT_LT(during, expected);
    send(chart, QEvent::MouseMove, q + QPointF(0, 30), Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(eq->Controller().Curve().Dragging);
    EXPECT_EQ(chain->EQRight().Filters()[3]->Gain(), during);
}

TEST_F(EqualizerWindowTest, TheAnalyserHangsOnTheConnectorWhileTheWindowLives) {
    auto eq = make();
    EXPECT_EQ(chain->MMConnector1().Spectrum1(), eq->Spectrum1);
    EXPECT_EQ(chain->EQRight().Filters().Count(), 10);
    eq.reset();
    EXPECT_EQ(chain->MMConnector1().Spectrum1(), nullptr);
    EXPECT_TRUE(fs::exists(folder / "normal.eq0"));
}

TEST_F(EqualizerWindowTest, TheKnobFollowsTheMixerBothWays) {
    auto owned = std::make_unique<velmaro::testing::TFakeMixer>();
    velmaro::testing::TFakeMixer* mixer = owned.get();
    auto eq = make(std::move(owned));
    EXPECT_EQ(eq->MMMixerWheel1->value(), 50);
    EXPECT_FALSE(eq->MMMixerWheel1->isEnabled());
    eq->PowerOn();
    EXPECT_TRUE(eq->MMMixerWheel1->isEnabled());
    eq->MMMixerWheel1->setValue(70);
    EXPECT_EQ(mixer->volume, 70);

    const int sets = mixer->sets;
    mixer->ChangeOutside(25);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (eq->MMMixerWheel1->value() != 25 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(eq->MMMixerWheel1->value(), 25);
    EXPECT_EQ(mixer->sets, sets);  // an outside change is not written back
}

TEST_F(EqualizerWindowTest, WithoutAMixerTheKnobStaysDisabled) {
    auto eq = make(std::make_unique<TNullMixer>());
    eq->PowerOn();
    EXPECT_TRUE(eq->RzBmpButton7->isEnabled());
    EXPECT_FALSE(eq->MMMixerWheel1->isEnabled());
}

TEST_F(EqualizerWindowTest, TheSkinMaskFitsTheWindowsOwnSize) {
    auto eq = make();
    const fs::path mask = fs::path(VELMARO_TEST_DATA).parent_path().parent_path() / "assets" / "skin0.bmp";
    ASSERT_TRUE(eq->setSkinMask(LoadSkinMask(QString::fromStdString(mask.string()))));
    const QRect r = eq->mask().boundingRect();
    EXPECT_EQ(eq->size(), QSize(545, 182));
    EXPECT_LE(r.right(), 544);
    EXPECT_GE(r.right(), 540);  // the face reaches the right edge
    EXPECT_GE(r.bottom(), 178);
    EXPECT_FALSE(eq->setSkinMask(LoadSkinMask(QString::fromStdString((folder / "none.bmp").string()))));
}

namespace {

// Four seconds of music-like sound: three tones that move and some noise.
velmaro::testing::Bytes musicWave() {
    const uint32_t frames = 44100u * 4;
    std::vector<int16_t> samples;
    samples.reserve(frames * 2);
    uint32_t rng = 1;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = i / 44100.0;
        rng = rng * 1664525u + 1013904223u;
        const double noise = (double(rng >> 16) / 65536.0 - 0.5) * 1500;
        const double v = 6000 * std::sin(2 * M_PI * 110 * t) + 4000 * std::sin(2 * M_PI * (440 + 200 * t) * t) +
                         2500 * std::sin(2 * M_PI * 3000 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 2 * t)) + noise;
        samples.insert(samples.end(), {int16_t(v), int16_t(v * 0.8)});
    }
    return velmaro::testing::PcmWave(2, 44100, 16, velmaro::testing::S16Bytes(samples));
}

}  // namespace

// Every kind of the cycle shows the music. With VELMARO_SHOT_DIR set, the
// windows are saved there as they look (run under a display server to see
// the real thing).
TEST_F(EqualizerWindowTest, EveryKindShowsTheMusicAsItPlays) {
    auto eq = make();
    const fs::path wav = folder / "music.wav";
    velmaro::testing::writeFile(wav.string(), musicWave());
    const char* shots = std::getenv("VELMARO_SHOT_DIR");
    chain->SetLevelMeters(main->MainLevel1(), main->MainLevel2());
    main->show();
    eq->show();
    main->VrSwitch1->setPosition(1);
    eq->PowerOn();
    chain->SetWaveFileName(wav.string());
    chain->UseWaveSource();
    chain->StartDevice();
    auto playFor = [&](std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            dispatcher.waitPumping([] { return false; }, 30ms);
            chain->TriggerDisplays();
            QCoreApplication::processEvents();
        }
    };
    const QImage blank = [&] {
        QImage i(eq->Spectrum1->size(), QImage::Format_RGB32);
        i.fill(colorFromBgr(colors[16]));
        return i;
    }();
    for (int k = 1; k <= 6; ++k) {
        if (k > 1) eq->RzBmpButton7->click();
        ASSERT_EQ(eq->Controller().SpectrumKindIndex(), k);
        playFor(350ms);
        const QImage a = eq->Spectrum1->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_NE(a, blank) << "kind " << k;
        if (shots) {
            eq->grab().save(QString("%1/eq_spectrum_%2.png").arg(shots).arg(k));
            main->grab().save(QString("%1/main.png").arg(shots));
        }
    }
    eq->RzBmpButton8->click();
    eq->Controller().Chart1ClickSeries(2, 50);
    eq->Controller().Chart1MouseMove(25, true);
    eq->Controller().Chart1MouseUp();
    eq->Controller().Chart1ClickSeries(8, 50);
    eq->Controller().Chart1MouseMove(70, true);
    eq->Controller().Chart1MouseUp();
    playFor(200ms);
    if (shots) eq->grab().save(QString("%1/eq_curve.png").arg(shots));
    chain->StopDevice();
    chain->CloseDevice();
}

// The equalizer carries the main window's menu, and its keys with it: typed
// with the equalizer in front they do what they do in the main window. With
// the desktop covered the focus is here too, and a key the player has no use
// for gives the desktop back, as a key on the cover does.
TEST_F(EqualizerWindowTest, TheMenusKeysWorkWithTheEqualizerInFront) {
    auto eq = make();
    new WindowToggleLink(eq.get(), main->Windows(), TToggledWindow::Equalizer);
    TBackgroundF cover;
    cover.OnDismiss = [&] { main->Windows().CoverDismissed(); };
    main->Windows().SetCover(&cover);
    RecordingShell shell;
    main->SetShell(&shell);
    const fs::path assets = fs::path(VELMARO_TEST_DATA).parent_path().parent_path() / "assets";
    ::setenv("VELMARO_ASSET_DIR", assets.c_str(), 1);
    const fs::path wav = folder / "music.wav";
    velmaro::testing::writeFile(wav.string(), musicWave());
    main->show();
    eq->show();
    main->VrSwitch1->setPosition(1);
    main->Controller().OPN(wav.string());
    ASSERT_TRUE(main->Play1->isEnabled());
    ASSERT_FALSE(chain->Playing());
    const auto inFront = [](QWidget* w) {
        w->raise();
        w->activateWindow();
        QCoreApplication::processEvents();
        return QApplication::activeWindow() == w;
    };
    // Where the window system sends a key: the focused control, else the window.
    const auto typed = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, k, m);
    };

    ASSERT_TRUE(inFront(eq.get()));
    typed(Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(chain->Playing());
    typed(Qt::Key_F1);
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_EQ(fs::path(shell.opened[0]).filename(), "main-window.html");

    typed(Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(cover.isVisible());
    EXPECT_TRUE(main->HideDesktop1->isChecked());
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), eq.get());  // the player's windows above the cover
    typed(Qt::Key_Shift);
    EXPECT_TRUE(cover.isVisible());
    typed(Qt::Key_A);
    EXPECT_FALSE(cover.isVisible());
    EXPECT_FALSE(main->HideDesktop1->isChecked());
    EXPECT_TRUE(eq->isVisible());

    ASSERT_TRUE(inFront(eq.get()));
    typed(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(main->isVisible());

    ::unsetenv("VELMARO_ASSET_DIR");
    main->Windows().SetCover(nullptr);
    chain->StopDevice();
    chain->CloseDevice();
}
