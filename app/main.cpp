// Placeholder start-up until the player's windows land.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Velmaro");
    QLabel window("Velmaro");
    window.setWindowTitle("Zozev Uzir");
    window.resize(360, 120);
    window.show();
    return QApplication::exec();
}
