#pragma once

#include "channel/ExchangeHost.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <optional>

class ConnectionPool;
class SiteChannel;
class ProxyRules;
class HttpReplyParser;
class ServiceClock;
struct HttpAddress;

// The cookie store of the one session with the service. Public access to every cookie and a
// signal per change let the embedded browser's cookie store be kept in step with it.
class SessionCookieJar : public QNetworkCookieJar {
    Q_OBJECT
public:
    using QNetworkCookieJar::QNetworkCookieJar;

    QList<QNetworkCookie> cookies() const { return allCookies(); }
    bool insertCookie(const QNetworkCookie& cookie) override;
    bool deleteCookie(const QNetworkCookie& cookie) override;

signals:
    void cookieAdded(const QNetworkCookie& cookie);
    void cookieRemoved(const QNetworkCookie& cookie);
};

// One cookie session with the service for the whole process: the cookie jar and the kept-alive
// connections, handed to every SiteChannel and download. Made once in main (tests make their own).
// Nothing is cached, so every request, captcha images included, reaches the service.
// Certificates are always checked; extra certificate authorities (for a test service) can be added.
class SiteSession : public ExchangeHost {
    Q_OBJECT
public:
    explicit SiteSession(QObject* parent = nullptr);
    ~SiteSession() override;

    SessionCookieJar* cookieJar() const { return m_jar; }
    ConnectionPool* pool() const { return m_pool; }
    // The service's clock, learnt from the Date header of every reply on this session.
    ServiceClock* serviceClock() const { return m_clock; }

    // The proxies that requests go through from now on (none at first).
    void setProxyRules(const ProxyRules& rules);

    // The warm-up at start: a GET of url that opens the cookie session every later request
    // carries, run beside the windows (it holds none), given up after timeoutMs, or after
    // silenceMs while nothing at all has come back (SiteChannel::setSilenceLimit()). Its reply is
    // not read and a failure passes without a word. A request that must carry the session it opens
    // (the login's captcha) waits for warmUpEnded(), or in waitForWarmUp(); nothing when none is
    // under way.
    void warmUp(const QString& url, int timeoutMs, int silenceMs);
    bool isWarmingUp() const;
    // Lets the window system run until the warm-up has ended (at once when none is under way).
    void waitForWarmUp();

signals:
    // The warm-up has ended, with a reply or without.
    void warmUpEnded();

public:
    // Trusts the certificate authorities in this PEM file besides the system's.
    // Returns false (and trusts nothing new) when the file holds no certificate.
    bool addCaFile(const QString& pemPath);
    // The certificate authorities added so far, for the site browser's own check.
    QList<QSslCertificate> extraCertificateAuthorities() const;

    // The Cookie header value for a request to the address ("a=1; b=2"), empty when none applies.
    QByteArray cookieHeaderFor(const HttpAddress& address) override;
    // Takes the cookies of a reply's Set-Cookie headers, as a browser would for that address. Given
    // the Cookie value the request went with, a cookie that has changed in the jar since then (a
    // newer reply set it, or the site browser did) is left as it is: a late reply to a request sent
    // before a new login must not put back a session that the login has replaced.
    void takeCookies(const HttpAddress& address, const QList<QByteArray>& setCookieHeaders,
                     const std::optional<QByteArray>& sentCookies = std::nullopt);
    // A reply's head has come in: its cookies, and its Date for the service's clock.
    void takeHead(const HttpAddress& address, const HttpReplyParser& head, const QByteArray& sentCookies,
                  qint64 sentAtMs, qint64 headAtMs) override;

    // The exchange's connections come from the pool.
    QAbstractSocket* takeConnection(const HttpAddress& address, bool* reused) override;
    QAbstractSocket* openConnection(const HttpAddress& address) override;
    void releaseConnection(const HttpAddress& address, QAbstractSocket* socket, bool reusable) override;
    void prepareConnection(const HttpAddress& address) override;

private:
    SessionCookieJar* m_jar;
    ConnectionPool* m_pool;
    ServiceClock* m_clock;
    SiteChannel* m_warmUp = nullptr;
};
