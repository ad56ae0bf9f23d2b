#include "app/SiteBrowserLoader.h"

#include "settings/ProgramPlugins.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>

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

std::unique_ptr<SiteBrowser> load(SiteSession* session, std::function<QString()> mainPageAddress, QString* error,
                                  const QString& fileName) {
    shareOpenGLContexts();
    QObject* plugin = ProgramPlugins::load(fileName, error);
    auto* factory = qobject_cast<SiteBrowserFactory*>(plugin);
    if (factory)
        return std::unique_ptr<SiteBrowser>(factory->create(session, std::move(mainPageAddress)));
    if (plugin && error)
        *error = QStringLiteral("%1 is no site browser plugin").arg(fileName);
    return nullptr;
}

} // namespace SiteBrowserLoader
