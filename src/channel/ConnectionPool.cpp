/*
 * Keeps a session's idle connections per origin and opens new ones through the proxy the rules
 * give. Each socket carries its route and pool bookkeeping as dynamic Qt properties:
 * openServiceConnection and park set them, and routeOf and take read them back. A socket is either
 * parked in m_idle, watched by the pool's signal connections, or held by a caller. take and every
 * removal call forget first, so a parked socket's drop handler never acts on a socket the pool has
 * let go.
 */
#include "channel/ConnectionPool.h"

#include "channel/ProxyLoginMemory.h"
#include "channel/ProxyTunnelSocket.h"

#include <QDateTime>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

namespace {

// Servers close idle connections after some seconds; one kept longer is likely dead already.
constexpr qint64 kMaxIdleMs = 30000;
// park evicts the oldest idle connection when a fifth would be added for the same origin.
constexpr int kMaxIdlePerOrigin = 4;
// Qt buffers at most this much of a connection's incoming bytes; the reply reader takes them as they come.
constexpr qint64 kSocketReadBuffer = 64 * 1024;

// The values travel with the socket to whoever holds it, and routeOf reads them there.
const char kUsedProperty[] = "ticketConnectionUsed";
const char kAbsoluteFormProperty[] = "ticketAbsoluteForm";
const char kProxyAuthorizationProperty[] = "ticketProxyAuthorization";
const char kProxyProperty[] = "ticketProxy";
const char kServiceHostProperty[] = "ticketServiceHost";
const char kIdleSinceProperty[] = "ticketIdleSince";

} // namespace

// A TLS socket is in ConnectedState while its handshake still runs, so only an encrypted one
// counts as ready.
bool connectionReady(QAbstractSocket* socket) {
    if (socket->state() != QAbstractSocket::ConnectedState)
        return false;
    if (auto* ssl = qobject_cast<QSslSocket*>(socket))
        return ssl->isEncrypted();
    return true;
}

ConnectionPool::ConnectionPool(QObject* parent)
    : QObject(parent), m_proxyLogins(std::make_shared<ProxyLoginMemory>()) {}

ConnectionPool::~ConnectionPool() {
    clear();
}

QAbstractSocket* openServiceConnection(const HttpAddress& address, const QList<QSslCertificate>& authorities,
                                       const ProxyRules& proxies, const std::shared_ptr<ProxyLoginMemory>& proxyLogins,
                                       QObject* parent) {
    const std::optional<ProxyServer> proxy = proxies.proxyFor(address.tls, address.host, address.port);
    // An http proxy's tunnel is opened by ProxyTunnelSocket, a SOCKS5 proxy is Qt's.
    const bool httpTunnel = proxy && address.tls && proxy->kind == ProxyServer::Kind::Http;
    // Set explicitly, so that a connection without a proxy rule does not fall back on Qt's
    // application-wide proxy.
    QNetworkProxy tunnel(QNetworkProxy::NoProxy);
    if (proxy && proxy->kind == ProxyServer::Kind::Socks5)
        tunnel = QNetworkProxy(QNetworkProxy::Socks5Proxy, proxy->host, proxy->port, proxy->user, proxy->password);
    QAbstractSocket* socket = nullptr;
    if (address.tls) {
        // https through an http proxy uses ProxyTunnelSocket; through SOCKS5 or no proxy, a plain
        // QSslSocket with Qt's proxy setting.
        auto* secure = httpTunnel ? new ProxyTunnelSocket(*proxy, proxyLogins, parent) : new QSslSocket(parent);
        secure->setProxy(tunnel);
        // Made here, at the first secure connection, not before: the TLS library and its settings
        // are loaded then, so that a client of a plain-HTTP service never loads them.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        if (!authorities.isEmpty())
            ssl.addCaCertificates(authorities);
        secure->setSslConfiguration(ssl);
        // The certificate is checked against the service's host, not the proxy's, also through a
        // tunnel.
        secure->setPeerVerifyName(address.host);
        if (httpTunnel)
            static_cast<ProxyTunnelSocket*>(secure)->connectThroughProxy(address.host, address.port);
        else
            secure->connectToHostEncrypted(address.host, address.port);
        socket = secure;
    } else {
        socket = new QTcpSocket(parent);
        socket->setProxy(tunnel);
        // Plain http through an http proxy connects to the proxy and marks the request for
        // absolute form. The Basic value is prebuilt, e.g. user "a", password "b" gives "Basic
        // YTpi".
        if (proxy && proxy->kind == ProxyServer::Kind::Http) {
            socket->setProperty(kAbsoluteFormProperty, true);
            if (!proxy->user.isEmpty()) {
                const QByteArray login = (proxy->user + u':' + proxy->password).toUtf8();
                socket->setProperty(kProxyAuthorizationProperty, QByteArray("Basic " + login.toBase64()));
            }
            socket->connectToHost(proxy->host, proxy->port);
        } else {
            socket->connectToHost(address.host, address.port);
        }
    }
    // Recorded for SOCKS5 as well as http proxies.
    if (proxy)
        socket->setProperty(kProxyProperty, proxy->address());
    socket->setProperty(kServiceHostProperty, address.host);
    socket->setReadBufferSize(kSocketReadBuffer);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return socket;
}

// A null socket gives the default route: no proxy, usual request form, no host.
ConnectionRoute routeOf(const QAbstractSocket* socket) {
    ConnectionRoute route;
    if (!socket)
        return route;
    route.absoluteForm = socket->property(kAbsoluteFormProperty).toBool();
    route.proxyAuthorization = socket->property(kProxyAuthorizationProperty).toByteArray();
    route.proxy = socket->property(kProxyProperty).toString();
    route.host = socket->property(kServiceHostProperty).toString();
    return route;
}

QAbstractSocket* ConnectionPool::open(const HttpAddress& address) {
    return openServiceConnection(address, m_authorities, m_proxies, m_proxyLogins, this);
}

// Idle connections were made under the old rules, so they are closed.
void ConnectionPool::setProxyRules(const ProxyRules& rules) {
    m_proxies = rules;
    clear();
}

QAbstractSocket* ConnectionPool::take(const HttpAddress& address, bool* reused) {
    *reused = false;
    QList<QAbstractSocket*>& idle = m_idle[address.origin()];
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (!idle.isEmpty()) {
        // The newest idle connection is tried first.
        QAbstractSocket* socket = idle.takeLast();
        // Unhooked before the checks, so neither a discard nor a hand-out can trigger the drop
        // handler.
        forget(socket);
        const qint64 since = socket->property(kIdleSinceProperty).toLongLong();
        const bool alive = socket->state() == QAbstractSocket::ConnectedState ||
                           socket->state() == QAbstractSocket::ConnectingState ||
                           socket->state() == QAbstractSocket::HostLookupState;
        // Unasked bytes mean the connection is out of step. Idle time is counted from park: parked
        // at t and taken at t+31000 ms, it is discarded. A preconnected socket still looking up or
        // connecting counts as alive.
        if (!alive || socket->bytesAvailable() > 0 || now - since > kMaxIdleMs) {
            discard(socket);
            continue;
        }
        *reused = socket->property(kUsedProperty).toBool();
        return socket;
    }
    // Reached when the origin has no idle connection or all of them were discarded.
    return open(address);
}

void ConnectionPool::giveBack(const HttpAddress& address, QAbstractSocket* socket) {
    // Marks the connection so that a later take reports it as reused.
    socket->setProperty(kUsedProperty, true);
    park(address.origin(), socket);
}

void ConnectionPool::preconnect(const HttpAddress& address) {
    park(address.origin(), open(address));
}

void ConnectionPool::park(const QString& origin, QAbstractSocket* socket) {
    QList<QAbstractSocket*>& idle = m_idle[origin];
    // The front of the list holds the longest-parked connection.
    if (idle.size() >= kMaxIdlePerOrigin) {
        QAbstractSocket* oldest = idle.takeFirst();
        forget(oldest);
        discard(oldest);
    }
    socket->setProperty(kIdleSinceProperty, QDateTime::currentMSecsSinceEpoch());
    idle.append(socket);
    // An idle connection that the service closes, or that says anything unasked, is of no more use.
    const auto drop = [this, socket] {
        for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
            if (it->removeOne(socket)) {
                forget(socket);
                discard(socket);
                return;
            }
        }
    };
    connect(socket, &QAbstractSocket::disconnected, this, drop);
    connect(socket, &QAbstractSocket::errorOccurred, this, drop);
    // (Bytes on a connection still being set up are its proxy's answer to CONNECT, read by the connection.)
    connect(socket, &QIODevice::readyRead, this, [socket, drop] {
        if (connectionReady(socket))
            drop();
    });
}

void ConnectionPool::forget(QAbstractSocket* socket) {
    // Removes only this pool's connections to the socket, leaving those of whoever holds it next.
    disconnect(socket, nullptr, this, nullptr);
}

void ConnectionPool::discard(QAbstractSocket* socket) {
    if (!socket)
        return;
    // All signals are cut before the abort so that no handler sees its disconnect; deleteLater
    // because this may run inside one of the socket's own signals.
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

void ConnectionPool::clear() {
    // Sockets held by callers are not in m_idle and stay open.
    for (QList<QAbstractSocket*>& idle : m_idle) {
        for (QAbstractSocket* socket : idle) {
            forget(socket);
            discard(socket);
        }
    }
    m_idle.clear();
}
