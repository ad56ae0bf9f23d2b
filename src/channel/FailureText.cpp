/*
 * Turns a failed request's socket state, its route (from routeOf) and the TLS errors it saw into
 * one Chinese message for the user. socketFailureText tries its sources in a fixed order: a proxy
 * tunnel's own failure text, then proxy-specific wording, then certificate wording, then a plain
 * mapping of the socket error. The helpers return an empty string or nullopt when they have
 * nothing to say, and that makes the caller fall through to the next source. silenceText and the
 * time-out texts serve the exchange's timers rather than socket errors.
 */
#include "channel/FailureText.h"

#include "channel/ConnectionPool.h"
#include "channel/ProxyTunnelSocket.h"

#include <QAbstractSocket>

#include <optional>

namespace {

// A failure on the way to the service through a proxy names the proxy: that is where the user
// has to look.
QString proxyFailureText(QAbstractSocket* socket, const QString& proxy) {
    // Refused and not-found count as the proxy's here because the caller only asks before the
    // connection stands, or when the proxy itself is the peer.
    switch (socket->error()) {
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QStringLiteral("代理服务器 %1 拒绝了连接").arg(proxy);
    case QAbstractSocket::ProxyConnectionClosedError:
        return QStringLiteral("代理服务器 %1 断开了连接").arg(proxy);
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QStringLiteral("代理服务器 %1 没有在规定时间内回复").arg(proxy);
    case QAbstractSocket::ProxyNotFoundError:
        return QStringLiteral("找不到代理服务器 %1").arg(proxy);
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QStringLiteral("代理服务器 %1 要求登录，或不接受所给的用户名和密码").arg(proxy);
    case QAbstractSocket::ProxyProtocolError:
        return QStringLiteral("代理服务器 %1 的回复无法识别").arg(proxy);
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("无法连接到代理服务器 %1：连接被拒绝").arg(proxy);
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("找不到代理服务器 %1").arg(proxy);
    // An empty result means this is not a proxy failure, and the caller goes on to the TLS and
    // generic texts.
    default:
        return {};
    }
}

// A usual cause of a refused certificate: what to tell, and whether a private certificate
// authority (the "ca" setting) is the likely remedy.
struct TlsCause {
    QString text;
    bool privateAuthority = false;
};

// Nothing for the rest.
std::optional<TlsCause> tlsCause(QSslError::SslError error) {
    switch (error) {
    // These five chain errors all give the same text, so tlsFailureText shows it once however many
    // of them occur.
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::SelfSignedCertificateInChain:
        return TlsCause{QStringLiteral("证书的签发机构不受信任"), true};
    case QSslError::SelfSignedCertificate:
        return TlsCause{QStringLiteral("服务器的证书是自签名的，不受信任"), true};
    case QSslError::HostNameMismatch:
        return TlsCause{QStringLiteral("证书与服务器的名称不符")};
    case QSslError::CertificateExpired:
        return TlsCause{QStringLiteral("证书已过期")};
    case QSslError::CertificateNotYetValid:
        return TlsCause{QStringLiteral("证书尚未生效（也请检查本机的日期和时间）")};
    case QSslError::CertificateRevoked:
        return TlsCause{QStringLiteral("证书已被吊销")};
    // An error with no cause here still reaches the user through its own errorString in the
    // parenthesised part.
    default:
        return std::nullopt;
    }
}

} // namespace

QString timeoutText() {
    return QStringLiteral("操作超时：服务器没有在规定时间内回复");
}

QString proxyTimeoutText(const QString& proxy) {
    return QStringLiteral("操作超时：代理服务器 %1 没有在规定时间内接通服务器").arg(proxy);
}

QString silenceText(QAbstractSocket* socket, int silenceMs) {
    // Rounds up to whole seconds: 1500 ms gives "2", 1000 gives "1" and 1 gives "1".
    const QString seconds = QString::number((silenceMs + 999) / 1000);
    const ConnectionRoute route = routeOf(socket);
    const auto* tunnel = qobject_cast<const ProxyTunnelSocket*>(socket);
    // A tunnel socket counts as answered once its tunnel is open; a plain socket counts once it is
    // connected. A null socket counts as never answered.
    const bool proxyAnswered =
        tunnel ? tunnel->tunnelOpen() : socket && socket->state() == QAbstractSocket::ConnectedState;
    if (!route.proxy.isEmpty() && !proxyAnswered)
        return QStringLiteral("代理服务器 %1 在 %2 秒内没有任何回复，请检查代理设置和网络连接")
            .arg(route.proxy, seconds);
    // With no host in the route, a generic word for the server stands in its place.
    const QString server = route.host.isEmpty() ? QStringLiteral("服务器") : QStringLiteral("服务器 ") + route.host;
    return QStringLiteral("%1 在 %2 秒内没有任何回复（连接未能建立），请检查网络连接").arg(server, seconds);
}

bool isTlsFailure(QAbstractSocket* socket) {
    // Only these three errors count as TLS failures; certificate problems arrive separately
    // through the sslErrors list.
    switch (socket->error()) {
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInvalidUserDataError:
    case QAbstractSocket::SslInternalError:
        return true;
    default:
        return false;
    }
}

QString tlsFailureText(const QList<QSslError>& errors, const QString& fallback) {
    QStringList causes;
    QStringList original;
    bool privateAuthority = false;
    // Causes are kept once per text, while every error's own string is kept, including those with
    // no cause. For example, UnableToGetIssuerCertificate plus CertificateUntrusted give one
    // cause, two strings and the private-authority hint.
    for (const QSslError& error : errors) {
        if (const std::optional<TlsCause> cause = tlsCause(error.error())) {
            if (!causes.contains(cause->text))
                causes.append(cause->text);
            privateAuthority = privateAuthority || cause->privateAuthority;
        }
        original.append(error.errorString());
    }
    // The fallback is used only when no TLS errors were reported at all, such as a handshake that
    // failed without a listed certificate error.
    if (original.isEmpty() && !fallback.isEmpty())
        original.append(fallback);
    QString text = QStringLiteral("安全连接失败：");
    text += causes.isEmpty() ? QStringLiteral("服务器的证书或安全连接未通过检查") : causes.join(QStringLiteral("；"));
    if (!original.isEmpty())
        text += QStringLiteral("（") + original.join(QStringLiteral("; ")) + QStringLiteral("）");
    // The ca hint is added once, however many errors call for it.
    if (privateAuthority) {
        text += QStringLiteral("。如果服务使用自己的证书机构，请在 config.ini 的 [服务] 一节用 ca= 指定该机构的证书文件"
                               "（PEM 格式）。");
    }
    return text;
}

QString socketFailureText(QAbstractSocket* socket, const QList<QSslError>& sslErrors) {
    // A proxy that did not open its tunnel has said why.
    if (const auto* tunnel = qobject_cast<const ProxyTunnelSocket*>(socket);
        tunnel && !tunnel->tunnelFailure().isEmpty())
        return tunnel->tunnelFailure();
    const ConnectionRoute route = routeOf(socket);
    // Until the connection stands, a failure is the proxy's (an http proxy that forwards plain
    // requests is itself the connection's peer).
    if (!route.proxy.isEmpty() && (socket->state() != QAbstractSocket::ConnectedState || route.absoluteForm)) {
        const QString text = proxyFailureText(socket, route.proxy);
        // When no proxy wording fits, the failure falls through to the TLS and generic texts
        // below.
        if (!text.isEmpty())
            return text;
    }
    // TLS is checked before the generic switch so that a handshake failure gets certificate
    // wording.
    if (isTlsFailure(socket))
        return tlsFailureText(sslErrors, socket->errorString());
    switch (socket->error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("无法连接到服务器：连接被拒绝");
    case QAbstractSocket::HostNotFoundError:
        // A secure socket forgets the name it could not find.
        return QStringLiteral("找不到服务器：") + (route.host.isEmpty() ? socket->peerName() : route.host);
    case QAbstractSocket::SocketTimeoutError:
        return timeoutText();
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("服务器断开了连接");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("网络错误：") + socket->errorString();
    // Unlisted errors keep the socket's own errorString after a fixed prefix.
    default:
        return QStringLiteral("连接失败：") + socket->errorString();
    }
}
