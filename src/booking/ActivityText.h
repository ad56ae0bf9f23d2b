#pragma once

#include "booking/Confirmation.h"
#include "booking/ExchangeReport.h"
#include "booking/SeatSettings.h"

#include <QString>
#include <QStringList>

// The activity log's lines: what the booking did and what the service answered, each in one line
// of plain words. The time and the round trip are put in front by ActivityLog.
namespace ActivityText {

// A left-ticket query: tickets with the cells that showed them; none, with the cells that said
// so; "-1"; a page without train cells (with the service's words, say a request to log in); an
// HTTP error with its status; a time-out; a failure below HTTP in the channel's words.
QString query(const ExchangeReport& report, bool tickets, const SeatSettings& seats);
// The same, naming the train queried right after "查询" ("查询G2：无票（…）") when train is not "".
QString query(const ExchangeReport& report, bool tickets, const SeatSettings& seats, const QString& train);
// The train and seat class the order goes for: "下单：G2 硬座", with "（硬卧无票，改订硬座）" after
// a fallback.
QString orderTrain(const QString& train, const QString& seatClass, bool fallback);
// Tickets for a lower-ranked train waited for the replies of the higher-ranked ones (waitedFor,
// their codes) for waitedMs of at most boundMs, and the order went for `taken`; unanswered: those
// whose replies had not come when the bound passed.
QString choiceWait(const QStringList& waitedFor, const QStringList& unanswered, qint64 waitedMs, qint64 boundMs,
                   const QString& taken);
// An order attempt: the token, or why there was none.
QString order(const ExchangeReport& report, int attempt, bool token);
// Every attempt went without a token.
QString gaveUp(int attempts);
// The confirmation: its outcome, with the service's words where the reply has them; a
// confirmation sent without a reply says that the order may have been placed.
QString confirmation(const ExchangeReport& report, ConfirmationOutcome outcome);
// The keep-alive: fine, the login gone (the login page), what the service said instead, or why it failed.
QString keepAlive(const ExchangeReport& report);
// The check of the unpaid orders after a placed order: whether the page lists the train (train:
// "G1 2030-03-15", code and ride date), or why it could not be read, pointing to the button.
QString unpaidOrders(const ExchangeReport& report, bool listed, const QString& train);
// The same in a few words, for beside the payment countdown.
QString unpaidOrdersShort(const ExchangeReport& report, bool listed, const QString& train);

// The payment countdown's button, which opens the unpaid orders.
inline const QString kUnpaidOrdersButton = QStringLiteral("去付款（未完成订单）");

// Why a request brought no usable reply: a time-out, the channel's words, an HTTP error; "" when
// it brought a reply of status below 400.
QString failure(const ExchangeReport& report);

// What a page of the service says to the user, in one line of at most kMaxWords characters: its
// script's message, else its error, tips or success notices (with the order number where the
// page has one); "" when it has none of them. With wholeText, a page without such words gives
// its visible text instead.
constexpr int kMaxWords = 100;
QString serviceWords(const QString& page, bool wholeText);

// A reply cell as the user reads it: markup removed, blanks trimmed ("<font>无</font>" is "无").
QString plainCell(const QString& cell);
// The name of a reply cell's seat class: "硬卧", "硬座", "无座", else "第N列".
QString seatName(int column);

// The line with every secret masked: each of the given values (the session's cookies), and
// anything that looks like a password or a cookie field ("password=...", "JSESSIONID=...").
QString redact(const QString& line, const QStringList& secrets);

} // namespace ActivityText
