#include "SiteChannel.h"

#include "Messages.h"
#include "SiteSession.h"
#include "WholeFile.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

namespace {

// A reply whose HTTP exchange finished counts as complete whatever its status (an error page
// is a reply like any other); failures below HTTP (refused, reset, cut short, TLS) do not.
bool isCompleteReply(const QNetworkReply* reply) {
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError)
        return true;
    const int code = static_cast<int>(error);
    const bool contentError = code >= 201 && code <= 299;
    const bool serverError = code >= 401 && code <= 499;
    return (contentError || serverError) && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

struct BlockingResult {
    QByteArray body;
    bool complete = false;
    bool timedOut = false;
    int status = 0;
    QString error;
};

// One GET that blocks the caller: window events other than user input keep flowing (the
// network needs them), but no click or key reaches any window until it is over.
BlockingResult blockingGet(SiteSession* session, const QString& url, int timeoutMs) {
    BlockingResult result;
    QNetworkReply* reply = session->manager()->get(session->request(urlFromText(url)));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        result.timedOut = true;
        loop.quit();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (result.timedOut) {
        QObject::disconnect(reply, nullptr, &loop, nullptr);
        reply->abort();
        result.error = QStringLiteral("Operation timed out");
    } else {
        result.complete = isCompleteReply(reply);
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (result.complete)
            result.body = reply->readAll();
        else
            result.error = reply->errorString();
    }
    reply->deleteLater();
    return result;
}

QList<SiteChannel*>& liveChannels() {
    static QList<SiteChannel*> channels;
    return channels;
}

} // namespace

SiteChannel::SiteChannel(SiteSession* session, int timeoutMs, int replyLimit, QObject* parent)
    : QObject(parent), m_session(session), m_timeoutMs(timeoutMs), m_replyLimit(replyLimit), m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &SiteChannel::onTimeout);
    liveChannels().append(this);
}

void SiteChannel::abortAll() {
    const QList<SiteChannel*> channels = liveChannels();
    for (SiteChannel* channel : channels) {
        if (channel->m_reply && channel->m_executing)
            channel->finish(false, QStringLiteral("Operation canceled"));
    }
}

SiteChannel::~SiteChannel() {
    liveChannels().removeOne(this);
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

bool SiteChannel::post(const QString& url, const QString& body) {
    return start(QStringLiteral("POST"), url, body);
}

bool SiteChannel::get(const QString& url) {
    return start(QStringLiteral("GET"), url, {});
}

bool SiteChannel::start(const QString& method, const QString& url, const QString& body) {
    if (m_executing)
        return false;
    m_buffer.clear();
    m_readPos = 0;
    m_httpStatus = 0;
    m_errorString.clear();

    QNetworkRequest request = m_session->request(urlFromText(url));
    QNetworkReply* reply = nullptr;
    if (method == QLatin1String("POST")) {
        // FormPostHeaders, line by line.
        request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
        request.setRawHeader("Connection", "Keep-Alive");
        reply = m_session->manager()->post(request, bodyBytes(body));
    } else {
        reply = m_session->manager()->get(request);
    }
    m_reply = reply;
    m_executing = true;
    connect(reply, &QNetworkReply::readyRead, this, &SiteChannel::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &SiteChannel::onFinished);
    m_timer->start(m_timeoutMs);
    return true;
}

void SiteChannel::onReadyRead() {
    if (!m_reply)
        return;
    m_buffer += m_reply->readAll();
    if (m_replyLimit > 0 && m_buffer.size() >= m_replyLimit) {
        // The callers read no further than this: the request is complete, the rest is not received.
        m_httpStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QUrl url = m_reply->url();
        finish(true, {});
        // Cutting the reply short closes its connection: open the next one now, while nothing
        // waits for it, so that the next request does not pay for the connection set-up.
        if (!m_executing)
            m_session->preconnect(url);
    }
}

void SiteChannel::onFinished() {
    if (!m_reply)
        return;
    m_buffer += m_reply->readAll();
    m_httpStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (isCompleteReply(m_reply))
        finish(true, {});
    else
        finish(false, m_reply->errorString());
}

void SiteChannel::onTimeout() {
    if (m_executing)
        finish(false, QStringLiteral("Operation timed out"));
}

void SiteChannel::finish(bool completed, const QString& error) {
    m_timer->stop();
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
    if (!completed) {
        m_buffer.clear();
        m_readPos = 0;
        m_errorString = error;
    }
    m_executing = false;
    // Last: the listener may start the next request on this very channel.
    emit stateChanged(completed ? kStateComplete : kStateError);
}

QByteArray SiteChannel::openUrl(const QString& url, bool* ok) {
    if (ok)
        *ok = false;
    if (m_executing) {
        m_errorString = QStringLiteral("A request is still under way");
        return {};
    }
    // Marked executing for the length of the fetch, so that nothing else starts on this channel meanwhile.
    m_executing = true;
    const BlockingResult result = blockingGet(m_session, url, m_timeoutMs);
    m_executing = false;
    m_httpStatus = result.status;
    m_errorString = result.error;
    if (ok)
        *ok = result.complete;
    return result.body;
}

void SiteChannel::waitIdle() {
    QPointer<SiteChannel> self(this);
    while (self && self->m_executing)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

QString SiteChannel::readAll() {
    const QByteArray rest = m_buffer.mid(m_readPos);
    m_readPos = m_buffer.size();
    return decodeUtf8(rest);
}

QString SiteChannel::readChunk(int n) {
    if (n <= 0)
        return {};
    const QByteArray chunk = m_buffer.mid(m_readPos, n);
    m_readPos += chunk.size();
    return decodeUtf8(chunk);
}

namespace {

// Length of the incomplete UTF-8 sequence at the end of bytes (a valid start of a character
// whose remaining bytes are missing), or 0.
qsizetype incompleteTail(const QByteArray& bytes) {
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: the lead lies further back
        const int length = byte >= 0xC2 && byte <= 0xDF   ? 2
                           : byte >= 0xE0 && byte <= 0xEF ? 3
                           : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                          : 0;
        if (length <= back)
            return 0; // not a lead byte, or its character is complete
        if (back >= 2) {
            // The second byte must fit the lead, or the bytes are malformed rather than cut.
            const auto second = static_cast<unsigned char>(bytes[size - back + 1]);
            const unsigned char low = byte == 0xE0 ? 0xA0 : byte == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = byte == 0xED ? 0x9F : byte == 0xF4 ? 0x8F : 0xBF;
            if (second < low || second > high)
                return 0;
        }
        return back;
    }
    return 0;
}

} // namespace

QString decodeUtf8(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return {};
    // A reply cut inside a character (a chunk that ends mid-character) ends in one U+FFFD,
    // not one per byte of the cut character.
    const qsizetype tail = incompleteTail(bytes);
    if (tail == 0)
        return QString::fromUtf8(bytes);
    return QString::fromUtf8(bytes.first(bytes.size() - tail)) + QChar(QChar::ReplacementCharacter);
}

QByteArray fetchBytes(SiteSession* session, const QString& url, int timeoutMs) {
    const BlockingResult result = blockingGet(session, url, timeoutMs);
    if (result.timedOut) {
        Messages::show(QStringLiteral("下载验证码失败! "));
        return {};
    }
    if (!result.complete) {
        Messages::show(result.error, QStringLiteral("错误 "), MessageIcon::Information);
        return {};
    }
    return result.body;
}

bool fetchToFile(SiteSession* session, const QString& url, const QString& path, int timeoutMs) {
    const QByteArray bytes = fetchBytes(session, url, timeoutMs);
    if (bytes.isEmpty())
        return false;
    return WholeFile::write(path, bytes);
}
