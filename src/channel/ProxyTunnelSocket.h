#pragma once

#include "channel/ProxyRules.h"

#include <memory>

#include <QByteArray>
#include <QSslSocket>
#include <QString>

class ProxyLoginMemory;

// A secure connection to the service through an http proxy's tunnel (CONNECT), opened by the
// client itself rather than by Qt's proxy support, so that the proxy's answer is read as it came:
// a refused login is told as one whatever status the proxy gives it (407, or 401 as tinyproxy
// does), the service unreachable behind the proxy as that, and the login goes with the first
// CONNECT where the proxy is known to want it.
//
// Use as a QSslSocket: set its TLS configuration and peer verify name (the service's host), then
// connectThroughProxy(). It reports connected() when the proxy is reached, encrypted() once the
// tunnel stands and the handshake with the service is done. A proxy that refuses the tunnel ends
// the connection with errorOccurred(); tunnelFailure() then says why, naming the proxy. A proxy that
// asks for the login is remembered in the memory given (shared by every connection of the session),
// and every later connection through it gives the login with its first CONNECT.
class ProxyTunnelSocket : public QSslSocket {
    Q_OBJECT
public:
    ProxyTunnelSocket(ProxyServer proxy, std::shared_ptr<ProxyLoginMemory> logins, QObject* parent = nullptr);

    // Connects to the proxy and asks it for a tunnel to host:port; the TLS handshake with the
    // service starts once the proxy has opened it.
    void connectThroughProxy(const QString& host, quint16 port);
    // Why the proxy did not open the tunnel, in words for the user; empty while it has not failed.
    QString tunnelFailure() const { return m_failure; }
    // Whether the proxy has opened the tunnel.
    bool tunnelOpen() const { return m_phase == Phase::Open; }

private:
    enum class Phase { Connecting, AwaitingReply, Open, Failed };

    void sendConnect();
    void readProxyReply();
    void takeProxyReply(const QByteArray& head);
    void onError();
    void loginAndReconnect();
    void failTunnel(SocketError error, const QString& text);

    ProxyServer m_proxy;
    std::shared_ptr<ProxyLoginMemory> m_logins;
    QString m_host;
    quint16 m_port = 0;
    Phase m_phase = Phase::Connecting;
    bool m_sendLogin = false;
    QByteArray m_reply;
    QString m_failure;
};
