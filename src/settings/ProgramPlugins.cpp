/*
 * Tries each place searchPaths() lists and returns the root object of the first plugin that loads.
 * Each failed load's message is collected, so the caller can learn why none did.
 */
#include "settings/ProgramPlugins.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

namespace ProgramPlugins {

QStringList searchPaths(const QString& fileName, const QString& executableFolder) {
    const QDir folder(executableFolder);
    return {QDir::cleanPath(folder.filePath(QStringLiteral("../lib/ticket-client/") + fileName)),
            folder.filePath(fileName)};
}

QObject* load(const QString& fileName, QString* error, const QString& executableFolder) {
    QStringList problems;
    const QString folder = executableFolder.isEmpty() ? QCoreApplication::applicationDirPath() : executableFolder;
    for (const QString& path : searchPaths(fileName, folder)) {
        if (!QFileInfo::exists(path))
            continue;
        // Never unloaded: its objects live until the program ends.
        auto* loader = new QPluginLoader(path, QCoreApplication::instance());
        loader->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (QObject* instance = loader->instance())
            return instance;
        problems.append(loader->errorString());
        delete loader;
    }
    if (error)
        *error = problems.isEmpty() ? QStringLiteral("%1 not found").arg(fileName) : problems.join(u'\n');
    return nullptr;
}

} // namespace ProgramPlugins
