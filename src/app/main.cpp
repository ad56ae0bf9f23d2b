// The client: the application and its first window, the configuration window.

#include "app/ClientStart.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    ClientStart::prepareApplication();
    QApplication app(argc, argv);
    ClientStart client;
    client.flow()->start();
    return QApplication::exec();
}
