#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Undoes the content coding of a reply body (Content-Encoding): none, gzip or deflate, piece by
// piece as the body arrives, never producing more than the caller has room for. Bytes that do not
// decode, and a compressed stream that ends before its end mark, are failures.
class ContentDecoder {
public:
    virtual ~ContentDecoder() = default;

    // The decoder for a Content-Encoding header value ("", "identity", "gzip", "x-gzip",
    // "deflate"); nullptr, with *error set, for a coding the client does not speak.
    static std::unique_ptr<ContentDecoder> forEncoding(const QByteArray& contentEncoding, QString* error);

    // Decodes the next input bytes and appends the result to *out, at most room bytes. When the
    // input holds more than fits, *overflow is set and the rest is dropped. False on bytes that do
    // not decode (error() says why).
    virtual bool decode(const char* data, qsizetype size, QByteArray* out, qsizetype room, bool* overflow) = 0;
    // The body has ended: true when the coded stream ended properly.
    virtual bool finish() = 0;

    QString error() const { return m_error; }

protected:
    QString m_error;
};
