#include "app/startup.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QImage>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <QEvent>
#include <QPointer>
#include <exception>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/about_window.h"
#include "app/desktop_cover_window.h"
#include "app/compact_panel_window.h"
#include "app/cd_player_window.h"
#include "app/core/cd_chain.h"
#include "app/core/handover.h"
#include "app/core/recent_files.h"
#include "app/core/run_handler.h"
#include "app/core/paths.h"
#include "app/core/player_chain.h"
#include "app/equalizer_window.h"
#include "app/main_window.h"
#include "app/message_boxes.h"
#include "app/preferences_window.h"
#include "app/window_toggle_link.h"
#include "engine/convert/acm_convert.h"
#include "platform/cd/cd_system.h"
#include "platform/instance/instance.h"
#include "platform/registry/registry.h"
#include "platform/ui/qt_dialogs.h"
#include "platform/ui/skin_mask.h"
#include "platform/ui/qt_dispatcher.h"

namespace velmaro {
namespace fs = std::filesystem;

struct TVelmaroApp::Parts {
    QtDispatcher dispatcher;
    MessageBoxHandler previousBoxes;
    WaitCursorHandler previousCursor;
    TInstanceLock lock;
    THandoverServer server;
    std::unique_ptr<QSocketNotifier> notifier;
    // Connections that have not sent their message yet are read again on
    // this timer until they do or their deadline passes.
    QTimer pendingPosts;
    RegistryNoticeHandler previousNotices;
    std::unique_ptr<TPlayerChain> chain;
    // The skin's outline, read once for every skinned window; null when the
    // bitmap is missing, and the windows stay rectangular.
    QImage skinMask;
    std::unique_ptr<::velmaro::MainWindow> window;
    std::unique_ptr<EqualizerWindow> eqlz;
    // The CD player: its drive, its view of the chain and its hidden window.
    std::unique_ptr<TCdDrive> cdDrive;
    std::unique_ptr<TPlayerCdChain> cdChain;
    std::unique_ptr<CdPlayerWindow> cdWindow;
    TSettingsEnvironment env;
    std::unique_ptr<TBackgroundF> cover;
    std::unique_ptr<TCompact> compact;
    std::unique_ptr<TfrmAbout> about;
    TRegistryRecentStore recentFiles;
    QtShell shell;
    // A hand-over that came while a modal window was up waits for it.
    std::unique_ptr<QObject> unblockWatch;
    bool handoverPending = false;
};

namespace {

// A relative path means the folder this start was made in; the running
// instance that receives it has another, so it travels made absolute.
// The argument stays bytes: through a QString a name that is not UTF-8 would
// lose its odd bytes and name no file.
std::string absoluteArgument(const std::vector<std::string>& args) {
    if (args.size() < 2 || args[1].empty()) return {};
    const fs::path a = args[1];
    std::error_code ec;
    const fs::path here = a.is_relative() ? fs::current_path(ec) : fs::path();
    // In its plain form: the recent files know "/m/./a.mp3" as "/m/a.mp3".
    return PlainPath(ec ? a.string() : (here / a).string());
}

// SIGTERM and SIGHUP end the program the orderly way, settings saved: the
// handler only writes a byte that the event loop reads.
int g_signalPipe[2] = {-1, -1};
// Set once a quit signal was read. One that arrives while the start still
// runs (its waits let events through) finds no event loop to end yet.
bool g_quitRequested = false;

void onQuitSignal(int) {
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
    errno = saved;
}

// Closes the modal windows, topmost first, as their Cancel would: a modal
// window runs an event loop of its own, and the program cannot end while one
// waits for a click (a box of the start-up, a dialog the user left open).
void closeModalWindows() {
    while (QWidget* m = QApplication::activeModalWidget()) {
        if (auto* d = qobject_cast<QDialog*>(m))
            d->reject();
        else
            m->hide();
        if (QApplication::activeModalWidget() == m) break;  // it would not go
    }
}

// Once a quit signal was read, every modal window that opens is closed at
// once: the start-up or a window's close may still show a box on the way out.
class TModalCloser : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show && o->isWidgetType() && static_cast<QWidget*>(o)->isModal())
            QMetaObject::invokeMethod(this, [] { closeModalWindows(); }, Qt::QueuedConnection);
        return QObject::eventFilter(o, e);
    }
};

std::unique_ptr<QSocketNotifier> quitOnSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return nullptr;
    struct sigaction sa{};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    auto n = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    auto* closer = new TModalCloser;
    closer->setParent(n.get());
    QObject::connect(n.get(), &QSocketNotifier::activated, [closer] {
        char buf[16];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        if (!g_quitRequested) {
            g_quitRequested = true;
            qApp->installEventFilter(closer);
        }
        closeModalWindows();
        QCoreApplication::quit();
    });
    return n;
}

// Runs a call, after the event, each time a modal window that blocked the
// watched window closes.
class TUnblockWatch : public QObject {
public:
    TUnblockWatch(QWidget* watched, std::function<void()> onUnblocked)
        : watched_(watched), onUnblocked_(std::move(onUnblocked)) {
        watched->installEventFilter(this);
    }
    ~TUnblockWatch() override {
        if (watched_) watched_->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::WindowUnblocked)
            QMetaObject::invokeMethod(this, [this] { onUnblocked_(); }, Qt::QueuedConnection);
        return QObject::eventFilter(o, e);
    }

private:
    QPointer<QWidget> watched_;
    std::function<void()> onUnblocked_;
};

}  // namespace

std::string MissingSkinText(const fs::path& found, const fs::path& assetFolder) {
    constexpr char kRest[] = "; the player's windows stay rectangular.";
    if (!found.empty()) return "The window outline \"" + found.string() + "\" cannot be read" + kRest;
    if (assetFolder.empty())
        return std::string("The window outline \"") + kSkinFile + "\" is missing: the program's assets were not found" +
               kRest;
    return "The window outline \"" + (assetFolder / kSkinFile).string() + "\" is missing" + kRest;
}

TVelmaroApp::TVelmaroApp(std::vector<std::string> args) : args_(std::move(args)), parts_(std::make_unique<Parts>()) {
    setMainDispatcher(&parts_->dispatcher);
    parts_->previousBoxes = InstallQtMessageBoxHandler();
    parts_->previousCursor = InstallQtWaitCursor();
    // A damaged or unwritable store is said once, on standard error and in a
    // box once the event loop runs (the store may be writing at any moment).
    parts_->previousNotices = SetRegistryNoticeHandler([](const std::string& text) {
        std::fprintf(stderr, "Velmaro: %s\n", text.c_str());
        mainDispatcher().post([text] { MessageDlg(text, mtWarning, mbOK); });
    });
    parts_->pendingPosts.setInterval(20);
    QObject::connect(&parts_->pendingPosts, &QTimer::timeout, [this] { handleHandover(); });
}

TVelmaroApp::~TVelmaroApp() {
    Shutdown();
    SetRegistryNoticeHandler(parts_->previousNotices);
    parts_->notifier.reset();
    parts_->unblockWatch.reset();
    if (parts_->chain) parts_->chain->SetLevelMeters(nullptr, nullptr);
    // Windows go in the reverse order of their making; the equalizer window
    // lets go of the CD player window first, and the main window writes to
    // the compact panel only while it exists.
    parts_->about.reset();
    if (parts_->eqlz) parts_->eqlz->Controller().SetCdPlayer(nullptr);
    parts_->cdWindow.reset();
    parts_->cdChain.reset();
    parts_->cdDrive.reset();
    parts_->compact.reset();
    if (parts_->window) parts_->window->Windows().SetCover(nullptr);
    parts_->cover.reset();
    parts_->eqlz.reset();
    parts_->window.reset();
    parts_->chain.reset();
    SetMessageBoxHandler(parts_->previousBoxes);
    SetWaitCursorHandler(parts_->previousCursor);
    setMainDispatcher(nullptr);
}

QWidget* TVelmaroApp::MainWidget() const { return parts_->window.get(); }

EqualizerWindow* TVelmaroApp::Equalizer() const { return parts_->eqlz.get(); }

TPlayerChain& TVelmaroApp::Chain() { return *parts_->chain; }

const std::string& TVelmaroApp::InstanceToken() const { return parts_->server.Token(); }

TVelmaroApp::TStartResult TVelmaroApp::Start() {
    const std::string param = absoluteArgument(args_);
    if (HandOverToRunningInstance(param)) return srHandedOver;
    // Without a private folder there is no lock to share and no channel to
    // reach another player through: this one runs on its own at once.
    if (!parts_->lock.TryAcquire() && !parts_->lock.Unavailable()) {
        if (waitForRunningInstance(param)) return srHandedOver;
        if (!parts_->lock.Held() && !parts_->lock.Unavailable()) {
            if (param.empty()) return srAlreadyRunning;
            std::fprintf(stderr, "Velmaro: the running player did not take \"%s\"; playing it in a player of its own.\n",
                         param.c_str());
        }
    }

    // Without a channel the player still runs; a second start then opens its
    // file in a player of its own.
    if (parts_->lock.Held()) {
        if (parts_->server.Listen()) {
            parts_->notifier = std::make_unique<QSocketNotifier>(parts_->server.fd(), QSocketNotifier::Read);
            QObject::connect(parts_->notifier.get(), &QSocketNotifier::activated, [this] { handleHandover(); });
        } else {
            std::fprintf(stderr, "Velmaro: cannot wait for files from later starts (%s); they will play on their own.\n",
                         std::strerror(errno));
        }
    }

    // The conversion manager is bound once per process, before any chain
    // asks it for a conversion.
    LoadACM();
    // Making the chain loads the decoder library; a missing or old one ends
    // the start with its message.
    try {
        parts_->chain = std::make_unique<TPlayerChain>();
    } catch (const std::exception& e) {
        ShowErrorBox(e.what());
        return srFailed;
    }
    parts_->window = std::make_unique<::velmaro::MainWindow>(*parts_->chain, settings_.Colors);
    ::velmaro::MainWindow& w = *parts_->window;
    TPlayerChain& chain = *parts_->chain;
    TMainForm& form = w.Controller();
    form.SetProgramFolder((MusicFolder() / "").string());
    chain.OnStart = [&form] { form.WaveOutStart(); };
    chain.OnPause = [&form] { form.WaveOutPause(); };
    chain.OnRestart = [&form] { form.WaveOutRestart(); };
    chain.OnStop = [&form] { form.WaveOutStop(); };
    // The program ends with its main window, whatever else is still shown.
    w.OnClosed = [] { QCoreApplication::quit(); };
    form.SetMasterVolume = [&chain](int v) { chain.MasterVolume().SetVolume(v); };
    w.OnVolume = [this](int v) { settings_.FileVolume = v; };
    form.SetRecentStore(&parts_->recentFiles);
    chain.SetLevelMeters(w.MainLevel1(), w.MainLevel2());

    w.CommandLineFile = param;
    const fs::path mask = FindAsset(kSkinFile);
    if (!mask.empty()) parts_->skinMask = LoadSkinMask(QString::fromStdString(mask.string()));
    if (parts_->skinMask.isNull()) {
        // Said once for all the skinned windows, over them once they are up.
        const std::string text = MissingSkinText(mask, AssetFolder());
        std::fprintf(stderr, "Velmaro: %s\n", text.c_str());
        mainDispatcher().post([text] { ShowErrorBox(text); });
    }
    w.setSkinMask(parts_->skinMask);
    TSettingsEnvironment& env = parts_->env;
    env.OutputDeviceCount = chain.WaveOut().NumDevs();
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect r = s->availableGeometry();
        env.WorkAreas.push_back({r.x(), r.y(), r.width(), r.height()});
    }
    env.WindowWidth = parts_->window->width();
    env.WindowHeight = parts_->window->height();
    reloadSettings();
    form.RunPreferences = [this] { runPreferences(); };
    // The equalizer window completes the chain across the windows; it takes
    // the output's settings just read.
    parts_->eqlz = std::make_unique<EqualizerWindow>(chain, w, settings_.Colors, UserDataFolder(), OpenSystemMixer());
    EqualizerWindow& eq = *parts_->eqlz;
    eq.setSkinMask(parts_->skinMask);
    form.EqualizerPowerOn = [&eq] { eq.PowerOn(); };
    form.EqualizerBackToFileMode = [&eq] { eq.Controller().PressPl(); };
    SetEqColors = [this] {
        if (parts_->eqlz) parts_->eqlz->Controller().SetEqColors();
    };
    // The menu's "Show Equalizer" toggles it and carries its check mark.
    new WindowToggleLink(&eq, w.Windows(), TToggledWindow::Equalizer);
    // Then the desktop cover and the compact panel (the windows are made in
    // the order main window, equalizer window, cover, compact panel).
    parts_->cover = std::make_unique<TBackgroundF>();
    TBackgroundF& cover = *parts_->cover;
    cover.SetPopupMenu(&w.PopupMenu());
    cover.OnDismiss = [&w] { w.Windows().CoverDismissed(); };
    w.Windows().SetCover(&cover);
    w.ShareShortcutsWith(&cover);
    parts_->compact = std::make_unique<TCompact>(w);
    form.RunAbout = [this] {
        if (parts_->about) parts_->about->exec();
    };
    parts_->unblockWatch = std::make_unique<TUnblockWatch>(&w, [this] { answerHandover(); });
    place();
    parts_->window->show();
    eq.show();
    parts_->compact->show();
    createCdPlayer();
    parts_->about = std::make_unique<TfrmAbout>(parts_->shell, BuildAboutText(), AssetFolder());
    running_ = true;
    return srRunning;
}

TSettingsTargets TVelmaroApp::settingsTargets() {
    TSettingsTargets t;
    t.Devices = [this](TPlayerSettings& s) {
        // In CD mode the volume stage carries the CD player's wheel, never the file wheel.
        std::optional<int32_t> cdVolume;
        if (parts_->window && parts_->window->Controller().SourceMode() != TSourceMode::File && parts_->cdWindow)
            cdVolume = parts_->cdWindow->CdWheelValue();
        return parts_->chain->ApplySettings(s, cdVolume);
    };
    t.VolumeWheel = [this](int32_t v) { parts_->window->SetVolumeWheelValue(v); };
    t.Colors = [this] {
        parts_->window->SetColors();
        if (SetEqColors) SetEqColors();
    };
    return t;
}

void TVelmaroApp::reloadSettings() {
    ReloadSettings(settings_, parts_->env, parts_->server.Token(), UserDataFolder(), settingsTargets());
}

void TVelmaroApp::reloadPreferences() {
    // The store holds the volumes of the last save; the user hears the wheels.
    const int32_t fileVolume = parts_->window->VolumeWheelValue();
    const int32_t cdVolume = parts_->cdWindow ? parts_->cdWindow->CdWheelValue() : settings_.CDVolume;
    ReadSettings(settings_, parts_->env, parts_->server.Token(), UserDataFolder());
    settings_.FileVolume = fileVolume;
    settings_.CDVolume = cdVolume;
    ApplySettings(settings_, settingsTargets());
}

std::unique_ptr<TPreferencesForm> TVelmaroApp::MakePreferencesForm(DialogPort& dialogs, ShellPort& shell,
                                                                  IMessageView& messages) {
    TPreferencesHooks hooks;
    hooks.Apply = [this] { return ApplySettings(settings_, settingsTargets()); };
    hooks.SetColors = settingsTargets().Colors;
    hooks.Reload = [this] { reloadPreferences(); };
    hooks.Write = [this] { writeSettings(); };
    return std::make_unique<TPreferencesForm>(settings_, PlayerPreferencesEnvironment(parts_->chain->WaveOut().GetPWaveFormat()),
                                              std::move(hooks), dialogs, shell, messages);
}

void TVelmaroApp::runPreferences() {
    RunPreferencesWindow(parts_->window.get(),
                         [this](DialogPort& d, ShellPort& s, IMessageView& m) { return MakePreferencesForm(d, s, m); });
}

void TVelmaroApp::createCdPlayer() {
    // Created hidden, after the main and equalizer windows; a machine without
    // a drive gets a window that shows no disc.
    parts_->cdDrive = MakeSystemCdDrive();
    TMainForm& form = parts_->window->Controller();
    parts_->cdChain = std::make_unique<TPlayerCdChain>(*parts_->chain, [&form] { return form.SourceMode(); });
    parts_->cdWindow = std::make_unique<CdPlayerWindow>(*parts_->cdDrive, *parts_->cdChain, settings_.CDVolume);
    QWidget* main = parts_->window.get();
    parts_->cdWindow->MainWindowPos = [main] { return main->pos(); };
    parts_->cdWindow->setSkinMask(parts_->skinMask);
    if (parts_->eqlz) {
        parts_->cdWindow->SetEqualizer(&parts_->eqlz->Controller());
        parts_->eqlz->Controller().SetCdPlayer(parts_->cdWindow.get());
    }
}

CdPlayerWindow* TVelmaroApp::CdPlayer() const { return parts_->cdWindow.get(); }

void TVelmaroApp::place() {
    QWidget* w = parts_->window.get();
    if (settings_.SavedLeft != 0 && settings_.SavedTop != 0) {
        w->move(settings_.SavedLeft, settings_.SavedTop);
        return;
    }
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect a = s->availableGeometry();
        w->move(a.left(), a.top() + a.height() - w->height());
    }
}

bool TVelmaroApp::waitForRunningInstance(const std::string& param) {
    // The holder of the lock may be starting: its channel opens a moment
    // after it took the lock.
    const auto until = std::chrono::steady_clock::now() + HandoverPatience;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (HandOverToRunningInstance(param)) return true;
        // It ended meanwhile, or the folder went: either way no one answers.
        if (parts_->lock.TryAcquire() || parts_->lock.Unavailable()) return false;
    }
    return false;
}

void TVelmaroApp::handleHandover() {
    const int posts = parts_->server.ReceivePosts();
    if (parts_->server.PendingConnections() > 0) parts_->pendingPosts.start();
    else parts_->pendingPosts.stop();
    if (posts == 0) return;
    parts_->handoverPending = true;
    answerHandover();
}

void TVelmaroApp::answerHandover() {
    if (!parts_->handoverPending) return;
    // Opening a file under a modal window would change the player behind
    // the user's back (the preferences may be reconfiguring the device).
    if (QApplication::activeModalWidget()) {
        return;  // the main window's unblocking answers it
    }
    parts_->handoverPending = false;
    const std::string param = ReadHandedOverParam();
    if (::velmaro::MainWindow* w = parts_->window.get()) {
        w->show();
        if (parts_->eqlz) parts_->eqlz->show();
        w->raise();
        w->activateWindow();
        RunHandler([&] {
            // Power first: switching on clears the index, count, bit-rate
            // and rate displays that opening fills.
            if (!w->Controller().PoweredOn()) {
                w->SetPowerSwitch(1);
                w->Controller().VrSwitch1Change();
            }
            if (!param.empty()) w->Controller().OpenHandedOver(param);
        });
        if (parts_->eqlz) parts_->eqlz->PowerOn();
    }
    if (OnHandover) OnHandover(param);
}

void TVelmaroApp::Shutdown() {
    if (!running_) return;
    running_ = false;
    if (!parts_->server.Token().empty()) ReleaseInstanceToken(parts_->server.Token());
    if (parts_->window) parts_->window->Controller().FormClose();
    if (parts_->eqlz) parts_->eqlz->Controller().FormClose();
    writeSettings();
    parts_->pendingPosts.stop();
    parts_->notifier.reset();
    parts_->server.Close();
}

void TVelmaroApp::SaveSettings() {
    if (running_) writeSettings();
}

void TVelmaroApp::writeSettings() {
    // "CD_Volume" is the CD player's wheel as it stands.
    if (parts_->cdWindow) settings_.CDVolume = parts_->cdWindow->CdWheelValue();
    const QPoint p = parts_->window ? parts_->window->pos() : QPoint();
    WriteSettings(settings_, p.x(), p.y());
}

int RunVelmaro(int argc, char** argv) {
    // The displays repaint small areas 33 times a second; through shared
    // memory each repaint waits for the X server to finish with the segment
    // (a round trip and a wake-up per frame), plain requests do not.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmaro"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Zozev Uzir"));
    QGuiApplication::setDesktopFileName(QStringLiteral("velmaro"));
    // Before the start, so that a signal while it runs is not lost.
    const auto quitSignals = quitOnSignals();
    // The arguments Qt left (it takes out its own), as the bytes they are.
    TVelmaroApp velmaro(std::vector<std::string>(argv, argv + argc));
    switch (velmaro.Start()) {
        case TVelmaroApp::srRunning: break;
        case TVelmaroApp::srFailed: return 1;
        default: return 0;
    }
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&velmaro] { velmaro.Shutdown(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, [&velmaro](QSessionManager&) { velmaro.SaveSettings(); });
    if (g_quitRequested) {
        velmaro.Shutdown();
        return 0;
    }
    const int code = QApplication::exec();
    velmaro.Shutdown();
    return code;
}

}  // namespace velmaro
