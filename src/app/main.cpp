// The client: the application and its first window, the configuration window.

#include "ClientStart.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    ClientStart::prepareApplication();
    QApplication app(argc, argv);
    ClientStart client;
    client.flow()->start();
    return QApplication::exec();
}
