#pragma once

#include "channel/ContentDecoder.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

// Reads one HTTP/1.x reply from the bytes of a connection, as they arrive, into its status,
// headers and decoded body. Interim replies (1xx) are passed over. The body is framed by
// Content-Length, by chunked transfer coding or by the end of the connection, and decoded from
// gzip or deflate when the service compressed it.
//
// Nothing the service sends can make it hold more than its limits: a head beyond maxHeadBytes or
// a body beyond maxBodyBytes (before or after decoding) fails the reply. A reader that wants only
// the front of the body sets stopAfter: the reply is complete once that many body bytes are in.
//
//   HttpReplyParser parser({.maxBodyBytes = 8 << 20});
//   parser.feed(bytes);            // as often as bytes come
//   parser.endOfStream(how);       // when the connection closed
//   if (parser.isComplete()) use(parser.status(), parser.body());
//   else if (parser.hasFailed()) report(parser.error());
class HttpReplyParser {
public:
    struct Limits {
        qsizetype maxHeadBytes = 64 * 1024;
        qsizetype maxBodyBytes = 8 * 1024 * 1024;
        qsizetype stopAfter = -1; // complete after this many body bytes; -1: read the whole body
    };
    enum class State { Head, Body, Complete, Failed };

    explicit HttpReplyParser(Limits limits, bool headRequest = false);
    ~HttpReplyParser();
    HttpReplyParser(const HttpReplyParser&) = delete;
    HttpReplyParser& operator=(const HttpReplyParser&) = delete;

    // Takes the next bytes of the connection. Bytes after the end of the reply are not used
    // (see leftover()).
    void feed(const QByteArray& bytes);
    // How a connection ended: in order (TCP's FIN; over TLS its close_notify), by a reset, or over
    // TLS by a TCP close without close_notify, which anyone on the way can forge.
    enum class End { Orderly, Reset, NoCloseNotify };
    // The connection has ended: a body framed by the end of the connection is complete now if the
    // end was orderly, and cut short otherwise; anything else unfinished has failed.
    void endOfStream(End end = End::Orderly);
    // Ends the reading with a failure of the caller's (a time-out, a closed connection).
    void fail(const QString& error);

    State state() const { return m_state; }
    bool isComplete() const { return m_state == State::Complete; }
    bool hasFailed() const { return m_state == State::Failed; }
    bool headReceived() const { return m_state == State::Body || m_state == State::Complete || m_headDone; }
    // Whether any byte of a reply has arrived.
    bool anyByteReceived() const { return m_anyByte; }
    // Whether the head is in and the body ends where the connection ends, so that how the
    // connection ends decides whether the reply is whole.
    bool bodyEndsWithConnection() const { return m_state == State::Body && m_framing == Framing::UntilClose; }
    QString error() const { return m_error; }

    int status() const { return m_status; }
    // Values with blanks in place of any CR, LF or NUL the service put in them.
    const QList<QPair<QByteArray, QByteArray>>& headers() const { return m_headers; }
    // The first header of that name (case-insensitive), or an empty array.
    QByteArray header(const QByteArray& name) const;
    QList<QByteArray> headerValues(const QByteArray& name) const;

    // The decoded body so far (all of it once complete; nothing after a failure).
    const QByteArray& body() const { return m_body; }
    // The connection can carry the next request: the reply is complete, was read to its end,
    // its framing was sound (no Transfer-Encoding from HTTP/1.0, none beside a Content-Length),
    // and neither side asked to close.
    bool connectionReusable() const;
    // Whether the body was cut at stopAfter rather than read to its end.
    bool stoppedEarly() const { return m_stoppedEarly; }

private:
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class ChunkStep { Size, Data, DataEnd, Trailer };

    void parseHead();
    bool startBody();
    void parseBody();
    void parseChunked();
    bool appendRaw(const char* data, qsizetype size);
    void finishBody();
    void setFailed(const QString& error);
    void complete();
    bool takeLine(QByteArray* line, qsizetype maxLength);

    Limits m_limits;
    bool m_headRequest;
    State m_state = State::Head;
    bool m_anyByte = false;
    bool m_headDone = false;
    QString m_error;

    QByteArray m_pending; // received, not yet parsed
    qsizetype m_headBytes = 0;
    bool m_statusLineRead = false;
    int m_status = 0;
    int m_minorVersion = 1;
    QList<QPair<QByteArray, QByteArray>> m_headers;

    Framing m_framing = Framing::None;
    qint64 m_remaining = 0; // Length: body bytes still to come; Chunked: of the current chunk
    ChunkStep m_chunkStep = ChunkStep::Size;
    qint64 m_rawBodyBytes = 0;
    std::unique_ptr<ContentDecoder> m_decoder;
    QByteArray m_body;
    bool m_stoppedEarly = false;
    bool m_leftover = false;      // bytes came after the end of the reply
    bool m_faultyFraming = false; // read as framed, but the connection is not to be trusted further
};
