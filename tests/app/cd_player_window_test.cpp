/*
 * Checks the CD player window by driving it without a screen, a real disc or a working audio
 * chain. The fixture builds a simulated backend holding a twelve-track disc, hands it to a drive,
 * and gives the drive and a silent chain to the window. The tests act through the controller, the
 * buttons or the window's interfaces, then read the result from the widgets, the drive's mode or
 * the backend's command count. The window starts without power, so a test that needs working
 * controls has to switch it on first.
 */
#include "app/cd_player_window.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/cd/cd_simulated.h"
#include "platform/ui/skin_mask.h"
#include "tests/support/ui/qt_app.h"

namespace velmaro {
namespace {

// Answers the window's calls to the audio chain by doing nothing, with a file as the source and no
// input recording, so what a test sees comes from the window and the drive.
struct QuietChain : ICdChain {
    TSourceMode mode = TSourceMode::File;
    TSourceMode SourceMode() const override { return mode; }
    void ResetQueue() override {}
    void OpenOutput() override {}
    void StartOutput() override {}
    void StopOutput() override {}
    bool InputRecording() const override { return false; }
    void StartInput() override {}
    void CloseInput() override {}
    void SetCdVolume(int) override {}
};

// The order of the members is also their lifetime: the window goes first, then the drive it refers
// to, then the chain and the clock. Moving the clock or the chain below the window would leave
// references to dead objects during destruction.
struct CdWindowTest : ::testing::Test {
    CdWindowTest() {
        // Qt needs its application object before the first widget is made, so this has to come
        // before the window.
        testing::qtApp();
        auto b = std::make_unique<TSimulatedCdBackend>(&clock);
        // Taken before the move below empties b. The drive owns the backend from then on, so this
        // pointer is good for as long as the drive lives.
        sim = b.get();
        b->InsertDisc(TSimulatedCdBackend::AudioDisc(12));
        drive = std::make_unique<TCdDrive>(std::move(b), false);
        window = std::make_unique<CdPlayerWindow>(*drive, chain, 20000);
    }
    TManualClock clock;
    TSimulatedCdBackend* sim = nullptr;
    QuietChain chain;
    std::unique_ptr<TCdDrive> drive;
    std::unique_ptr<CdPlayerWindow> window;
};

TEST_F(CdWindowTest, MadeHiddenBorderlessAndUnpowered) {
    CdPlayerWindow& w = *window;
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.size(), QSize(545, 182));
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w.windowTitle(), "Cdplayer");
    EXPECT_EQ(w.CdWheelValue(), 20000);
    EXPECT_EQ(w.CdLevel1(), static_cast<TMMDisplaySink*>(w.MMLevel1));
    EXPECT_EQ(w.CdLevel2(), static_cast<TMMDisplaySink*>(w.MMLevel2));
    // The element type is spelled out because the controls have different pointer types, from
    // which a plain braced list could not deduce one.
    for (QWidget* c : std::initializer_list<QWidget*>{w.RzBmpButton1, w.RzBmpButton2, w.RzBmpButton3, w.RzBmpButton5,
                                                      w.RzBmpButton6, w.RzBmpButton7, w.RzBmpButton8, w.RzBmpButton9,
                                                      w.MMWheel1, w.RzTrackBar1, w.MMLEDPanel1})
        EXPECT_FALSE(c->isEnabled());
}

TEST_F(CdWindowTest, PowerPlayAndStopDriveTheControls) {
    CdPlayerWindow& w = *window;
    // This call flips the power: the first one switches the window on, a second would switch it
    // off again.
    w.Controller().VrSwitch1Change();
    EXPECT_EQ(w.MMLEDPanel1->value(), 1);
    EXPECT_EQ(w.MMLEDPanel2->value(), 12);
    // The counters blank their leading zeros: PR shows " 1", not "01".
    EXPECT_EQ(w.MMLEDPanel1->digitAt(0), -1);
    EXPECT_EQ(w.MMLEDPanel1->digitAt(1), 1);
    EXPECT_EQ(w.MMLEDPanel2->digitAt(0), 1);
    // Twelve tracks light the cells 0 to 11, so cell 12 is the first dark one.
    EXPECT_TRUE(w.VrCalendar1->cellLit(0));
    EXPECT_TRUE(w.VrCalendar1->cellLit(11));
    EXPECT_FALSE(w.VrCalendar1->cellLit(12));
    // The clock's hours hold the minutes and its minutes hold the seconds.
    EXPECT_EQ(w.VrClock3->hours(), 3);  // LENGTH 3:20
    EXPECT_EQ(w.VrClock3->minutes(), 20);
    // The track bar counts milliseconds: 3:20 is 200 seconds, hence 200000.
    EXPECT_EQ(w.RzTrackBar1->max(), 200000);
    ASSERT_TRUE(w.RzBmpButton1->isEnabled());
    w.RzBmpButton1->click();
    EXPECT_EQ(drive->Mode(), mpPlaying);
    EXPECT_TRUE(w.RzBmpButton3->isEnabled());
    EXPECT_EQ(w.Label9->palette().color(QPalette::WindowText), QColor(0, 255, 0));
    // The equalizer window's "PL" presses Stop through its link.
    static_cast<ICdPlayerWindow&>(w).PressStop();
    EXPECT_EQ(drive->Mode(), mpStopped);
    EXPECT_FALSE(w.RzBmpButton3->isEnabled());
    EXPECT_TRUE(w.RzBmpButton1->isEnabled());
}

// Switched off, the window has stopped the disc already: the Stop that the
// equalizer window's "PL" (or a Play in CD mode) presses through the link
// sends the drive nothing and leaves the unpowered face dark.
TEST_F(CdWindowTest, SwitchedOffAStopPressedThroughTheLinkLeavesTheDriveAndTheFaceAlone) {
    CdPlayerWindow& w = *window;
    const QColor maroon(128, 0, 0);
    const auto lamp = [](QLabel* l) { return l->palette().color(QPalette::WindowText); };
    // The order of the passes matters, since both use the same window: it has had no power yet in
    // the first, and the second switches it on and off.
    for (bool playedBefore : {false, true}) {
        SCOPED_TRACE(playedBefore ? "after a play" : "never switched on");
        if (playedBefore) {
            w.Controller().VrSwitch1Change();
            w.RzBmpButton1->click();
            ASSERT_EQ(drive->Mode(), mpPlaying);
            w.Controller().VrSwitch1Change();
            ASSERT_EQ(w.Controller().PowerTag(), 0);
        }
        // Noted after the switch-off, so that the commands sent by the play and by the switch-off
        // itself are not counted against PressStop.
        const int commands = sim->CommandCount();
        const QColor playLamp = lamp(w.Label9);
        static_cast<ICdPlayerWindow&>(w).PressStop();
        EXPECT_EQ(sim->CommandCount(), commands);
        EXPECT_FALSE(w.RzBmpButton1->isEnabled());
        EXPECT_FALSE(w.RzBmpButton3->isEnabled());
        EXPECT_EQ(lamp(w.Label10), maroon);
        // The play lamp is compared with its own colour before the press, whereas the other lamp
        // has to be maroon in both passes.
        EXPECT_EQ(lamp(w.Label9), playLamp);
    }
}

// The disc's matrix scrolls when its text has more characters than cells,
// counted as characters, neither bytes nor UTF-16 units.
TEST_F(CdWindowTest, TheDiscMatrixScrollsByCharacters) {
    ICdView& view = *window;
    // The 20 characters take 31 bytes in UTF-8 and 21 units in UTF-16, because the note sign needs
    // a surrogate pair. Counting either of those would make this text scroll already.
    const std::string full = "Ünïcödé 東京 🎵 Melodie";  // as many as its 20 cells
    view.SetDiscText(full);
    EXPECT_EQ(window->discMatrix->textLength(), window->discMatrix->charCount());
    EXPECT_FALSE(window->discMatrix->scrolling());
    // One more character makes 21 for 20 cells.
    view.SetDiscText(full + "!");
    EXPECT_TRUE(window->discMatrix->scrolling());
}

TEST_F(CdWindowTest, TheSkinMaskFitsTheWindowsOwnSize) {
    // The bitmap is drawn for the main window, two pixels wider.
    const auto mask = std::filesystem::path(VELMARO_TEST_DATA).parent_path().parent_path() / "assets" / "skin0.bmp";
    ASSERT_TRUE(window->setSkinMask(LoadSkinMask(QString::fromStdString(mask.string()))));
    // The right edge of a QRect is its last pixel, so a window 545 wide ends at 544 and one 182
    // high ends at 181.
    const QRect r = window->mask().boundingRect();
    EXPECT_LE(r.right(), 544);
    EXPECT_GE(r.right(), 540);  // the face reaches the right edge
    EXPECT_GE(r.bottom(), 178);
    // The rounded corner is cut at the window's own right edge.
    EXPECT_FALSE(window->mask().contains(QPoint(544, 0)));
}

TEST_F(CdWindowTest, ThePowerSwitchRecoloursTheFace) {
    CdPlayerWindow& w = *window;
    // Finds a label by its text. Without a match it returns an invalid colour, which equals
    // neither face colour, so a missing label fails the comparison.
    const auto labelColor = [&](const QString& text) {
        for (QLabel* l : w.findChildren<QLabel*>())
            if (l->text() == text) return l->palette().color(QPalette::WindowText);
        return QColor();
    };
    const QColor aqua(0, 255, 255), teal(0, 128, 128), red(255, 0, 0), maroon(128, 0, 0);
    struct Look {
        QColor face, handle;
        TColor scale[3];
    };
    // The unlit look is the lit one at half brightness: 255 becomes 128 in the colours, and FF
    // becomes 80 in the scale's values.
    const Look on{aqua, red, {0xFFFF00, 0x00FFFF, 0x0000FF}}, off{teal, maroon, {0x808000, 0x008080, 0x000080}};
    // The lit look has to come first, because the window starts switched off and each pass flips
    // the switch once.
    for (const Look* look : {&on, &off}) {
        w.VrSwitch1->setPosition(1 - w.VrSwitch1->position());
        for (const char* text : {"PR", "TR", "L", "R", "dB", "ELAPSED", "LENGTH"})
            EXPECT_EQ(labelColor(text), look->face) << text;
        EXPECT_EQ(w.VrCalendar1->color(), look->face);
        EXPECT_EQ(w.MMWheel1->handleColor(), look->handle);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(w.MMLevelScale1->GetColor(i), look->scale[i]) << i;
        // Compares addresses: it is true just in the pass for the lit look.
        EXPECT_EQ(w.MMWheel1->isEnabled(), look == &on);
        EXPECT_EQ(w.RzBmpButton7->isEnabled(), look == &on);
    }
    EXPECT_EQ(w.Controller().PowerTag(), 0);
}

}  // namespace
}  // namespace velmaro
