#pragma once

#include "booking/OrderContext.h"
#include "booking/SeatSettings.h"

#include <QString>
#include <QStringView>

// The decision over one left-ticket reply: does the configured seat class have tickets?
//
// The reply is comma-separated cells: cell 4 the travel duration, cells 11, 13 and 14 the hard
// sleeper, hard seat and no-seat availability, the last cell the booking entry, whose
// "getSelected('...')" argument carries the train detail as "#"-separated fields. The reply "-1"
// means the query found nothing.
//
// The decision reads only the text it is given; it sends nothing and waits for nothing.

// True when the configured seat cell, or failing that and when allowed the no-seat cell, shows
// tickets. Every reply with at least seatColumn + 1 cells stores cell 4 into seats.durationCell,
// whatever the answer. On a yes the train detail of the last cell goes into order
// (parseTrainDetail); on a no, order is not touched.
//
// Cells are found in one pass over the text without building a list of them. A reply with fewer
// than 5 cells that still passes the column-count test (only possible with an unknown seat class,
// column 0) leaves durationCell as it was. A negative column counts as a cell without tickets.
bool decideOnReply(const QString& reply, SeatSettings& seats, OrderContext& order);

// decideOnReply(), telling which cell showed the tickets. With a fallback column set
// (SeatSettings::fallbackColumn), a seat cell without tickets is followed by the fallback cell,
// and only then, when allowed, by the no-seat cell.
SeatTaken decideSeat(const QString& reply, SeatSettings& seats, OrderContext& order);

// Whether an availability cell shows tickets: it contains "有" anywhere, or it is neither "--"
// nor "0" and is shorter than 5 characters (so the empty cell and counts such as "12" do, while
// "<font color='darkgray'>无</font>" does not). Comparisons are exact, blanks are not trimmed.
// Length is counted in UTF-16 units: a character outside the Basic Multilingual Plane counts two.
bool cellShowsTickets(QStringView cell);

// Stores the train detail of a booking entry into order: the first "(...)" run without blanks,
// stripped of "(", ")" and "'", split at "#"; fields 3, 6, 7, 8, 9 and 0 go, in this order, into
// trainNumber, arriveTime, detailFromStation, detailToStation, ticketDetail and trainCode.
// Storing stops at the first field that is missing, so a short or missing detail leaves that
// field and all later ones in this order at their previous values.
void parseTrainDetail(const QString& cell, OrderContext& order);
