#pragma once

#include "channel/HttpAddress.h"
#include "channel/HttpReplyParser.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>

#include <memory>

class ConnectionEndWatch;
class QAbstractSocket;
class QTimer;
class ExchangeHost;
class SiteSession;

// One request to the service, as it goes on the wire.
struct HttpRequest {
    QByteArray method = "GET"; // "GET" or "POST"
    HttpAddress address;
    QByteArray body;       // POST only
    bool formPost = false; // sends FormPostHeaders
    // On a new connection of its own, and never sent a second time: for a request that must not
    // reach the service twice, whose outcome is unknown when its connection fails.
    bool sendOnce = false;
};

// What became of a request: a reply that came whole (complete, whatever its status), or a failure
// below HTTP (no connection, reset, time-out, a reply cut short, garbage, a body that does not decode).
struct HttpResult {
    bool complete = false;
    int status = 0;  // the HTTP status of a complete reply
    QByteArray body; // decoded; empty after a failure
    QString error;   // why the request failed, in words for the user
    bool timedOut = false;
    bool tlsFailure = false; // the secure connection could not be made (a certificate refused, say)
    qint64 elapsedMs = 0;
    bool sent = false; // the request's bytes were handed to a connection (the service may have them)
    QString url;       // the address of the last request, after redirects
    // A complete reply that is a redirect not followed (from https to http, or past the hop
    // limit): the address its Location points to; "" otherwise.
    QString redirectUrl;
};

struct ConnectionRoute;

// The request's bytes: the request line, the headers and the body. cookieHeader is the session's
// "Cookie" value for the address (empty: no Cookie header). Through an http proxy that forwards
// the request itself (route), the request line carries the whole address and the proxy's login.
QByteArray httpRequestBytes(const HttpRequest& request, const QByteArray& cookieHeader);
QByteArray httpRequestBytes(const HttpRequest& request, const QByteArray& cookieHeader, const ConnectionRoute& route);

// One request on a connection of the session's pool, driven by the window thread's event loop.
// finished() comes exactly once, unless abort() came first. Redirects are followed (at most five,
// never from https to http); a kept-alive connection that the service had closed before answering
// is replaced by a new one once, and the request sent again, unless the request is sent once
// (HttpRequest::sendOnce: a new connection of its own, no second sending).
class HttpExchange : public QObject {
    Q_OBJECT
public:
    HttpExchange(ExchangeHost* session, HttpRequest request, HttpReplyParser::Limits limits, QObject* parent = nullptr);
    ~HttpExchange() override;

    // Before start(): the request also fails, as timed out, when after silenceMs nothing at all has
    // come back, no connection to the service standing (not connected, no answer from the proxy, no
    // TLS handshake). Once it stands, the whole time-out is waited for. 0 (the default): no such limit.
    void setSilenceLimit(int silenceMs) { m_silenceMs = silenceMs; }
    // Starts the request; it fails with a time-out after timeoutMs (counted from here, to the millisecond).
    void start(int timeoutMs);
    // Ends the request without a report; the connection is closed.
    void abort();

signals:
    void finished(const HttpResult& result);

private:
    void send();
    void onReadyRead();
    void onClosed();
    void onSocketError();
    void onTimeout();
    void onSilence();
    void settle();
    void settleReply();
    void finish(HttpResult result);
    bool followRedirect();
    // Where the complete reply, a redirect that followRedirect() did not take, points to; "" for
    // any other reply.
    QString unfollowedRedirect() const;
    void releaseSocket(bool reusable);

    QPointer<ExchangeHost> m_session;
    HttpRequest m_request;
    HttpReplyParser::Limits m_limits;
    std::unique_ptr<HttpReplyParser> m_parser;
    QPointer<QAbstractSocket> m_socket;
    std::unique_ptr<ConnectionEndWatch> m_endWatch; // how m_socket's connection ended, once it has
    QTimer* m_timer;
    QTimer* m_silenceTimer;
    int m_silenceMs = 0;
    QElapsedTimer m_clock;
    bool m_reused = false;
    bool m_retried = false;
    bool m_sent = false;
    bool m_everSent = false; // on any connection of this exchange, redirects and a resend included
    bool m_done = false;
    int m_redirects = 0;
    QList<QSslError> m_sslErrors;
    bool m_tlsFailure = false;
    qint64 m_sentAtMs = 0;
    // The Cookie value the request went with.
    QByteArray m_sentCookies;
};

// The same request, run to its end before returning: no event of the window thread is delivered
// meanwhile (no timer tick, no click, no other channel's report). One deadline covers the whole
// request (name lookup, connection, proxy, TLS handshake, redirects, reply): it ends after
// timeoutMs, or at once when the program starts closing.
HttpResult blockingHttpRequest(SiteSession* session, HttpRequest request, HttpReplyParser::Limits limits,
                               int timeoutMs);
