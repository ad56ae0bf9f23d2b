#include "SiteBrowserLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QPluginLoader>

// Qt's own setter of the context that QGuiApplication makes at its start when
// Qt::AA_ShareOpenGLContexts is set (exported by Qt GUI, declared in a private header that is not
// installed here). The web engine takes it as the context to share its textures with.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace SiteBrowserLoader {

namespace {

// What the web engine wants of the application, given now rather than at the start, where it would
// load the OpenGL driver (tens of megabytes) into every run: the attribute, and the shared context.
void shareOpenGLContexts() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (QOpenGLContext::globalShareContext() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    if (!context->create()) {
        // The web engine draws without the graphics card then.
        delete context;
        return;
    }
    qt_gl_set_global_share_context(context);
}

} // namespace

QStringList searchPaths(const QString& executableFolder) {
    const QDir folder(executableFolder);
    const QString name = QLatin1String(kFileName);
    return {QDir::cleanPath(folder.filePath(QStringLiteral("../lib/ticket-client/") + name)), folder.filePath(name)};
}

std::unique_ptr<SiteBrowser> load(SiteSession* session, std::function<QString()> mainPageAddress, QString* error) {
    QStringList problems;
    shareOpenGLContexts();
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
