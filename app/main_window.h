#pragma once
// The main player window: the skinned face of MainWindowView driven by the
// TMainForm controller. It turns the controller's display calls into the LED
// controls (and passes the shared displays on to the panels beside it), the controls'
// events and the window's menu, keys and drops into controller calls, and
// runs the two timers on the Qt event loop.
#include <QList>
#include <QMenu>
#include <QTimer>
#include <QUrl>
#include <array>
#include <functional>
#include <memory>

#include "analysis/displays/level.h"
#include "analysis/displays/level_scale.h"
#include "app/core/color_scheme.h"
#include "app/core/main_controller.h"
#include "app/core/player_displays.h"
#include "app/core/tick_guard.h"
#include "app/core/window_commands.h"
#include "app/core/window_links.h"
#include "app/main_window_view.h"
#include "platform/ui/dialog_ports.h"
#include "platform/ui/qt_dialogs.h"

namespace velmaro {

class WindowToggleLink;

class QtPlayerTimer : public IPlayerTimer {
public:
    // A timer that leads the display tick lets the slower display timers
    // take their steps on its ticks (see TDisplayTick).
    enum class Role { Plain, DisplayTick };
    QtPlayerTimer(int intervalMs, std::function<void()> onTick, Role role = Role::Plain);
    ~QtPlayerTimer() override;
    void SetEnabled(bool on) override;
    bool Enabled() const override { return timer_.isActive(); }

private:
    QTimer timer_;
    const Role role_;
};

class MainWindow : public MainWindowView, public IMainView, public IEqlzMainWindow {
    Q_OBJECT
public:
    // chain: the file half of the audio chain, owned by the caller.
    MainWindow(IPlayerChain& chain, TColorTable& colors, QWidget* parent = nullptr);
    ~MainWindow() override;

    TMainForm& Controller() { return *form_; }
    // The window commands of the menu; other windows link themselves to it
    // (WindowToggleLink) and the cover is set on it.
    TWindowCommands& Windows() { return windows_; }
    // The dialogs the window's commands use (the Qt ones until replaced);
    // the caller keeps d alive.
    void SetDialogs(DialogPort& d) { form_->SetDialogs(&d); }

    // The level meters, left and right, with their dB scale between them.
    TMMLevel* MMLevel1;
    TMMLevel* MMLevel2;
    TMMLevelScale* MMLevelScale1;
    QMenu& PopupMenu() { return menu_; }

    // The menu, in its order.
    QAction* Open1;
    QAction* Playlist1;
    QMenu* RecentFiles1;
    std::array<QAction*, kRecentFileCount> RecentItems;  // N11 .. N91; the path in data()
    QAction* Play1;
    QAction* Pause1;
    QAction* Stop1;
    QAction* Previous1;
    QAction* Next1;
    QAction* Preferences1;
    QAction* Info1;
    QAction* Help1;
    QAction* CompactPanel1;
    QAction* ShowEqualizer1;
    QAction* ShowFilePlayer1;
    QAction* HideDesktop1;
    QAction* Exit1;

    // Opens the help pages; the program's shell unless a test sets another.
    void SetShell(ShellPort* shell) { shell_ = shell; }
    void Help1Click();

    // A panel that shows this window's shared displays (the compact panel),
    // from its creation to its end.
    void AttachPanel(IPanelDisplay& panel);
    void DetachPanel(IPanelDisplay& panel);
    // A panel's showing: it takes this window's state again.
    void CopyStateTo(IPlayerDisplay& d) const;
    // A panel's key: presses this window's key for the command.
    void Press(TPlayerCommand command);
    // The menu's shortcuts work in another window of the player too (all
    // but Esc, which belongs to this window).
    void ShareShortcutsWith(QWidget* other);
    // A key that none of the player's windows had a use for: while the
    // desktop is covered it gives the desktop back, as a key on the cover
    // itself does (the focus is on the player's windows then, above the
    // cover). True when it took the key.
    bool UnusedKey(const QKeyEvent& e);
    // Files dropped on this window or the compact panel; the first opens.
    void DropUrls(const QList<QUrl>& urls);

    // IMainView
    void SetCaption(const std::string& text) override;
    void SetMatrix(int which, const std::string& text, bool scroll) override;
    void SetElapsedHoursDigits(int v) override;
    void SetElapsedMinutesDigits(int v) override;
    void SetTotalClock(int hoursDigits, int minutesDigits) override;
    void SetIndexLed(int v) override;
    void SetCountLed(int v) override;
    void SetBitRateLed(int v, const std::string& caption) override;
    void SetRateLed(int v) override;
    void SetLedPanelsEnabled(bool on) override;
    void SetLayer(bool lit, const std::string& text) override;
    void SetStereoIndicator(bool enabled, bool stereo) override;
    void SetStateLabel(TStateLabel label, bool lit) override;
    void SetCommandEnabled(TPlayerCommand command, bool on) override;
    void SetPositionBarEnabled(bool on) override;
    void SetPositionMax(int32_t max) override;
    void SetPosition(int32_t pos) override;
    int32_t Position() const override;
    void SetVolumeWheelEnabled(bool on) override;
    void SetPowerSwitch(int position) override;
    void ProcessPendingMessages() override;
    void ShowError(const std::string& text) override;
    void SetColors() override;
    void SetRecentItem(int k, const std::string& path) override;

    // IEqlzMainWindow
    TSourceMode SourceMode() const override { return form_->SourceMode(); }
    void SetSourceMode(TSourceMode mode) override { form_->SetSourceMode(mode); }
    bool StopEnabled() const override { return form_->CommandEnabled(TPlayerCommand::Stop); }
    void PressStop() override { form_->btnStopClick(); }
    TMMDisplaySink* MainLevel1() override { return MMLevel1; }
    TMMDisplaySink* MainLevel2() override { return MMLevel2; }
    int VolumeWheelValue() const override { return MMWheel1->value(); }
    // The settings' volume, shown on the wheel.
    void SetVolumeWheelValue(int v) { MMWheel1->setValue(v); }

    // Called when the volume wheel turns (its value, 0 .. 32768), whatever
    // the controller does with it.
    std::function<void(int)> OnVolume;
    // Called when the window closes, after the controller's close.
    std::function<void()> OnClosed;

protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    void buildMenu();
    // Runs a timer's tick; an error it raises goes to the error box (see
    // TTickErrorGuard).
    void guardedTick(const std::function<void()>& f);
    QAction* action(const QString& text, const QKeySequence& key, const std::function<void()>& handler);
    void syncWindowChecks();
    BmpButton* key(TPlayerCommand command) const;
    void updateHookedItems();

    TColorTable& colors_;
    QtPlayerTimer hiTimer_;
    QtPlayerTimer pauseTimer_;
    QtDialogs dialogs_;
    std::unique_ptr<TMainForm> form_;
    TWindowCommands windows_;
    QMenu menu_;
    TPanelDisplays panels_;
    WindowToggleLink* selfLink_ = nullptr;
    std::unique_ptr<ShellPort> ownShell_;
    ShellPort* shell_ = nullptr;
    bool layerLit_ = false;
    bool preferencesAllowed_ = true;
    bool playlistAllowed_ = false;
    TTickErrorGuard tickGuard_;

public:
    std::string CommandLineFile;
};

}  // namespace velmaro
