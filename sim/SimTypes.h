#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QPair>
#include <QString>

// Value types of the simulated ticketing service (see SimService.h).

// Certificate and key (PEM files) for serving HTTPS.
struct SimTls {
    QString certFile;
    QString keyFile;
};

// A station of the service: what its published station list holds.
struct SimStation {
    QString name;     // 北京南
    QString telecode; // VNP
    QString pinyin;   // beijingnan
    QString initials; // bjn; empty = the first three letters of pinyin
};

// The three seat cells that the left-ticket reply fills from a train: cell 11 hard sleeper,
// cell 13 hard seat, cell 14 no seat. Each is shown exactly as given: "有", a count such as
// "12", "--" (the class does not exist), "0", or markup such as
// "<font color='darkgray'>无</font>" (sold out). Every other seat cell of the reply is "--".
struct SimSeats {
    QString hardSleeper = QStringLiteral("--");
    QString hardSeat = QStringLiteral("--");
    QString noSeat = QStringLiteral("--");
};

// A train between two stations of the service.
struct SimTrain {
    QString id;   // the service's number for the train, e.g. "24000000G10B"
    QString code; // the code shown to people, e.g. "G1"
    QString fromTelecode;
    QString toTelecode;
    QString date;                // "yyyy-MM-dd" when the train runs on that date only; empty: every date
    QString startTime;           // "09:00"
    QString arriveTime;          // "13:48"
    QString duration;            // "04:48"
    SimSeats seats;              // once the presale has opened
    SimSeats seatsBeforeOpening; // before the presale opens
    QDateTime opensAt;           // the presale moment, on the service clock; invalid: open already
    QString ticketDetail = QStringLiteral("O*****0000M*****0000"); // last field of the booking entry
};

// One request as it reached the service, recorded before any fault applied.
struct SimRequest {
    QString method;                               // "GET", "POST"
    QString path;                                 // without the query, percent-escapes decoded
    QByteArray query;                             // raw, as sent, without the "?"
    QByteArray body;                              // raw bytes, as sent
    QMap<QString, QString> cookies;               // from the Cookie header, name to value
    QList<QPair<QByteArray, QByteArray>> headers; // as sent, ordered by name
    QString sessionId;                            // the JSESSIONID cookie sent, empty when none
    QDateTime received;                           // on the service clock (SimService::serviceNow())

    // The first header of that name (case-insensitive), or an empty array.
    QByteArray header(const QByteArray& name) const;
};

// An order placed by a successful confirmation. The confirmation's fields are read as UTF-8
// (the client percent-encodes its names as UTF-8); the order request's fields as GBK.
struct SimOrder {
    // How long an order waits for its payment before the service cancels it.
    static constexpr int kPayWithinMinutes = 15;

    QString number; // "E" followed by nine digits, as shown on the success page
    QString sessionId;
    QString user;                  // the account that was logged in
    QString passengerName;         // passenger_1_name, decoded
    QString idCardNo;              // passenger_1_cardno
    QString mobileNo;              // passenger_1_mobileno
    QString seatType;              // passenger_1_seat
    QString trainNo;               // orderRequest.train_no
    QString trainCode;             // orderRequest.station_train_code
    QString trainDate;             // orderRequest.train_date
    QString fromTelecode;          // orderRequest.from_station_telecode
    QString toTelecode;            // orderRequest.to_station_telecode
    QString fromStationName;       // orderRequest.from_station_name, decoded
    QString toStationName;         // orderRequest.to_station_name, decoded
    QMap<QString, QString> fields; // every field of the body, decoded
    QByteArray body;               // the raw body

    QDateTime placedAt;     // when the confirmation placed it, on the service clock
    QDateTime payBefore;    // placedAt plus kPayWithinMinutes: the payment deadline
    bool cancelled = false; // by the unpaid orders page's cancel button

    // The order request (submutOrderRequest) whose token this confirmation consumed.
    QString requestFromStationName;       // from_station_telecode_name, decoded
    QString requestToStationName;         // to_station_telecode_name, decoded
    QMap<QString, QString> requestFields; // every field of its body, decoded
    QByteArray requestBody;               // its raw body
};

// How the service misbehaves on the requests of one address (SimService::setFault).
// Faults that replace the reply (NoAnswer, CloseConnection, Reset, Status, Garbage, Canned,
// Endless) leave the service's state alone: no session is opened, no captcha drawn, no login or
// order done. Delay, Truncated, ResetMidReply, Long, Throttle and CloseAfterServing serve the request as usual
// (the captcha drawn, the login done, the token consumed, the order placed) and spoil only the
// sending. Every HTTP reply a fault sends carries the service's Date header, like any other.
struct SimFault {
    enum class Kind {
        None,
        Delay,             // wait `number` ms, then the usual reply
        NoAnswer,          // keep the connection open without a byte, until the client or stop() ends it
        CloseConnection,   // close the connection without a reply
        Status,            // status `number` with `bytes` as an HTML body (a small page when empty; no body for 204)
        Garbage,           // random bytes that are no HTTP at all, then close
        Truncated,         // the usual reply's head promising the whole body, half of it, then close
        Long,              // the usual reply padded with blanks to at least `number` bytes, streamed
        Throttle,          // the usual reply sent at `number` bytes per second, in small pieces
        Canned,            // status `number`, exactly `bytes` as the body, `contentType`
        CloseAfterServing, // served as usual, then the connection closed without a byte of the reply
        Reset,             // the connection reset (RST) before any byte of a reply
        Endless,           // status 200 and a body without length that never ends
        ResetMidReply,     // the usual reply's head and half its body, then the connection reset (RST)
    };

    Kind kind = Kind::None;
    int number = 0;
    QByteArray bytes;
    QByteArray contentType;
    int remaining = -1;     // how many more requests it applies to; -1: until cleared
    int bytesPerSecond = 0; // Canned only: send the body at this rate, in small pieces; 0: at once
    // Headers for every HTTP reply the fault sends (withHeader()).
    QList<QPair<QByteArray, QByteArray>> headers;

    static SimFault delay(int ms) { return make(Kind::Delay, ms); }
    static SimFault noAnswer() { return make(Kind::NoAnswer, 0); }
    static SimFault closeConnection() { return make(Kind::CloseConnection, 0); }
    // Status code with its usual reason phrase ("204 No Content", "400 Bad Request",
    // "401 Unauthorized", "403 Forbidden", "404 Not Found", "407 Proxy Authentication Required",
    // "418 I'm a teapot", "500 Internal Server Error", "502 Bad Gateway", "503 Service
    // Unavailable", ...). A 204 reply carries no body at all (no Content-Length, no
    // Content-Type), whatever body is given. No challenge header comes with 401 or 407; add one
    // with withHeader() where a test wants it.
    static SimFault status(int code, const QByteArray& body = {}) { return make(Kind::Status, code, body); }
    static SimFault garbage() { return make(Kind::Garbage, 0); }
    static SimFault truncated() { return make(Kind::Truncated, 0); }
    // The usual reply, its Content-Length saying the padded size; the padding is written as it
    // goes out, so a reply of 100 MiB costs the service no more memory than a short one.
    static SimFault longReply(int bytes) { return make(Kind::Long, bytes); }
    static SimFault throttle(int bytesPerSecond) { return make(Kind::Throttle, bytesPerSecond); }
    static SimFault canned(int status, const QByteArray& body, const QByteArray& contentType) {
        return make(Kind::Canned, status, body, contentType);
    }
    // The request is served as usual (the login done, the token consumed, the order placed, ...),
    // then the connection is closed without a single byte of the reply: what a client sees when
    // a kept-alive connection ends under its request. A client that sends the request again
    // meets the service's state as the first request left it (a consumed token, for one).
    static SimFault closeAfterServing() { return make(Kind::CloseAfterServing, 0); }
    // The connection is reset (RST, SO_LINGER 0) before any byte of a reply; the request is
    // not served.
    static SimFault reset() { return make(Kind::Reset, 0); }
    // Status 200, "text/html;charset=UTF-8", no Content-Length, and a body of blanks sent in
    // pieces of 64 KiB as fast as the client takes them, until the client closes the connection
    // or the service stops. The request is not served.
    static SimFault endless() { return make(Kind::Endless, 0); }
    // The request is served as usual; its reply's head goes out whole (its Content-Length the
    // whole body's), then half of the body, then the connection is reset (RST): a line that
    // breaks in the middle of a reply, which the client must not take for a short reply.
    static SimFault resetMidReply() { return make(Kind::ResetMidReply, 0); }

    // A canned reply sent at this rate (the long-reply benchmark's slow line).
    SimFault throttled(int rate) const {
        SimFault f = *this;
        f.bytesPerSecond = rate;
        return f;
    }

    // The same fault for the next n requests only; after them the address behaves again.
    SimFault times(int n) const {
        SimFault f = *this;
        f.remaining = n;
        return f;
    }

    // The same fault with one more header on its replies, e.g.
    //   SimFault::canned(200, SimFault::gzip(page), "text/html").withHeader("Content-Encoding", "gzip")
    // A name given here replaces the service's headers of that name (Date, Content-Type,
    // Set-Cookie, ...); given twice, both values are sent. Content-Length and Transfer-Encoding
    // stay the service's own.
    SimFault withHeader(const QByteArray& name, const QByteArray& value) const {
        SimFault f = *this;
        f.headers.append({name, value});
        return f;
    }

    // Bodies for replies with "Content-Encoding: gzip" (see withHeader()):
    // bytes compressed as a gzip stream (RFC 1952);
    static QByteArray gzip(const QByteArray& bytes);
    // a body that starts as gzip (magic, method, header) and then holds no valid deflate data;
    static QByteArray invalidGzip();
    // a valid gzip stream, about 1 MiB, that inflates to kGzipBombSize zero bytes. Built on the
    // first call (in a few milliseconds) and then shared.
    static QByteArray gzipBomb();
    static constexpr qint64 kGzipBombSize = qint64(1) << 30;

private:
    static SimFault make(Kind kind, int number, const QByteArray& bytes = {}, const QByteArray& type = {}) {
        SimFault f;
        f.kind = kind;
        f.number = number;
        f.bytes = bytes;
        f.contentType = type;
        return f;
    }
};

Q_DECLARE_METATYPE(SimRequest)
Q_DECLARE_METATYPE(SimOrder)
Q_DECLARE_METATYPE(SimFault)
