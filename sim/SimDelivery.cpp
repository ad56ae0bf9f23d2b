/*
 * Puts a reply on the wire for the embedded HTTP server library, or spoils it as a test fault
 * asks. Faults that replace the reply either act on the raw connection, found by its local and
 * remote ports (hang, close, reset, garbage), or build a reply of their own. Faults applied to a
 * served reply pad, throttle, cut short or drop it. Ordinary bodies go through a content provider
 * so their bytes pass unchanged, while truncated replies write a hand-made head straight to the
 * socket. Every wait checks the stop signal.
 */
#include "sim/SimDelivery.h"

#include "sim/SimClock.h"
#include "sim/SimPages.h"
#include "sim/SimService.h"
#include "sim/SimSocket.h"
#include "sim/SimStopSignal.h"

#include <QRandomGenerator>

#include <httplib.h>

namespace {

// The pieces in which long and endless bodies go out.
constexpr qsizetype kPiece = 64 * 1024;

// For the heads the service writes itself (a truncated reply); the server library has the same.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 407:
        return "Proxy Authentication Required";
    case 418:
        return "I'm a teapot";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// The headers in list with that name replaced by those in added (by name, case-insensitive).
QList<QPair<QByteArray, QByteArray>> replacedHeaders(QList<QPair<QByteArray, QByteArray>> list,
                                                     const QList<QPair<QByteArray, QByteArray>>& added) {
    // Each added name first removes every existing header of that name, so a fault's header
    // overrides rather than duplicates. For example, [Content-Type: text/html, X-A: 1] plus
    // [content-type: text/plain] yields [X-A: 1, content-type: text/plain].
    for (const auto& [name, value] : added) {
        list.removeIf([&name](const QPair<QByteArray, QByteArray>& h) {
            return h.first.compare(name, Qt::CaseInsensitive) == 0;
        });
    }
    return list + added;
}

// Returns the first match, or an empty array when the header is absent, so an empty value cannot
// be told from a missing header.
QByteArray headerValue(const QList<QPair<QByteArray, QByteArray>>& list, const QByteArray& name) {
    for (const auto& [n, v] : list) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

const QByteArray& blanks() {
    // Built once on first use: a 64 KiB run of spaces shared by padded and endless bodies.
    static const QByteArray piece(kPiece, ' ');
    return piece;
}

int connectionOf(const httplib::Request& req) {
    return SimSocket::findConnection(req.local_port, req.remote_port);
}

} // namespace

bool SimDelivery::hasNoBody(int status) {
    return status == 204 || (status >= 100 && status < 200);
}

bool SimDelivery::sendInsteadOfServing(const SimFault& fault, const httplib::Request& req, httplib::Response& res) {
    switch (fault.kind) {
    case SimFault::Kind::NoAnswer: {
        const int fd = connectionOf(req);
        // The connection stays open with nothing sent until the client hangs up or the service
        // stops, and is then shut down.
        SimSocket::waitForHangup(fd, [this] { return m_stop.isRaised(); });
        SimSocket::shutdownConnection(fd);
        return true;
    }
    case SimFault::Kind::CloseConnection:
        SimSocket::shutdownConnection(connectionOf(req));
        return true;
    case SimFault::Kind::Reset:
        SimSocket::resetConnection(connectionOf(req));
        return true;
    case SimFault::Kind::Garbage: {
        // Between 512 and 1023 random bytes.
        QByteArray noise(512 + QRandomGenerator::global()->bounded(512), '\0');
        for (char& c : noise)
            c = char(QRandomGenerator::global()->bounded(256));
        noise[0] = '\x01'; // never the start of a status line
        const int fd = connectionOf(req);
        SimSocket::writeRaw(fd, req.ssl, noise);
        SimSocket::shutdownConnection(fd);
        return true;
    }
    case SimFault::Kind::Status: {
        SimReply reply;
        reply.status = fault.number;
        // Without canned bytes, the status gets the service's standard page for that number.
        reply.body = fault.bytes.isEmpty() ? SimPages::statusPage(fault.number) : fault.bytes;
        reply.headers = fault.headers;
        send(res, reply, 0);
        return true;
    }
    case SimFault::Kind::Canned: {
        SimReply reply;
        reply.status = fault.number;
        reply.contentType = fault.contentType;
        reply.body = fault.bytes;
        reply.headers = fault.headers;
        send(res, reply, fault.bytesPerSecond);
        return true;
    }
    case SimFault::Kind::Endless:
        sendEndless(res, fault.headers);
        return true;
    case SimFault::Kind::Delay:
        // fault.number is the delay in ms. A false result means the stop signal was raised, so the
        // connection is shut down instead of served.
        if (!m_stop.sleepUnlessRaised(fault.number)) {
            SimSocket::shutdownConnection(connectionOf(req));
            return true;
        }
        return false;
    default:
        return false;
    }
}

void SimDelivery::sendServed(SimReply reply, const std::optional<SimFault>& fault, const httplib::Request& req,
                             httplib::Response& res) {
    const SimFault::Kind kind = fault ? fault->kind : SimFault::Kind::None;
    // The fault's headers apply to every kind below, including the plain send used for unlisted
    // kinds.
    if (fault)
        reply.headers = replacedHeaders(reply.headers, fault->headers);
    switch (kind) {
    case SimFault::Kind::Long:
        send(res, reply, 0, fault->number);
        break;
    case SimFault::Kind::Truncated:
        sendTruncated(req, reply);
        break;
    case SimFault::Kind::ResetMidReply:
        sendTruncated(req, reply, true);
        break;
    case SimFault::Kind::Throttle:
        // qMax keeps a zero or negative rate from turning into an unthrottled send.
        send(res, reply, qMax(1, fault->number));
        break;
    case SimFault::Kind::CloseAfterServing:
        // Nothing of the reply goes out; what the server library then writes meets a closed connection.
        SimSocket::shutdownConnection(connectionOf(req));
        break;
    default:
        send(res, reply, 0);
        break;
    }
}

void SimDelivery::send(httplib::Response& res, const SimReply& reply, int bytesPerSecond, qint64 padTo) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        res.set_header(name.toStdString(), value.toStdString());
    // A Content-Type among the headers (a fault's) replaces the reply's own.
    const QByteArray givenType = headerValue(reply.headers, "Content-Type");
    const std::string contentType = (givenType.isEmpty() ? reply.contentType : givenType).toStdString();
    // The header copy is dropped, and the type travels instead through the set_content call or
    // content provider below.
    if (!givenType.isEmpty())
        res.headers.erase("Content-Type");
    // 1xx and 204 replies stop after the status and headers, with no content set at all.
    if (hasNoBody(reply.status))
        return;
    // Sent through a content provider, so that the library neither compresses the body nor
    // changes a byte of it; a throttled reply goes out a small piece every 50 ms. The padding of
    // a long reply is written piece by piece as it goes out, never held whole.
    const qint64 length = qMax<qint64>(reply.body.size(), padTo);
    if (length == 0) {
        res.set_content(std::string(), contentType);
        return;
    }
    const QByteArray body = reply.body;
    // A throttled piece is a twentieth of the rate, one per 50 ms. For example, 2000 bytes/s gives
    // 100-byte pieces, and 10 bytes/s becomes 1 byte per piece.
    const size_t piece = bytesPerSecond > 0 ? size_t(qMax(1, bytesPerSecond / 20)) : size_t(kPiece);
    res.set_content_provider(
        size_t(length), contentType,
        [this, body, piece, bytesPerSecond, length](size_t offset, size_t remaining, httplib::DataSink& sink) {
            size_t n = std::min(remaining, piece);
            bool written = false;
            // A piece never straddles the body and the padding. Offsets inside the body copy real
            // bytes up to its end, and blanks fill the rest up to length.
            if (offset < size_t(body.size())) {
                n = std::min(n, size_t(body.size()) - offset);
                written = sink.write(body.constData() + offset, n);
            } else {
                n = std::min(n, size_t(blanks().size()));
                written = sink.write(blanks().constData(), n);
            }
            if (!written)
                return false;
            // There is no sleep after the final piece. A stop raised during a sleep aborts the
            // transfer.
            if (bytesPerSecond > 0 && offset + n < size_t(length))
                return m_stop.sleepUnlessRaised(50);
            return true;
        });
}

void SimDelivery::sendTruncated(const httplib::Request& req, const SimReply& reply, bool reset) {
    // An empty body still promises 100 bytes, so the client always gets fewer than announced. For
    // example, a 10-byte body promises 10 and sends 5.
    const qsizetype promised = reply.body.isEmpty() ? 100 : reply.body.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    const bool dated = !headerValue(reply.headers, "Date").isEmpty();
    // Date and Content-Type are added only when the reply's headers lack them, and every reply
    // header follows, so a fault's own values are the ones sent.
    if (!dated)
        head += "Date: " + SimService::httpDate(m_clock.now()) + "\r\n";
    if (headerValue(reply.headers, "Content-Type").isEmpty())
        head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(promised) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    const int fd = connectionOf(req);
    SimSocket::writeRaw(fd, req.ssl, head + reply.body.left(reply.body.size() / 2));
    if (reset) {
        // Waiting up to 500 ms for the written bytes to leave lets the partial reply reach the
        // client before the reset.
        SimSocket::waitUntilSent(fd, 500);
        SimSocket::resetConnection(fd);
    } else
        SimSocket::shutdownConnection(fd);
}

void SimDelivery::sendEndless(httplib::Response& res, const QList<QPair<QByteArray, QByteArray>>& headers) {
    res.status = 200;
    for (const auto& [name, value] : headers)
        res.set_header(name.toStdString(), value.toStdString());
    QByteArray contentType = headerValue(headers, "Content-Type");
    if (contentType.isEmpty())
        contentType = SimReply().contentType;
    // The header is always erased, and the type, from the headers or a default reply, goes only
    // through the provider.
    res.headers.erase("Content-Type");
    // Without a length (and not chunked, which the library might compress): the body ends only
    // with the connection. The library stops calling once the client is gone or the server stops.
    res.set_content_provider(contentType.toStdString(), [this](size_t, httplib::DataSink& sink) {
        // Each call writes one 64 KiB block of spaces. A raised stop or a failed write ends the
        // body.
        if (m_stop.isRaised())
            return false;
        return sink.write(blanks().constData(), size_t(blanks().size()));
    });
}
