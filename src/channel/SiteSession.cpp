#include "SiteSession.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QSslCertificate>
#include <QStringEncoder>
#include <QUrl>

bool SessionCookieJar::insertCookie(const QNetworkCookie& cookie) {
    const bool inserted = QNetworkCookieJar::insertCookie(cookie);
    if (inserted)
        emit cookieAdded(cookie);
    return inserted;
}

bool SessionCookieJar::deleteCookie(const QNetworkCookie& cookie) {
    const bool deleted = QNetworkCookieJar::deleteCookie(cookie);
    if (deleted)
        emit cookieRemoved(cookie);
    return deleted;
}

SiteSession::SiteSession(QObject* parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)), m_jar(new SessionCookieJar(this)),
      m_ssl(QSslConfiguration::defaultConfiguration()) {
    m_manager->setCookieJar(m_jar);
    m_jar->setParent(this); // the manager takes the jar; keep it ours so both live as long as the session
}

bool SiteSession::addCaFile(const QString& pemPath) {
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(pemPath, QSsl::Pem);
    if (certificates.isEmpty())
        return false;
    m_ssl.addCaCertificates(certificates);
    return true;
}

void SiteSession::preconnect(const QUrl& url) {
    if (url.scheme() == QLatin1String("https"))
        m_manager->connectToHostEncrypted(url.host(), quint16(url.port(443)), m_ssl);
    else if (url.scheme() == QLatin1String("http"))
        m_manager->connectToHost(url.host(), quint16(url.port(80)));
}

QNetworkRequest SiteSession::request(const QUrl& url) const {
    QNetworkRequest request(url);
    request.setSslConfiguration(m_ssl);
    // Captcha addresses never change, yet every call must bring a new image: never serve from a cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Mozilla/5.0 (compatible; TicketClient)"));
    return request;
}

QByteArray bodyBytes(const QString& body) {
    QStringEncoder encoder("GBK");
    return encoder.encode(body);
}

QUrl urlFromText(const QString& url) {
    const QByteArray gbk = bodyBytes(url);
    QByteArray encoded;
    encoded.reserve(gbk.size());
    for (const char c : gbk) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || byte <= 0x20 || byte == 0x7F) {
            encoded += '%';
            encoded += QByteArray::number(byte, 16).toUpper().rightJustified(2, '0');
        } else {
            encoded += c;
        }
    }
    return QUrl::fromEncoded(encoded, QUrl::TolerantMode);
}
