#pragma once
// One QApplication for the whole test binary, made on the main thread on
// first use and never destroyed (Qt dislikes being torn down at exit).
#include <QApplication>
#include <cstdlib>

namespace velmaro::testing {

inline QApplication& qtApp() {
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "test_app";
        static char* argv[] = {name, nullptr};
        return qApp ? static_cast<QApplication*>(qApp) : new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace velmaro::testing
