#pragma once

#include <QString>

// What the availability decision needs to know about the configured seat class. The booking
// window owns one, fixes it with initpx() when it loads and hands it to decideOnReply() on every
// poll; decideOnReply() keeps durationCell up to date, the order fill reads seatCode from it.
//
// The default values are those the booking window's load gives before initpx() runs.
struct SeatSettings {
    int seatColumn = 0;        // index of the reply cell of the configured seat class
    int seatCode = 0;          // the service's code for the seat class, sent in both order bodies
    int noSeatColumn = 14;     // index of the no-seat cell
    bool noSeatAllowed = true; // whether the no-seat cell counts when the seat cell shows no tickets
    QString durationCell;      // cell 4 of the latest reply that passed the column-count test
    // "硬卧无票时订硬座" ("bxzx"): with "硬卧", the hard-seat cell counts when the sleeper cell shows
    // no tickets, and the order is then for a hard seat. -1: no such fallback.
    int fallbackColumn = -1;
    int fallbackCode = 0;
};

// Which cell of a reply showed the tickets that the decision took.
enum class SeatTaken {
    None,     // no tickets
    Seat,     // the configured seat class
    Fallback, // the hard seat, for a hard sleeper that had none
    NoSeat,   // the no-seat cell
};

// The seat settings the order is filled with when the decision took this cell: the fallback's
// seat code for a fallback, the configured one otherwise.
SeatSettings seatsForOrder(const SeatSettings& seats, SeatTaken taken);

// Sets seatColumn, seatCode and noSeatAllowed from the trip settings "zx" and "wz":
//   "硬座": column 13, code 1, noSeatAllowed = textAsBoolean(wz);
//   "硬卧": column 11, code 3, noSeatAllowed untouched (so the fallback stays on); with "bxzx"
//          exactly "1", the hard seat (column 13, code 1) as fallbackColumn and fallbackCode;
//   anything else: nothing changes.
// Call it once, on a SeatSettings that still has its load values.
void initpx(SeatSettings& seats);

// How "wz" reads as a Boolean: a number is true unless it equals zero ("0", "00", "0.0", "-0"),
// "true" and "false" in any letter case are themselves, and every other text (the empty text of a
// missing key included) is true. Numbers are read in the C locale: decimal digits, an optional
// sign, "." as the decimal point, an optional exponent; no hexadecimal forms.
bool textAsBoolean(const QString& text);
