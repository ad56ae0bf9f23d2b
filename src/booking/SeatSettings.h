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
};

// Sets seatColumn, seatCode and noSeatAllowed from the trip settings "zx" and "wz":
//   "硬座": column 13, code 1, noSeatAllowed = textAsBoolean(wz);
//   "硬卧": column 11, code 3, noSeatAllowed untouched (so the fallback stays on);
//   anything else: nothing changes.
// Call it once, on a SeatSettings that still has its load values.
void initpx(SeatSettings& seats);

// How "wz" reads as a Boolean: a number is true unless it equals zero ("0", "00", "0.0", "-0"),
// "true" and "false" in any letter case are themselves, and every other text (the empty text of a
// missing key included) is true. Numbers are read in the C locale: decimal digits, an optional
// sign, "." as the decimal point, an optional exponent; no hexadecimal forms.
bool textAsBoolean(const QString& text);
