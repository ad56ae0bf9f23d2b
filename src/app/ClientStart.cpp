#include "ClientStart.h"

#include "FolderChoice.h"
#include "Messages.h"
#include "ProgramFolder.h"
#include "ServiceSettings.h"
#include "SiteSession.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QStandardPaths>

ClientStart::ClientStart(ClientFlowOptions options, QObject* parent) : QObject(parent) {
    QApplication::setApplicationName(Messages::applicationTitle());
    QGuiApplication::setDesktopFileName(QStringLiteral("ticket-client"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("ticket-client")));
    // The flow decides when the program ends: a window hidden on the way (the login window, once
    // logged in) or the browser window closed by the user ends nothing.
    QApplication::setQuitOnLastWindowClosed(false);

    m_previousPresenter = Messages::setPresenter(&m_presenter);
    ProgramFolder::set(chooseProgramFolder(QCoreApplication::applicationDirPath()));

    m_session = std::make_unique<SiteSession>();
    const ServiceSettings service = ServiceSettings::load();
    if (!service.caFile.isEmpty() && !m_session->addCaFile(service.caFile))
        qWarning("No certificate found in %s", qUtf8Printable(service.caFile));

    m_flow = std::make_unique<ClientFlow>(m_session.get(), std::move(options));
    connect(m_flow.get(), &ClientFlow::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

ClientStart::~ClientStart() {
    m_flow.reset();
    m_session.reset();
    Messages::setPresenter(m_previousPresenter);
}

QString ClientStart::chooseProgramFolder(const QString& executableFolder) {
    const QString userFolder =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            .filePath(QStringLiteral("ticket-client"));
    const QString folder = FolderChoice::programFolder(executableFolder, userFolder);
    if (QDir(folder) != QDir(executableFolder))
        FolderChoice::provideStationTable(folder, FolderChoice::installedStationTable(executableFolder));
    return folder;
}
