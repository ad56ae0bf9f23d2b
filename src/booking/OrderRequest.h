#pragma once

#include "booking/OrderContext.h"
#include "booking/SeatSettings.h"
#include "json/JsonValue.h"

#include <QDate>
#include <QString>

// The order request: the fill of OrderContext once tickets show, the request's form body, the
// form token in its reply, and the reply files that keep what the service said.
//
// An attempt posts orderRequestBody() and reads the whole reply; extractToken() tells whether
// the service opened the passenger form (a token) or not. Every attempt's reply goes to
// "data<N>.txt", a reply without a token also to "error<N>.txt", N the attempt's number.

// At most this many attempts per booking.
inline constexpr int kMaxOrderAttempts = 10;

// Fills the trip's fields of order for train, the train whose reply showed the tickets (the
// order's detail fields came from that reply): the train's "id" and "start_time" (kept as they
// were when train is no object or lacks them), and, read afresh from the settings files, the ride
// date and both station names as stored, their telecodes, today's date in the ride date's form,
// seats.durationCell, mobile and card numbers, the three names percent-encoded as UTF-8, and
// passengerSeat and passengerTickets from seats.seatCode. The train detail, the captcha code
// and the token are not touched.
void initDingPiao(OrderContext& order, const JsonValue& train, const SeatSettings& seats, const QDate& today);

// The order request's form body: 21 "key=value" pieces in a fixed order, every value exactly as
// order holds it, without any encoding (the channel sends the text as GBK, so Chinese station
// names leave as GBK bytes, and ":" and "#" as they are).
QString orderRequestBody(const OrderContext& order);

// The value of the hidden form field org.apache.struts.taglib.html.TOKEN in a reply, when it is
// one or more letters, digits or underscores; "" when there is none.
QString extractToken(const QString& reply);

// The reply files in the program folder: "data<N>.txt" and "error<N>.txt", each replaced whole
// by the text followed by CR LF, in GBK. False when the file could not be written.
QString orderReplyFileName(const QString& kind, int attempt);
bool writeDataFile(int attempt, const QString& reply);
bool writeErrorFile(int attempt, const QString& reply);
