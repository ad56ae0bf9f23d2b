#include "app/ClientFlow.h"

#include "app/SiteBrowserLoader.h"
#include "browser/BrowserController.h"
#include "browser/BrowserWindow.h"
#include "channel/SiteChannel.h"
#include "login/LoginExchange.h"
#include "messages/Messages.h"
#include "settings/ServiceSettings.h"

#include <QWidget>

ClientFlow::ClientFlow(SiteSession* session, ClientFlowOptions options, QObject* parent)
    : QObject(parent), m_session(session), m_options(std::move(options)) {}

SiteBrowser* ClientFlow::siteBrowser() const {
    if (!m_browserTried) {
        m_browserTried = true;
        QString error;
        // The main page's address as the settings give it now; the plugin reads no settings itself.
        m_browser = SiteBrowserLoader::load(
            m_session, [] { return serviceDynamicBase() + QLatin1String(LoginExchange::kMainPageAddress); }, &error,
            m_options.browserPlugin);
        if (!m_browser) {
            qWarning("The site browser cannot be opened: %s", qUtf8Printable(error));
            Messages::show(QStringLiteral("无法打开官网窗口：浏览器组件没有装好。订票不受影响。"));
        }
    }
    return m_browser.get();
}

bool ClientFlow::browserVisible() const {
    return m_browser && m_browser->visible();
}

// The windows go before the browser controller, which takes the browser's pages and profile with it.
ClientFlow::~ClientFlow() {
    m_booking.reset();
    m_login.reset();
    m_config.reset();
    m_browser.reset();
}

void ClientFlow::start() {
    if (!m_config) {
        m_config = std::make_unique<ConfigWindow>(m_session, m_options.config);
        connect(m_config.get(), &ConfigWindow::proceedToLogin, this, &ClientFlow::showLogin);
        connect(m_config.get(), &ConfigWindow::closed, this, &ClientFlow::end);
    }
    m_config->show();
}

void ClientFlow::showConfig() {
    if (m_ending || !m_config)
        return;
    m_config->show();
    m_config->raise();
    m_config->activateWindow();
}

void ClientFlow::showLogin() {
    if (m_ending)
        return;
    if (!m_login) {
        m_login = std::make_unique<LoginWindow>(m_session, m_options.login);
        connect(m_login.get(), &LoginWindow::loggedIn, this, &ClientFlow::loggedIn);
        connect(m_login.get(), &LoginWindow::browserRequested, this, &ClientFlow::showBrowser);
        connect(m_login.get(), &LoginWindow::backToConfig, this, &ClientFlow::showConfig);
        connect(m_login.get(), &LoginWindow::closed, this, &ClientFlow::end);
    }
    m_login->show();
    m_login->raise();
    m_login->activateWindow();
}

// "重新登录": the login window over the booking window, for a new login in the same session.
void ClientFlow::showNewLogin() {
    if (m_ending || !m_login)
        return;
    // Giving up the new login closes only its window: the booking window stays, "重新登录" with it.
    m_login->setCloseEndsProgram(false);
    m_login->showForNewLogin();
}

void ClientFlow::showBrowser() {
    if (m_ending)
        return;
    if (SiteBrowser* browser = siteBrowser())
        browser->show();
}

// The browser window first, maximised, then the booking window, which so stands in front of it.
// A later login (after "重新登录") takes the booking up where it was, in front.
void ClientFlow::loggedIn() {
    if (m_ending)
        return;
    if (m_booking) {
        m_booking->loginRestored();
    } else {
        showBrowser();
        BookingWindowOptions options = m_options.booking;
        options.browserVisible = [this] {
            return browserVisible();
        };
        m_booking = std::make_unique<BookingWindow>(m_session, options);
        connect(m_booking.get(), &BookingWindow::browserRequested, this, &ClientFlow::showBrowser);
        connect(m_booking.get(), &BookingWindow::quitRequested, this, &ClientFlow::end);
        // The payment countdown's button: the service's page of unpaid orders, in the site browser window.
        connect(m_booking.get(), &BookingWindow::pageRequested, this, [this](const QString& url) {
            if (SiteBrowser* browser = siteBrowser())
                browser->showUrl(url);
        });
        connect(m_booking.get(), &BookingWindow::loginRequested, this, &ClientFlow::showNewLogin);
    }
    m_booking->show();
    m_booking->raise();
    m_booking->activateWindow();
}

// Ends the program at once: the channels close first, so that every wait under way returns and no
// handler that runs on the way out (a listener answering the failure with a new post) starts anything.
void ClientFlow::end() {
    if (m_ending)
        return;
    m_ending = true;
    SiteChannel::closeAll();
    if (QWidget* window = m_browser ? m_browser->widget() : nullptr)
        window->close();
    if (m_booking)
        m_booking->hide();
    if (m_login)
        m_login->hide();
    if (m_config)
        m_config->hide();
    emit finished();
}
