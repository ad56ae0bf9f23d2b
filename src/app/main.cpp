// The client: the application and its first window, the configuration window.

#include "ClientStart.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // The site browser window shares OpenGL contexts with the rest of the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ClientStart client;
    client.flow()->start();
    return QApplication::exec();
}
