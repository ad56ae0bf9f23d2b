#pragma once

#include <QString>

// The text fields from which the order request and the order confirmation build their bodies.
//
// There is one per process, OrderContext::current(): the decision stores the service's train
// detail into it, the order fill adds the trip, the captcha window the typed code, the order
// request the token. Nothing clears it, so a resubmission reuses every value; only tests call
// resetCurrent(). Code that only reads or writes a context takes it as a parameter, so that a
// test can hand in its own.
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

    // The process-wide context.
    static OrderContext& current();
    // Empties every field of the process-wide context, as at start-up.
    static void resetCurrent();
};
