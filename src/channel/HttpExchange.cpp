#include "HttpExchange.h"

#include "ConnectionPool.h"
#include "ProgramClosing.h"
#include "SiteChannel.h"
#include "SiteSession.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QSslSocket>
#include <QTimer>

namespace {

constexpr int kMaxRedirects = 5;
const QByteArray kUserAgent = "Mozilla/5.0 (compatible; TicketClient)";

QString timeoutText() {
    return QStringLiteral("操作超时：服务器没有在规定时间内回复");
}

QString socketFailureText(QAbstractSocket* socket, const QString& sslError) {
    switch (socket->error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("无法连接到服务器：连接被拒绝");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("找不到服务器：") + socket->peerName();
    case QAbstractSocket::SocketTimeoutError:
        return timeoutText();
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("服务器断开了连接");
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInvalidUserDataError:
    case QAbstractSocket::SslInternalError:
        return QStringLiteral("安全连接失败：") + (sslError.isEmpty() ? socket->errorString() : sslError);
    case QAbstractSocket::NetworkError:
        return QStringLiteral("网络错误：") + socket->errorString();
    default:
        return QStringLiteral("连接失败：") + socket->errorString();
    }
}

QString sslErrorsText(const QList<QSslError>& errors) {
    QStringList texts;
    for (const QSslError& e : errors)
        texts.append(e.errorString());
    return texts.join(QStringLiteral("; "));
}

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
    QByteArray bytes = request.method + ' ' + request.address.target + " HTTP/1.1\r\n";
    bytes += "Host: " + request.address.hostHeader() + "\r\n";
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

HttpExchange::HttpExchange(SiteSession* session, HttpRequest request, HttpReplyParser::Limits limits, QObject* parent)
    : QObject(parent), m_session(session), m_request(std::move(request)), m_limits(limits), m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &HttpExchange::onTimeout);
}

HttpExchange::~HttpExchange() {
    abort();
}

void HttpExchange::start(int timeoutMs) {
    m_clock.start();
    m_timer->start(qMax(0, timeoutMs));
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
    m_sslError.clear();
    QAbstractSocket* socket =
        m_retried ? m_session->pool()->open(m_request.address) : m_session->pool()->take(m_request.address, &m_reused);
    if (m_retried)
        m_reused = false;
    m_socket = socket;
    connect(socket, &QIODevice::readyRead, this, &HttpExchange::onReadyRead);
    connect(socket, &QAbstractSocket::disconnected, this, &HttpExchange::onClosed);
    connect(socket, &QAbstractSocket::errorOccurred, this, &HttpExchange::onSocketError);
    if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
        connect(ssl, &QSslSocket::sslErrors, this,
                [this](const QList<QSslError>& errors) { m_sslError = sslErrorsText(errors); });
        connect(ssl, &QSslSocket::encrypted, this, &HttpExchange::settle);
    } else {
        connect(socket, &QAbstractSocket::connected, this, &HttpExchange::settle);
    }
    settle();
}

// Writes the request once the connection is ready.
void HttpExchange::settle() {
    if (m_sent || m_done || !m_socket || !connectionReady(m_socket))
        return;
    m_sent = true;
    m_everSent = true;
    m_sentAtMs = QDateTime::currentMSecsSinceEpoch();
    const QByteArray cookies = m_session ? m_session->cookieHeaderFor(m_request.address) : QByteArray();
    m_socket->write(httpRequestBytes(m_request, cookies));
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
                m_session->takeHead(m_request.address, *m_parser, m_sentAtMs, QDateTime::currentMSecsSinceEpoch());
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
    m_parser->endOfStream();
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
    m_parser->fail(socketFailureText(m_socket, m_sslError));
    settleReply();
}

void HttpExchange::onTimeout() {
    if (m_done)
        return;
    HttpResult result;
    result.timedOut = true;
    result.error = timeoutText();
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
        releaseSocket(reusable);
        // A reply cut short by the reader leaves its connection unusable: open the next one now,
        // while nothing waits for it, so that the next request does not pay for the set-up.
        if (stoppedEarly && m_session)
            m_session->pool()->preconnect(m_request.address);
        finish(result);
        return;
    }
    HttpResult result;
    result.error = m_parser->error();
    releaseSocket(false);
    finish(result);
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
    disconnect(socket, nullptr, this, nullptr);
    if (m_session) {
        if (reusable)
            m_session->pool()->giveBack(m_request.address, socket);
        else
            m_session->pool()->discard(socket);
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
    result.elapsedMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    result.sent = m_everSent;
    result.url = m_request.address.origin() + QString::fromLatin1(m_request.address.target);
    emit finished(result);
}

void HttpExchange::abort() {
    m_done = true;
    m_timer->stop();
    releaseSocket(false);
}

// --- the blocking form ---

namespace {

// Waits in short slices, so that the start of the program's close ends the wait at once.
constexpr int kSliceMs = 50;

enum class Wait { Ready, TimedOut, Closing, Failed };

template <typename Condition, typename Step> Wait waitFor(const QDeadlineTimer& deadline, Condition done, Step step) {
    while (!done()) {
        if (ProgramClosing::isClosing())
            return Wait::Closing;
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return Wait::TimedOut;
        if (!step(int(qMin<qint64>(left, kSliceMs))) && !done()) {
            // The step gave up before its slice ended: either a failure, or only the slice ran out.
            if (deadline.hasExpired())
                return Wait::TimedOut;
            if (ProgramClosing::isClosing())
                return Wait::Closing;
            return Wait::Failed;
        }
    }
    return Wait::Ready;
}

} // namespace

HttpResult blockingHttpRequest(SiteSession* session, HttpRequest request, HttpReplyParser::Limits limits,
                               int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    const QDeadlineTimer deadline(qMax(0, timeoutMs), Qt::PreciseTimer);
    HttpResult result;
    const auto failed = [&](const QString& error, bool timedOut) {
        result = HttpResult();
        result.error = error;
        result.timedOut = timedOut;
        result.elapsedMs = clock.elapsed();
        return result;
    };
    if (ProgramClosing::isClosing())
        return failed(QStringLiteral("程序正在关闭"), false);

    for (int hop = 0;; ++hop) {
        // A connection of its own: the pool's connections belong to the event loop.
        std::unique_ptr<QAbstractSocket> socket(session->pool()->open(request.address));
        socket->setParent(nullptr);
        auto* ssl = qobject_cast<QSslSocket*>(socket.get());
        QString sslError;
        if (ssl) {
            QObject::connect(ssl, &QSslSocket::sslErrors,
                             [&sslError](const QList<QSslError>& errors) { sslError = sslErrorsText(errors); });
        }
        const auto socketError = [&](Wait wait) {
            if (wait == Wait::Closing)
                return failed(QStringLiteral("程序正在关闭"), false);
            if (wait == Wait::TimedOut)
                return failed(timeoutText(), true);
            return failed(socketFailureText(socket.get(), sslError), false);
        };

        // A slice that runs out makes waitFor*() return false with a time-out error: only a
        // socket that has left the connecting states has really failed.
        Wait wait = waitFor(
            deadline, [&] { return connectionReady(socket.get()); },
            [&](int ms) {
                if (ssl)
                    ssl->waitForEncrypted(ms);
                else
                    socket->waitForConnected(ms);
                return socket->state() != QAbstractSocket::UnconnectedState;
            });
        if (wait != Wait::Ready)
            return socketError(wait);

        const QByteArray bytes = httpRequestBytes(request, session->cookieHeaderFor(request.address));
        const qint64 sentAtMs = QDateTime::currentMSecsSinceEpoch();
        socket->write(bytes);
        wait = waitFor(
            deadline, [&] { return socket->bytesToWrite() == 0; },
            [&](int ms) {
                socket->waitForBytesWritten(ms);
                return socket->state() == QAbstractSocket::ConnectedState;
            });
        if (wait != Wait::Ready)
            return socketError(wait);

        HttpReplyParser parser(limits);
        bool cookiesTaken = false;
        const auto readAvailable = [&] {
            while (socket->bytesAvailable() > 0 && !parser.isComplete() && !parser.hasFailed()) {
                parser.feed(socket->read(16 * 1024));
                if (!cookiesTaken && parser.headReceived()) {
                    cookiesTaken = true;
                    session->takeHead(request.address, parser, sentAtMs, QDateTime::currentMSecsSinceEpoch());
                }
            }
        };
        wait = waitFor(
            deadline, [&] { return parser.isComplete() || parser.hasFailed(); },
            [&](int ms) {
                socket->waitForReadyRead(ms);
                readAvailable();
                if (socket->state() != QAbstractSocket::ConnectedState && !parser.isComplete() && !parser.hasFailed()) {
                    readAvailable();
                    if (socket->error() == QAbstractSocket::RemoteHostClosedError ||
                        socket->state() == QAbstractSocket::UnconnectedState)
                        parser.endOfStream();
                }
                return true;
            });
        if (wait == Wait::Closing || wait == Wait::TimedOut)
            return socketError(wait);
        socket->abort();
        if (parser.hasFailed())
            return failed(parser.error(), false);

        if (hop < kMaxRedirects) {
            if (const std::optional<HttpRequest> next =
                    redirected(request, parser.status(), parser.header("Location"))) {
                request = *next;
                continue;
            }
        }
        result.complete = true;
        result.status = parser.status();
        result.body = parser.body();
        result.elapsedMs = clock.elapsed();
        return result;
    }
}
