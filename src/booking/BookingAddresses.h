#pragma once

#include "json/JsonValue.h"

#include <QString>

#include <optional>

// The service's addresses that the booking engine talks to, each the dynamic site's base (as
// serviceDynamicBase() gives it, without a trailing "/") followed by a fixed path.
namespace BookingAddresses {

// The left-ticket query of one train on one date between two stations. The values go in as
// they are, without any encoding, followed by the query's fixed tail.
QString leftTicketQuery(const QString& base, const QString& rideDate, const QString& fromTelecode,
                        const QString& toTelecode, const QString& trainNo);
// The order request ("submutOrderRequest"), posted when tickets show.
QString orderRequest(const QString& base);
// The passenger page, fetched to keep the login alive.
QString keepAlive(const QString& base);
// The order captcha image; the number behind "randp&" is the same on every call.
QString orderCaptcha(const QString& base);
// The order confirmation ("confirmPassengerInfoSingle").
QString confirmation(const QString& base);
// The service's page of the session's unpaid orders, where the user pays.
QString unpaidOrders(const QString& base);

} // namespace BookingAddresses

// The chosen train's "id", the service's number for the train; nothing when no train is chosen
// or the chosen one carries no "id".
std::optional<QString> getTrainNo();

// The left-ticket query of the trip as configured now: the ride date "ccrq" and the telecodes of
// "qsz" and "zdz" from the settings files, and the chosen train's number. A station that the
// table does not know puts an empty telecode into the address (the service's reply decides);
// without a train the address cannot be built and is empty.
QString buildLeftTicketQueryUrl(const QString& base);
// The same query for another train object (a further candidate): empty when it has no "id".
QString buildLeftTicketQueryUrl(const QString& base, const JsonValue& train);
