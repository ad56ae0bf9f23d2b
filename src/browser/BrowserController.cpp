#include "browser/BrowserController.h"

#include "browser/BrowserWindow.h"
#include "browser/CookieBridge.h"
#include "channel/CertificateTrust.h"
#include "channel/ConnectionPool.h"
#include "channel/ProxyRules.h"
#include "channel/SiteSession.h"
#include "login/LoginExchange.h"
#include "settings/ServiceSettings.h"

#include <QAuthenticator>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <memory>

namespace {
// How long a new window waits for the browser to take the session's cookies before it loads
// its first page all the same.
constexpr int kCookieHandOverMs = 3000;
// A certificate that the browser refused for want of a known authority is accepted when it chains
// to one of the client's own extra authorities (the `ca` setting), as the client's requests accept
// it; nothing else is accepted. The page stops until the answer, so it is given at once.
void trustSessionAuthorities(QWebEnginePage* page, const QList<QSslCertificate>& authorities) {
    QObject::connect(page, &QWebEnginePage::certificateError, page, [authorities](QWebEngineCertificateError error) {
        const bool unknownAuthority = error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid;
        if (unknownAuthority && chainsToAuthority(error.certificateChain(), authorities, error.url().host()))
            error.acceptCertificate();
        else
            error.rejectCertificate();
    });
}

// A proxy that asks the browser to log in gets the login the client's own requests give it, and
// only the proxy that the rules name. A login it refuses is given again a few times (every page
// request may ask), then no more: the page fails with the proxy's refusal rather than asking on.
void logInToSessionProxy(QWebEnginePage* page, const ProxyRules& rules) {
    constexpr int kMaxAnswers = 3;
    auto answers = std::make_shared<QHash<QString, int>>();
    QObject::connect(page, &QWebEnginePage::proxyAuthenticationRequired, page,
                     [rules, answers](const QUrl&, QAuthenticator* authenticator, const QString& proxyHost) {
                         const std::optional<ProxyServer> proxy = rules.loginFor(proxyHost);
                         if (!proxy || (*answers)[proxyHost.toLower()]++ >= kMaxAnswers)
                             return; // nothing given: the request is refused
                         authenticator->setUser(proxy->user);
                         authenticator->setPassword(proxy->password);
                     });
}

} // namespace

BrowserController::BrowserController(SiteSession* session, QObject* parent, std::function<QString()> mainPage)
    : QObject(parent), m_session(session), m_mainPage(std::move(mainPage)) {}

QWidget* BrowserController::widget() const {
    return m_window;
}

BrowserController::~BrowserController() {
    // Pages must go before their profile.
    delete m_window;
}

QString BrowserController::mainPageAddress() {
    return serviceDynamicBase() + QLatin1String(LoginExchange::kMainPageAddress);
}

bool BrowserController::visible() const {
    return m_window && m_window->isVisible();
}

void BrowserController::show() {
    if (m_window) {
        bringForward();
        return;
    }
    create(QUrl(m_mainPage ? m_mainPage() : mainPageAddress()));
}

void BrowserController::showUrl(const QString& address) {
    const QUrl url(address);
    if (m_window) {
        if (m_pendingLoad)
            m_pendingAddress = url; // the first page is still to come: this one comes instead
        else
            m_window->navigate(url);
        bringForward();
        return;
    }
    create(url);
}

// The profile keeps nothing on disk (no storage name), and takes the session's cookies.
void BrowserController::ensureProfile() {
    if (m_profile)
        return;
    m_profile = new QWebEngineProfile(this);
    // No cache: a window made anew loads the service's pages anew, as they stand now.
    m_profile->setHttpCacheType(QWebEngineProfile::NoCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    if (m_session)
        m_bridge = new CookieBridge(m_session->cookieJar(), m_profile->cookieStore(), this);
}

void BrowserController::create(const QUrl& address) {
    ensureProfile();
    // The first page must go out with the session's cookies. Until the browser's store has taken
    // them (or a while has passed) the window shows a blank page; the page is loaded then.
    const bool cookiesReady = !m_bridge || m_bridge->inStep();
    auto* window = new BrowserWindow(m_profile, cookiesReady ? address : QUrl());
    m_window = window;
    // Before any reply can come in: the page's first certificate check is answered here.
    if (m_session) {
        trustSessionAuthorities(window->view()->page(), m_session->extraCertificateAuthorities());
        logInToSessionProxy(window->view()->page(), m_session->pool()->proxyRules());
    }
    if (!cookiesReady) {
        m_pendingAddress = address;
        m_pendingLoad = new QTimer(window);
        m_pendingLoad->setSingleShot(true);
        connect(m_pendingLoad, &QTimer::timeout, this, &BrowserController::loadPending);
        connect(m_bridge, &CookieBridge::storeInStep, m_pendingLoad, [this] { loadPending(); });
        m_pendingLoad->start(kCookieHandOverMs);
    }
    // Centred when restored from maximised.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect normal(QPoint(), window->size().boundedTo(screen->availableGeometry().size()));
        normal.moveCenter(screen->availableGeometry().center());
        window->setGeometry(normal);
    }
    emit windowCreated(window);
    window->showMaximized();
    bringForward();
}

void BrowserController::loadPending() {
    if (!m_pendingLoad || !m_window)
        return;
    delete m_pendingLoad;
    m_window->navigate(m_pendingAddress);
}

void BrowserController::bringForward() {
    if (!m_window)
        return;
    if (m_window->isMinimized())
        m_window->showMaximized();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
