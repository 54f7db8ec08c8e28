// The preferences over the running player: the real chain, the store and the
// windows' colours, driven through the controller as the window drives it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/cd_player_window.h"
#include "app/core/paths.h"
#include "app/core/player_chain.h"
#include "app/equalizer_window.h"
#include "app/main_window.h"
#include "app/message_boxes.h"
#include "app/preferences_window.h"
#include "app/core/preferences_controller.h"
#include "app/startup.h"
#include "platform/core/message_box.h"
#include "platform/registry/registry.h"
#include "platform/wave/wave_in_null.h"
#include "tests/support/ui/dialog_fakes.h"
#include "tests/support/wave/scripted_driver.h"
#include "tests/support/ui/qt_app.h"
#include "tests/support/temp_xdg.h"

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

// Runs the whole player against a scripted wave driver with two cards and a temporary settings
// folder. Dialog answers come from prepared lists, and message boxes are recorded in boxes_. A
// test restarts the player by calling start() again: the store lives in dirs_ and outlasts each
// app object until TearDown.
class PreferencesInThePlayer : public ::testing::Test {
protected:
    void SetUp() override {
        velmaro::testing::qtApp();
        dirs_.emplace("velmaro-pref");
        root_ = dirs_->Root();
        // Set before any test calls start(), so the player finds Card A and Card B instead of the
        // machine's own devices.
        setWaveDriver(&driver_);
    }
    void TearDown() override {
        // The drivers are members of this fixture, so they are unhooked before they are destroyed.
        setWaveInDriver(nullptr);
        setWaveDriver(nullptr);
        dirs_.reset();
    }
    // Starts the player with its message boxes recorded.
    std::unique_ptr<TVelmaroApp> start() {
        auto app = std::make_unique<TVelmaroApp>(std::vector<std::string>{"velmaro"});
        EXPECT_EQ(app->Start(), TVelmaroApp::srRunning);
        SetMessageBoxHandler([this](const std::string& text, TMsgDlgType, unsigned) {
            boxes_.push_back(text);
            return mrOk;
        });
        return app;
    }
    // The player with a sound card input for the CD source, started once
    // before so that its settings stand in the store.
    std::unique_ptr<TVelmaroApp> startWithCdInput() {
        setWaveInDriver(&input_);
        // The first app is a temporary, destroyed at the end of this statement, so the two players
        // never exist side by side.
        start()->Shutdown();
        return start();
    }
    static std::string stored(const std::string& name) {
        TRegistry reg(HKEY_CURRENT_USER);
        if (!reg.OpenKey(kSettingsKey, false) || !reg.ValueExists(name)) return "<none>";
        if (reg.GetDataType(name) == rdInteger) return std::to_string(reg.ReadInteger(name));
        return reg.ReadString(name);
    }
    // The same three preferences as seen from the output, the input and the ring buffer. Comparing
    // them together shows a change that reached one device and missed another.
    struct Devices {
        int32_t outId, outBuffers, outMode, inBuffers, inMode, ringBuffers;
        bool operator==(const Devices&) const = default;
    };
    static Devices devices(TPlayerChain& c) {
        return {c.WaveOut().GetDeviceID(),      c.WaveOut().GetNumBuffers(), c.WaveOut().GetCallBackMode(),
                c.MMWaveIn().GetNumBuffers(),   c.MMWaveIn().GetCallBackMode(), c.MMRingBuffer1().GetNumBuffers()};
    }
    // Everything the preferences change, in the store.
    static std::vector<std::string> store() {
        std::vector<std::string> v;
        for (const char* n : {"Buffers", "BufferSize", "DeviceID", "CBMode"}) v.push_back(stored(n));
        // The colours are stored under names counted from 1, while the table in memory counts from
        // 0: "Col14" is Colors[13].
        for (int k = 1; k <= kColorCount; ++k) v.push_back(stored("Col" + std::to_string(k)));
        return v;
    }
    // Card B, 40 buffers, window callbacks and a new colour in slot 14.
    void editAll(TPreferencesForm& f) {
        // Row 0 of the device list stands for the default device, -1, so row 2 is device 1, Card
        // B.
        f.PlayComboChange(2);
        f.BufferSizeChange(40);
        f.RadioClick(TPreferencesForm::ccWindow);
        // The colour dialog's answer must be ready before the click that asks for it.
        dialogs_.colorAnswers = {0x0000FF};
        f.RzButtonClick(14);
    }

    fs::path root_;
    std::optional<velmaro::testing::TTempXdgDirs> dirs_;
    ScriptedWaveDriver driver_{{"Card A", "Card B"}};
    NullWaveInDriver input_{NullWaveInDriver::Pace::ByteRate};
    RecordingDialogs dialogs_;
    RecordingShell shell_;
    MessageBoxes messageBoxes_;  // the window's boxes: start()'s handler records them with the rest
    std::vector<std::string> boxes_;
};

}  // namespace

TEST_F(PreferencesInThePlayer, ApplyThenCancelLeavesDevicesColoursAndStoreAsStored) {
    // Device -1 with 132 buffers and thread callbacks is what a player without stored settings
    // starts with.
    const Devices defaults{-1, 132, cmThread, 132, cmThread, 132};
    {
        // A first run has nothing stored yet: the close returns to the values
        // in force when the window opened.
        auto app = start();
        auto f = app->MakePreferencesForm(dialogs_, shell_, messageBoxes_);
        f->FormShow();
        editAll(*f);
        f->btnApplyClick();
        // Apply reaches the devices at once, with the buffer count going to the output, the input
        // and the ring buffer alike.
        EXPECT_EQ(devices(app->Chain()), (Devices{1, 40, cmWindow, 40, cmWindow, 40}));
        EXPECT_EQ(app->Settings().Colors[13], 0x0000FF);
        f->btnCancelClick();
        f->FormClose();
        EXPECT_EQ(devices(app->Chain()), defaults);
        EXPECT_EQ(app->Settings().Colors, BuiltInColors());
        EXPECT_EQ(stored("Scheme"), "<none>");
        app->Shutdown();
    }
    const std::vector<std::string> before = store();
    ASSERT_EQ(before[0], "132");

    auto app = start();
    TPlayerChain& chain = app->Chain();
    int eqColors = 0;  // the equalizer window takes the colours with the main window
    app->SetEqColors = [&] { ++eqColors; };
    // In file mode, and again with the output open on a loaded file (where
    // the device refuses every change and says so).
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "output open" : "file mode");
        if (open) {
            chain.SetMpegFileName(std::string(VELMARO_TEST_DATA "/mpeg/l3_44k_stereo.mp3"));
            chain.UseMpegSource();
            chain.OpenDevice();
            ASSERT_TRUE(chain.WaveOut().State() & wsOpen);
        }
        auto f = app->MakePreferencesForm(dialogs_, shell_, messageBoxes_);
        f->FormShow();
        // 132 buffers make 264 KB, 2 KB each. With a file open its rate is known: 44100 Hz in
        // 16-bit stereo is 176400 bytes a second, and 270336 / 176400 gives 1.53 seconds. Without
        // a file there is no rate, so the time is left out.
        EXPECT_EQ(f->BufferLabel(), open ? "264 Kb - 1.53 seconds" : "264 Kb");
        editAll(*f);
        boxes_.clear();
        f->btnApplyClick();
        if (open) {
            // Three device settings were changed, yet the refusal must be reported in a single
            // box.
            EXPECT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(devices(chain), defaults);
            EXPECT_EQ(f->DeviceIndex(), 0);  // the page shows what the device kept
            EXPECT_EQ(f->BufferPosition(), 132);
        } else {
            EXPECT_EQ(devices(chain), (Devices{1, 40, cmWindow, 40, cmWindow, 40}));
        }
        // Colours do not depend on the device, so they are applied even when it refuses its part.
        EXPECT_EQ(app->Settings().Colors[13], 0x0000FF);
        EXPECT_EQ(eqColors, 1);
        f->btnCancelClick();
        f->FormClose();
        // Apply passed the new colours to the equalizer once, and Cancel passes the old ones back,
        // which makes the second call.
        EXPECT_EQ(eqColors, 2);
        eqColors = 0;
        EXPECT_EQ(devices(chain), defaults);
        EXPECT_EQ(app->Settings().Colors, BuiltInColors());
        EXPECT_EQ(store(), before);
    }
    chain.CloseDevice();
}

TEST_F(PreferencesInThePlayer, WhatOkConfirmedAndASavedSchemeAreThereAfterARestart) {
    {
        // This first run puts the default settings in the store, so the next one starts from
        // stored values.
        auto app = start();
        app->Shutdown();
    }
    {
        auto app = start();
        auto f = app->MakePreferencesForm(dialogs_, shell_, messageBoxes_);
        f->FormShow();
        editAll(*f);
        // The answers are used in order: green for slot 1, then red for slot 30, in the table's
        // blue-green-red notation that is 0x00FF00 and 0xFF0000.
        dialogs_.colorAnswers = {0x00FF00, 0xFF0000};
        f->RzButtonClick(1);
        f->RzButtonClick(30);
        // "Interrupt" is refused by the device: what is saved is what it kept.
        f->RadioClick(TPreferencesForm::ccInterrupt);
        // The name for the scheme is asked for by Button1Click, so it is queued first.
        dialogs_.inputAnswers = {std::string("Mine")};
        f->Button1Click();
        f->btnOkClick();
        ASSERT_TRUE(f->CloseRequested());
        f->FormClose();
        EXPECT_EQ(boxes_.size(), 1u);  // the device's word on interrupt-time callbacks
        // The interrupt choice replaced editAll's window choice before anything was applied. When
        // the device refuses it, the callback mode stays at thread, while card and buffer count
        // change as asked.
        EXPECT_EQ(devices(app->Chain()), (Devices{1, 40, cmThread, 40, cmThread, 40}));
        EXPECT_EQ(stored("CBMode"), "2");
        app->Shutdown();
    }
    auto app = start();
    EXPECT_EQ(devices(app->Chain()), (Devices{1, 40, cmThread, 40, cmThread, 40}));
    const TColorTable& c = app->Settings().Colors;
    EXPECT_EQ(c[0], 0x00FF00);
    EXPECT_EQ(c[13], 0x0000FF);
    EXPECT_EQ(c[29], 0xFF0000);
    auto f = app->MakePreferencesForm(dialogs_, shell_, messageBoxes_);
    f->FormShow();
    EXPECT_EQ(f->SchemeItems(), (std::vector<std::string>{"Standard", "Mine"}));
    EXPECT_EQ(f->DeviceIndex(), 2);
    // Slot 30 shows that the scheme file carries the colours edited before it was saved, read back
    // by a new player.
    f->ComboBox1Change("Mine");
    EXPECT_EQ(f->ButtonColor(30), 0xFF0000);
    f->FormClose();
}

TEST_F(PreferencesInThePlayer, InCdModeEveryWayOutLeavesTheVolumeStageAtTheCdWheel) {
    auto app = startWithCdInput();
    auto& w = static_cast<::velmaro::MainWindow&>(*app->MainWidget());
    TMMVolume& stage = app->Chain().MasterVolume();
    // The two wheels are set far apart. If closing the preferences put the file volume on the
    // stage, it would read 30000 instead of 0.
    app->CdPlayer()->MMWheel1->setValue(0);
    w.MMWheel1->setValue(30000);  // the file wheel, which in CD mode does not reach the stage
    app->Equalizer()->Controller().PressCd();
    ASSERT_EQ(w.Controller().SourceMode(), TSourceMode::Cd);
    ASSERT_EQ(stage.GetVolume(), 0);

    enum Way { Apply, Ok, Cancel, Esc };
    static const char* const kWays[] = {"Apply, then Cancel", "OK", "Cancel", "Esc"};
    for (Way way : {Apply, Ok, Cancel, Esc}) {
        SCOPED_TRACE(kWays[way]);
        // Read afresh on each pass, because the OK pass writes to the store and the passes after
        // it must be compared with those new values.
        const std::string fileVolume = stored("File_Volume"), cdVolume = stored("CD_Volume");
        // An ASSERT inside the lambda leaves just the lambda. This flag lets the test body see
        // whether the window was ever reached.
        bool ran = false;
        // Queued before the menu item is triggered, since trigger() does not return until the
        // modal window has closed.
        QTimer::singleShot(0, [&] {
            auto* p = qobject_cast<PreferencesWindow*>(QApplication::activeModalWidget());
            ASSERT_NE(p, nullptr);
            ran = true;
            switch (way) {
                case Apply:
                    p->btnApply->click();
                    EXPECT_EQ(stage.GetVolume(), 0);
                    p->btnCancel->click();
                    break;
                case Ok: p->btnOk->click(); break;
                case Cancel: p->btnCancel->click(); break;
                case Esc: {
                    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                    QApplication::sendEvent(p, &esc);
                    break;
                }
            }
            if (p->isVisible()) p->reject();  // a failed step does not leave the test waiting
        });
        w.Preferences1->trigger();
        EXPECT_TRUE(ran);
        EXPECT_EQ(stage.GetVolume(), 0);
        if (way == Ok) {
            // OK saves each volume under its own name: the CD wheel's 0 and the file wheel's
            // value, although the stage carries just one of them.
            EXPECT_EQ(stored("CD_Volume"), "0");
            EXPECT_EQ(stored("File_Volume"), std::to_string(app->Settings().FileVolume));
        } else {
            EXPECT_EQ(stored("CD_Volume"), cdVolume);
            EXPECT_EQ(stored("File_Volume"), fileVolume);
        }
    }
    app->Equalizer()->Controller().PressPl();
    app->Shutdown();
}

// The volumes are not preferences: whatever way the window is left without
// OK, and after a scheme was deleted, the wheels and the volume stage keep
// what the user turned them to, and the store keeps what was saved.
TEST_F(PreferencesInThePlayer, EveryWayOutWithoutOkKeepsTheVolumesAsTheWheelsHaveThem) {
    auto app = startWithCdInput();
    auto& w = static_cast<::velmaro::MainWindow&>(*app->MainWidget());
    TMMVolume& stage = app->Chain().MasterVolume();
    w.VrSwitch1->setPosition(1);
    ASSERT_TRUE(w.MMWheel1->isEnabled());
    const std::string storedFile = stored("File_Volume"), storedCd = stored("CD_Volume");
    // The value the first run inside startWithCdInput() left in the store; it must survive every
    // pass below.
    ASSERT_EQ(storedFile, "16384");

    enum Way { Cancel, Esc, CloseBox, Delete };
    static const char* const kWays[] = {"Cancel", "Esc", "close box", "Delete"};
    // Raised by 1000 before each use, so every pass has its own wheel value: 5000 to 8000 in file
    // mode, 9000 to 12000 in CD mode. A volume left over from an earlier pass cannot be taken for
    // the right one.
    int turned = 4000;
    for (TSourceMode mode : {TSourceMode::File, TSourceMode::Cd}) {
        if (mode == TSourceMode::Cd) {
            app->CdPlayer()->MMWheel1->setValue(1000);
            app->Equalizer()->Controller().PressCd();
            ASSERT_EQ(w.Controller().SourceMode(), TSourceMode::Cd);
        }
        for (Way way : {Cancel, Esc, CloseBox, Delete}) {
            SCOPED_TRACE(std::string(mode == TSourceMode::File ? "file mode, " : "CD mode, ") + kWays[way]);
            turned += 1000;
            w.MMWheel1->setValue(turned);
            // In CD mode the stage follows the CD wheel, fixed at 1000, however far the file wheel
            // is turned.
            const int stageVolume = mode == TSourceMode::File ? turned : 1000;
            ASSERT_EQ(stage.GetVolume(), stageVolume);
            if (way == Delete) {
                // The scheme must be on disk before the window opens, so that its list offers
                // "Mine" for deletion.
                ASSERT_TRUE(SaveColorScheme(UserDataFolder(), "Mine", BuiltInColors()));
            }
            // Stays empty if the lambda stops before the deletion, and an empty optional never
            // equals a number, so the check after the window closes fails as well.
            std::optional<int> wheelAfterDelete;
            QTimer::singleShot(0, [&] {
                auto* p = qobject_cast<PreferencesWindow*>(QApplication::activeModalWidget());
                ASSERT_NE(p, nullptr);
                switch (way) {
                    case Cancel: p->btnCancel->click(); break;
                    case Esc: {
                        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                        QApplication::sendEvent(p, &esc);
                        break;
                    }
                    case CloseBox: p->close(); break;
                    case Delete:
                        // Qt sends activated() when the user picks an entry, not when code changes
                        // the index, so the test sends it itself.
                        emit p->ComboBox1->activated(p->ComboBox1->findText("Mine"));
                        ASSERT_TRUE(p->Button2->isEnabled());
                        p->Button2->click();
                        EXPECT_FALSE(fs::exists(UserDataFolder() / "Mine.sc"));
                        // Taken while the window is still open, to show that the deletion itself
                        // leaves the wheel alone, before Cancel has its turn.
                        wheelAfterDelete = w.MMWheel1->value();
                        EXPECT_EQ(stage.GetVolume(), stageVolume);
                        p->btnCancel->click();
                        break;
                }
                if (p->isVisible()) p->reject();  // a failed step does not leave the test waiting
            });
            w.Preferences1->trigger();
            if (way == Delete) {
                EXPECT_EQ(wheelAfterDelete, turned);
            }
            EXPECT_EQ(w.MMWheel1->value(), turned);
            EXPECT_EQ(app->Settings().FileVolume, turned);
            // The CD wheel keeps its starting 16384 through the file-mode passes and the 1000 set
            // above through the CD-mode ones.
            EXPECT_EQ(app->CdPlayer()->CdWheelValue(), mode == TSourceMode::File ? 16384 : 1000);
            EXPECT_EQ(stage.GetVolume(), stageVolume);
            EXPECT_EQ(stored("File_Volume"), storedFile);
            EXPECT_EQ(stored("CD_Volume"), storedCd);
        }
    }
    app->Equalizer()->Controller().PressPl();
    app->Shutdown();
}
