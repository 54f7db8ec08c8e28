#pragma once
// The main player window: the skinned face of MainWindowView driven by the
// TMainForm controller. It turns the controller's display calls into the LED
// controls, the controls' events and the window's menu, keys and drops into
// controller calls, and runs the two timers on the Qt event loop.
#include <QMenu>
#include <QTimer>
#include <functional>
#include <memory>

#include "analysis/displays/level.h"
#include "analysis/displays/level_scale.h"
#include "app/core/color_scheme.h"
#include "app/core/main_form.h"
#include "app/main_window_view.h"
#include "platform/ui/qt_dialogs.h"

namespace velmaro {

class PlaylistEditorWindow;

class QtPlayerTimer : public IPlayerTimer {
public:
    QtPlayerTimer(int intervalMs, std::function<void()> onTick);
    void SetEnabled(bool on) override;
    bool Enabled() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

class MainWindow : public MainWindowView, public IMainView {
    Q_OBJECT
public:
    // chain: the file half of the audio chain, owned by the caller.
    MainWindow(IPlayerChain& chain, TColorTable& colors, QWidget* parent = nullptr);
    ~MainWindow() override;

    TMainForm& Controller() { return *form_; }
    // The dialogs the window's commands use (the Qt ones until replaced);
    // the caller keeps d alive.
    void SetDialogs(DialogPort& d) { form_->SetDialogs(&d); }

    // The level meters, left and right, with their dB scale between them.
    TMMLevel* MMLevel1;
    TMMLevel* MMLevel2;
    TMMLevelScale* MMLevelScale1;
    QMenu& PopupMenu() { return menu_; }
    QAction* Preferences1() const { return preferences1_; }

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

    // Called when the volume wheel turns (its value, 0 .. 32768).
    std::function<void(int)> OnVolume;
    // Called when the window closes, after the controller's close.
    std::function<void()> OnClosed;
    // Called with the playlist editor once it is filled, before it runs
    // modally (tests drive it from here).
    std::function<void(PlaylistEditorWindow&)> OnPlaylistEditorShown;

protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    void buildMenu();
    // Runs a controller command; an error it raises goes to the error box.
    void guarded(const std::function<void()>& f);
    QAction* action(const QString& text, const QKeySequence& key, void (TMainForm::*handler)());

    TColorTable& colors_;
    QtPlayerTimer hiTimer_;
    QtPlayerTimer pauseTimer_;
    QtDialogs dialogs_;
    std::unique_ptr<TMainForm> form_;
    QMenu menu_;
    QAction* play1_ = nullptr;
    QAction* pause1_ = nullptr;
    QAction* stop1_ = nullptr;
    QAction* previous1_ = nullptr;
    QAction* next1_ = nullptr;
    QAction* open1_ = nullptr;
    QAction* playlist1_ = nullptr;
    QAction* preferences1_ = nullptr;
    bool ledsEnabled_ = false;
    bool layerLit_ = false;

public:
    std::string CommandLineFile;
};

}  // namespace velmaro
