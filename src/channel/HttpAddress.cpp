/*
 * Builds HttpAddress values from caller text: the text becomes GBK bytes, bytes that cannot stand
 * in a request line are percent-escaped, and the scheme, authority, port and target are then split
 * by hand. hostHeader, origin and cookieUrl render a parsed address back out. resolve turns a
 * redirect's Location into a new address by running it back through fromText, so each address
 * passes the same checks.
 */
#include "channel/HttpAddress.h"

#include <QStringEncoder>

namespace {

// '%' is not escaped, so escapes already in the text pass through unchanged. Byte 0xB0 becomes
// "%B0" and a space becomes "%20".
bool mustEscape(unsigned char byte) {
    return byte >= 0x80 || byte <= 0x20 || byte == 0x7F;
}

QByteArray escapeForRequestLine(const QByteArray& bytes) {
    QByteArray out;
    out.reserve(bytes.size());
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (mustEscape(byte)) {
            out += '%';
            // The high nibble comes first, then the low nibble, as upper-case hex digits.
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

QByteArray gbkBytes(const QString& text) {
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

std::optional<HttpAddress> HttpAddress::fromText(const QString& url) {
    const QByteArray bytes = escapeForRequestLine(gbkBytes(url));
    HttpAddress address;
    qsizetype pos = 0;
    if (bytes.startsWith("https://") || bytes.startsWith("HTTPS://")) {
        address.tls = true;
        pos = 8;
    } else if (bytes.startsWith("http://") || bytes.startsWith("HTTP://")) {
        pos = 7;
    } else {
        return std::nullopt;
    }
    qsizetype end = pos;
    while (end < bytes.size() && bytes[end] != '/' && bytes[end] != '?' && bytes[end] != '#')
        ++end;
    const QByteArray authority = bytes.mid(pos, end - pos);
    // An '@' means user information, which is refused.
    if (authority.isEmpty() || authority.contains('@'))
        return std::nullopt;

    QByteArray host = authority;
    QByteArray port;
    // For a bracketed IPv6 literal, the host is stored without its brackets, and anything after
    // ']' must be ":port".
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0)
            return std::nullopt;
        host = authority.mid(1, close - 1);
        const QByteArray rest = authority.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':'))
                return std::nullopt;
            port = rest.mid(1);
        }
    } else if (const qsizetype colon = authority.lastIndexOf(':'); colon >= 0) {
        host = authority.left(colon);
        port = authority.mid(colon + 1);
    }
    if (host.isEmpty())
        return std::nullopt;
    // After escaping, every byte is ASCII, so reading the bytes as Latin-1 loses nothing.
    address.host = QString::fromLatin1(host).toLower();
    address.port = address.tls ? 443 : 80;
    if (!port.isEmpty()) {
        bool ok = false;
        const uint number = port.toUInt(&ok);
        // Non-digits, 0, or values above 65535 such as "70000" reject the whole address.
        if (!ok || number == 0 || number > 65535)
            return std::nullopt;
        address.port = quint16(number);
    }

    QByteArray target = bytes.mid(end);
    if (const qsizetype hash = target.indexOf('#'); hash >= 0)
        target.truncate(hash);
    // An empty target becomes "/" and "?a=1" becomes "/?a=1".
    if (target.isEmpty() || target.startsWith('?'))
        target.prepend('/');
    address.target = target;
    return address;
}

QByteArray HttpAddress::hostHeader() const {
    QByteArray name = host.toLatin1();
    // A colon in the host can only come from an IPv6 literal, so the brackets are put back.
    if (host.contains(u':'))
        name = '[' + name + ']';
    // The scheme's default port is left out: https on 443 gives "host", while http on 8443 gives
    // "host:8443".
    if (port != (tls ? 443 : 80))
        name += ':' + QByteArray::number(port);
    return name;
}

QString HttpAddress::origin() const {
    return (tls ? QStringLiteral("https://") : QStringLiteral("http://")) + QString::fromLatin1(hostHeader());
}

QUrl HttpAddress::cookieUrl() const {
    // The cookie jar matches on the path alone, so the query is cut off and the path is
    // percent-decoded as UTF-8.
    QByteArray path = target;
    if (const qsizetype query = path.indexOf('?'); query >= 0)
        path.truncate(query);
    QUrl url;
    url.setScheme(tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(host);
    if (port != (tls ? 443 : 80))
        url.setPort(port);
    url.setPath(QString::fromUtf8(QByteArray::fromPercentEncoding(path)), QUrl::DecodedMode);
    return url;
}

std::optional<HttpAddress> HttpAddress::resolve(const QByteArray& location) const {
    const QByteArray trimmed = location.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (trimmed.startsWith("http://") || trimmed.startsWith("https://") || trimmed.startsWith("HTTP://") ||
        trimmed.startsWith("HTTPS://"))
        return fromText(QString::fromLatin1(escapeForRequestLine(trimmed))); // the bytes as given, not as GBK
    QUrl base;
    base.setScheme(tls ? QStringLiteral("https") : QStringLiteral("http"));
    base.setHost(host);
    base.setPort(port);
    const QUrl relative = QUrl::fromEncoded(escapeForRequestLine(trimmed), QUrl::TolerantMode);
    if (!relative.isValid())
        return std::nullopt;
    // The base's own target (with its query) resolves paths such as "next.jsp" or "?a=1".
    const QUrl baseWithTarget = QUrl::fromEncoded(base.toEncoded() + target, QUrl::TolerantMode);
    return fromText(QString::fromLatin1(baseWithTarget.resolved(relative).toEncoded()));
}
