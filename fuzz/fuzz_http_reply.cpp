// The channel's reader of HTTP replies on any bytes a service might send: never more held than its
// bounds, and the same outcome whether the bytes come at once or in small pieces, compressed
// bodies included. Addresses made from any text go on the request line with nothing that cannot
// stand there.

#include "FuzzSupport.h"
#include "channel/HttpAddress.h"
#include "channel/HttpReplyParser.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

struct Outcome {
    HttpReplyParser::State state;
    int status;
    QByteArray body;
    bool reusable;
};

Outcome readReply(const QByteArray& bytes, const HttpReplyParser::Limits& limits, qsizetype piece, bool close) {
    HttpReplyParser parser(limits);
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        parser.feed(bytes.mid(at, piece));
    if (close)
        parser.endOfStream();
    Fuzz::check(parser.body().size() <= limits.maxBodyBytes, "body beyond its bound");
    if (limits.stopAfter >= 0)
        Fuzz::check(parser.body().size() <= limits.stopAfter, "body beyond what the reader wanted");
    if (parser.hasFailed())
        Fuzz::check(!parser.error().isEmpty(), "a failure without words");
    return {parser.state(), parser.status(), parser.body(), parser.connectionReusable()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    HttpReplyParser::Limits limits;
    limits.maxHeadBytes = 2048;
    // The larger bound lets a compressed body decode past the inflater's 16 KiB rounds, where
    // the stream's end may lie in output still held after the last input byte went in.
    limits.maxBodyBytes = (mode & 0x80) ? 64 * 1024 : 4096;
    limits.stopAfter = (mode & 1) ? 100 : -1;
    const bool close = mode & 2;
    const qsizetype piece = 1 + (mode >> 2) % 13;

    const Outcome whole = readReply(bytes, limits, qMax<qsizetype>(1, bytes.size()), close);
    const Outcome pieces = readReply(bytes, limits, piece, close);
    Fuzz::check(whole.state == pieces.state, "the outcome depends on how the bytes were cut");
    Fuzz::check(whole.status == pieces.status, "the status depends on how the bytes were cut");
    Fuzz::check(whole.body == pieces.body, "the body depends on how the bytes were cut");
    Fuzz::check(whole.reusable == pieces.reusable, "reuse depends on how the bytes were cut");

    const QString text = QString::fromLatin1(bytes.left(512));
    if (const std::optional<HttpAddress> address = HttpAddress::fromText(text)) {
        for (const char c : address->target) {
            const auto byte = static_cast<unsigned char>(c);
            Fuzz::check(byte > 0x20 && byte < 0x7F && c != '#', "a byte on the request line that cannot stand there");
        }
        Fuzz::check(address->target.startsWith('/'), "a request target without its slash");
        Fuzz::check(address->port != 0 && !address->host.isEmpty(), "an address without host or port");
        (void)address->resolve(bytes.left(256));
        (void)address->cookieUrl();
    }
    return 0;
}
