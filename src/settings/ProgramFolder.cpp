/*
 * Keeps one process-wide folder in a file-local string. While that string is empty, path() falls
 * back to the executable's folder. file() and the two settings paths are all built on path(), so
 * one set() or reset() moves every one of them.
 */
#include "settings/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>

namespace {
QString g_folder;
}

void ProgramFolder::set(const QString& folder) {
    g_folder = folder;
}

QString ProgramFolder::path() {
    if (g_folder.isEmpty())
        return QCoreApplication::applicationDirPath();
    return g_folder;
}

QString ProgramFolder::file(const QString& name) {
    return QDir(path()).filePath(name);
}

void ProgramFolder::reset() {
    g_folder.clear();
}

QString configPath() {
    return ProgramFolder::file(QStringLiteral("config.ini"));
}

QString stationPath() {
    return ProgramFolder::file(QStringLiteral("station_name.ini"));
}
