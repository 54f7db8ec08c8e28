#include "app/startup.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>

#include "app/core/handover.h"
#include "app/core/paths.h"
#include "app/placeholder_window.h"
#include "platform/instance/instance.h"
#include "platform/ui/qt_dialogs.h"
#include "platform/ui/qt_dispatcher.h"

namespace velmaro {

struct TVelmaroApp::Parts {
    QtDispatcher dispatcher;
    MessageBoxHandler previousBoxes;
    TInstanceLock lock;
    THandoverServer server;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<TPlaceholderWindow> window;
};

TVelmaroApp::TVelmaroApp(QStringList args) : args_(std::move(args)), parts_(std::make_unique<Parts>()) {
    setMainDispatcher(&parts_->dispatcher);
    parts_->previousBoxes = InstallQtMessageBoxHandler();
}

TVelmaroApp::~TVelmaroApp() {
    Shutdown();
    parts_->notifier.reset();
    parts_->window.reset();
    SetMessageBoxHandler(parts_->previousBoxes);
    setMainDispatcher(nullptr);
}

QWidget* TVelmaroApp::MainWindow() const { return parts_->window.get(); }

const std::string& TVelmaroApp::InstanceToken() const { return parts_->server.Token(); }

TVelmaroApp::TStartResult TVelmaroApp::Start() {
    const std::string param = args_.size() > 1 ? args_.at(1).toStdString() : std::string();
    if (HandOverToRunningInstance(param)) return srHandedOver;
    if (!parts_->lock.TryAcquire()) return srAlreadyRunning;

    // Without a channel the player still runs; a second start then simply
    // finds no instance to hand over to.
    if (parts_->server.Listen()) {
        parts_->notifier = std::make_unique<QSocketNotifier>(parts_->server.fd(), QSocketNotifier::Read);
        QObject::connect(parts_->notifier.get(), &QSocketNotifier::activated, [this] { handleHandover(); });
    }

    parts_->window = std::make_unique<TPlaceholderWindow>();
    TSettingsEnvironment env;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect r = s->availableGeometry();
        env.WorkAreas.push_back({r.x(), r.y(), r.width(), r.height()});
    }
    env.WindowWidth = parts_->window->width();
    env.WindowHeight = parts_->window->height();
    ReadSettings(settings_, env, parts_->server.Token(), UserDataFolder());
    place();
    parts_->window->show();
    running_ = true;
    return srRunning;
}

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

void TVelmaroApp::handleHandover() {
    if (parts_->server.ReceivePosts() == 0) return;
    const std::string param = ReadHandedOverParam();
    if (QWidget* w = parts_->window.get()) {
        w->show();
        w->raise();
        w->activateWindow();
    }
    if (OnHandover) OnHandover(param);
}

void TVelmaroApp::Shutdown() {
    if (!running_) return;
    running_ = false;
    ReleaseInstanceToken(parts_->server.Token());
    const QPoint p = parts_->window ? parts_->window->pos() : QPoint();
    WriteSettings(settings_, p.x(), p.y());
    parts_->notifier.reset();
    parts_->server.Close();
}

int RunVelmaro(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmaro"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Zozev Uzir"));
    QGuiApplication::setDesktopFileName(QStringLiteral("velmaro"));
    TVelmaroApp velmaro(QApplication::arguments());
    switch (velmaro.Start()) {
        case TVelmaroApp::srRunning: break;
        case TVelmaroApp::srFailed: return 1;
        default: return 0;
    }
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&velmaro] { velmaro.Shutdown(); });
    return QApplication::exec();
}

}  // namespace velmaro
