#include "channel/HttpExchange.h"

#include "channel/CertificateTrust.h"
#include "channel/ConnectionEndWatch.h"
#include "channel/ConnectionPool.h"
#include "channel/ExchangeHost.h"
#include "channel/FailureText.h"
#include "channel/SiteChannel.h"

#include <QDateTime>
#include <QSslSocket>
#include <QTimer>

namespace {

constexpr int kMaxRedirects = 5;
const QByteArray kUserAgent = "Mozilla/5.0 (compatible; TicketClient)";
const char kNameCheckedProperty[] = "ticketCertificateNameChecked";

// The method and body of the request that follows a redirect, as browsers do: 303, and 301 or 302
// after a POST, become a GET without a body; 307 and 308 repeat the request as it was.
std::optional<HttpRequest> redirected(const HttpRequest& request, int status, const QByteArray& location) {
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return std::nullopt;
    const std::optional<HttpAddress> next = request.address.resolve(location);
    if (!next || (request.address.tls && !next->tls))
        return std::nullopt;
    HttpRequest follow = request;
    follow.address = *next;
    if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
        follow.method = "GET";
        follow.body.clear();
        follow.formPost = false;
    }
    return follow;
}

} // namespace

QByteArray httpRequestBytes(const HttpRequest& request, const QByteArray& cookieHeader) {
    return httpRequestBytes(request, cookieHeader, ConnectionRoute());
}

QByteArray httpRequestBytes(const HttpRequest& request, const QByteArray& cookieHeader, const ConnectionRoute& route) {
    const QByteArray target =
        route.absoluteForm ? "http://" + request.address.hostHeader() + request.address.target : request.address.target;
    QByteArray bytes = request.method + ' ' + target + " HTTP/1.1\r\n";
    bytes += "Host: " + request.address.hostHeader() + "\r\n";
    if (!route.proxyAuthorization.isEmpty())
        bytes += "Proxy-Authorization: " + route.proxyAuthorization + "\r\n";
    if (request.formPost)
        bytes += FormPostHeaders;
    if (request.method == "POST")
        bytes += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    bytes += "User-Agent: " + kUserAgent + "\r\n";
    bytes += "Accept: */*\r\n";
    bytes += "Accept-Encoding: gzip, deflate\r\n";
    if (!cookieHeader.isEmpty())
        bytes += "Cookie: " + cookieHeader + "\r\n";
    bytes += "\r\n";
    if (request.method == "POST")
        bytes += request.body;
    return bytes;
}

HttpExchange::HttpExchange(ExchangeHost* session, HttpRequest request, HttpReplyParser::Limits limits, QObject* parent)
    : QObject(parent), m_session(session), m_request(std::move(request)), m_limits(limits), m_timer(new QTimer(this)),
      m_silenceTimer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &HttpExchange::onTimeout);
    m_silenceTimer->setSingleShot(true);
    connect(m_silenceTimer, &QTimer::timeout, this, &HttpExchange::onSilence);
}

HttpExchange::~HttpExchange() {
    abort();
}

void HttpExchange::start(int timeoutMs) {
    m_clock.start();
    m_timer->start(qMax(0, timeoutMs));
    if (m_silenceMs > 0 && m_silenceMs < timeoutMs)
        m_silenceTimer->start(m_silenceMs);
    send();
}

void HttpExchange::send() {
    if (!m_session) {
        HttpResult result;
        result.error = QStringLiteral("连接已关闭");
        finish(result);
        return;
    }
    m_parser = std::make_unique<HttpReplyParser>(m_limits);
    m_sent = false;
    m_sslErrors.clear();
    // A request sent once never rides a kept-alive connection: only those are ever sent again.
    const bool fresh = m_retried || m_request.sendOnce;
    QAbstractSocket* socket =
        fresh ? m_session->openConnection(m_request.address) : m_session->takeConnection(m_request.address, &m_reused);
    if (fresh)
        m_reused = false;
    m_socket = socket;
    connect(socket, &QIODevice::readyRead, this, &HttpExchange::onReadyRead);
    connect(socket, &QAbstractSocket::disconnected, this, &HttpExchange::onClosed);
    connect(socket, &QAbstractSocket::errorOccurred, this, &HttpExchange::onSocketError);
    if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
        connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) { m_sslErrors = errors; });
        connect(ssl, &QSslSocket::encrypted, this, &HttpExchange::settle);
    } else {
        connect(socket, &QAbstractSocket::connected, this, &HttpExchange::settle);
    }
    settle();
}

// Writes the request once the connection is ready, and the service's certificate is issued for
// its name as browsers judge it (checked once per connection).
void HttpExchange::settle() {
    if (m_sent || m_done || !m_socket || !connectionReady(m_socket))
        return;
    if (auto* ssl = qobject_cast<QSslSocket*>(m_socket.data()); ssl && !ssl->property(kNameCheckedProperty).toBool()) {
        const QSslCertificate certificate = ssl->peerCertificate();
        if (!certificateIssuedFor(certificate, m_request.address.host)) {
            m_tlsFailure = true;
            m_parser->fail(tlsFailureText({QSslError(QSslError::HostNameMismatch, certificate)}, {}));
            settleReply();
            return;
        }
        ssl->setProperty(kNameCheckedProperty, true);
    }
    m_sent = true;
    m_everSent = true;
    m_silenceTimer->stop(); // the service's connection stands: the request has its whole time-out
    m_endWatch = std::make_unique<ConnectionEndWatch>(m_socket);
    m_sentAtMs = QDateTime::currentMSecsSinceEpoch();
    m_sentCookies = m_session ? m_session->cookieHeaderFor(m_request.address) : QByteArray();
    m_socket->write(httpRequestBytes(m_request, m_sentCookies, routeOf(m_socket)));
}

void HttpExchange::onReadyRead() {
    if (m_done || !m_socket)
        return;
    while (m_socket && m_socket->bytesAvailable() > 0 && m_parser->state() != HttpReplyParser::State::Complete &&
           m_parser->state() != HttpReplyParser::State::Failed) {
        const bool hadHead = m_parser->headReceived();
        m_parser->feed(m_socket->read(16 * 1024));
        if (!hadHead && m_parser->headReceived()) {
            if (m_session)
                m_session->takeHead(m_request.address, *m_parser, m_sentCookies, m_sentAtMs,
                                    QDateTime::currentMSecsSinceEpoch());
        }
    }
    if (m_parser->isComplete() || m_parser->hasFailed())
        settleReply();
}

void HttpExchange::onClosed() {
    if (m_done || !m_socket)
        return;
    onReadyRead();
    if (m_done)
        return;
    // A kept-alive connection that the service had already given up: send the request again, once,
    // on a new connection, provided nothing of a reply came back.
    if (m_reused && !m_retried && !m_parser->anyByteReceived()) {
        m_retried = true;
        releaseSocket(false);
        send();
        return;
    }
    m_parser->endOfStream(m_endWatch ? m_endWatch->end() : HttpReplyParser::End::Orderly);
    settleReply();
}

void HttpExchange::onSocketError() {
    if (m_done || !m_socket)
        return;
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError) {
        onClosed();
        return;
    }
    if (m_reused && !m_retried && m_sent && !m_parser->anyByteReceived() &&
        m_socket->error() != QAbstractSocket::SslHandshakeFailedError) {
        m_retried = true;
        releaseSocket(false);
        send();
        return;
    }
    m_tlsFailure = isTlsFailure(m_socket);
    m_parser->fail(socketFailureText(m_socket, m_sslErrors));
    settleReply();
}

void HttpExchange::onTimeout() {
    if (m_done)
        return;
    HttpResult result;
    result.timedOut = true;
    result.error = timeoutText();
    // Still no way through the proxy: it is the proxy that did not answer.
    const QString proxy = routeOf(m_socket).proxy;
    if (m_socket && !proxy.isEmpty() && !m_sent)
        result.error = proxyTimeoutText(proxy);
    releaseSocket(false);
    finish(result);
}

// Nothing at all has come back within the silence limit: no connection, or a proxy that does not
// answer. Telling it now spares the user a wait for the whole time-out.
void HttpExchange::onSilence() {
    if (m_done || m_sent)
        return;
    HttpResult result;
    result.timedOut = true;
    result.error = silenceText(m_socket, m_silenceMs);
    releaseSocket(false);
    finish(result);
}

// The parser has come to an end: follow a redirect, or report.
void HttpExchange::settleReply() {
    if (m_done)
        return;
    if (m_parser->isComplete()) {
        const bool reusable = m_parser->connectionReusable();
        const bool stoppedEarly = m_parser->stoppedEarly();
        if (followRedirect())
            return;
        HttpResult result;
        result.complete = true;
        result.status = m_parser->status();
        result.body = m_parser->body();
        result.redirectUrl = unfollowedRedirect();
        releaseSocket(reusable);
        // A reply cut short by the reader leaves its connection unusable: open the next one now,
        // while nothing waits for it, so that the next request does not pay for the set-up.
        if (stoppedEarly && m_session)
            m_session->prepareConnection(m_request.address);
        finish(result);
        return;
    }
    HttpResult result;
    result.error = m_parser->error();
    result.tlsFailure = m_tlsFailure;
    releaseSocket(false);
    finish(result);
}

QString HttpExchange::unfollowedRedirect() const {
    const int status = m_parser->status();
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return {};
    const std::optional<HttpAddress> next = m_request.address.resolve(m_parser->header("Location"));
    return next ? next->origin() + QString::fromLatin1(next->target) : QString();
}

bool HttpExchange::followRedirect() {
    if (m_redirects >= kMaxRedirects)
        return false;
    const std::optional<HttpRequest> next = redirected(m_request, m_parser->status(), m_parser->header("Location"));
    if (!next)
        return false;
    ++m_redirects;
    releaseSocket(m_parser->connectionReusable());
    m_request = *next;
    m_retried = false;
    send();
    return true;
}

void HttpExchange::releaseSocket(bool reusable) {
    if (!m_socket)
        return;
    QAbstractSocket* socket = m_socket;
    m_socket = nullptr;
    m_endWatch.reset();
    disconnect(socket, nullptr, this, nullptr);
    if (m_session) {
        m_session->releaseConnection(m_request.address, socket, reusable);
    } else {
        socket->abort();
        socket->deleteLater();
    }
}

void HttpExchange::finish(HttpResult result) {
    if (m_done)
        return;
    m_done = true;
    m_timer->stop();
    m_silenceTimer->stop();
    result.elapsedMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    result.sent = m_everSent;
    result.url = m_request.address.origin() + QString::fromLatin1(m_request.address.target);
    emit finished(result);
}

void HttpExchange::abort() {
    m_done = true;
    m_timer->stop();
    m_silenceTimer->stop();
    releaseSocket(false);
}
