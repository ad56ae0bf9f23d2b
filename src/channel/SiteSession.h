#pragma once

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QObject>
#include <QSslConfiguration>

class ConnectionPool;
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
class SiteSession : public QObject {
    Q_OBJECT
public:
    explicit SiteSession(QObject* parent = nullptr);
    ~SiteSession() override;

    SessionCookieJar* cookieJar() const { return m_jar; }
    ConnectionPool* pool() const { return m_pool; }
    // The service's clock, learnt from the Date header of every reply on this session.
    ServiceClock* serviceClock() const { return m_clock; }

    // Trusts the certificate authorities in this PEM file besides the system's.
    // Returns false (and trusts nothing new) when the file holds no certificate.
    bool addCaFile(const QString& pemPath);

    // The Cookie header value for a request to the address ("a=1; b=2"), empty when none applies.
    QByteArray cookieHeaderFor(const HttpAddress& address) const;
    // Takes the cookies of a reply's Set-Cookie headers, as a browser would for that address.
    void takeCookies(const HttpAddress& address, const QList<QByteArray>& setCookieHeaders);
    // A reply's head has come in: its cookies, and its Date for the service's clock.
    void takeHead(const HttpAddress& address, const HttpReplyParser& head, qint64 sentAtMs, qint64 headAtMs);

private:
    SessionCookieJar* m_jar;
    ConnectionPool* m_pool;
    ServiceClock* m_clock;
};
