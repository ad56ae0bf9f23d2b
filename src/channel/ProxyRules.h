#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// A forward proxy: where it listens and how to speak to it.
struct ProxyServer {
    enum class Kind { Http, Socks5 };
    Kind kind = Kind::Http;
    QString host;
    quint16 port = 0;
    QString user; // empty: none
    QString password;

    // "http://host:port" or "socks5://host:port", without the credentials: for messages and
    // for the browser's settings.
    QString address() const;
    bool operator==(const ProxyServer&) const = default;
};

// Which proxy, if any, carries a request to an address. The client's own requests and the site
// browser window follow the same rules:
// - a proxy set in config.ini (section "服务", key "proxy") carries every request;
// - otherwise the desktop's variables, as curl and most programs read them: https_proxy for https,
//   http_proxy for http, all_proxy for either when that one is not set; the lower-case name first,
//   then the upper-case one. no_proxy (or NO_PROXY) lists the hosts reached directly: names (a
//   name stands for itself and every name below it; a leading "." or "*." changes nothing),
//   addresses, address ranges ("10.0.0.0/8"), each optionally with ":port", or "*" for all.
// - loopback (localhost, 127.0.0.0/8, ::1) is always reached directly, as the browser does.
// A proxy is written "http://host:port", "host:port" (http), or "socks5://host:port"; user
// information ("http://user:secret@host:port") logs the client's requests and the site browser
// window in to the proxy.
class ProxyRules {
public:
    // No proxy at all.
    ProxyRules() = default;
    // The rules from the desktop's variables, overridden by the setting when it is not empty.
    // An unreadable proxy address is ignored (no proxy), and told through *problem.
    static ProxyRules fromSettings(const QString& setting, const QProcessEnvironment& environment,
                                   QString* problem = nullptr);

    // The proxy for a request to scheme://host:port (scheme "http" or "https"); nullopt: directly.
    std::optional<ProxyServer> proxyFor(bool tls, const QString& host, quint16 port) const;
    bool isEmpty() const { return !m_https && !m_http; }
    // The proxy of these rules that listens on host and has a login: what to answer when the
    // browser is asked to log in to a proxy (it names the proxy by its host alone). Nothing for
    // any other host, so that the login goes to no one else.
    std::optional<ProxyServer> loginFor(const QString& host) const;

    // The same rules for the web engine, as its command-line switches: --proxy-server with one
    // proxy per scheme and --proxy-bypass-list, or --no-proxy-server when no proxy is set.
    QStringList browserArguments() const;

    // Reads one proxy address; nullopt when it cannot be read.
    static std::optional<ProxyServer> parseServer(const QString& text);

private:
    bool bypassed(const QString& host, quint16 port) const;

    std::optional<ProxyServer> m_https;
    std::optional<ProxyServer> m_http;
    QStringList m_noProxy; // lower case, without a leading "." or "*."
    bool m_noProxyAll = false;
};
