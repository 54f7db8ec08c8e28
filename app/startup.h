#pragma once
// The program's start and end around the main window: the Qt dispatcher and
// message boxes, the single-instance lock and hand-over, the settings read
// when the window shows and written when the program ends.
//
// Order of Start: hand over to a running instance (then end); take the
// instance lock (another instance starting at the same moment: end silently,
// touching nothing); listen for hand-overs; make the main window, then the
// desktop cover, the compact panel and the about box; read the settings (a
// first run records the file association), place and show the main window
// and the compact panel. The windows go in the reverse order.
//
// A hand-over that arrives while a modal window is up is answered when that
// window closes.
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "app/core/settings.h"

class QWidget;

namespace velmaro {

class CdPlayerWindow;
class EqualizerWindow;

class TVelmaroApp {
public:
    enum TStartResult { srRunning, srHandedOver, srAlreadyRunning, srFailed };

    // Main thread, with the QApplication made. args as QApplication::arguments().
    explicit TVelmaroApp(QStringList args);
    ~TVelmaroApp();
    TVelmaroApp(const TVelmaroApp&) = delete;
    TVelmaroApp& operator=(const TVelmaroApp&) = delete;

    TStartResult Start();
    // Releases "WH" when it is still ours and writes the settings. Runs once.
    void Shutdown();

    QWidget* MainWindow() const;
    EqualizerWindow* Equalizer() const;
    // The CD player window, made hidden at start; no menu shows it.
    CdPlayerWindow* CdPlayer() const;
    const TPlayerSettings& Settings() const { return settings_; }
    const std::string& InstanceToken() const;

    // Main thread, for each hand-over: the file handed over ("" for none),
    // after the window was shown and raised. The player opens the file here.
    std::function<void(const std::string&)> OnHandover;

private:
    struct Parts;
    void place();
    void createCdPlayer();
    void handleHandover();
    void answerHandover();

    QStringList args_;
    std::unique_ptr<Parts> parts_;
    TPlayerSettings settings_;
    bool running_ = false;
};

// The whole program: returns the process's exit code.
int RunVelmaro(int argc, char** argv);

}  // namespace velmaro
