// The client's start: the application, the message boxes, the one session with the service,
// the program folder, and the configuration window as the first window.

#include "ConfigWindow.h"
#include "LoginPlaceholder.h"
#include "MessageBoxPresenter.h"
#include "Messages.h"
#include "ProgramFolder.h"
#include "ServiceSettings.h"
#include "SiteChannel.h"
#include "SiteSession.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(Messages::applicationTitle());

    MessageBoxPresenter presenter;
    Messages::setPresenter(&presenter);

    ProgramFolder::set(QCoreApplication::applicationDirPath());

    SiteSession session;
    const ServiceSettings service = ServiceSettings::load();
    if (!service.caFile.isEmpty() && !session.addCaFile(service.caFile))
        qWarning("No certificate found in %s", qUtf8Printable(service.caFile));

    ConfigWindow configWindow(&session);
    LoginPlaceholder loginWindow;
    QObject::connect(&configWindow, &ConfigWindow::proceedToLogin, &loginWindow, &QWidget::show);
    QObject::connect(&loginWindow, &LoginPlaceholder::backToConfig, &configWindow, &QWidget::show);
    // Closing the configuration window or the login window ends the program, hidden windows and all,
    // at once: a request still under way is cut short so that no wait for it holds the program up.
    const auto quit = [] {
        SiteChannel::abortAll();
        QApplication::closeAllWindows();
        QApplication::quit();
    };
    QObject::connect(&configWindow, &ConfigWindow::closed, &app, quit);
    QObject::connect(&loginWindow, &LoginPlaceholder::closed, &app, quit);

    configWindow.show();
    const int result = QApplication::exec();
    Messages::setPresenter(nullptr);
    return result;
}
