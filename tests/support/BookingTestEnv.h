#pragma once

// A booking set up against its own simulated service: the service fixture (program folder, the
// service, station table, session, message recorder) with the trip in config.ini, the train G1 on
// sale and the session logged in through the service's own login form; an alert recorder. Used by
// the booking tests, the distance tests and the benchmarks.

#include "alerts/Alerts.h"
#include "booking/BookingWindow.h"
#include "login/LoginExchange.h"
#include "messages/Messages.h"
#include "sim/SimService.h"
#include "sim/SimTrains.h"
#include "support/ServiceFixture.h"
#include "support/TestTrip.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace BookingTest {

inline const QDate& kToday = TestTrip::kToday;
inline const QString& kRideDate = TestTrip::kRideDate;
inline const QString kTrainId = QStringLiteral("24000000G10B");
inline const QString& kUser = TestAccount::kUser;
inline const QString& kPassword = TestAccount::kPassword;

inline const QString kQueryPath = QStringLiteral("/otsweb/order/querySingleAction.do");
inline const QString kLeftTicketFault = QStringLiteral("/otsweb/order/querySingleAction.do?method=queryLeftTicket");
inline const QString kOrderFault = QStringLiteral("/otsweb/order/querySingleAction.do?method=submutOrderRequest");
inline const QString kConfirmPath = QStringLiteral("/otsweb/order/confirmPassengerAction.do");
inline const QString kKeepAlivePath = QStringLiteral("/otsweb/passengerAction.do");
inline const QString kCaptchaPath = QStringLiteral("/otsweb/passCodeAction.do");

// G1 from 北京南 (VNP) to 上海虹桥 (AOH), on sale: hard sleeper 12, hard seat 有, no seat 3.
inline SimTrain g1Train() {
    return SimTrains::g1OnSale();
}

// Short time-outs and a fast poll; the keep-alive an hour away unless a test wants it.
BookingWindowOptions fastOptions();

// Writes the trip of G1 on 2030-03-15 into config.ini (ProgramFolder set) and chooses the train,
// as the configuration window's restore does at start.
inline void writeTrip() {
    TestTrip::write(true);
}
// The service's login form, filled in with the account and the code.
inline QString loginBody(const QString& code) {
    return LoginExchange::body(kUser, kPassword, code);
}

QByteArray gbk(const QString& text);
QString fromGbk(const QByteArray& bytes);
// The bytes of a file, or an empty array.
QByteArray fileBytes(const QString& path);

// Whether the booking window's order captcha window is open.
bool dialogShown(const BookingWindow* window);

// The activity log's lines as the window shows them, each without its time and round trip
// (both checked to be there: "HH:mm:ss.zzz", then "N ms" or blanks).
QStringList activityTexts(const BookingWindow* window);
// The last of them that starts with prefix, or "".
QString lastActivity(const BookingWindow* window, const QString& prefix);

// How the service is set up for a booking: where it stands (loopback unless TICKET_SIM_DISTANCE
// says otherwise), over HTTPS or not, its clock against ours.
using EnvOptions = ServiceFixtureOptions;

class Env : public ServiceFixture {
public:
    explicit Env(qint64 clockOffsetMs = 0);
    explicit Env(const EnvOptions& options);

    // True once the service runs, the files are written and the session is logged in.
    bool ready() const { return m_ready; }

    void setTrip(const QString& key, const QString& value) { TestTrip::set(key, value); }
    // Logs the session in again through the service's login form.
    bool login() { return logIn(); }

    // The window, shown; its alerts go to the recorder below unless the options name a sink.
    std::unique_ptr<BookingWindow> openWindow(const BookingWindowOptions& options = fastOptions());

    // Requests recorded by the service, by kind.
    QList<SimRequest> leftTicketQueries() const;
    QList<SimRequest> orderRequests() const;
    QList<SimRequest> confirmations() const;
    QList<SimRequest> keepAlives() const;
    QList<SimRequest> orderCaptchas() const;
    QList<SimRequest> unpaidOrderPages() const;

    AlertRecorder alerts;

private:
    bool m_ready = false;
};

} // namespace BookingTest
