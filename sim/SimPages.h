#pragma once

#include "sim/SimTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// The texts of the service's replies. Every page is UTF-8. The markers the client looks for
// appear only on the pages named for them: "isLogin= true" on loginSucceeded(),
// "请输入正确的验证码" on the captcha pages, the order token only on orderRequestPage().
namespace SimPages {

// A telecode to its station name.
using StationNames = std::function<QString(const QString& telecode)>;

QByteArray loginSucceeded(const QString& user);
QByteArray loginCaptchaWrong();
QByteArray loginPasswordWrong();
QByteArray loginUnknownUser();
// The login form, for GET of the login address; where a page that needs a login redirects.
QByteArray loginForm();
// What the pages of orders show a session without a login: a link to the login page.
QByteArray pleaseLogIn();

// The train list: a JSON array of objects with "end_station_name", "end_time", "id",
// "start_station_name", "start_time" and "value".
QByteArray trainList(const QList<SimTrain>& trains, const StationNames& names);

// One line of the left-ticket reply, cells 0 to 16 separated by ",": 0 the line's index,
// 1 the code in a span, 2 and 3 station<br>time, 4 the duration, 5 to 15 the seat cells
// (11, 13 and 14 from seats, the others "--"), 16 the booking entry. The entry is a link whose
// onclick holds, in parentheses and single quotes, the train's detail joined by "#":
// code, duration, start time, id, from telecode, to telecode, arrival time, from name, to name,
// ticket detail. A train without tickets in seats gets the plain text "预订" instead.
QString leftTicketLine(int index, const SimTrain& train, const SimSeats& seats, const StationNames& names);

// Whether one of the three seat cells offers places: it holds "有" or a count above zero.
bool offersPlaces(const SimSeats& seats);

// The passenger form that the order request opens, with the hidden token field.
QByteArray orderRequestPage(const QString& user, const QString& token);

QByteArray confirmationCaptchaWrong();
QByteArray confirmationTokenWrong();
QByteArray confirmationSucceeded(const SimOrder& order);

QByteArray passengerPage(const QString& user);
// user is empty when the session is not logged in.
QByteArray mainPage(const QString& user);
QByteArray myOrdersPage(const QString& user, const QList<SimOrder>& orders);
// The unpaid orders: a table (id "unpaidOrders") with one row per order, cells order number,
// train code, date, passenger and payment deadline ("yyyy-MM-dd HH:mm:ss") and a "取消订单" button
// (id "cancel_<number>") that asks confirm() and, when confirmed, posts the cancellation and
// alert()s the service's answer; a line saying there are none when the list is empty.
QByteArray unpaidOrdersPage(const QString& user, const QList<SimOrder>& orders);
QByteArray notFound(const QString& path);
// The body of a Status fault that gave none.
QByteArray statusPage(int status);

} // namespace SimPages
