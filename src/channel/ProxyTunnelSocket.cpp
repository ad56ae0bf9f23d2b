#include "channel/ProxyTunnelSocket.h"

#include "channel/ProxyLoginMemory.h"

#include <QRegularExpression>
#include <QSignalBlocker>

namespace {

// A proxy's answer to CONNECT is a head without a body; one this long is no answer at all.
constexpr qsizetype kMaxReplyHead = 16 * 1024;
const QByteArray kUserAgent = "Mozilla/5.0 (compatible; TicketClient)";

QString hostForRequest(const QString& host) {
    return host.contains(u':') ? u'[' + host + u']' : host;
}

// The proxy's own words after its status, cut to what a message can carry.
QString reasonOf(const QByteArray& statusLine) {
    static const QRegularExpression status(QStringLiteral("^HTTP/\\d\\.\\d +\\d{3} ?(.*)$"));
    const QRegularExpressionMatch match = status.match(QString::fromLatin1(statusLine));
    QString reason = match.hasMatch() ? match.captured(1).trimmed() : QString();
    reason.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() > 0x7E; });
    return reason.left(60);
}

} // namespace

ProxyTunnelSocket::ProxyTunnelSocket(ProxyServer proxy, std::shared_ptr<ProxyLoginMemory> logins, QObject* parent)
    : QSslSocket(parent), m_proxy(std::move(proxy)), m_logins(std::move(logins)) {
    // A proxy that has asked for the login once gets it at once.
    m_sendLogin = !m_proxy.user.isEmpty() && m_logins && m_logins->wantsLogin(m_proxy);
    // Connected first, so that these run before anyone else hears of the connection's events.
    connect(this, &QAbstractSocket::connected, this, &ProxyTunnelSocket::sendConnect);
    connect(this, &QIODevice::readyRead, this, &ProxyTunnelSocket::readProxyReply);
    connect(this, &QAbstractSocket::errorOccurred, this, &ProxyTunnelSocket::onError);
}

void ProxyTunnelSocket::connectThroughProxy(const QString& host, quint16 port) {
    m_host = host;
    m_port = port;
    m_phase = Phase::Connecting;
    connectToHost(m_proxy.host, m_proxy.port);
}

void ProxyTunnelSocket::sendConnect() {
    if (m_phase != Phase::Connecting)
        return;
    m_phase = Phase::AwaitingReply;
    m_reply.clear();
    const QByteArray target = hostForRequest(m_host).toUtf8() + ':' + QByteArray::number(m_port);
    QByteArray request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (m_sendLogin) {
        const QByteArray login = (m_proxy.user + u':' + m_proxy.password).toUtf8();
        request += "Proxy-Authorization: Basic " + login.toBase64() + "\r\n";
    }
    request += "User-Agent: " + kUserAgent + "\r\n\r\n";
    write(request);
}

void ProxyTunnelSocket::readProxyReply() {
    if (m_phase != Phase::AwaitingReply)
        return;
    // Byte by byte up to the blank line: whatever follows the head is the service's, not the proxy's.
    char c = 0;
    while (!m_reply.endsWith("\r\n\r\n") && m_reply.size() < kMaxReplyHead && getChar(&c))
        m_reply.append(c);
    if (m_reply.endsWith("\r\n\r\n")) {
        takeProxyReply(m_reply);
    } else if (m_reply.size() >= kMaxReplyHead) {
        failTunnel(ProxyProtocolError, QStringLiteral("代理服务器 %1 的回复无法识别").arg(m_proxy.address()));
    }
}

void ProxyTunnelSocket::takeProxyReply(const QByteArray& head) {
    const QByteArray statusLine = head.left(head.indexOf("\r\n"));
    static const QRegularExpression form(QStringLiteral("^HTTP/\\d\\.\\d +(\\d{3})( |$)"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(statusLine));
    const QString proxy = m_proxy.address();
    if (!match.hasMatch()) {
        failTunnel(ProxyProtocolError, QStringLiteral("代理服务器 %1 的回复无法识别").arg(proxy));
        return;
    }
    const int status = match.captured(1).toInt();
    // What the proxy said, for the message: its status and words.
    const QString reason = reasonOf(statusLine);
    const QString said = QStringLiteral("（HTTP %1%2）").arg(status).arg(reason.isEmpty() ? QString() : u' ' + reason);
    if (status >= 200 && status < 300) {
        m_phase = Phase::Open;
        startClientEncryption();
        return;
    }
    // 407 is the status for it; some proxies (tinyproxy) answer a login they refuse with 401.
    if (status == 407 || status == 401) {
        if (m_proxy.user.isEmpty()) {
            failTunnel(
                ProxyAuthenticationRequiredError,
                QStringLiteral("代理服务器 %1 要求登录：请在代理地址中写上用户名和密码（http://用户名:密码@主机:端口，"
                               "config.ini 的 [服务] 一节的 proxy=）")
                    .arg(proxy));
        } else if (!m_sendLogin) {
            loginAndReconnect();
        } else {
            failTunnel(ProxyAuthenticationRequiredError,
                       QStringLiteral("代理服务器 %1 不接受所给的用户名和密码").arg(proxy) + said);
        }
        return;
    }
    if (status == 403 || status == 405) {
        failTunnel(ProxyConnectionRefusedError, QStringLiteral("代理服务器 %1 拒绝了连接").arg(proxy) + said);
        return;
    }
    if (status == 404 || status >= 500) {
        failTunnel(ProxyConnectionRefusedError,
                   QStringLiteral("代理服务器 %1 无法接通服务器 %2").arg(proxy, m_host) + said);
        return;
    }
    failTunnel(ProxyProtocolError, QStringLiteral("代理服务器 %1 的回复无法识别").arg(proxy) + said);
}

// The proxy wants its login: a new connection gives it with CONNECT (proxies close the one they
// refused), and so will every later one. Nobody else hears of the old connection's end.
void ProxyTunnelSocket::loginAndReconnect() {
    m_sendLogin = true;
    if (m_logins)
        m_logins->remember(m_proxy);
    {
        const QSignalBlocker quiet(this);
        abort();
    }
    m_phase = Phase::Connecting;
    connectToHost(m_proxy.host, m_proxy.port);
}

// The proxy closed the connection before it answered (its whole answer has been read by then: a
// socket delivers what came before the end): the error says so and names it, before anyone else
// reads it.
void ProxyTunnelSocket::onError() {
    if (m_phase != Phase::AwaitingReply)
        return;
    if (error() == RemoteHostClosedError) {
        m_phase = Phase::Failed;
        m_failure = QStringLiteral("代理服务器 %1 断开了连接").arg(m_proxy.address());
        setSocketError(ProxyConnectionClosedError);
        setErrorString(m_failure);
    }
}

void ProxyTunnelSocket::failTunnel(SocketError error, const QString& text) {
    m_phase = Phase::Failed;
    m_failure = text;
    {
        const QSignalBlocker quiet(this);
        abort();
    }
    setSocketError(error);
    setErrorString(text);
    emit errorOccurred(error);
}
