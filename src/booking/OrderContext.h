#pragma once

#include <QString>

// The text fields from which the order request and the order confirmation build their bodies.
//
// Each booking owns one (BookingEngine::order()), built from one train alone: the decision stores
// that train's detail from its reply, the order fill adds the trip and that train's "id" and
// "start_time", the order request the token; the order captcha window gets a copy with the token
// and adds the typed code. "再提交一遍" sends the same order again, every value as it was. The next
// booking of the same train starts from the values of this one (a reply with a short detail keeps
// the earlier detail fields); a booking of another train starts from an empty order, so that no
// value of one train ever goes out with another's. Code that reads or writes an order takes it as
// a parameter.
struct OrderContext {
    QString trainId;                // the chosen train's "id"
    QString rideDate;               // "ccrq" as stored
    QString fromTelecode;           // telecode of "qsz"
    QString toTelecode;             // telecode of "zdz"
    QString fromStationName;        // "qsz" as stored
    QString toStationName;          // "zdz" as stored
    QString queryDate;              // today, in the ride date's text form
    QString duration;               // the seat settings' durationCell at the fill
    QString startTime;              // the chosen train's "start_time"
    QString trainNumber;            // train detail field 3
    QString arriveTime;             // train detail field 6
    QString detailFromStation;      // train detail field 7
    QString detailToStation;        // train detail field 8
    QString ticketDetail;           // train detail field 9
    QString captchaCode;            // typed into the order captcha window
    QString encodedToStationName;   // "zdz" percent-encoded
    QString mobileNo;               // "sjh"
    QString encodedFromStationName; // "qsz" percent-encoded
    QString idCardNo;               // "sfz"
    QString passengerTickets;       // seat, ",1,", name, ",1,", card, ",", mobile, ",N"
    QString encodedPassengerName;   // "ccr" percent-encoded
    QString trainCode;              // train detail field 0
    QString passengerSeat;          // seatCode in decimal
    QString token;                  // the form token of the last order request that yielded one

    bool operator==(const OrderContext&) const = default;
};
