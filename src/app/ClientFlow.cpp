#include "ClientFlow.h"

#include "BrowserController.h"
#include "BrowserWindow.h"
#include "SiteChannel.h"

ClientFlow::ClientFlow(SiteSession* session, ClientFlowOptions options, QObject* parent)
    : QObject(parent), m_session(session), m_options(std::move(options)),
      m_browser(std::make_unique<BrowserController>(session)) {}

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
    m_browser->show();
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
        options.browserVisible = [browser = m_browser.get()] {
            return browser->visible();
        };
        m_booking = std::make_unique<BookingWindow>(m_session, options);
        connect(m_booking.get(), &BookingWindow::browserRequested, this, &ClientFlow::showBrowser);
        connect(m_booking.get(), &BookingWindow::quitRequested, this, &ClientFlow::end);
        // The payment countdown's button: the service's page of unpaid orders, in the site browser window.
        connect(m_booking.get(), &BookingWindow::pageRequested, m_browser.get(), &BrowserController::showUrl);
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
    if (BrowserWindow* window = m_browser->window())
        window->close();
    if (m_booking)
        m_booking->hide();
    if (m_login)
        m_login->hide();
    if (m_config)
        m_config->hide();
    emit finished();
}
