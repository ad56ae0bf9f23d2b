/*
 * Turns a proxy setting, or the usual proxy environment variables, into an https proxy, an http
 * proxy and a no_proxy list, and then answers for each host which proxy applies. no_proxy entries
 * are normalized when read and split into host and port each time they are matched. bypassed() and
 * browserArguments() both read those same entries, the second rendering the rules as command-line
 * flags.
 */
#include "channel/ProxyRules.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace {

// Earlier names win, and a value that is set but blank counts as unset; the lower-case names come
// first.
QString firstSet(const QProcessEnvironment& environment, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const QString value = environment.value(QString::fromLatin1(name)).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

// One entry of no_proxy split into its host (or range) and port (0: any port).
struct BypassEntry {
    QString host;
    quint16 port = 0;
};

// A bracketed entry is an IPv6 host with an optional port: "[::1]:8080" gives host "::1" and port
// 8080.
BypassEntry splitEntry(const QString& entry) {
    BypassEntry e{entry, 0};
    if (entry.startsWith(u'[')) {
        const qsizetype close = entry.indexOf(u']');
        if (close > 0) {
            e.host = entry.mid(1, close - 1);
            if (entry.mid(close + 1).startsWith(u':'))
                e.port = entry.mid(close + 2).toUShort();
        }
        return e;
    }
    // Exactly one colon means host:port, while more colons mean a bare IPv6 address with no port,
    // as in "fe80::1". A port that does not parse gives 0, which matches any port.
    if (entry.count(u':') == 1) {
        const qsizetype colon = entry.indexOf(u':');
        e.host = entry.left(colon);
        e.port = entry.mid(colon + 1).toUShort();
    }
    return e;
}

// Loopback hosts are always bypassed, whatever the rules say.
bool isLoopback(const QString& host) {
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool entryMatches(const QString& entryHost, const QString& host) {
    const QHostAddress address(host);
    if (entryHost.contains(u'/')) {
        const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entryHost);
        return !address.isNull() && !subnet.first.isNull() && address.isInSubnet(subnet);
    }
    const QHostAddress entryAddress(entryHost);
    if (!entryAddress.isNull())
        return !address.isNull() && address.isEqual(entryAddress);
    // Name entries match the host itself or any subdomain on a dot boundary: "example.com" matches
    // "api.example.com" but not "badexample.com".
    return host == entryHost || host.endsWith(u'.' + entryHost);
}

} // namespace

QString ProxyServer::address() const {
    const QString scheme = kind == Kind::Socks5 ? QStringLiteral("socks5") : QStringLiteral("http");
    const QString shownHost = host.contains(u':') ? u'[' + host + u']' : host;
    return scheme + QStringLiteral("://") + shownHost + u':' + QString::number(port);
}

std::optional<ProxyServer> ProxyRules::parseServer(const QString& text) {
    QString value = text.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    if (!value.contains(QLatin1String("://")))
        value.prepend(QLatin1String("http://"));
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    ProxyServer server;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http")) {
        server.kind = ProxyServer::Kind::Http;
        // An http proxy defaults to port 80; socks5, socks5h and socks all become a SOCKS5 proxy
        // on port 1080 by default.
        server.port = quint16(url.port(80));
    } else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h") ||
               scheme == QLatin1String("socks")) {
        server.kind = ProxyServer::Kind::Socks5;
        server.port = quint16(url.port(1080));
    } else {
        return std::nullopt;
    }
    // An explicit port 0 is refused.
    if (server.port == 0)
        return std::nullopt;
    server.host = url.host();
    server.user = url.userName();
    server.password = url.password();
    return server;
}

ProxyRules ProxyRules::fromSettings(const QString& setting, const QProcessEnvironment& environment, QString* problem) {
    ProxyRules rules;
    // Empty text means no proxy and sets no problem. Text that fails to parse gives no proxy for
    // that scheme and leaves a problem behind.
    const auto take = [problem](const QString& text) -> std::optional<ProxyServer> {
        if (text.isEmpty())
            return std::nullopt;
        std::optional<ProxyServer> server = parseServer(text);
        if (!server && problem) {
            // The text may carry a password: only its length is told.
            *problem = QStringLiteral("代理地址无法识别（%1个字符），不使用代理").arg(text.size());
        }
        return server;
    };

    // A non-empty setting replaces the environment entirely, no_proxy included, and "direct" means
    // no proxy at all.
    const QString fixed = setting.trimmed();
    if (!fixed.isEmpty()) {
        if (fixed.compare(QLatin1String("direct"), Qt::CaseInsensitive) == 0)
            return rules;
        rules.m_https = rules.m_http = take(fixed);
        return rules;
    }

    const QString all = firstSet(environment, {"all_proxy", "ALL_PROXY"});
    const QString https = firstSet(environment, {"https_proxy", "HTTPS_PROXY"});
    const QString http = firstSet(environment, {"http_proxy", "HTTP_PROXY"});
    // all_proxy fills in for whichever scheme has no variable of its own.
    rules.m_https = take(https.isEmpty() ? all : https);
    rules.m_http = take(http.isEmpty() ? all : http);

    const QString noProxy = firstSet(environment, {"no_proxy", "NO_PROXY"});
    // Entries are separated by commas, whitespace, or both.
    for (QString entry : noProxy.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
        entry = entry.toLower();
        if (entry == u'*') {
            rules.m_noProxyAll = true;
            continue;
        }
        // A leading "*." or "." is dropped; the suffix match in entryMatches() still covers the
        // domain and its subdomains.
        if (entry.startsWith(QLatin1String("*.")))
            entry.remove(0, 2);
        else if (entry.startsWith(u'.'))
            entry.remove(0, 1);
        if (!entry.isEmpty())
            rules.m_noProxy.append(entry);
    }
    return rules;
}

bool ProxyRules::bypassed(const QString& hostText, quint16 port) const {
    // The host is lower-cased here, and the entries were lower-cased when read, so matching
    // ignores case.
    const QString host = hostText.toLower();
    if (m_noProxyAll || isLoopback(host))
        return true;
    for (const QString& entry : m_noProxy) {
        const BypassEntry e = splitEntry(entry);
        if ((e.port == 0 || e.port == port) && entryMatches(e.host, host))
            return true;
    }
    return false;
}

std::optional<ProxyServer> ProxyRules::proxyFor(bool tls, const QString& host, quint16 port) const {
    // A TLS connection uses the https proxy and any other connection the http one, each subject to
    // no_proxy.
    const std::optional<ProxyServer>& server = tls ? m_https : m_http;
    if (!server || bypassed(host, port))
        return std::nullopt;
    return server;
}

std::optional<ProxyServer> ProxyRules::loginFor(const QString& host) const {
    QString bare = host;
    // A bracketed IPv6 host is unbracketed so it compares with the stored host. The https proxy is
    // checked first, and only a proxy with a user qualifies.
    if (bare.startsWith(u'[') && bare.endsWith(u']'))
        bare = bare.mid(1, bare.size() - 2);
    for (const std::optional<ProxyServer>& server : {m_https, m_http}) {
        if (server && !server->user.isEmpty() && server->host.compare(bare, Qt::CaseInsensitive) == 0)
            return server;
    }
    return std::nullopt;
}

QStringList ProxyRules::browserArguments() const {
    // No proxy at all, or a no_proxy of "*", gives a single argument that turns proxies off.
    if (isEmpty() || m_noProxyAll)
        return {QStringLiteral("--no-proxy-server")};
    QStringList servers;
    if (m_https)
        servers.append(QStringLiteral("https=") + m_https->address());
    if (m_http)
        servers.append(QStringLiteral("http=") + m_http->address());
    QStringList bypass;
    for (const QString& entry : m_noProxy) {
        const BypassEntry e = splitEntry(entry);
        const QString port = e.port ? u':' + QString::number(e.port) : QString();
        // Addresses and ranges are passed as they are, with IPv6 addresses bracketed. Names are
        // passed twice, bare and with "*.": "example.com:8080" gives "example.com:8080" and
        // "*.example.com:8080".
        if (e.host.contains(u'/') || !QHostAddress(e.host).isNull()) {
            bypass.append(e.host.contains(u':') && !e.host.contains(u'/') ? u'[' + e.host + u']' + port
                                                                          : e.host + port);
        } else {
            bypass.append(e.host + port);
            bypass.append(QStringLiteral("*.") + e.host + port);
        }
    }
    QStringList arguments{QStringLiteral("--proxy-server=") + servers.join(u';')};
    if (!bypass.isEmpty())
        arguments.append(QStringLiteral("--proxy-bypass-list=") + bypass.join(u';'));
    return arguments;
}
