#pragma once
// The program's start and end around the main window: the Qt dispatcher and
// message boxes, the single-instance lock and hand-over, the settings read
// when the window shows and written when the program ends.
//
// Order of Start: hand over to a running instance (then end); take the
// instance lock; listen for hand-overs; make the main window, then the
// equalizer window, the desktop cover, the compact panel, the CD player and
// the about box; read the settings (a first run records the file
// association), place and show the main window and the compact panel. The
// windows go in the reverse order.
//
// When another instance holds the lock but takes no hand-over (it is still
// starting, or it has no channel), the hand-over is tried again for
// HandoverPatience. Then a start without a file ends silently, touching
// nothing; a start with a file runs on its own as a lone instance (no lock,
// no channel, said on standard error), so that the file is never lost.
// Without a private folder for the lock no instance can be found or reached:
// every start runs on its own at once, with or without a file.
//
// A hand-over that arrives while a modal window is up is answered when that
// window closes.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/preferences_controller.h"
#include "app/core/settings.h"

class QWidget;

namespace velmaro {

class CdPlayerWindow;
class EqualizerWindow;
class TPlayerChain;

class TVelmaroApp {
public:
    enum TStartResult { srRunning, srHandedOver, srAlreadyRunning, srFailed };

    // Main thread, with the QApplication made. args: the program's name and
    // its arguments as given (bytes), without Qt's own.
    explicit TVelmaroApp(std::vector<std::string> args);
    ~TVelmaroApp();
    TVelmaroApp(const TVelmaroApp&) = delete;
    TVelmaroApp& operator=(const TVelmaroApp&) = delete;

    TStartResult Start();
    // Releases "WH" when it is still ours and writes the settings. Runs once.
    void Shutdown();
    // Writes the settings and goes on running (the desktop session ends).
    void SaveSettings();

    std::chrono::milliseconds HandoverPatience{3000};

    QWidget* MainWidget() const;
    EqualizerWindow* Equalizer() const;
    // After a running start.
    TPlayerChain& Chain();
    // The preferences' controller over the settings in force, as the
    // "Preferences..." command makes it.
    std::unique_ptr<TPreferencesForm> MakePreferencesForm(DialogPort& dialogs, ShellPort& shell,
                                                          IMessageView& messages);
    // The CD player window, made hidden at start; no menu shows it.
    CdPlayerWindow* CdPlayer() const;
    const TPlayerSettings& Settings() const { return settings_; }
    const std::string& InstanceToken() const;

    // Main thread, for each hand-over: the file handed over ("" for none),
    // after the window was shown and raised. The player opens the file here.
    std::function<void(const std::string&)> OnHandover;
    // The equalizer window takes the colour table; set once that window exists.
    std::function<void()> SetEqColors;

private:
    struct Parts;
    void place();
    // Where settings take effect: the chain, the volume wheel, the colours of
    // every window.
    TSettingsTargets settingsTargets();
    // The stored settings, read and put in force at start.
    void reloadSettings();
    // The same whenever the preferences drop what was not confirmed; the
    // volumes are not theirs and stay as the wheels have them.
    void reloadPreferences();
    void runPreferences();
    void createCdPlayer();
    void handleHandover();
    bool waitForRunningInstance(const std::string& param);
    void writeSettings();
    void answerHandover();

    std::vector<std::string> args_;
    std::unique_ptr<Parts> parts_;
    TPlayerSettings settings_;
    bool running_ = false;
};

// The bitmap that outlines the skinned windows, among the program's assets.
inline constexpr char kSkinFile[] = "skin0.bmp";
// What the start says, once, when the outline cannot be had (found: the
// bitmap that could not be read, or empty when there is none).
std::string MissingSkinText(const std::filesystem::path& found, const std::filesystem::path& assetFolder);

// The whole program: returns the process's exit code.
int RunVelmaro(int argc, char** argv);

}  // namespace velmaro
