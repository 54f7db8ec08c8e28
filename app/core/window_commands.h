#pragma once
// The main menu's window commands: the three toggles "Show File Player",
// "Show Equalizer" and "Compact Control Panel" (at least one of the three
// windows stays visible), Esc, and "Hide Desktop" with the black cover behind
// the player's windows. The check marks mirror what is visible: each window
// reports its own showing and hiding here. Main thread only; no Qt.
#include <functional>

namespace velmaro {

// A top-level window as the commands see it.
class IShownWindow {
public:
    virtual ~IShownWindow() = default;
    virtual bool IsVisible() const = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // Raises the window and gives it the keyboard focus.
    virtual void Focus() = 0;
};

enum class TToggledWindow { FilePlayer, Equalizer, Compact };

class TWindowCommands {
public:
    // Windows that do not exist (yet) are null and count as hidden.
    void SetMainWindow(IShownWindow* w) { main_ = w; }
    void SetEqualizerWindow(IShownWindow* w) { equalizer_ = w; }
    void SetCompactPanel(IShownWindow* w) { compact_ = w; }
    void SetCover(IShownWindow* w) { cover_ = w; }
    // Brings the program to the front, before the cover shows.
    std::function<void()> BringToFront;
    // Runs after any check mark or enabled state changed.
    std::function<void()> Changed;

    void ShowFilePlayer1Click() { toggle(TToggledWindow::FilePlayer); }
    void ShowEqualizer1Click() { toggle(TToggledWindow::Equalizer); }
    void CompactPanel1Click() { toggle(TToggledWindow::Compact); }
    // Esc in the main or the equalizer window: both hide, the compact panel stays.
    void EscapePressed();
    void HideDesktop1Click();

    // The windows' show and hide handlers.
    void WindowShown(TToggledWindow w);
    void WindowHidden(TToggledWindow w);
    // The cover was clicked or got a key: it gives the desktop back.
    void CoverDismissed();

    bool Checked(TToggledWindow w) const { return checked_[int(w)]; }
    bool HideDesktopChecked() const { return hideDesktopChecked_; }
    bool HideDesktopEnabled() const { return hideDesktopEnabled_; }

private:
    IShownWindow* window(TToggledWindow w) const;
    bool visible(TToggledWindow w) const;
    void toggle(TToggledWindow w);
    void changed() {
        if (Changed) Changed();
    }

    IShownWindow* main_ = nullptr;
    IShownWindow* equalizer_ = nullptr;
    IShownWindow* compact_ = nullptr;
    IShownWindow* cover_ = nullptr;
    bool checked_[3] = {false, false, false};
    bool hideDesktopChecked_ = false;
    bool hideDesktopEnabled_ = true;
};

}  // namespace velmaro
