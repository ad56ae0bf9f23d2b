#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The program's own plugins (the site browser, the alert sound): pieces that bring large
// libraries with them (the web engine, Qt Multimedia and the sound server's client) and are
// opened when first needed, so that the start and the first windows carry none of them.
//
// A plugin is looked for in the program's own layout: "../lib/ticket-client/" from the
// executable's folder (the build tree and the installed package alike), then beside the executable.
namespace ProgramPlugins {

// Where the plugin fileName is looked for, in order, for an executable in executableFolder.
QStringList searchPaths(const QString& fileName, const QString& executableFolder);

// The plugin's root object, or nullptr with *error (when given) telling why. Every symbol is
// resolved as it loads, so that a broken plugin fails here rather than at some later call; one
// that fails to load leaves the next place to be tried. It stays loaded for the rest of the run.
// executableFolder: the program's executable's folder when empty.
QObject* load(const QString& fileName, QString* error = nullptr, const QString& executableFolder = QString());

} // namespace ProgramPlugins
