#pragma once

#include "alerts/Alerts.h"
#include "booking/TripSummary.h"

#include <QString>

// The alerts of a booking, each naming the train, date and seat class of the trip.
namespace BookingAlerts {

// "G1 北京南→上海虹桥 2030-03-15 硬座(包含无座)": what the booking window's summary shows.
QString tripLine(const TripSummary& trip);

Alert ticketsFound(const TripSummary& trip);
Alert captchaWindow(const TripSummary& trip);
// deadline: when payment must be in, as paymentDeadline() words it.
Alert orderPlaced(const TripSummary& trip, const QString& deadline);
// status: the booking window's status at the end, "token失败" or "出错了！".
Alert failed(const TripSummary& trip, const QString& status);
// The confirmation went out and no reply came ("出错了！"): the order may be there.
Alert confirmationUnanswered(const TripSummary& trip, const QString& status);
Alert paymentReminder(const TripSummary& trip, int minutesLeft);
// After "订到了！" the unpaid orders, read while logged in, do not list the train (train: "G1
// 2030-03-15"): the order is not there to pay for.
Alert orderNotFound(const TripSummary& trip, const QString& train);
// The service no longer knows the login: nothing can be ordered until the user logs in again.
Alert loginLost(const TripSummary& trip);

// "北京时间 10:15": the moment by the service's clock (ms since the epoch), in its zone (UTC+8).
// serviceClockKnown false: the moment is by our own clock, and the text says so.
QString paymentDeadline(qint64 serviceMs, bool serviceClockKnown);

} // namespace BookingAlerts
