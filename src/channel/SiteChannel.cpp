#include "channel/SiteChannel.h"

#include "channel/HttpExchange.h"
#include "channel/ProgramClosing.h"
#include "channel/SiteSession.h"
#include "files/WholeFile.h"
#include "messages/Messages.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

QList<SiteChannel*>& liveChannels() {
    static QList<SiteChannel*> channels;
    return channels;
}

std::optional<HttpRequest> requestFor(const QByteArray& method, const QString& url, const QString& body,
                                      bool sendOnce = false) {
    const std::optional<HttpAddress> address = HttpAddress::fromText(url);
    if (!address)
        return std::nullopt;
    HttpRequest request;
    request.method = method;
    request.address = *address;
    request.sendOnce = sendOnce;
    if (method == "POST") {
        request.body = gbkBytes(body);
        request.formPost = true;
    }
    return request;
}

QString badAddressText(const QString& url) {
    return QStringLiteral("地址无效：") + (url.isEmpty() ? QStringLiteral("（空）") : url.left(200));
}

} // namespace

SiteChannel::SiteChannel(SiteSession* session, int timeoutMs, int replyLimit, QObject* parent)
    : QObject(parent), m_session(session), m_timeoutMs(timeoutMs), m_replyLimit(replyLimit) {
    liveChannels().append(this);
}

SiteChannel::~SiteChannel() {
    liveChannels().removeOne(this);
    if (m_exchange) {
        m_exchange->disconnect(this);
        m_exchange->abort();
        m_exchange->deleteLater();
    }
}

void SiteChannel::closeAll() {
    ProgramClosing::begin();
    const QList<SiteChannel*> channels = liveChannels();
    for (SiteChannel* channel : channels) {
        if (liveChannels().contains(channel) && channel->m_executing)
            channel->finish(false, QStringLiteral("程序正在关闭"));
    }
}

bool SiteChannel::isClosing() {
    return ProgramClosing::isClosing();
}

bool SiteChannel::post(const QString& url, const QString& body) {
    return start("POST", url, body);
}

bool SiteChannel::get(const QString& url) {
    return start("GET", url, {});
}

bool SiteChannel::start(const QByteArray& method, const QString& url, const QString& body) {
    if (m_executing || ProgramClosing::isClosing())
        return false;
    m_buffer.clear();
    m_readPos = 0;
    m_httpStatus = 0;
    m_timedOut = false;
    m_certificateRefused = false;
    m_elapsedMs = 0;
    m_requestSent = false;
    m_replyUrl.clear();
    m_redirectUrl.clear();
    m_errorString.clear();
    m_executing = true;

    const std::optional<HttpRequest> request = requestFor(method, url, body, m_sendOnce);
    if (!request || !m_session) {
        // Nothing can be sent; the failure is reported from the event loop, as any other would be.
        const QString error = badAddressText(url);
        QTimer::singleShot(0, this, [this, error] {
            if (m_executing && !m_exchange)
                finish(false, error);
        });
        return true;
    }
    HttpReplyParser::Limits limits;
    limits.maxBodyBytes = kMaxReplyBytes;
    limits.stopAfter = m_replyLimit > 0 ? m_replyLimit : -1;
    auto* exchange = new HttpExchange(m_session, *request, limits, this);
    m_exchange = exchange;
    connect(exchange, &HttpExchange::finished, this, &SiteChannel::onFinished);
    exchange->setSilenceLimit(m_silenceMs);
    exchange->start(m_timeoutMs);
    return true;
}

void SiteChannel::onFinished(const HttpResult& result) {
    if (m_exchange) {
        m_exchange->disconnect(this);
        m_exchange->deleteLater();
        m_exchange = nullptr;
    }
    m_elapsedMs = result.elapsedMs;
    m_timedOut = result.timedOut;
    m_certificateRefused = result.tlsFailure;
    m_requestSent = result.sent;
    if (result.complete) {
        m_httpStatus = result.status;
        m_buffer = result.body;
        m_replyUrl = result.url;
        m_redirectUrl = result.redirectUrl;
    }
    finish(result.complete, result.error);
}

void SiteChannel::finish(bool completed, const QString& error) {
    if (m_exchange) {
        HttpExchange* exchange = m_exchange;
        m_exchange = nullptr;
        exchange->disconnect(this);
        exchange->abort();
        exchange->deleteLater();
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
        m_errorString = QStringLiteral("上一个请求尚未结束");
        return {};
    }
    m_httpStatus = 0;
    m_timedOut = false;
    m_errorString.clear();
    const std::optional<HttpRequest> request = requestFor("GET", url, {});
    if (!request || !m_session) {
        m_errorString = badAddressText(url);
        return {};
    }
    HttpReplyParser::Limits limits;
    limits.maxBodyBytes = kMaxReplyBytes;
    // Marked executing for the length of the fetch, so that nothing else starts on this channel meanwhile.
    m_executing = true;
    const HttpResult result = blockingHttpRequest(m_session, *request, limits, m_timeoutMs);
    m_executing = false;
    m_elapsedMs = result.elapsedMs;
    m_timedOut = result.timedOut;
    m_httpStatus = result.status;
    m_errorString = result.error;
    if (ok)
        *ok = result.complete;
    return result.body;
}

void SiteChannel::waitIdle() {
    QPointer<SiteChannel> self(this);
    while (self && self->m_executing && !ProgramClosing::isClosing())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

QString SiteChannel::readAll() {
    const QByteArray rest = m_buffer.mid(m_readPos);
    m_readPos = m_buffer.size();
    return decodeUtf8(rest);
}

QByteArray SiteChannel::readAllBytes() {
    const QByteArray rest = m_buffer.mid(m_readPos);
    m_readPos = m_buffer.size();
    return rest;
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
    if (ProgramClosing::isClosing())
        return {};
    const std::optional<HttpRequest> request = requestFor("GET", url, {});
    if (!request || !session) {
        Messages::show(badAddressText(url), QStringLiteral("错误 "), MessageIcon::Information);
        return {};
    }
    HttpReplyParser::Limits limits;
    limits.maxBodyBytes = SiteChannel::kMaxReplyBytes;
    const HttpResult result = blockingHttpRequest(session, *request, limits, timeoutMs);
    if (!result.complete) {
        // Nobody is left to read a message while the program closes.
        if (!ProgramClosing::isClosing())
            Messages::show(result.error, QStringLiteral("错误 "),
                           result.tlsFailure ? MessageIcon::Warning : MessageIcon::Information);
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
