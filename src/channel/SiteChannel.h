#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkReply;
class QTimer;
class SiteSession;

// The header block of every form post, exactly these two lines.
inline constexpr char FormPostHeaders[] = "Content-Type: application/x-www-form-urlencoded\r\n"
                                          "Connection: Keep-Alive\r\n";

// One asynchronous request channel to the service, owned by a window, one per purpose.
//
// Use: post() or get(), then waitIdle(), then readAll() or readChunk(); or listen to
// stateChanged(): 12 once the whole reply is in, 11 once the request has failed (a time-out
// included). A channel runs one request at a time: a second post() or get() while it is
// executing is refused and sends nothing. The HTTP status is not judged: an error page is a
// reply like any other (httpStatus() tells it, for callers that want to know).
class SiteChannel : public QObject {
    Q_OBJECT
public:
    static constexpr int kStateError = 11;
    static constexpr int kStateComplete = 12;
    static constexpr int kDefaultTimeoutMs = 60000;

    // timeoutMs counts from the start of each request. replyLimit > 0 tells the channel that its
    // callers read at most that many bytes of a reply: once that many have arrived the request
    // is complete and the rest is not received, so a long reply costs no more than a short one.
    explicit SiteChannel(SiteSession* session, int timeoutMs = kDefaultTimeoutMs, int replyLimit = 0,
                         QObject* parent = nullptr);
    ~SiteChannel() override;

    // Starts a POST of body with FormPostHeaders. False, and nothing sent, while executing.
    bool post(const QString& url, const QString& body);
    // Starts a GET, no body and no extra headers. False, and nothing sent, while executing.
    bool get(const QString& url);
    // Fetches the address and returns the reply; blocks the caller, delivering no user input,
    // until the reply is in or the time-out has passed. *ok (when given) tells success;
    // errorString() the failure.
    QByteArray openUrl(const QString& url, bool* ok = nullptr);

    // Lets the window system run until this channel's request has ended.
    // Handlers of other windows (timer ticks, clicks, other channels' replies) run inside this wait.
    void waitIdle();

    // The rest of the reply, decoded from UTF-8 as one piece.
    QString readAll();
    // At most n bytes from the front of the reply, decoded from UTF-8; the rest stays unread.
    QString readChunk(int n);

    bool isExecuting() const { return m_executing; }
    // The HTTP status of the last reply, 0 when there was none.
    int httpStatus() const { return m_httpStatus; }
    QString errorString() const { return m_errorString; }
    int timeoutMs() const { return m_timeoutMs; }

    // Ends every request under way on every channel (each reports 11), so that every waitIdle
    // returns: called when the program is closed in the middle of a request.
    static void abortAll();

signals:
    // 12: the reply is complete; 11: the request failed. Delivered on the window thread.
    void stateChanged(int state);

private:
    bool start(const QString& method, const QString& url, const QString& body);
    void onReadyRead();
    void onFinished();
    void onTimeout();
    void finish(bool completed, const QString& error);

    SiteSession* m_session;
    int m_timeoutMs;
    int m_replyLimit;
    QPointer<QNetworkReply> m_reply;
    QTimer* m_timer;
    QByteArray m_buffer;
    qsizetype m_readPos = 0;
    bool m_executing = false;
    int m_httpStatus = 0;
    QString m_errorString;
};

// UTF-8 to text; malformed or cut sequences become U+FFFD. No bytes give the empty text.
QString decodeUtf8(const QByteArray& bytes);

// A synchronous GET on the session: the reply's bytes whatever the HTTP status, or no bytes
// after a failure, which is shown ("下载验证码失败! ", or the failure's description under the
// title "错误 "). Blocks the caller, delivering no user input, at most timeoutMs.
QByteArray fetchBytes(SiteSession* session, const QString& url, int timeoutMs = SiteChannel::kDefaultTimeoutMs);

// fetchBytes() written to path. The file is replaced whole, or left as it was when no bytes came.
// Returns whether the file was written.
bool fetchToFile(SiteSession* session, const QString& url, const QString& path,
                 int timeoutMs = SiteChannel::kDefaultTimeoutMs);
