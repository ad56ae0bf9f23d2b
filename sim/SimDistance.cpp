/*
 * Simulates network distance between the client and the service for tests. A settings string,
 * usually taken from an environment variable, chooses a delaying relay and one of several kinds of
 * proxy. start() brings up the proxy, then a relay placed in front of the service or, with
 * proxy-far, in front of the proxy, and records their ports. baseUrl(), proxyAddress() and
 * proxyUrl() then give the client its endpoints. close() and open() take the relay down and bring
 * it back on the same port.
 */
#include "sim/SimDistance.h"

#include "sim/SimService.h"

#include <QTcpServer>
#include <QTextStream>
#include <QUrl>

#include <algorithm>

bool SimDistance::Settings::hasRelay() const {
    return relay.oneWayLatencyMs > 0 || relay.slowConnect || relay.tlsHoldMs > 0;
}

std::optional<SimDistance::Settings> SimDistance::parse(const QString& text, QString* error) {
    Settings s;
    // Parts are comma-separated name=value pairs with trimmed names. For example,
    // "latency=40,jitter=5,tinyproxy" means a 40 ms one-way delay with 5 ms jitter, through
    // tinyproxy. An unknown name, or a negative or non-numeric value, rejects the whole text.
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        const QString name = part.section(u'=', 0, 0).trimmed();
        const QString value = part.section(u'=', 1);
        bool ok = true;
        // A bare name reads as 0, so "late-proxy" alone means no delay. Flag parts like tinyproxy
        // ignore any valid number given.
        const int number = value.isEmpty() ? 0 : value.toInt(&ok);
        if (!ok || number < 0) {
            if (error)
                *error = QStringLiteral("bad number in \"%1\"").arg(part);
            return std::nullopt;
        }
        if (name == QLatin1String("latency")) {
            s.relay.oneWayLatencyMs = number;
        } else if (name == QLatin1String("jitter")) {
            s.relay.jitterMs = number;
        } else if (name == QLatin1String("slow-connect")) {
            s.relay.slowConnect = true;
            // A bare slow-connect affects every connection, and a given percentage is capped at
            // 100.
            s.relay.slowConnectPercent = value.isEmpty() ? 100 : std::min(number, 100);
        } else if (name == QLatin1String("tls-hold")) {
            s.relay.tlsHoldMs = number;
        } else if (name == QLatin1String("late-proxy")) {
            // When several proxy kinds are named, the last one wins.
            s.proxy = Proxy::Late;
            s.proxyDelayMs = number;
        } else if (name == QLatin1String("tinyproxy")) {
            s.proxy = Proxy::Tinyproxy;
        } else if (name == QLatin1String("tinyproxy-login")) {
            s.proxy = Proxy::TinyproxyLogin;
        } else if (name == QLatin1String("refusing-proxy")) {
            s.proxy = Proxy::Refusing;
        } else if (name == QLatin1String("silent-proxy")) {
            s.proxy = Proxy::Silent;
        } else if (name == QLatin1String("proxy-far")) {
            s.proxyFar = true;
        } else {
            if (error)
                *error = QStringLiteral("unknown part \"%1\"").arg(part);
            return std::nullopt;
        }
    }
    return s;
}

std::optional<SimDistance::Settings> SimDistance::fromEnvironment() {
    const QString text = qEnvironmentVariable("TICKET_SIM_DISTANCE");
    if (text.isEmpty())
        return std::nullopt;
    QString error;
    auto settings = parse(text, &error);
    if (!settings)
        QTextStream(stderr) << "TICKET_SIM_DISTANCE: " << error << Qt::endl;
    return settings;
}

QString SimDistance::describe(const Settings& s) {
    QStringList parts;
    if (s.relay.oneWayLatencyMs > 0) {
        // Shown as a round trip, twice the one-way value, so latency=40 reads "80 ms round trip".
        parts << QStringLiteral("%1 ms round trip").arg(2 * s.relay.oneWayLatencyMs) +
                     (s.relay.jitterMs > 0 ? QStringLiteral(" (± %1 ms each way)").arg(s.relay.jitterMs) : QString());
    }
    if (s.relay.slowConnect && s.relay.slowConnectPercent >= 100)
        parts << QStringLiteral("about 1 s to set up a connection");
    else if (s.relay.slowConnect)
        parts << QStringLiteral("about 1 s to set up %1% of the connections").arg(s.relay.slowConnectPercent);
    if (s.relay.tlsHoldMs > 0)
        parts << QStringLiteral("TLS handshake %1 ms late").arg(s.relay.tlsHoldMs);
    switch (s.proxy) {
    case Proxy::None:
        break;
    case Proxy::Late:
        parts << QStringLiteral("through a proxy answering CONNECT after %1 ms").arg(s.proxyDelayMs);
        break;
    case Proxy::Tinyproxy:
        parts << QStringLiteral("through tinyproxy");
        break;
    case Proxy::TinyproxyLogin:
        parts << QStringLiteral("through tinyproxy wanting a login");
        break;
    case Proxy::Refusing:
        parts << QStringLiteral("through a proxy that refuses connections");
        break;
    case Proxy::Silent:
        parts << QStringLiteral("through a proxy that never answers CONNECT");
        break;
    }
    if (s.proxyFar && s.proxy != Proxy::None && s.hasRelay())
        parts << QStringLiteral("the distance between the client and the proxy");
    return parts.isEmpty() ? QStringLiteral("on loopback") : parts.join(QStringLiteral(", "));
}

SimDistance::SimDistance() = default;

SimDistance::~SimDistance() {
    stop();
}

bool SimDistance::start(const SimService& service, const Settings& settings, QString* error) {
    // Every failure path stops whatever already started, so a failed start leaves nothing
    // listening.
    const auto fail = [this, error](const QString& why) {
        stop();
        if (error)
            *error = why;
        return false;
    };
    stop();
    m_settings = settings;
    // The scheme is whatever precedes the first colon of the service's URL, for example https.
    m_scheme = service.baseUrl().section(u':', 0, 0);
    m_servicePort = service.port();
    if (m_servicePort == 0)
        return fail(QStringLiteral("the service does not run"));
    switch (settings.proxy) {
    case Proxy::None:
        break;
    case Proxy::Late:
    case Proxy::Silent:
        // The built-in proxy maps the test host name to loopback, so the client can address the
        // service by that name.
        m_proxy.addHost(QLatin1String(SimService::kTestHostName), QStringLiteral("127.0.0.1"));
        if (!m_proxy.start(settings.proxyDelayMs,
                           settings.proxy == Proxy::Late ? SimProxy::Mode::Tunnel : SimProxy::Mode::Silent))
            return fail(QStringLiteral("the proxy cannot listen"));
        break;
    case Proxy::Tinyproxy:
    case Proxy::TinyproxyLogin: {
        QString why;
        m_tinyproxy.setLogin(settings.proxy == Proxy::TinyproxyLogin ? QLatin1String(kProxyUser) : QString(),
                             QLatin1String(kProxyPassword));
        if (!m_tinyproxy.start(QLatin1String(SimService::kTestHostName), &why))
            return fail(why);
        break;
    }
    case Proxy::Refusing: {
        // The refusing proxy is only a port: the probe binds a free loopback port and releases it
        // when it goes out of scope, leaving no listener there.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost))
            return fail(QStringLiteral("no free port for the refusing proxy"));
        m_refusingPort = probe.serverPort();
        break;
    }
    }
    if (settings.hasRelay()) {
        // Between the client and the proxy (proxy-far), or between the proxy (or client) and the service.
        m_relayTarget = relayBeforeProxy() ? proxyPort() : m_servicePort;
        if (!m_relay.start(m_relayTarget, settings.relay))
            return fail(QStringLiteral("the relay cannot listen"));
        // The port is kept so open() can restart the relay on it after close().
        m_relayPort = m_relay.port();
    }
    return true;
}

// Stops every part regardless of which ones started. The zeroed ports make the URL methods fall
// back to the service and proxy ports.
void SimDistance::stop() {
    m_proxy.stop();
    m_tinyproxy.stop();
    m_relay.stop();
    m_relayPort = 0;
    m_relayTarget = 0;
    m_refusingPort = 0;
}

QString SimDistance::baseUrl() const {
    const QString host =
        m_settings.proxy == Proxy::None ? QStringLiteral("127.0.0.1") : QLatin1String(SimService::kTestHostName);
    // The URL goes through the relay only when the relay sits in front of the service. With
    // proxy-far, the relay belongs to the proxy path and the URL names the service port.
    const quint16 port = m_relayPort && !relayBeforeProxy() ? m_relayPort : m_servicePort;
    return QStringLiteral("%1://%2:%3").arg(m_scheme, host).arg(port);
}

bool SimDistance::relayBeforeProxy() const {
    // A refusing proxy has no listener to relay to, so proxy-far is ignored for it.
    return m_settings.proxyFar && m_settings.proxy != Proxy::None && m_settings.proxy != Proxy::Refusing;
}

quint16 SimDistance::proxyPort() const {
    switch (m_settings.proxy) {
    case Proxy::None:
        return 0;
    case Proxy::Late:
    case Proxy::Silent:
        return m_proxy.port();
    case Proxy::Tinyproxy:
    case Proxy::TinyproxyLogin:
        return m_tinyproxy.port();
    case Proxy::Refusing:
        return m_refusingPort;
    }
    return 0;
}

QString SimDistance::proxyAddress() const {
    if (m_settings.proxy == Proxy::None)
        return {};
    // With the relay in front of the proxy, the client's proxy address is the relay's port.
    return QStringLiteral("127.0.0.1:%1").arg(m_relayPort && relayBeforeProxy() ? m_relayPort : proxyPort());
}

QString SimDistance::proxyUrl() const {
    const QString address = proxyAddress();
    if (address.isEmpty())
        return {};
    if (m_settings.proxy != Proxy::TinyproxyLogin)
        return QStringLiteral("http://") + address;
    // The password percent-encoded, as in any address.
    return QStringLiteral("http://%1:%2@%3")
        .arg(QLatin1String(kProxyUser), QString::fromLatin1(QUrl::toPercentEncoding(QLatin1String(kProxyPassword))),
             address);
}

void SimDistance::close() {
    // Stops only the relay, leaving the proxy, the service and m_relayPort in place for open().
    if (m_relayPort)
        m_relay.stop();
}

bool SimDistance::open() {
    // With no relay configured, or one already running, there is nothing to do. Otherwise the
    // relay restarts on its remembered port and target.
    if (!m_relayPort || m_relay.isRunning())
        return true;
    return m_relay.start(m_relayTarget, m_settings.relay, m_relayPort);
}
