/*
 * Parses one HTTP/1.x reply piece by piece. feed() appends to m_pending and runs parseHead() and
 * then parseBody(); each takes what it can and returns to wait for more bytes when a line or chunk
 * is still incomplete. The state moves from Head to Body to Complete or Failed, and only
 * complete() and setFailed() set the last two; after that, feed(), fail() and endOfStream() change
 * nothing but the leftover flag. startBody() picks the framing from the head and builds the
 * content decoder, and appendRaw() is the one path for body bytes, where the raw limit, the
 * decoded limit and stopAfter are applied. endOfStream() settles a body that runs to the end of
 * the connection, and connectionReusable() reads the flags gathered along the way.
 */
#include "channel/HttpReplyParser.h"

#include <cstring>

namespace {

// A line of the head (status line, header, chunk size) longer than this is no HTTP.
constexpr qsizetype kMaxLine = 16 * 1024;

// Checks the HTTP token rule for header names: at least one byte, only visible ASCII, and none of
// the listed separators. For example, "Content-Type" passes, while "Content Type" and "" fail.
bool isToken(const QByteArray& text) {
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c))
            return false;
    }
    return true;
}

// The comma-separated items of a header value, trimmed and lower-cased.
QList<QByteArray> listItems(const QByteArray& value) {
    QList<QByteArray> items;
    for (const QByteArray& item : value.split(',')) {
        const QByteArray trimmed = item.trimmed().toLower();
        // Empty items from ",," or a trailing comma are dropped, so "Keep-Alive, ,Close" gives
        // "keep-alive" and "close".
        if (!trimmed.isEmpty())
            items.append(trimmed);
    }
    return items;
}

// A header value as the rest of the client may use it: a CR, LF or NUL inside it (which no
// well-formed value holds) becomes a blank, so that it can never end a line of a later request,
// a Cookie header for one.
QByteArray fieldValue(QByteArray value) {
    for (char& c : value) {
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    }
    return value.trimmed();
}

} // namespace

HttpReplyParser::HttpReplyParser(Limits limits, bool headRequest) : m_limits(limits), m_headRequest(headRequest) {}

HttpReplyParser::~HttpReplyParser() = default;

// Scans in arrival order, so the first of several same-named headers wins. An absent header and an
// empty value both give an empty array.
QByteArray HttpReplyParser::header(const QByteArray& name) const {
    for (const auto& [n, v] : m_headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

// Returns every value of that name in arrival order. Callers join them with commas so that
// repeated headers read as one list.
QList<QByteArray> HttpReplyParser::headerValues(const QByteArray& name) const {
    QList<QByteArray> values;
    for (const auto& [n, v] : m_headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            values.append(v);
    }
    return values;
}

bool HttpReplyParser::connectionReusable() const {
    // Any doubt about where a next reply would start rules out reuse: a reply not complete, one
    // cut at stopAfter with bytes unread, extra bytes after it, doubtful framing, or a body that
    // runs to the end of the connection.
    if (m_state != State::Complete || m_stoppedEarly || m_leftover || m_faultyFraming ||
        m_framing == Framing::UntilClose)
        return false;
    // Connection may arrive in several headers. Joining them first lets one token list cover all
    // of them, so "keep-alive" in one header and "close" in another counts as close.
    const QList<QByteArray> connection = listItems(headerValues("Connection").join(','));
    if (connection.contains("close"))
        return false;
    // An HTTP/1.0 connection stays open only on an explicit keep-alive; an HTTP/1.1 connection
    // stays open unless close was asked for.
    if (m_minorVersion == 0)
        return connection.contains("keep-alive");
    return true;
}

void HttpReplyParser::setFailed(const QString& error) {
    // The first outcome sticks: a later failure never overwrites a complete reply or an earlier
    // error.
    if (m_state == State::Complete || m_state == State::Failed)
        return;
    m_state = State::Failed;
    m_error = error;
    m_pending.clear();
    m_body.clear(); // what came of a failed reply is no reply
}

// A failure from the caller goes through the same guard, so it is ignored once the reply is
// already settled.
void HttpReplyParser::fail(const QString& error) {
    setFailed(error);
}

void HttpReplyParser::complete() {
    m_state = State::Complete;
    // Bytes still unparsed at completion belong to no reply, such as the body past stopAfter or
    // bytes beyond a Content-Length. They keep the connection from carrying another request.
    m_leftover = !m_pending.isEmpty();
    m_pending.clear();
}

void HttpReplyParser::feed(const QByteArray& bytes) {
    // Empty input changes nothing; in particular, it does not count as a received byte.
    if (bytes.isEmpty() || m_state == State::Failed)
        return;
    if (m_state == State::Complete) {
        m_leftover = true; // more than the reply: the connection cannot carry another one
        return;
    }
    m_anyByte = true;
    m_pending += bytes;
    // Both parts run in one call: once the head is done the state is Body, and parseBody() takes
    // the rest of m_pending at once.
    if (m_state == State::Head)
        parseHead();
    if (m_state == State::Body)
        parseBody();
}

void HttpReplyParser::endOfStream(End end) {
    if (m_state == State::Complete || m_state == State::Failed)
        return;
    // Only here does the end of the connection finish a reply. An orderly end completes it; a
    // reset or a TLS close without close_notify may have cut it, so the reply fails.
    if (m_state == State::Body && m_framing == Framing::UntilClose) {
        if (end == End::Reset)
            setFailed(QStringLiteral("回复不完整：连接在回复结束前被重置"));
        else if (end == End::NoCloseNotify)
            setFailed(QStringLiteral("回复不完整：安全连接没有正常结束"));
        else
            finishBody();
        return;
    }
    // In any other state the reply is cut short. The message tells a connection closed before any
    // byte apart from one closed in the middle of a reply.
    if (!m_anyByte)
        setFailed(QStringLiteral("服务器没有回复就断开了连接"));
    else
        setFailed(QStringLiteral("回复不完整：连接在回复结束前断开"));
}

// Returns false while no whole line is in, leaving m_pending for the next feed. The line comes
// back without its LF and without a CR just before it.
bool HttpReplyParser::takeLine(QByteArray* line, qsizetype maxLength) {
    const qsizetype newline = m_pending.indexOf('\n');
    // A line that is too long fails even before its end arrives: with a maxLength of 16384, 20000
    // bytes without an LF fail at once.
    if (newline < 0) {
        if (m_pending.size() > maxLength)
            setFailed(QStringLiteral("回复的头部过长"));
        return false;
    }
    if (newline > maxLength) {
        setFailed(QStringLiteral("回复的头部过长"));
        return false;
    }
    *line = m_pending.left(newline);
    if (line->endsWith('\r'))
        line->chop(1);
    m_pending.remove(0, newline + 1);
    return true;
}

void HttpReplyParser::parseHead() {
    QByteArray line;
    while (m_state == State::Head) {
        // Bytes that cannot begin a status line are no HTTP, whether a line end ever comes or not.
        if (!m_statusLineRead && !m_pending.isEmpty()) {
            // Compares only as many bytes as have arrived. With "HT" pending the check passes and
            // waits for more; with "<htm" it fails at once instead of waiting up to the line
            // limit.
            static const QByteArray kStart("HTTP/1.");
            const qsizetype n = qMin(m_pending.size(), kStart.size());
            if (m_pending.left(n) != kStart.left(n)) {
                setFailed(QStringLiteral("服务器的回复不是HTTP回复"));
                return;
            }
        }
        const qsizetype before = m_pending.size();
        // A line may be no longer than the per-line cap or the whole head limit, whichever is
        // smaller.
        if (!takeLine(&line, qMin(kMaxLine, m_limits.maxHeadBytes)))
            return;
        // Counts the bytes consumed, line end included. The total is not reset between interim
        // heads, so all heads of one reply share maxHeadBytes.
        m_headBytes += before - m_pending.size();
        if (m_headBytes > m_limits.maxHeadBytes) {
            setFailed(QStringLiteral("回复的头部过长"));
            return;
        }
        if (!m_statusLineRead) {
            // "HTTP/1.1 200 OK"; the reason phrase may be missing.
            if (!line.startsWith("HTTP/1.") || line.size() < 12 || line[8] != ' ') {
                setFailed(QStringLiteral("服务器的回复不是HTTP回复"));
                return;
            }
            // Fixed offsets: in "HTTP/1.1 200 OK", index 7 is the minor version '1', index 8 a
            // blank, indexes 9 to 11 the code "200", and index 12, when present, must be the blank
            // before the reason.
            const char minor = line[7];
            const QByteArray code = line.mid(9, 3);
            bool ok = false;
            const int status = code.toInt(&ok);
            // Only versions 1.0 and 1.1 and exactly three digits from 100 up are accepted; "099",
            // for example, parses as 99 and is refused.
            if ((minor != '0' && minor != '1') || !ok || code.size() != 3 || status < 100 || status > 999 ||
                (line.size() > 12 && line[12] != ' ')) {
                setFailed(QStringLiteral("服务器的回复不是HTTP回复"));
                return;
            }
            m_minorVersion = minor - '0';
            m_status = status;
            m_statusLineRead = true;
            continue;
        }
        if (!line.isEmpty()) {
            // A line that starts with a blank continues the previous header. With no header before
            // it, it falls through and fails the name check, because the name would start with a
            // blank.
            if ((line[0] == ' ' || line[0] == '\t') && !m_headers.isEmpty()) {
                m_headers.last().second += ' ' + fieldValue(line); // a folded header line
                continue;
            }
            const qsizetype colon = line.indexOf(':');
            // No colon, or a colon in first place, gives an empty name, which fails as no token; a
            // blank before the colon fails too.
            const QByteArray name = colon > 0 ? line.left(colon) : QByteArray();
            if (!isToken(name)) {
                setFailed(QStringLiteral("回复的头部有误"));
                return;
            }
            // Keeps arrival order and duplicates. The value is everything after the first colon,
            // cleaned.
            m_headers.append({name, fieldValue(line.mid(colon + 1))});
            continue;
        }
        // The end of a head. An interim reply (100 Continue, 103 Early Hints) is followed by the real one.
        if (m_status >= 100 && m_status < 200) {
            // A 101 would hand the connection to another protocol, so the reply fails rather than
            // being read on as a head.
            if (m_status == 101) {
                setFailed(QStringLiteral("服务器要求切换协议"));
                return;
            }
            // Reading starts over at a status line, and the interim reply's headers are discarded.
            m_statusLineRead = false;
            m_headers.clear();
            continue;
        }
        // Marked even when startBody() fails right after, so headReceived() can tell a failed body
        // from a failed head.
        m_headDone = true;
        if (startBody())
            m_state = State::Body;
    }
}

bool HttpReplyParser::startBody() {
    QString error;
    // The decoder is set up before the no-body cases, so an unknown Content-Encoding fails even a
    // reply that has no body.
    m_decoder = ContentDecoder::forEncoding(headerValues("Content-Encoding").join(','), &error);
    if (!m_decoder) {
        setFailed(error);
        return false;
    }
    // Replies to HEAD, and 204 or 304 replies, have no body whatever their headers say; any bytes
    // after the head become leftover.
    if (m_headRequest || m_status == 204 || m_status == 304) {
        m_framing = Framing::None;
        complete();
        return false;
    }
    const QList<QByteArray> transfer = listItems(headerValues("Transfer-Encoding").join(','));
    // Transfer-Encoding takes precedence over any Content-Length.
    if (!transfer.isEmpty()) {
        // Transfer-Encoding from an HTTP/1.0 server, or beside a Content-Length, is framing that
        // someone may read otherwise (a proxy on the way, say): the transfer coding frames this
        // body, and the connection carries nothing more.
        m_faultyFraming = m_minorVersion == 0 || !headerValues("Content-Length").isEmpty();
        // Every coding but the last must be identity, and the last must be chunked or identity.
        // For example, "gzip, chunked" fails and "identity, chunked" reads as chunked.
        for (qsizetype i = 0; i + 1 < transfer.size(); ++i) {
            if (transfer[i] != "identity") {
                setFailed(QStringLiteral("回复的传输编码无法识别"));
                return false;
            }
        }
        if (transfer.last() == "chunked") {
            m_framing = Framing::Chunked;
            m_chunkStep = ChunkStep::Size;
        } else if (transfer.last() == "identity") {
            // A final identity coding carries no length, so the body runs to the end of the
            // connection.
            m_framing = Framing::UntilClose;
        } else {
            setFailed(QStringLiteral("回复的传输编码无法识别"));
            return false;
        }
        return true;
    }
    const QList<QByteArray> lengths = headerValues("Content-Length");
    if (!lengths.isEmpty()) {
        qint64 length = -1;
        // Several Content-Length headers or comma lists are allowed only when every item holds the
        // same value: "42, 42" gives 42, while "42, 43", "+42" or an empty item fail.
        for (const QByteArray& value : lengths) {
            for (const QByteArray& item : value.split(',')) {
                bool ok = false;
                const QByteArray digits = item.trimmed();
                const qint64 n = digits.toLongLong(&ok);
                if (!ok || n < 0 || digits.startsWith('+') || digits.startsWith('-') || (length >= 0 && n != length)) {
                    setFailed(QStringLiteral("回复的长度有误"));
                    return false;
                }
                length = n;
            }
        }
        // With stopAfter set, a large declared length is no failure, because reading stops early
        // anyway.
        if (length > m_limits.maxBodyBytes && m_limits.stopAfter < 0) {
            setFailed(QStringLiteral("回复过大（超过%1字节）").arg(m_limits.maxBodyBytes));
            return false;
        }
        m_framing = Framing::Length;
        m_remaining = length;
        // A zero length completes at once. Returning false keeps the state at Complete instead of
        // moving to Body.
        if (length == 0) {
            finishBody();
            return false;
        }
        return true;
    }
    m_framing = Framing::UntilClose;
    return true;
}

bool HttpReplyParser::appendRaw(const char* data, qsizetype size) {
    // Raw, still-encoded bytes are counted against maxBodyBytes here, and the decoded output is
    // capped separately below, so neither form can go past the limit.
    m_rawBodyBytes += size;
    if (m_rawBodyBytes > m_limits.maxBodyBytes) {
        setFailed(QStringLiteral("回复过大（超过%1字节）").arg(m_limits.maxBodyBytes));
        return false;
    }
    // Room for decoded bytes: with maxBodyBytes at 8 MiB and stopAfter at 4096 the cap is 4096,
    // and without stopAfter it is 8 MiB. The decoder is given the cap minus what is already held.
    const qsizetype cap =
        m_limits.stopAfter >= 0 ? qMin(m_limits.stopAfter, m_limits.maxBodyBytes) : m_limits.maxBodyBytes;
    bool overflow = false;
    if (!m_decoder->decode(data, size, &m_body, cap - m_body.size(), &overflow)) {
        setFailed(m_decoder->error());
        return false;
    }
    // Reaching the cap ends reading. With stopAfter set, the reply is complete but shortened;
    // without it, the body was too large and the reply fails. Either way, false tells callers to
    // stop.
    if (overflow || (m_limits.stopAfter >= 0 && m_body.size() >= m_limits.stopAfter)) {
        if (m_limits.stopAfter >= 0) {
            // The reader wants no more than this: the reply is complete, the rest is never read.
            m_stoppedEarly = true;
            complete();
        } else {
            setFailed(QStringLiteral("回复过大（超过%1字节）").arg(m_limits.maxBodyBytes));
        }
        return false;
    }
    return true;
}

void HttpReplyParser::finishBody() {
    // The decoder has the last word before completion: if finish() reports an error, the reply
    // fails with that error instead of completing.
    if (m_decoder && !m_decoder->finish()) {
        setFailed(m_decoder->error());
        return;
    }
    complete();
}

void HttpReplyParser::parseBody() {
    switch (m_framing) {
    case Framing::None:
        complete();
        return;
    case Framing::Length: {
        // Takes at most the bytes still owed. Anything past them stays in m_pending and becomes
        // leftover when the reply completes.
        const qsizetype take = qsizetype(qMin<qint64>(m_remaining, m_pending.size()));
        const QByteArray piece = m_pending.left(take);
        m_pending.remove(0, take);
        m_remaining -= take;
        if (!appendRaw(piece.constData(), piece.size()))
            return;
        if (m_remaining == 0)
            finishBody();
        return;
    }
    case Framing::UntilClose: {
        // Everything received belongs to the body, and completion waits for endOfStream().
        const QByteArray piece = m_pending;
        m_pending.clear();
        appendRaw(piece.constData(), piece.size());
        return;
    }
    case Framing::Chunked:
        parseChunked();
        return;
    }
}

void HttpReplyParser::parseChunked() {
    QByteArray line;
    // Each step either moves on or returns to wait for more bytes, and m_chunkStep records where
    // to resume on the next feed.
    while (m_state == State::Body) {
        switch (m_chunkStep) {
        case ChunkStep::Size: {
            if (!takeLine(&line, kMaxLine))
                return;
            // Chunk extensions after ';' are ignored; "1a;name=x", for example, gives a chunk of
            // 26 bytes.
            const qsizetype extension = line.indexOf(';');
            const QByteArray digits = (extension < 0 ? line : line.left(extension)).trimmed();
            bool ok = false;
            const qint64 size = digits.toLongLong(&ok, 16);
            // Only bare hex digits are accepted, at most 15 of them so the size fits in qint64;
            // signs and a 0x prefix are refused.
            if (!ok || size < 0 || digits.isEmpty() || digits.size() > 15 || digits.startsWith('+') ||
                digits.startsWith('-') || digits.startsWith("0x") || digits.startsWith("0X")) {
                setFailed(QStringLiteral("回复的分块编码有误"));
                return;
            }
            // A size of 0 marks the last chunk, and trailer lines follow it.
            if (size == 0) {
                m_chunkStep = ChunkStep::Trailer;
            } else {
                m_remaining = size;
                m_chunkStep = ChunkStep::Data;
            }
            break;
        }
        case ChunkStep::Data: {
            if (m_pending.isEmpty())
                return;
            const qsizetype take = qsizetype(qMin<qint64>(m_remaining, m_pending.size()));
            const QByteArray piece = m_pending.left(take);
            m_pending.remove(0, take);
            m_remaining -= take;
            if (!appendRaw(piece.constData(), piece.size()))
                return;
            if (m_remaining == 0)
                m_chunkStep = ChunkStep::DataEnd;
            break;
        }
        case ChunkStep::DataEnd:
            // Only an empty line may follow the chunk data; any other content fails.
            if (!takeLine(&line, 2))
                return;
            if (!line.isEmpty()) {
                setFailed(QStringLiteral("回复的分块编码有误"));
                return;
            }
            m_chunkStep = ChunkStep::Size;
            break;
        case ChunkStep::Trailer:
            if (!takeLine(&line, kMaxLine))
                return;
            // Trailer lines are thrown away but counted, with two bytes for each line end, against
            // the same limit as the head.
            m_headBytes += line.size() + 2;
            if (m_headBytes > m_limits.maxHeadBytes) {
                setFailed(QStringLiteral("回复的头部过长"));
                return;
            }
            // The empty line after the trailers ends the body.
            if (line.isEmpty()) {
                finishBody();
                return;
            }
            break;
        }
    }
}
