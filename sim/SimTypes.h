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
    QDateTime opensAt;           // the presale moment; invalid: open already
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
    QDateTime received;

    // The first header of that name (case-insensitive), or an empty array.
    QByteArray header(const QByteArray& name) const;
};

// An order placed by a successful confirmation.
struct SimOrder {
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
};

// How the service misbehaves on the requests of one address (SimService::setFault).
// Faults that replace the reply (NoAnswer, CloseConnection, Status, Garbage, Canned) leave the
// service's state alone: no session is opened, no captcha drawn, no login or order done.
// Delay, Truncated, Long and Throttle serve the request as usual and spoil only the sending.
struct SimFault {
    enum class Kind {
        None,
        Delay,           // wait `number` ms, then the usual reply
        NoAnswer,        // keep the connection open without a byte, until the client or stop() ends it
        CloseConnection, // close the connection without a reply
        Status,          // status `number` with `bytes` as an HTML body (a small page when empty)
        Garbage,         // random bytes that are no HTTP at all, then close
        Truncated,       // the usual reply's head promising the whole body, half of it, then close
        Long,            // the usual reply padded with blanks to at least `number` bytes
        Throttle,        // the usual reply sent at `number` bytes per second, in small pieces
        Canned,          // status `number`, exactly `bytes` as the body, `contentType`
    };

    Kind kind = Kind::None;
    int number = 0;
    QByteArray bytes;
    QByteArray contentType;
    int remaining = -1;     // how many more requests it applies to; -1: until cleared
    int bytesPerSecond = 0; // Canned only: send the body at this rate, in small pieces; 0: at once

    static SimFault delay(int ms) { return make(Kind::Delay, ms); }
    static SimFault noAnswer() { return make(Kind::NoAnswer, 0); }
    static SimFault closeConnection() { return make(Kind::CloseConnection, 0); }
    static SimFault status(int code, const QByteArray& body = {}) { return make(Kind::Status, code, body); }
    static SimFault garbage() { return make(Kind::Garbage, 0); }
    static SimFault truncated() { return make(Kind::Truncated, 0); }
    static SimFault longReply(int bytes) { return make(Kind::Long, bytes); }
    static SimFault throttle(int bytesPerSecond) { return make(Kind::Throttle, bytesPerSecond); }
    static SimFault canned(int status, const QByteArray& body, const QByteArray& contentType) {
        return make(Kind::Canned, status, body, contentType);
    }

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
