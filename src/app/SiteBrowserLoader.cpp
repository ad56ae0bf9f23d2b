#include "SiteBrowserLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

namespace SiteBrowserLoader {

QStringList searchPaths(const QString& executableFolder) {
    const QDir folder(executableFolder);
    const QString name = QLatin1String(kFileName);
    return {QDir::cleanPath(folder.filePath(QStringLiteral("../lib/ticket-client/") + name)), folder.filePath(name)};
}

std::unique_ptr<SiteBrowser> load(SiteSession* session, std::function<QString()> mainPageAddress, QString* error) {
    QStringList problems;
    for (const QString& path : searchPaths(QCoreApplication::applicationDirPath())) {
        if (!QFileInfo::exists(path))
            continue;
        // Never unloaded: its objects live until the program ends.
        auto* loader = new QPluginLoader(path, QCoreApplication::instance());
        // Every symbol resolved now, so that a broken plugin fails here rather than at some later call.
        loader->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        auto* factory = qobject_cast<SiteBrowserFactory*>(loader->instance());
        if (factory)
            return std::unique_ptr<SiteBrowser>(factory->create(session, std::move(mainPageAddress)));
        problems.append(loader->errorString());
        delete loader;
    }
    if (error)
        *error =
            problems.isEmpty() ? QStringLiteral("%1 not found").arg(QLatin1String(kFileName)) : problems.join(u'\n');
    return nullptr;
}

} // namespace SiteBrowserLoader
