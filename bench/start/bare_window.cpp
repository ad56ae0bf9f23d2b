// The yardstick of the start benchmark: a bare Qt Widgets window of the configuration window's
// size, nothing else.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(420, 530);
    window.show();
    return QApplication::exec();
}
