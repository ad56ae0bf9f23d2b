#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// An address of the service as the channel sends it: where to connect and the request target
// exactly as it goes on the request line.
//
// The caller's text leaves as GBK bytes with no encoding of our own: "%41" stays "%41", "|" stays
// "|". Only bytes that cannot stand in a request line (outside ASCII, blanks, controls) are
// percent-encoded, upper-case. A fragment ("#..." after the path) is never sent, as in every
// HTTP client.
struct HttpAddress {
    bool tls = false;
    QString host; // without brackets for an IPv6 literal
    quint16 port = 0;
    QByteArray target; // "/path?query", as it goes on the request line

    // Reads "http://host[:port]/..." or "https://..."; nullopt for anything else
    // (another scheme, no host, a bad port, user information).
    static std::optional<HttpAddress> fromText(const QString& url);

    // The value of the Host header: the host, with the port when it is not the scheme's own.
    QByteArray hostHeader() const;
    // "https://host:port": connections are pooled by origin.
    QString origin() const;
    // The address as a QUrl, for the cookie jar (domain and path matching) and the browser.
    QUrl cookieUrl() const;
    // The address a redirect's Location header points to, relative to this one; nullopt when the
    // location is unusable.
    std::optional<HttpAddress> resolve(const QByteArray& location) const;
};

// The bytes an address or a form body leaves as: the text in GBK.
QByteArray gbkBytes(const QString& text);
