#pragma once

#include "channel/HttpAddress.h"
#include "channel/ProxyRules.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>

#include <memory>

class ProxyLoginMemory;

class QAbstractSocket;

// The connections of one session to the service, kept open between requests (HTTP keep-alive)
// and shared by all its channels. A connection that the service closed while idle leaves the pool
// by itself; one idle for longer than the pool keeps them is closed before it is handed out.
// All on the window thread.
class ConnectionPool : public QObject {
    Q_OBJECT
public:
    explicit ConnectionPool(QObject* parent = nullptr);
    ~ConnectionPool() override;

    // Authorities that new secure connections trust besides the system's.
    void addCaCertificates(const QList<QSslCertificate>& authorities) { m_authorities += authorities; }
    QList<QSslCertificate> caCertificates() const { return m_authorities; }
    // The proxies that new connections go through; idle connections are closed.
    void setProxyRules(const ProxyRules& rules);
    ProxyRules proxyRules() const { return m_proxies; }
    // The proxies that have asked for their login, shared with the connections made for this session elsewhere.
    std::shared_ptr<ProxyLoginMemory> proxyLogins() const { return m_proxyLogins; }

    // A connection to the address's origin: an idle one (*reused tells whether it has carried a
    // request before), or a new one that is still connecting. The caller owns it until it gives
    // it back or discards it.
    QAbstractSocket* take(const HttpAddress& address, bool* reused);
    // A new connection, never taken from the pool.
    QAbstractSocket* open(const HttpAddress& address);
    // Keeps a connection whose last reply was read to its end, for the next request to the origin.
    void giveBack(const HttpAddress& address, QAbstractSocket* socket);
    // Closes a connection that cannot be used again.
    void discard(QAbstractSocket* socket);
    // Opens a connection in the background and keeps it for the next request to the origin.
    void preconnect(const HttpAddress& address);
    // Closes every idle connection.
    void clear();

private:
    void park(const QString& origin, QAbstractSocket* socket);
    void forget(QAbstractSocket* socket);

    QList<QSslCertificate> m_authorities;
    ProxyRules m_proxies;
    std::shared_ptr<ProxyLoginMemory> m_proxyLogins;
    QHash<QString, QList<QAbstractSocket*>> m_idle;
};

// A new connection to the address's origin (TLS where the address is https, trusting the system's
// authorities and the given ones), still connecting,
// through the proxy that the rules give for it: an https origin through a tunnel (CONNECT), an
// http origin by asking the proxy itself (the request in absolute form, see routeOf()). A tunnel
// gives the login at once to a proxy that proxyLogins (may be null) knows to want it.
QAbstractSocket* openServiceConnection(const HttpAddress& address, const QList<QSslCertificate>& authorities,
                                       const ProxyRules& proxies, const std::shared_ptr<ProxyLoginMemory>& proxyLogins,
                                       QObject* parent);

// How a request goes on a connection: in absolute form, with the proxy's login, when the
// connection is to an http proxy that forwards it; as usual otherwise.
struct ConnectionRoute {
    bool absoluteForm = false;
    QByteArray proxyAuthorization; // the Proxy-Authorization value, empty: none
    QString proxy;                 // the proxy the connection goes through ("http://host:port"), empty: none
    QString host;                  // the service's host the connection is for
};
ConnectionRoute routeOf(const QAbstractSocket* socket);

// Whether a connection from the pool is ready to carry a request (connected, and encrypted where
// the origin is https).
bool connectionReady(QAbstractSocket* socket);
