// set_service: points the client at a ticketing service by writing section "服务" of config.ini
// (keys base and home, and ca when given); every other line of the file stays as it was.
//
//   set_service <config.ini> <base address> <home address> [ca file]

#include "settings/IniFile.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3 || args.size() > 4) {
        QTextStream(stderr) << "usage: set_service <config.ini> <base address> <home address> [ca file]" << Qt::endl;
        return 2;
    }
    const QString section = QStringLiteral("服务");
    bool ok = IniFile::write(section, QStringLiteral("base"), args[1], args[0]) &&
              IniFile::write(section, QStringLiteral("home"), args[2], args[0]);
    if (ok && args.size() == 4)
        ok = IniFile::write(section, QStringLiteral("ca"), args[3], args[0]);
    if (!ok) {
        QTextStream(stderr) << "cannot write " << args[0] << Qt::endl;
        return 1;
    }
    return 0;
}
