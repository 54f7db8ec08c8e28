// The main window's menu, the compact panel that mirrors it, the desktop
// cover and the about box, driven as a user would.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QMouseEvent>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/about_window.h"
#include "app/desktop_cover_window.h"
#include "app/compact_panel_window.h"
#include "app/main_window.h"
#include "app/core/help.h"
#include "platform/core/message_box.h"
#include "tests/support/ui/dialog_fakes.h"
#include "platform/widgets/led_colors.h"
#include "tests/support/ui/qt_app.h"
#include "tests/support/temp_folder.h"
#include "tests/support/stub_chain.h"

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

// ".mp3" files are MPEG audio of 2:05; the device plays, pauses and stops
// at once and reports it like the real one.
struct PlayingChain : velmaro::testing::TStubChain {
    // Stays null until the fixture fills it in, because the window that owns the controller is
    // built from this chain. A device call before then would go through a null pointer.
    TMainForm* form = nullptr;
    // Times are in milliseconds: 125000 / 1000 = 125 s, which the length clock shows as 2 in its
    // hours field and 5 in its minutes field.
    PlayingChain() {
        info.Layer = 3;
        info.PlayBackRate = 44100;
        info.BitRate = 128;
        info.Mode = smStereo;
        info.Time = 125000;
        info.FrameTime = 26.0;
    }
    // The base class notes the new state first and the controller hears of it second, so a handler
    // that looks at the chain finds the device already playing. The overrides below keep the same
    // order.
    void StartDevice() override {
        TStubChain::StartDevice();
        form->WaveOutStart();
    }
    void PauseDevice() override {
        TStubChain::PauseDevice();
        form->WaveOutPause();
    }
    void RestartDevice() override {
        TStubChain::RestartDevice();
        form->WaveOutRestart();
    }
    void StopDevice() override {
        // A stop of an idle device reports nothing, so the controller gets no WaveOutStop without
        // a playback before it. It also ends the matter if a handler asks for another stop once
        // the flag is cleared.
        if (!playing) return;
        TStubChain::StopDevice();
        form->WaveOutStop();
    }
};

// Keeps the recent files in memory. The list is empty, as in a store never written, until Write is
// called or a test fills it in; a test can look at it directly afterwards.
struct MemoryRecentStore : IRecentStore {
    std::optional<TRecentList> list;
    std::optional<TRecentList> Read() override { return list; }
    bool Write(const TRecentList& l) override {
        list = l;
        return true;
    }
};

// The temporary stream closes at the end of its statement, so the one-byte file is on disk before
// its path is returned. A name with a folder in it needs that folder to exist: the stream does not
// create it and fails silently.
struct TempFolder : velmaro::testing::TTempFolder {
    std::string file(const std::string& name) const {
        std::ofstream(Path(name)) << "x";
        return Path(name).string();
    }
};

// The order of the members matters. The application must exist before any widget, and the chain
// and the colour table before the window built on them; destruction runs the other way, so the
// window goes while both still exist. The chain gets its controller in the constructor's body,
// when the window is complete.
class MainWindowCommands : public ::testing::Test {
protected:
    MainWindowCommands() { chain.form = &w.Controller(); }
    void powerOn() { w.VrSwitch1->setPosition(1); }
    QApplication& app = velmaro::testing::qtApp();
    PlayingChain chain;
    TColorTable colors = BuiltInColors();
    MainWindow w{chain, colors};
    TempFolder tmp;
};

// Both events go straight to the target and are handled before the call returns, whichever window
// has the focus. This lets a test give a key to a window that is not active.
void key(QWidget* target, Qt::Key k) {
    QKeyEvent down(QEvent::KeyPress, k, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, k, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &up);
}

// The button is passed twice: once as the one that changed, once as the set held down, which
// includes it during a press. The global point is worked out from where the target is now, so
// after a window has moved the same local point maps elsewhere.
void press(QWidget* target, Qt::MouseButton b, QPoint local) {
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(local), QPointF(target->mapToGlobal(local)), b, b, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &e);
}
// A move changes no button, so the first argument is NoButton and the held ones are given apart.
// With none held it is plain hovering.
void moveTo(QWidget* target, QPoint local, Qt::MouseButtons held) {
    QMouseEvent e(QEvent::MouseMove, QPointF(local), QPointF(target->mapToGlobal(local)), Qt::NoButton, held,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(target, &e);
}
// At a release the button is no longer part of the held set, hence NoButton for the state.
void release(QWidget* target, Qt::MouseButton b, QPoint local) {
    QMouseEvent e(QEvent::MouseButtonRelease, QPointF(local), QPointF(target->mapToGlobal(local)), b, Qt::NoButton,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(target, &e);
}

}  // namespace

TEST_F(MainWindowCommands, TheMenuHasItsItemsInOrderWithCaptionsAndShortcuts) {
    struct Item {
        const char* caption;
        const char* shortcut;
    } expected[] = {{"&Open File...", "Ctrl+O"},
                    {"Open P&laylist...", ""},
                    {"Re&cent Files", ""},
                    {"-", ""},
                    {"&Play", "Ctrl+P"},
                    {"Pa&use/Unpause", "Ctrl+U"},
                    {"&Stop", "Ctrl+S"},
                    {"P&revious File in the Filelist", "Ctrl+R"},
                    {"&Next File in the Filelist", "Ctrl+N"},
                    {"-", ""},
                    {"Pre&ferences...", ""},
                    {"-", ""},
                    {"&About...", ""},
                    {"&Help...", "F1"},
                    {"-", ""},
                    {"Compact Control Panel", ""},
                    {"Show Equalizer", ""},
                    {"Show File Player", ""},
                    {"-", ""},
                    {"Hide Desktop", "Ctrl+H"},
                    {"-", ""},
                    {"E&xit", "Ctrl+Q"}};
    const QList<QAction*> items = w.PopupMenu().actions();
    // This has to stop the test on a mismatch, since the loop below indexes the expected table
    // with the menu's own count.
    ASSERT_EQ(items.size(), int(std::size(expected)));
    for (int i = 0; i < items.size(); ++i) {
        const QString caption = items[i]->isSeparator() ? "-" : items[i]->text();
        EXPECT_EQ(caption, expected[i].caption) << i;
        EXPECT_EQ(items[i]->shortcut().toString(), expected[i].shortcut) << i;
    }
    // The nine entries exist from the start and are hidden while there is nothing to list; they
    // are shown and hidden later, not created on demand.
    EXPECT_EQ(w.RecentFiles1->actions().size(), 9);
    for (QAction* n : w.RecentFiles1->actions()) EXPECT_FALSE(n->isVisible());
}

TEST_F(MainWindowCommands, ItemsAreEnabledByPowerPlayStateAndTheWindowsThatExist) {
    // Which items are enabled: Open, Playlist, Recent, Play, Pause, Stop,
    // Previous, Next, Preferences, About.
    auto states = [&] {
        // One digit per item, in the order above. "1111000011" reads: Open, Playlist, Recent and
        // Play on; Pause, Stop, Previous and Next off; Preferences and About on.
        std::string s;
        for (QAction* a : {w.Open1, w.Playlist1, w.RecentFiles1->menuAction(), w.Play1, w.Pause1, w.Stop1,
                           w.Previous1, w.Next1, w.Preferences1, w.Info1})
            s += a->isEnabled() ? '1' : '0';
        return s;
    };
    MemoryRecentStore recent;
    w.Controller().SetRecentStore(&recent);
    EXPECT_EQ(states(), "0000000001");  // off; no preferences window yet
    w.Controller().RunPreferences = [] {};
    w.Controller().RunPlaylistEditor = [](std::vector<std::string>&, std::string&) { return false; };
    // Setting the two hooks sends no signal, so the menu's opening is imitated to have the items
    // worked out again. Preferences turns on with its hook, while the playlist item stays off
    // until the power is on as well.
    emit w.PopupMenu().aboutToShow();
    EXPECT_EQ(states(), "0000000011");
    powerOn();
    EXPECT_EQ(states(), "1100000011");
    w.Controller().OPN(tmp.file("a.mp3"));
    EXPECT_EQ(states(), "1111000011");  // the loaded file is a recent one now
    w.Play1->trigger();
    EXPECT_EQ(states(), "1110110001");  // Preferences is off while a file plays
    // Pausing changes none of the ten: the same item also resumes, so it must stay enabled, and
    // Play stays off because the file still counts as playing.
    w.Pause1->trigger();
    EXPECT_EQ(states(), "1110110001");
    w.Stop1->trigger();
    EXPECT_EQ(states(), "1111000011");
    w.VrSwitch1->setPosition(0);
    EXPECT_EQ(states(), "0000000011");
}

// The panel lives on the heap so that the test can destroy it while the main window goes on; as a
// plain local it would last to the end of the test.
TEST_F(MainWindowCommands, TheCompactPanelMirrorsEveryStepAndGoesFirstSafely) {
    auto compact = std::make_unique<TCompact>(w);
    TCompact& c = *compact;
    // The six keys are listed in the same order for both windows, so a differing digit points to
    // one key. The flag picks the window to read.
    auto keys = [&](bool fromCompact) {
        std::string s;
        for (BmpButton* b : fromCompact ? std::vector<BmpButton*>{c.RzBmpButton7, c.RzBmpButton1, c.RzBmpButton2,
                                                                   c.RzBmpButton3, c.RzBmpButton5, c.RzBmpButton6}
                                        : std::vector<BmpButton*>{w.RzBmpButton7, w.RzBmpButton1, w.RzBmpButton2,
                                                                   w.RzBmpButton3, w.RzBmpButton5, w.RzBmpButton6})
            s += b->isEnabled() ? '1' : '0';
        return s;
    };
    // Compares the two windows with each other rather than with fixed values, so it can follow any
    // step. The few absolute checks between the steps make sure that both are not wrong in the
    // same way.
    auto mirrored = [&](const char* step) {
        EXPECT_EQ(keys(true), keys(false)) << step;
        EXPECT_EQ(c.VrClock3->hours(), w.VrClock3->hours()) << step;
        EXPECT_EQ(c.VrClock3->minutes(), w.VrClock3->minutes()) << step;
        EXPECT_EQ(c.VrClock2->minutes(), w.VrClock2->minutes()) << step;
        EXPECT_EQ(c.MMLEDPanel1->value(), w.MMLEDPanel1->value()) << step;
        EXPECT_EQ(c.MMLEDPanel2->value(), w.MMLEDPanel2->value()) << step;
        EXPECT_EQ(c.MMLEDPanel1->isEnabled(), w.MMLEDPanel1->isEnabled()) << step;
    };
    mirrored("created");
    EXPECT_FALSE(c.MMLEDPanel1->isEnabled());
    powerOn();
    mirrored("power on");
    w.Controller().OPN(tmp.file("a.mp3"));
    mirrored("load");
    EXPECT_EQ(c.VrClock3->hours(), 2);
    EXPECT_EQ(c.MMLEDPanel2->value(), 1);
    c.RzBmpButton1->click();  // the compact keys press the main window's
    EXPECT_TRUE(chain.playing);
    mirrored("play");
    // 7000 ms is 0:07, and the clock's minutes field carries the seconds, so it reads 7.
    w.Controller().ShowElapsed(7000);
    EXPECT_EQ(c.VrClock2->minutes(), 7);
    c.RzBmpButton2->click();
    EXPECT_TRUE(chain.paused);
    mirrored("pause");
    c.RzBmpButton3->click();
    EXPECT_FALSE(chain.playing);
    mirrored("stop");
    w.VrSwitch1->setPosition(0);
    mirrored("power off");
    EXPECT_EQ(c.VrClock3->hours(), 0);
    powerOn();
    mirrored("power on again");

    // Hidden, it is kept up to date; shown, it copies the state again.
    c.hide();
    w.Controller().OPN(tmp.file("b.mp3"));
    c.show();
    mirrored("shown again");

    // Gone before the main window: the main window writes to it no more.
    compact.reset();
    // Nothing is asserted here. If the main window still held the destroyed panel, loading a file
    // or switching off would write through a dangling pointer.
    w.Controller().OPN(tmp.file("c.mp3"));
    w.VrSwitch1->setPosition(0);
}

TEST_F(MainWindowCommands, TheCompactPanelsDisplaysCarryTheMainWindowsHintsAndCaptions) {
    TCompact c(w);
    // The main window's display comes first in each pair. The hint is checked for being non-empty
    // too, as two missing hints would compare equal.
    const std::pair<QWidget*, QWidget*> displays[] = {{w.VrClock2, c.VrClock2},
                                                      {w.VrClock3, c.VrClock3},
                                                      {w.MMLEDPanel1, c.MMLEDPanel1},
                                                      {w.MMLEDPanel2, c.MMLEDPanel2}};
    for (auto [main, compact] : displays) {
        EXPECT_FALSE(compact->toolTip().isEmpty());
        EXPECT_EQ(compact->toolTip(), main->toolTip());
    }
    QStringList texts;
    for (QLabel* l : c.captions) texts << l->text();
    EXPECT_EQ(texts, QStringList({"ELAPSED", "LENGTH", "PR", "TR"}));
}

TEST_F(MainWindowCommands, TheCompactPanelDragsWithTheLeftButtonOnlyAlsoByItsDisplays) {
    TCompact c(w);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // QRect::right() is the last column inside the screen, one less than the edge, hence the + 1.
    // On a screen 800 wide starting at 0 it gives 799, so the panel starts at 800 - kWidth.
    EXPECT_EQ(c.pos(), QPoint(screen.right() + 1 - TCompact::kWidth, screen.top()));  // the top-right corner
    c.Drag->setSystemMove(nullptr);  // no window manager here: the manual move
    c.move(500, 0);
    c.show();
    QWidget* clock = c.VrClock2;
    press(clock, Qt::LeftButton, {5, 5});
    EXPECT_FALSE(c.Drag->dragging());  // a click alone moves nothing
    // From {5, 5} to {25, 15} is 20 right and 10 down, which takes the window from (500, 0) to
    // (520, 10). The event goes to the clock, so the drag has to work through a child widget.
    moveTo(clock, {25, 15}, Qt::LeftButton);
    EXPECT_TRUE(c.Drag->dragging());
    // The window has moved by now, so this local point lies another 20 and 10 further on the
    // screen. The position checked below shows that the release ends the drag without applying
    // that distance.
    release(clock, Qt::LeftButton, {25, 15});
    EXPECT_FALSE(c.Drag->dragging());
    EXPECT_EQ(c.pos(), QPoint(520, 10));

    // The right button opens the menu and leaves no drag behind.
    press(&c, Qt::RightButton, {5, 5});
    EXPECT_FALSE(c.Drag->dragging());
    // A press sent by hand brings no context menu event with it; Qt makes that one from the
    // platform's input, so it is sent here separately.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, {5, 5}, c.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(&c, &menu);
    EXPECT_TRUE(w.PopupMenu().isVisible());
    w.PopupMenu().hide();
    release(&c, Qt::RightButton, {5, 5});
    // Had the right press started a drag, this move would carry the window along.
    moveTo(&c, {60, 30}, Qt::NoButton);
    EXPECT_EQ(c.pos(), QPoint(520, 10));
}

TEST_F(MainWindowCommands, TheCompactToggleAndCheckMarksFollowTheWindows) {
    TCompact c(w);
    w.show();
    c.show();
    EXPECT_TRUE(w.CompactPanel1->isChecked());
    EXPECT_TRUE(w.ShowFilePlayer1->isChecked());
    w.CompactPanel1->trigger();
    EXPECT_FALSE(c.isVisible());
    EXPECT_FALSE(w.CompactPanel1->isChecked());
    // Alone on screen, the main window does not hide.
    w.ShowFilePlayer1->trigger();
    EXPECT_TRUE(w.isVisible());
    // Triggering a checkable action flips its mark before any handler runs, so a refused hide has
    // to set the mark back.
    EXPECT_TRUE(w.ShowFilePlayer1->isChecked());
    // With the compact panel on screen again, the same item may now hide the main window.
    w.CompactPanel1->trigger();
    w.ShowFilePlayer1->trigger();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.ShowFilePlayer1->isChecked());
    EXPECT_FALSE(w.HideDesktop1->isEnabled());  // the equalizer window is not visible either

    // Esc hides the main window (and the equalizer), never the compact panel.
    w.show();
    // Esc has no menu item to go by, so its action is found among the window's own by its
    // shortcut. Since the panel does not hold the action, its being triggered there is ruled out
    // as well.
    QAction* esc = nullptr;
    for (QAction* a : w.actions())
        if (a->shortcut() == QKeySequence(Qt::Key_Escape)) esc = a;
    ASSERT_NE(esc, nullptr);
    EXPECT_FALSE(c.actions().contains(esc));
    esc->trigger();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(c.isVisible());
}

TEST_F(MainWindowCommands, TheCoverClosesOnAClickAKeyOrTheFirstSwitchToItButNotOnItsShowing) {
    TBackgroundF cover;
    cover.OnDismiss = [&] { w.Windows().CoverDismissed(); };
    cover.SetPopupMenu(&w.PopupMenu());
    w.Windows().SetCover(&cover);
    w.show();

    // Each case starts with the cover shown and gives one act and whether the cover should be gone
    // after it. The order counts little, because the loop puts the cover away between cases.
    struct Case {
        const char* what;
        std::function<void()> act;
        bool closes;
    } cases[] = {
        // The offscreen platform activates every window it shows.
        {"its showing, with what the window system does about it", [] { QCoreApplication::processEvents(); }, false},
        {"a right click opens the menu",
         [&] {
             // The popup is closed again at once, so that it does not stay open and take the input
             // of the cases that follow.
             press(&cover, Qt::RightButton, {10, 10});
             w.PopupMenu().hide();
         },
         false},
        {"a shift key alone", [&] { key(&cover, Qt::Key_Shift); }, false},
        {"a left click", [&] { press(&cover, Qt::LeftButton, {10, 10}); }, true},
        {"a key", [&] { key(&cover, Qt::Key_A); }, true},
        // The player's windows stand above the cover and have the focus.
        {"a shift key alone in the player's window", [&] { QTest::keyClick(&w, Qt::Key_Shift); }, false},
        {"a key in the player's window", [&] { QTest::keyClick(&w, Qt::Key_A); }, true},
        {"switching to it", [&] { cover.FormActivate(); }, true},
        {"switching to it through the window system",
         [&] {
             // The first round lets the activation that comes with showing the cover pass, which
             // must not close it. The request made after that is the first true switch to it, and
             // the second round delivers it.
             QCoreApplication::processEvents();
             cover.activateWindow();
             QCoreApplication::processEvents();
         },
         true},
    };
    for (const Case& c : cases) {
        // The menu item both shows and hides the cover, so its check mark has to follow whichever
        // way the cover goes, including a dismissal that did not come from the menu.
        w.HideDesktop1->trigger();
        ASSERT_TRUE(cover.isVisible()) << c.what;
        EXPECT_TRUE(w.HideDesktop1->isChecked()) << c.what;
        c.act();
        EXPECT_EQ(!cover.isVisible(), c.closes) << c.what;
        EXPECT_EQ(!w.HideDesktop1->isChecked(), c.closes) << c.what;
        // Acts that leave the cover up need it hidden here; otherwise the next trigger would hide
        // it instead of showing it.
        if (cover.isVisible()) w.HideDesktop1->trigger();
        EXPECT_FALSE(cover.isVisible()) << c.what;
    }
    // The cover is local to this test and is destroyed before the window, so the window must let
    // go of it first.
    w.Windows().SetCover(nullptr);
}

TEST_F(MainWindowCommands, RecentItemsShowTheirWholePathAndOpenIt) {
    const std::string odd = tmp.file("Tom & Jerry.mp3");
    MemoryRecentStore recent;
    // The list is filled before the store is handed over. Slot 0 stays empty and slot 1 holds the
    // file, so the second item appears, numbered 2, without a first one.
    recent.list = TRecentList{};
    (*recent.list)[1] = odd;
    w.Controller().SetRecentStore(&recent);
    powerOn();
    QAction* n21 = w.RecentItems[1];
    EXPECT_FALSE(w.RecentItems[0]->isVisible());
    EXPECT_TRUE(n21->isVisible());
    // "&&" shows one "&": the caption reads "2 .../Tom & Jerry.mp3".
    EXPECT_EQ(n21->text(), QString::fromStdString("&2 " + tmp.Root().string() + "/Tom && Jerry.mp3"));
    // The data holds the path as it is on disk, with a single "&". The caption has a number in
    // front and the "&" doubled, so it could not serve as a file name.
    EXPECT_EQ(n21->data().toString().toStdString(), odd);
    n21->trigger();
    EXPECT_EQ(chain.mpeg, odd);
    EXPECT_EQ((*recent.list)[1], odd);  // already listed: not moved
}

TEST_F(MainWindowCommands, HelpOpensTheMainWindowPageAMissingPageDoesNothingAndNoViewerIsSaid) {
    RecordingShell shell;
    w.SetShell(&shell);
    ::setenv("VELMARO_ASSET_DIR", tmp.Root().c_str(), 1);
    w.Help1->trigger();
    EXPECT_TRUE(shell.opened.empty());
    fs::create_directories(tmp.Root() / "help");
    tmp.file("help/main-window.html");
    w.Help1->trigger();
    const std::string page = (tmp.Root() / "help" / "main-window.html").string();
    ASSERT_FALSE(shell.opened.empty());
    EXPECT_EQ(shell.opened.back(), page);

    // A desktop without a program to show the page: the player says so.
    std::vector<std::string> boxes;
    // The handler answers for the user, so no real box waits for a click. It refers to the local
    // list, which is why the previous handler is put back before the test ends.
    const MessageBoxHandler previous = SetMessageBoxHandler([&](const std::string& text, TMsgDlgType type, unsigned) {
        EXPECT_EQ(type, mtError);
        boxes.push_back(text);
        return mrOk;
    });
    w.Help1->trigger();
    shell.result = false;
    w.Help1->trigger();
    SetMessageBoxHandler(previous);
    ::unsetenv("VELMARO_ASSET_DIR");
    // The three are the first opening, the one that succeeded with the handler in place and the
    // one refused. The shell notes a refused request too; the trigger without a page never reached
    // it.
    EXPECT_EQ(shell.opened.size(), 3u);
    EXPECT_EQ(boxes, std::vector<std::string>{HelpViewerMissingText(page)});
    EXPECT_NE(boxes.at(0).find(page), std::string::npos);
}

TEST(AboutBox, LinksGoThroughTheShellAndRefusalsStaySilent) {
    velmaro::testing::qtApp();
    RecordingShell shell;
    TfrmAbout about(shell, {"https://example.net/velmaro", "help@example.net", "Thanks"}, {});
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_EQ(about.size(), QSize(394, 247));
    EXPECT_EQ(about.Label19->text(), "https://example.net/velmaro");
    EXPECT_EQ(about.Label6->text(), "help@example.net");
    EXPECT_EQ(about.Credit->text(), "Thanks");
    // A whole click is a press and a release on the label. Two entries for two labels show that
    // each click opens its target once, not at both events.
    for (QLabel* link : {about.Label19, about.Label6}) {
        press(link, Qt::LeftButton, {2, 2});
        release(link, Qt::LeftButton, {2, 2});
    }
    ASSERT_EQ(shell.opened.size(), 2u);
    EXPECT_EQ(shell.opened[0], "https://example.net/velmaro");
    EXPECT_EQ(shell.opened[1], "mailto:help@example.net");
    shell.result = false;
    about.Label19Click();  // nothing to see, nothing thrown
    EXPECT_TRUE(about.Version->text().startsWith("Version "));

    // OK and Esc close it; it is kept for the next time.
    about.show();
    about.Button1->click();
    EXPECT_FALSE(about.isVisible());
    about.show();
    key(&about, Qt::Key_Escape);
    EXPECT_FALSE(about.isVisible());
}

TEST(AboutBox, TheBuildsDefaultsLeadToTheShippedHelpAndEmptySettingsHideTheirLines) {
    velmaro::testing::qtApp();
    // What the build ships leads somewhere real: the help pages it installs,
    // an address with a scheme, and no made-up mailbox.
    const TAboutText built = BuildAboutText();
    // Going up twice from the test data folder gives the source root: /src/tests/data leads to
    // /src, and so to /src/assets.
    const fs::path assets = fs::path(VELMARO_TEST_DATA).parent_path().parent_path() / "assets";
    const std::string home = HomePageTarget(built.HomePage, assets);
    EXPECT_FALSE(home.empty()) << built.HomePage;
    for (const std::string& s : {built.HomePage, built.Email, built.Credit})
        EXPECT_EQ(s.find("example."), std::string::npos) << s;

    RecordingShell shell;
    {
        // The line reads as a link, not as the folder the build put the page in.
        TfrmAbout shipped(shell, built, assets);
        EXPECT_EQ(shipped.Label19->text(), "Velmaro: The main window");
        // The hint is kept for a text that had to be shortened; this one fits.
        EXPECT_TRUE(shipped.Label19->toolTip().isEmpty());
    }

    TempFolder tmp;
    fs::create_directories(tmp.Root() / "help");
    tmp.file("help/main-window.html");
    // The title has an upper-case tag, line breaks and spaces around it, and an "&amp;". The box
    // must cope with all three to show "Velmaro & its help".
    std::ofstream(tmp.Path("help/titled.html")) << "<html><head>\n<TITLE>\n  Velmaro &amp; its help\n</TITLE>";
    // The inputs are the text and the assets folder, the rest is what the box should do with them.
    // The caption is looked at only when the home page line is shown.
    struct Case {
        const char* what;
        TAboutText text;
        fs::path assets;
        std::string opens;  // "" : the home page line is hidden
        const char* shows;
        bool email, credit;
    } cases[] = {
        {"a page of the assets without a title", {"help/main-window.html", "", "x"}, tmp.Root(),
         (tmp.Root() / "help" / "main-window.html").string(), "help/main-window.html", false, true},
        {"a page of the assets with a title", {"help/titled.html", "", ""}, tmp.Root(),
         (tmp.Root() / "help" / "titled.html").string(), "Velmaro & its help", false, false},
        {"an address", {"https://example.net/v", "", ""}, {}, "https://example.net/v", "https://example.net/v", false,
         false},
        {"a page that is missing", {"help/gone.html", "a@b.c", ""}, tmp.Root(), "", "", true, false},
        {"no assets", {"help/main-window.html", "", ""}, {}, "", "", false, false},
        {"nothing set", {"", "", ""}, tmp.Root(), "", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TfrmAbout about(shell, c.text, c.assets);
        // A child widget counts as visible only once its window is shown, so without this each
        // line would seem hidden.
        about.show();
        EXPECT_EQ(about.Label19->isVisible(), !c.opens.empty());
        if (!c.opens.empty()) {
            EXPECT_EQ(about.Label19->text().toStdString(), c.shows);
        }
        EXPECT_EQ(about.Label6->isVisible(), c.email);
        EXPECT_EQ(about.Credit->isVisible(), c.credit);
        shell.opened.clear();
        about.Label19Click();
        about.Label6Click();
        std::vector<std::string> expected;
        if (!c.opens.empty()) expected.push_back(c.opens);
        if (c.email) expected.push_back("mailto:" + c.text.Email);
        EXPECT_EQ(shell.opened, expected);
    }

    // An address too long for the box shows shortened; the click opens it whole.
    const std::string longPage = "https://example.net/" + std::string(200, 'a');
    TfrmAbout wide(shell, {longPage, "", ""}, {});
    EXPECT_EQ(wide.Label19->toolTip().toStdString(), longPage);
    // The address has 20 + 200 = 220 characters. Where it is cut depends on the font, so the test
    // asks only for something shorter.
    EXPECT_LT(wide.Label19->text().size(), qsizetype(longPage.size()));
    shell.opened.clear();
    wide.Label19Click();
    EXPECT_EQ(shell.opened, std::vector<std::string>{longPage});
}

TEST_F(MainWindowCommands, TheDisplaysHaveTheirSizesHintsAndPoweredOffState) {
    EXPECT_EQ(w.MMLevel1->size(), QSize(143, 11));
    EXPECT_EQ(w.MMLevel2->size(), QSize(143, 11));
    EXPECT_EQ(w.MMLevel1->NumSpots(), 72);
    EXPECT_EQ(w.MMLevelScale1->size(), QSize(151, 13));
    EXPECT_EQ(w.VrClock2->toolTip(), "Elapsed Playing Time of the Current File");
    EXPECT_EQ(w.VrClock3->toolTip(), "Total Playing Time of the Current File");
    // Only the bit-rate and rate numbers blank their leading zeros.
    EXPECT_FALSE(w.MMLEDPanel1->zeroBlank());
    EXPECT_FALSE(w.MMLEDPanel2->zeroBlank());
    EXPECT_TRUE(w.ledBitRate->zeroBlank());
    EXPECT_TRUE(w.ledRate->zeroBlank());

    // A table where each slot has a colour of its own.
    for (int i = 0; i < kColorCount; ++i) colors[i] = 0x050301 * (i + 1);
    // The table was changed in place after the window was built on it; this call makes the window
    // take the colours from it again.
    w.SetColors();
    // Off from the start: every display in its dark state.
    auto dark = [&](const char* when) {
        // -1 stands for a dark digit. The last digit is read, index 2 of the three-digit bit rate
        // and 1 of the others, because a blanked leading zero is dark with the power on too.
        for (LedNumber* n : {w.MMLEDPanel1, w.MMLEDPanel2, w.ledBitRate, w.ledRate})
            EXPECT_EQ(n->digitAt(n == w.ledBitRate ? 2 : 1), -1) << when;
        EXPECT_FALSE(w.ledMode->lampLit(0)) << when;
        EXPECT_FALSE(w.ledMode->lampLit(1)) << when;
        // Slots count from 1 and the array from 0, hence the - 1. Off, the bar and the gradient's
        // end share slot 15 and its start uses 16; on, these become 17 and 18.
        EXPECT_EQ(w.RzTrackBar1->background(), colorFromBgr(colors[15 - 1])) << when;
        EXPECT_EQ(w.gradientStart(), colorFromBgr(colors[16 - 1])) << when;
        EXPECT_EQ(w.gradientEnd(), colorFromBgr(colors[15 - 1])) << when;
    };
    dark("at creation");
    powerOn();
    EXPECT_EQ(w.MMLEDPanel1->digitAt(1), 0);  // on: "00"
    EXPECT_EQ(w.RzTrackBar1->background(), colorFromBgr(colors[17 - 1]));
    EXPECT_EQ(w.gradientStart(), colorFromBgr(colors[18 - 1]));
    EXPECT_EQ(w.gradientEnd(), colorFromBgr(colors[17 - 1]));
    w.Controller().OPN(tmp.file("a.mp3"));
    EXPECT_TRUE(w.ledMode->lampLit(1));
    EXPECT_EQ(w.RzTrackBar1->trackColor(), colorFromBgr(colors[14 - 1]));
    w.VrSwitch1->setPosition(0);
    // Here a file is still loaded, so its digits, lamp and colours must all be cleared, not just
    // left as they were at creation.
    dark("after power off");
}
