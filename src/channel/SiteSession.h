#pragma once

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkRequest>
#include <QObject>
#include <QSslConfiguration>

class QNetworkAccessManager;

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

// One cookie session with the service for the whole process: one QNetworkAccessManager and
// one cookie jar, handed to every SiteChannel and download. Made once in main (tests make
// their own). No HTTP cache is used, so every request, captcha images included, reaches the service.
// Certificates are always checked; extra certificate authorities (for a test service) can be added.
class SiteSession : public QObject {
    Q_OBJECT
public:
    explicit SiteSession(QObject* parent = nullptr);

    QNetworkAccessManager* manager() const { return m_manager; }
    SessionCookieJar* cookieJar() const { return m_jar; }

    // Trusts the certificate authorities in this PEM file besides the system's.
    // Returns false (and trusts nothing new) when the file holds no certificate.
    bool addCaFile(const QString& pemPath);

    // Opens a connection to the address's host in the background, for a request to come.
    void preconnect(const QUrl& url);

    // A request for the address, with the session's TLS settings and no cache.
    QNetworkRequest request(const QUrl& url) const;

private:
    QNetworkAccessManager* m_manager;
    SessionCookieJar* m_jar;
    QSslConfiguration m_ssl;
};

// Addresses and bodies leave as GBK bytes. An address's bytes outside ASCII travel
// percent-encoded, the only form an HTTP request line can carry them in.
QUrl urlFromText(const QString& url);
QByteArray bodyBytes(const QString& body);
