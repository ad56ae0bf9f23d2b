#include "app/ClientStart.h"

#include "app/IconOnceShown.h"
#include "channel/ProxyRules.h"
#include "channel/SiteSession.h"
#include "messages/Messages.h"
#include "messages/QtTranslations.h"
#include "settings/FolderChoice.h"
#include "settings/ProgramFolder.h"
#include "settings/ServiceSettings.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cstdio>

#include <unistd.h>

// The resource lives in a static library, which nothing else would pull in; Q_INIT_RESOURCE cannot
// stand inside a namespace.
static void initIconResource() {
    Q_INIT_RESOURCE(icons);
}

namespace {

// The program's own icon, for a copy that is not installed (the installed one comes from the theme).
QIcon builtInIcon() {
    initIconResource();
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/ticket-client-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

ClientStart::ClientStart(ClientFlowOptions options, QObject* parent) : QObject(parent) {
    QApplication::setApplicationName(Messages::applicationTitle());
    if (!QtTranslations::installChinese())
        qWarning(
            "Qt's Chinese translations are not installed (qt6-translations-l10n): Qt's own buttons read in English");
    QGuiApplication::setDesktopFileName(QStringLiteral("ticket-client"));
    setWindowIconOnceShown([] { return QIcon::fromTheme(QStringLiteral("ticket-client"), builtInIcon()); });
    // The flow decides when the program ends: a window hidden on the way (the login window, once
    // logged in) or the browser window closed by the user ends nothing.
    QApplication::setQuitOnLastWindowClosed(false);

    m_previousPresenter = Messages::setPresenter(&m_presenter);
    m_previousPageDialogs = PageDialogs::setPresenter(&m_pageDialogs);
    ProgramFolder::set(chooseProgramFolder(QCoreApplication::applicationDirPath()));

    m_session = std::make_unique<SiteSession>();
    const ServiceSettings service = ServiceSettings::load();
    if (!service.caFile.isEmpty() && !m_session->addCaFile(service.caFile))
        qWarning("No certificate found in %s", qUtf8Printable(service.caFile));
    useProxies(service.proxy, QProcessEnvironment::systemEnvironment());

    m_flow = std::make_unique<ClientFlow>(m_session.get(), std::move(options));
    connect(m_flow.get(), &ClientFlow::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    connect(&m_signals, &TerminationSignals::received, m_flow.get(), &ClientFlow::end);
}

void ClientStart::prepareApplication() {
    const bool sandboxSettled =
        qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ||
        qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("no-sandbox"));
    if (::geteuid() == 0 && !sandboxSettled) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        std::fputs("ticket_client: running as root; the site browser runs without the web engine's sandbox. "
                   "Run the client as an ordinary user to keep it.\n",
                   stderr);
    }
}

void ClientStart::useProxies(const QString& setting, const QProcessEnvironment& environment) {
    QString problem;
    const ProxyRules proxies = ProxyRules::fromSettings(setting, environment, &problem);
    if (!problem.isEmpty())
        qWarning("%s", qUtf8Printable(problem));
    m_session->setProxyRules(proxies);
    // The web engine reads its switches when it first starts, which is later (the browser window
    // is made after the login): from then on it goes the same way as the client's own requests.
    QStringList flags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(u' ', Qt::SkipEmptyParts);
    flags.removeIf([](const QString& flag) {
        return flag.startsWith(QLatin1String("--proxy-server=")) || flag == QLatin1String("--no-proxy-server") ||
               flag.startsWith(QLatin1String("--proxy-bypass-list="));
    });
    flags += proxies.browserArguments();
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(u' ').toUtf8());
}

ClientStart::~ClientStart() {
    m_flow.reset();
    m_session.reset();
    Messages::setPresenter(m_previousPresenter);
    PageDialogs::setPresenter(m_previousPageDialogs);
}

QString ClientStart::chooseProgramFolder(const QString& executableFolder) {
    const QString userFolder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                                   .filePath(QStringLiteral("ticket-client"));
    const QString folder = FolderChoice::programFolder(executableFolder, userFolder);
    if (QDir(folder) != QDir(executableFolder))
        FolderChoice::provideStationTable(folder, FolderChoice::installedStationTable(executableFolder));
    return folder;
}
