/*
 * Carries out the exchange callbacks for the one session with the service. Connection requests go
 * straight to the ConnectionPool. The head of each reply feeds its Set-Cookie values into the
 * SessionCookieJar and its Date into the ServiceClock, and each outgoing request's Cookie header
 * is built from that jar. The jar announces each store or removal it actually made as a signal. At
 * most one warm-up channel exists at a time; the session owns it and deletes it before the pool is
 * emptied.
 */
#include "channel/SiteSession.h"

#include "channel/SiteChannel.h"

#include "channel/ConnectionPool.h"
#include "channel/HttpAddress.h"
#include "channel/HttpReplyParser.h"
#include "channel/ServiceClock.h"

#include <QHash>
#include <QSslCertificate>

// The signal follows the base jar's verdict, so a cookie the jar refused (a bad domain, say) is
// never announced to listeners.
bool SessionCookieJar::insertCookie(const QNetworkCookie& cookie) {
    const bool inserted = QNetworkCookieJar::insertCookie(cookie);
    if (inserted)
        emit cookieAdded(cookie);
    return inserted;
}

// Emits only when the base jar really removed a cookie; deleting one it never held stays silent.
bool SessionCookieJar::deleteCookie(const QNetworkCookie& cookie) {
    const bool deleted = QNetworkCookieJar::deleteCookie(cookie);
    if (deleted)
        emit cookieRemoved(cookie);
    return deleted;
}

SiteSession::SiteSession(QObject* parent)
    : ExchangeHost(parent), m_jar(new SessionCookieJar(this)), m_pool(new ConnectionPool(this)),
      m_clock(new ServiceClock(this)) {}

SiteSession::~SiteSession() {
    delete m_warmUp; // its request ends while the session is whole
    // Drops the pooled connections here, after the warm-up channel is gone, rather than leaving
    // them to the deletion of the children (jar, pool, clock) that follows this body.
    m_pool->clear();
}

void SiteSession::setProxyRules(const ProxyRules& rules) {
    m_pool->setProxyRules(rules);
}

bool SiteSession::addCaFile(const QString& pemPath) {
    // An unreadable file and a file without any PEM certificate both give an empty list, and then
    // nothing reaches the pool.
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(pemPath, QSsl::Pem);
    if (certificates.isEmpty())
        return false;
    m_pool->addCaCertificates(certificates);
    return true;
}

QList<QSslCertificate> SiteSession::extraCertificateAuthorities() const {
    return m_pool->caCertificates();
}

QByteArray SiteSession::cookieHeaderFor(const HttpAddress& address) {
    // Only name=value of each cookie the jar offers for the address, with no attributes, joined by
    // "; ". For example, cookies a=1 and b=2 give "a=1; b=2", and no cookie gives an empty header.
    QByteArray header;
    for (const QNetworkCookie& cookie : m_jar->cookiesForUrl(address.cookieUrl())) {
        if (!header.isEmpty())
            header += "; ";
        header += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
    }
    return header;
}

namespace {

// The name=value pairs of a Cookie header value ("a=1; b=2").
QHash<QByteArray, QByteArray> cookiePairs(const QByteArray& header) {
    // A part without '=' maps its name to an empty value, and a repeated name keeps its last
    // value. For example, "a=1; b; a=3" gives a→"3" and b→"".
    QHash<QByteArray, QByteArray> pairs;
    for (const QByteArray& part : header.split(';')) {
        const QByteArray pair = part.trimmed();
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        pairs.insert(pair.left(equals < 0 ? pair.size() : equals), equals < 0 ? QByteArray() : pair.mid(equals + 1));
    }
    return pairs;
}

} // namespace

void SiteSession::takeCookies(const HttpAddress& address, const QList<QByteArray>& setCookieHeaders,
                              const std::optional<QByteArray>& sentCookies) {
    QList<QNetworkCookie> cookies;
    for (const QByteArray& header : setCookieHeaders)
        cookies += QNetworkCookie::parseCookies(header);
    // A reply without any parsable Set-Cookie leaves the jar untouched.
    if (cookies.isEmpty())
        return;
    if (sentCookies) {
        // A cookie is dropped when its name is present on one side only, or has different values,
        // between what the request sent and what the jar holds now. contains() is checked as well
        // as value() so that an absent cookie differs from an empty one. For example, if "S=x" was
        // sent and the jar now holds "S=y" after a newer login, a late "S=x2" is dropped; a cookie
        // that is in neither header is kept.
        const QHash<QByteArray, QByteArray> sent = cookiePairs(*sentCookies);
        const QHash<QByteArray, QByteArray> now = cookiePairs(cookieHeaderFor(address));
        cookies.removeIf([&](const QNetworkCookie& cookie) {
            return sent.contains(cookie.name()) != now.contains(cookie.name()) ||
                   sent.value(cookie.name()) != now.value(cookie.name());
        });
    }
    // The filter may have removed every cookie; then the jar is not called.
    if (!cookies.isEmpty())
        m_jar->setCookiesFromUrl(cookies, address.cookieUrl());
}

void SiteSession::takeHead(const HttpAddress& address, const HttpReplyParser& head, const QByteArray& sentCookies,
                           qint64 sentAtMs, qint64 headAtMs) {
    // The sent Cookie value always comes in as a value here, never as nullopt, so every reply head
    // goes through the staleness filter, even when the request carried no cookies.
    takeCookies(address, head.headerValues("Set-Cookie"), sentCookies);
    const QByteArray date = head.header("Date");
    // The send time and the head's arrival time go with the Date header, so the clock sample
    // covers the round trip.
    if (!date.isEmpty())
        m_clock->addSample(date, sentAtMs, headAtMs);
}

QAbstractSocket* SiteSession::takeConnection(const HttpAddress& address, bool* reused) {
    return m_pool->take(address, reused);
}

QAbstractSocket* SiteSession::openConnection(const HttpAddress& address) {
    return m_pool->open(address);
}

void SiteSession::releaseConnection(const HttpAddress& address, QAbstractSocket* socket, bool reusable) {
    // A reusable socket goes back to the pool for a later takeConnection() on the same address;
    // any other socket is handed to discard().
    if (reusable)
        m_pool->giveBack(address, socket);
    else
        m_pool->discard(socket);
}

void SiteSession::prepareConnection(const HttpAddress& address) {
    m_pool->preconnect(address);
}

void SiteSession::warmUp(const QString& url, int timeoutMs, int silenceMs) {
    // While a warm-up is running, a second call does nothing. A finished channel from an earlier
    // call is deleted and replaced.
    if (isWarmingUp())
        return;
    delete m_warmUp;
    m_warmUp = new SiteChannel(this, timeoutMs, 0, this);
    m_warmUp->setObjectName(QStringLiteral("warmUp"));
    m_warmUp->setSilenceLimit(silenceMs);
    // stateChanged comes both for 11 and for 12, so warmUpEnded is emitted whether the GET
    // succeeded or failed.
    connect(m_warmUp, &SiteChannel::stateChanged, this, &SiteSession::warmUpEnded);
    m_warmUp->get(url);
}

bool SiteSession::isWarmingUp() const {
    // False both before any warm-up and after one has ended.
    return m_warmUp && m_warmUp->isExecuting();
}

void SiteSession::waitForWarmUp() {
    // Without a warm-up channel this returns at once; with a finished one, the wait on it ends at
    // once as well.
    if (m_warmUp)
        m_warmUp->waitIdle();
}
