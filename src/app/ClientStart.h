#pragma once

#include "app/ClientFlow.h"
#include "app/TerminationSignals.h"
#include "browser/PageDialogBoxes.h"
#include "messages/MessageBoxPresenter.h"

#include <QObject>

#include <memory>

class QProcessEnvironment;
class SiteSession;

// Everything the client needs before its first window: Qt's own texts in Chinese, the message boxes (the client's own
// and those the site browser's pages ask for), the program folder (beside the executable when it can be written, else
// the user's configuration folder with the station table copied in), the one session with the service (trusting the
// test service's certificate authority when config.ini names one, through the proxies of config.ini or the desktop),
// and the window flow. When the flow ends, the application quits; a termination signal (SIGTERM, SIGINT, SIGHUP) ends
// the flow as closing the first window does.
//
//   ClientStart::prepareApplication();
//   QApplication app(argc, argv);
//   ClientStart client;
//   client.flow()->start();
//   return app.exec();
class ClientStart : public QObject {
    Q_OBJECT
public:
    // Needs the QApplication. options go to the windows (tests shorten the time-outs).
    explicit ClientStart(ClientFlowOptions options = {}, QObject* parent = nullptr);
    ~ClientStart() override;

    ClientFlow* flow() const { return m_flow.get(); }
    SiteSession* session() const { return m_session.get(); }

    // What must be settled before the QApplication is made: as root (where the web engine's sandbox
    // refuses to start and would take the whole program down at the first page) the browser runs
    // without that sandbox, said on standard error. (The OpenGL context the browser shares with the
    // application is made when its plugin is opened, not at the start.)
    static void prepareApplication();

    // The folder the client keeps its files in, by the rule above, for an executable in executableFolder.
    static QString chooseProgramFolder(const QString& executableFolder);

private:
    // The proxies of the client's requests and of its browser window, by the same rules
    // (ProxyRules): the setting's proxy, else the environment's.
    void useProxies(const QString& setting, const QProcessEnvironment& environment);

    MessageBoxPresenter m_presenter;
    MessagePresenter* m_previousPresenter = nullptr;
    PageDialogBoxes m_pageDialogs;
    PageDialogPresenter* m_previousPageDialogs = nullptr;
    std::unique_ptr<SiteSession> m_session;
    std::unique_ptr<ClientFlow> m_flow;
    TerminationSignals m_signals;
};
