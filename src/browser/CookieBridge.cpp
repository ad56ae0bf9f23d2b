/*
 * Mirrors cookies between the session's jar and the web engine's store. Jar changes reach the
 * store through setInStore and deleteCookie. The store's reports are kept in m_storeCookies and
 * copied into the jar under m_changingJar, so the jar's own signals for them are ignored. Each
 * cookie handed to the store waits in m_unconfirmed until the store reports it back, and
 * storeInStep fires when that list empties. m_storeCookies lets both directions skip cookies the
 * other side already holds with the same value.
 */
#include "browser/CookieBridge.h"

#include "channel/SiteSession.h"

#include <QUrl>

#include <QWebEngineCookieStore>
#include <algorithm>

namespace {

// Same cookie for the purpose of the echo check: identity and value.
bool sameCookie(const QNetworkCookie& a, const QNetworkCookie& b) {
    return a.hasSameIdentifier(b) && a.value() == b.value();
}

// A host-only cookie (domain without a leading dot) is handed over without a domain, with its host
// as the origin, so that it stays host-only in the store; a domain cookie keeps its domain.
QUrl originOf(const QNetworkCookie& cookie) {
    QString host = cookie.domain();
    if (host.startsWith(u'.'))
        host.remove(0, 1);
    QUrl origin;
    origin.setScheme(cookie.isSecure() ? QStringLiteral("https") : QStringLiteral("http"));
    origin.setHost(host);
    origin.setPath(QStringLiteral("/"));
    return origin;
}

} // namespace

CookieBridge::CookieBridge(SessionCookieJar* jar, QWebEngineCookieStore* store, QObject* parent)
    : QObject(parent), m_jar(jar), m_store(store) {
    connect(jar, &SessionCookieJar::cookieAdded, this, &CookieBridge::jarAdded);
    connect(jar, &SessionCookieJar::cookieRemoved, this, &CookieBridge::jarRemoved);
    connect(store, &QWebEngineCookieStore::cookieAdded, this, &CookieBridge::storeAdded);
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, &CookieBridge::storeRemoved);
    // Jar cookies go first; loadAllCookies then has the store report what it holds through
    // storeAdded.
    for (const QNetworkCookie& cookie : jar->cookies())
        setInStore(cookie);
    store->loadAllCookies();
}

void CookieBridge::setInStore(const QNetworkCookie& cookie) {
    if (!m_store)
        return;
    // A cookie of the same name, domain and path with an equal value is not sent again and adds
    // nothing to m_unconfirmed.
    const auto known = std::find_if(m_storeCookies.begin(), m_storeCookies.end(),
                                    [&cookie](const QNetworkCookie& held) { return held.hasSameIdentifier(cookie); });
    if (known != m_storeCookies.end()) {
        if (known->value() == cookie.value())
            return; // the store has it already
        *known = cookie;
    } else {
        m_storeCookies.append(cookie);
    }
    m_unconfirmed.append(cookie);
    QNetworkCookie handed = cookie;
    if (!cookie.domain().startsWith(u'.'))
        handed.setDomain(QString());
    m_store->setCookie(handed, originOf(cookie));
}

bool CookieBridge::jarHolds(const QNetworkCookie& cookie) const {
    const QList<QNetworkCookie> cookies = m_jar->cookies();
    return std::any_of(cookies.begin(), cookies.end(),
                       [&cookie](const QNetworkCookie& held) { return sameCookie(held, cookie); });
}

void CookieBridge::confirm(const QNetworkCookie& cookie) {
    const qsizetype before = m_unconfirmed.size();
    m_unconfirmed.removeIf([&cookie](const QNetworkCookie& waiting) { return sameCookie(waiting, cookie); });
    // storeInStep fires only on the step from some waiting to none; a report while nothing waits
    // emits nothing.
    if (before > 0 && m_unconfirmed.isEmpty())
        emit storeInStep();
}

void CookieBridge::jarAdded(const QNetworkCookie& cookie) {
    // A jar report raised by storeAdded or storeRemoved is an echo and stops here.
    if (m_changingJar)
        return;
    setInStore(cookie);
}

void CookieBridge::jarRemoved(const QNetworkCookie& cookie) {
    if (m_changingJar || !m_store)
        return;
    const qsizetype known =
        m_storeCookies.removeIf([&cookie](const QNetworkCookie& held) { return held.hasSameIdentifier(cookie); });
    if (known == 0)
        return;
    QNetworkCookie handed = cookie;
    if (!cookie.domain().startsWith(u'.'))
        handed.setDomain(QString());
    m_store->deleteCookie(handed, originOf(cookie));
}

void CookieBridge::storeAdded(const QNetworkCookie& cookie) {
    m_storeCookies.removeIf([&cookie](const QNetworkCookie& held) { return held.hasSameIdentifier(cookie); });
    m_storeCookies.append(cookie);
    // Inserting only when the jar lacks this exact value keeps an echo of a jar cookie out of the
    // jar.
    if (!jarHolds(cookie)) {
        m_changingJar = true;
        m_jar->insertCookie(cookie);
        m_changingJar = false;
    }
    confirm(cookie);
}

void CookieBridge::storeRemoved(const QNetworkCookie& cookie) {
    m_storeCookies.removeIf([&cookie](const QNetworkCookie& held) { return sameCookie(held, cookie); });
    // Only the very cookie the store dropped leaves the jar; a newer value the jar holds stays.
    if (!jarHolds(cookie))
        return;
    m_changingJar = true;
    m_jar->deleteCookie(cookie);
    m_changingJar = false;
}
