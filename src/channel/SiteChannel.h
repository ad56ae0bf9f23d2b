#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class HttpExchange;
class SiteSession;
struct HttpResult;

// The header block of every form post, exactly these two lines.
inline constexpr char FormPostHeaders[] = "Content-Type: application/x-www-form-urlencoded\r\n"
                                          "Connection: Keep-Alive\r\n";

// One asynchronous request channel to the service, owned by a window, one per purpose.
//
// Use: post() or get(), then waitIdle(), then readAll() or readChunk(); or listen to
// stateChanged(): 12 once the whole reply is in, 11 once the request has failed. A reply that
// carries an HTTP status is a reply, whatever the status (an error page is read like any other;
// httpStatus() tells it). A failure is what lies below HTTP: no connection, a reset, the time-out,
// a reply cut short, bytes that are no HTTP, a body that does not decode, a reply beyond
// kMaxReplyBytes. A channel runs one request at a time: a second post() or get() while it is
// executing is refused and sends nothing.
//
// Once the program is closing (closeAll()), every channel refuses new requests and every wait returns.
class SiteChannel : public QObject {
    Q_OBJECT
public:
    static constexpr int kStateError = 11;
    static constexpr int kStateComplete = 12;
    static constexpr int kDefaultTimeoutMs = 60000;
    // No page of the service comes near this; a reply beyond it is a failure, so that nothing the
    // service sends can exhaust the client's memory.
    static constexpr int kMaxReplyBytes = 8 * 1024 * 1024;

    // timeoutMs counts from the start of each request. replyLimit > 0 tells the channel that its
    // callers read at most that many bytes of a reply: once that many have arrived the request
    // is complete and the rest is not received, so a long reply costs no more than a short one.
    explicit SiteChannel(SiteSession* session, int timeoutMs = kDefaultTimeoutMs, int replyLimit = 0,
                         QObject* parent = nullptr);
    ~SiteChannel() override;

    // Whether every request of this channel goes on a new connection of its own and is never
    // sent a second time (off: a kept-alive connection that the service had closed before
    // answering is replaced and the request sent again, once). For a request that must not reach
    // the service twice: when its connection fails after requestSent(), the outcome is unknown.
    void setSendOnce(bool once) { m_sendOnce = once; }
    bool sendsOnce() const { return m_sendOnce; }
    // A request that after silenceMs has had nothing at all back (no connection to the service:
    // not connected, no answer from the proxy, no TLS handshake) fails then, as timed out, with
    // words that say so; once the connection stands it has the whole time-out. 0: no such limit.
    void setSilenceLimit(int silenceMs) { m_silenceMs = silenceMs; }

    // Starts a POST of body (as GBK bytes) with FormPostHeaders. False, and nothing sent, while
    // executing or closing. An address that is no http(s) address fails like a refused connection.
    bool post(const QString& url, const QString& body);
    // Starts a GET, no body and no header block. False, and nothing sent, while executing or closing.
    bool get(const QString& url);
    // Fetches the address and returns the reply; blocks the window thread, running no handler of
    // the client, until the reply is in or the time-out has passed. *ok (when given) tells success;
    // errorString() the failure.
    QByteArray openUrl(const QString& url, bool* ok = nullptr);

    // Lets the window system run until this channel's request has ended (or the program closes).
    // Handlers of other windows (timer ticks, clicks, other channels' replies) run inside this wait.
    void waitIdle();

    // The rest of the reply, decoded from UTF-8 as one piece.
    QString readAll();
    // The rest of the reply as it came (an image, say).
    QByteArray readAllBytes();
    // At most n bytes from the front of the reply, decoded from UTF-8; the rest stays unread.
    QString readChunk(int n);

    bool isExecuting() const { return m_executing; }
    // The HTTP status of the last reply, 0 when there was none.
    int httpStatus() const { return m_httpStatus; }
    // Why the last request failed, in words for the user; empty after a reply.
    QString errorString() const { return m_errorString; }
    // Whether the last request failed by running out of time.
    bool timedOut() const { return m_timedOut; }
    // Whether the last request failed because the service's certificate was refused.
    bool certificateRefused() const { return m_certificateRefused; }
    // How long the last request took, from its start to its reply or failure.
    qint64 elapsedMs() const { return m_elapsedMs; }
    int timeoutMs() const { return m_timeoutMs; }
    // Whether the last request left for the service: after a failure, true means the service may
    // have received it and acted on it.
    bool requestSent() const { return m_requestSent; }
    // The address the last reply came from, after redirects ("" when there was none).
    QString replyUrl() const { return m_replyUrl; }
    // When the last reply was a redirect that the channel did not follow (from https to http, or
    // past the limit of hops): the address it pointed to; "" otherwise.
    QString redirectUrl() const { return m_redirectUrl; }

    // The program is closing: from now on every channel refuses new requests and every wait
    // returns; requests under way end (each reports 11). Called when the program's last window closes.
    static void closeAll();
    static bool isClosing();

signals:
    // 12: the reply is complete; 11: the request failed. Delivered on the window thread.
    void stateChanged(int state);

private:
    bool start(const QByteArray& method, const QString& url, const QString& body);
    void onFinished(const HttpResult& result);
    void finish(bool completed, const QString& error);

    SiteSession* m_session;
    int m_timeoutMs;
    int m_replyLimit;
    QPointer<HttpExchange> m_exchange;
    QByteArray m_buffer;
    qsizetype m_readPos = 0;
    bool m_executing = false;
    int m_httpStatus = 0;
    bool m_timedOut = false;
    bool m_certificateRefused = false;
    int m_silenceMs = 0;
    qint64 m_elapsedMs = 0;
    bool m_sendOnce = false;
    bool m_requestSent = false;
    QString m_replyUrl;
    QString m_redirectUrl;
    QString m_errorString;
};

// UTF-8 to text; malformed or cut sequences become U+FFFD. No bytes give the empty text.
QString decodeUtf8(const QByteArray& bytes);

// A synchronous GET on the session: the reply's bytes whatever the HTTP status, or no bytes after
// a failure, whose description is shown under the title "错误 " (time-out included; with the
// warning icon when a certificate was refused, else the information icon). Blocks the
// window thread, running no handler of the client, at most timeoutMs.
QByteArray fetchBytes(SiteSession* session, const QString& url, int timeoutMs = SiteChannel::kDefaultTimeoutMs);

// fetchBytes() written to path. The file is replaced whole, or left as it was when no bytes came
// or the file could not be written. Returns whether the file was written.
bool fetchToFile(SiteSession* session, const QString& url, const QString& path,
                 int timeoutMs = SiteChannel::kDefaultTimeoutMs);
