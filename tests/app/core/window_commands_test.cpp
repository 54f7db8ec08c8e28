// The menu's window toggles, Esc and the desktop cover.
#include "app/core/window_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmaro;

namespace {

// Reports every Show and Hide back to the commands, even when the state does not change, so the
// menu checks can follow what the window did. Only Focus is logged.
struct FakeWindow : IShownWindow {
    FakeWindow(TWindowCommands& c, TToggledWindow w, std::vector<std::string>& log, const char* name)
        : commands(c), which(w), log(log), name(name) {}
    bool IsVisible() const override { return visible; }
    void Show() override {
        visible = true;
        commands.WindowShown(which);
    }
    void Hide() override {
        visible = false;
        commands.WindowHidden(which);
    }
    void Focus() override { log.push_back(std::string("focus ") + name); }
    TWindowCommands& commands;
    TToggledWindow which;
    std::vector<std::string>& log;
    const char* name;
    bool visible = false;
};

// Unlike FakeWindow it reports nothing to the commands. It logs showing and hiding, so a test can
// check their order against bringing to front and focusing.
struct FakeCover : IShownWindow {
    bool visible = false;
    std::vector<std::string>& log;
    explicit FakeCover(std::vector<std::string>& l) : log(l) {}
    bool IsVisible() const override { return visible; }
    void Show() override { visible = true, log.push_back("cover shown"); }
    void Hide() override { visible = false, log.push_back("cover hidden"); }
    void Focus() override {}
};

class WindowCommands : public ::testing::Test {
protected:
    void SetUp() override {
        c.SetMainWindow(&main);
        c.SetEqualizerWindow(&eq);
        c.SetCompactPanel(&compact);
        c.SetCover(&cover);
        c.BringToFront = [this] { log.push_back("front"); };
    }
    // Goes through Show and Hide rather than setting the flags, so the commands hear of each
    // state. The log is cleared last, and a test then sees only what its own steps add.
    void showOnly(bool m, bool e, bool k) {
        for (auto [w, on] : {std::pair{&main, m}, {&eq, e}, {&compact, k}}) on ? w->Show() : w->Hide();
        log.clear();
    }
    std::vector<std::string> log;
    // Declared after the log and before the windows, which keep references to both; members are
    // built in this order and destroyed in reverse.
    TWindowCommands c;
    FakeWindow main{c, TToggledWindow::FilePlayer, log, "main"};
    FakeWindow eq{c, TToggledWindow::Equalizer, log, "eq"};
    FakeWindow compact{c, TToggledWindow::Compact, log, "compact"};
    FakeCover cover{log};
};

}  // namespace

TEST_F(WindowCommands, TogglesKeepOneWindowVisibleAndChecksFollowVisibility) {
    enum Action { File, Eq, Compact, Esc };
    const char* names[] = {"Show File Player", "Show Equalizer", "Compact Control Panel", "Esc"};
    for (int triple = 0; triple < 8; ++triple) {
        // Each bit stands for one window: triple 5 is binary 101, so the main window and compact
        // panel start visible and the equalizer hidden.
        const bool m = triple & 1, e = triple & 2, k = triple & 4;
        for (Action a : {File, Eq, Compact, Esc}) {
            showOnly(m, e, k);
            // Indexed by Action, so its order must match File, Eq, Compact; Esc has the value 3
            // and must not be used as an index.
            bool want[3] = {m, e, k};
            // Esc is expected to hide the file player and the equalizer together, while the
            // compact panel keeps its state, even if nothing stays visible.
            if (a == Esc) {
                want[0] = want[1] = false;
                c.EscapePressed();
            } else {
                // With only the main window visible, File finds no others and the window stays;
                // with the equalizer visible too, File hides it.
                const bool others = (a != File && m) || (a != Eq && e) || (a != Compact && k);
                // A hidden window shows; a visible one hides only when another stays.
                if (!want[a]) want[a] = true;
                else if (others) want[a] = false;
                if (a == File) c.ShowFilePlayer1Click();
                if (a == Eq) c.ShowEqualizer1Click();
                if (a == Compact) c.CompactPanel1Click();
            }
            const std::string where = std::string(names[a]) + " with visible " + std::to_string(m) +
                                      std::to_string(e) + std::to_string(k);
            EXPECT_EQ(main.visible, want[0]) << where;
            EXPECT_EQ(eq.visible, want[1]) << where;
            EXPECT_EQ(compact.visible, want[2]) << where;
            EXPECT_EQ(c.Checked(TToggledWindow::FilePlayer), want[0]) << where;
            EXPECT_EQ(c.Checked(TToggledWindow::Equalizer), want[1]) << where;
            EXPECT_EQ(c.Checked(TToggledWindow::Compact), want[2]) << where;
        }
    }
}

TEST_F(WindowCommands, AMissingEqualizerWindowCountsAsHidden) {
    c.SetEqualizerWindow(nullptr);
    showOnly(true, false, false);
    c.ShowEqualizer1Click();  // nothing to show
    // The main window is the only one visible, so this click must leave it shown.
    c.ShowFilePlayer1Click();
    EXPECT_TRUE(main.visible);
    c.EscapePressed();
    EXPECT_FALSE(main.visible);
}

TEST_F(WindowCommands, HideDesktopCoversThenFocusesTheVisiblePlayerWindows) {
    // The compact panel is visible as well, yet the expected log holds no focus for it.
    showOnly(false, true, true);
    c.HideDesktop1Click();
    EXPECT_TRUE(c.HideDesktopChecked());
    // Only the equalizer window is visible: only it takes the focus.
    EXPECT_EQ(log, (std::vector<std::string>{"front", "cover shown", "focus eq"}));
    log.clear();
    main.Show();
    // The cover is up, so this click takes it down, which logs neither a front nor a focus; the
    // next click covers again, now with two windows to focus.
    c.HideDesktop1Click();
    EXPECT_FALSE(c.HideDesktopChecked());
    EXPECT_FALSE(cover.visible);
    c.HideDesktop1Click();
    EXPECT_EQ(log, (std::vector<std::string>{"cover hidden", "front", "cover shown", "focus main", "focus eq"}));
}

TEST_F(WindowCommands, DismissingTheCoverGivesTheDesktopBackOnlyWhileItIsUp) {
    showOnly(true, false, false);
    c.CoverDismissed();  // not up: nothing happens
    EXPECT_TRUE(log.empty());
    c.HideDesktop1Click();
    c.CoverDismissed();
    EXPECT_FALSE(cover.visible);
    EXPECT_FALSE(c.HideDesktopChecked());
}

// The compact panel stays visible throughout and does not keep the command enabled once the other
// two are hidden.
TEST_F(WindowCommands, HidingTheMainWindowDisablesHideDesktopUnlessTheEqualizerShows) {
    showOnly(true, true, true);
    main.Hide();
    EXPECT_TRUE(c.HideDesktopEnabled());
    eq.Hide();
    EXPECT_FALSE(c.HideDesktopEnabled());
    main.Show();
    EXPECT_TRUE(c.HideDesktopEnabled());
}
