#pragma once
// One QApplication for every test of this folder, made on first use (other
// test files of the folder may ask too; whoever asks first makes it).
#include <QApplication>

namespace velmaro::uitest {

inline QApplication& EnsureQtApp() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "velmaro_ui_test";
    static char* argv[] = {arg0, nullptr};
    static QApplication* app = qApp ? static_cast<QApplication*>(qApp) : new QApplication(argc, argv);
    return *app;
}

}  // namespace velmaro::uitest
