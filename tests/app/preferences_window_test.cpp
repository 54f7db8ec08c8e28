/*
 * Runs the real preferences window over plain settings and counting hooks, and checks both
 * directions: what the settings put into the controls, and what the controls write back. The
 * single test follows one session: the opening state, edits confirmed with Apply, then an Escape
 * that puts back the settings the window opened with.
 */
#include "app/preferences_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QApplication>
#include <QKeyEvent>

#include "app/message_boxes.h"
#include "tests/support/ui/dialog_fakes.h"
#include "tests/support/ui/qt_app.h"

using namespace velmaro;

namespace {

struct PreferencesWindowTest : ::testing::Test {
    void SetUp() override {
        velmaro::testing::qtApp();
        settings.DeviceID = 0;
        settings.NumBuffers = 132;
        settings.CallBackMode = kCBWindow;
        env.OutputDevices = {"Card A"};
        env.OutputFormat = WAVEFORMATEX{1, 2, 44100, 176400, 4, 16, 0};
        hooks.Apply = [this] {
            ++applies;
            return std::vector<TRefusal>{};
        };
        hooks.Reload = [this] { ++reloads; };
        window = std::make_unique<PreferencesWindow>(
            std::make_unique<TPreferencesForm>(settings, env, hooks, dialogs, shell, boxes));
        window->show();
    }
    TPlayerSettings settings;
    TPreferencesEnvironment env;
    TPreferencesHooks hooks;
    RecordingDialogs dialogs;
    RecordingShell shell;
    MessageBoxes boxes;
    int applies = 0, reloads = 0;
    // Declared last so that it is destroyed first: the form works on the settings above it, and
    // its hooks count into this fixture.
    std::unique_ptr<PreferencesWindow> window;
};

}  // namespace

TEST_F(PreferencesWindowTest, TheControlsShowTheControllerAndPassTheirChangesToIt) {
    PreferencesWindow& w = *window;
    EXPECT_EQ(w.windowTitle(), "Preferences");
    EXPECT_EQ(w.size(), QSize(342, 434));
    EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet1);  // opens on the colours
    EXPECT_EQ(w.PlayCombo->count(), 2);
    EXPECT_EQ(w.PlayCombo->itemText(0), "default");
    // Entry 0 is "default", so device 0 sits at index 1; choosing index 0 below stores DeviceID
    // -1.
    EXPECT_EQ(w.PlayCombo->currentIndex(), 1);
    EXPECT_TRUE(w.radioWindow->isChecked());
    EXPECT_FALSE(w.radioInterrupt->isEnabled());
    EXPECT_EQ(w.sliderBufferSize->minimum(), 2);
    EXPECT_EQ(w.spinBufferSize->value(), 132);
    // Each buffer counts as 2 Kb: 132 of them are 264 Kb, or 270336 bytes, which at 176400 bytes a
    // second last 1.53 seconds.
    EXPECT_EQ(w.labelBufferSize->text(), "264 Kb - 1.53 seconds");
    EXPECT_TRUE(w.RzButton[27]->isHidden());
    EXPECT_TRUE(w.RzButton[28]->isHidden());
    EXPECT_FALSE(w.Button2->isEnabled());

    w.PageControl1->setCurrentIndex(0);
    EXPECT_EQ(w.Controller().HelpContext(), 1);
    w.sliderBufferSize->setValue(66);
    EXPECT_EQ(w.spinBufferSize->value(), 66);
    EXPECT_EQ(w.labelBufferSize->text(), "132 Kb - 0.77 seconds");
    w.radioThread->click();
    w.PlayCombo->setCurrentIndex(0);
    w.btnApply->click();
    EXPECT_EQ(applies, 1);
    EXPECT_EQ(settings.NumBuffers, 66);
    EXPECT_EQ(settings.DeviceID, -1);
    EXPECT_EQ(settings.CallBackMode, kCBThread);

    // Esc leaves like Cancel: the close drops what was not confirmed.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&w, &esc);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(reloads, 1);
    // Apply had already stored 66, so the close restores the opening value instead of merely
    // skipping unsaved edits.
    EXPECT_EQ(settings.NumBuffers, 132);
}
