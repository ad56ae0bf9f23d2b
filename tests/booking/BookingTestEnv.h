#pragma once

// A booking set up against its own simulated service: a program folder with config.ini (the
// trip and the service's address; the pushes through Apprise off) and station_name.ini (made from the service's station
// list), a cookie session logged in through the service's own login form, the train G1 on sale, and a message recorder.
// Used by the booking tests and benchmarks.

#include "Alerts.h"
#include "BookingWindow.h"
#include "Messages.h"
#include "ServiceAtDistance.h"
#include "SimService.h"
#include "SiteSession.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace BookingTest {

inline const QDate kToday(2030, 3, 10);
inline const QString kRideDate = QStringLiteral("2030-03-15");
inline const QString kTrainId = QStringLiteral("24000000G10B");
inline const QString kUser = QStringLiteral("demo");
inline const QString kPassword = QStringLiteral("demo1234");

inline const QString kQueryPath = QStringLiteral("/otsweb/order/querySingleAction.do");
inline const QString kLeftTicketFault = QStringLiteral("/otsweb/order/querySingleAction.do?method=queryLeftTicket");
inline const QString kOrderFault = QStringLiteral("/otsweb/order/querySingleAction.do?method=submutOrderRequest");
inline const QString kConfirmPath = QStringLiteral("/otsweb/order/confirmPassengerAction.do");
inline const QString kKeepAlivePath = QStringLiteral("/otsweb/passengerAction.do");
inline const QString kCaptchaPath = QStringLiteral("/otsweb/passCodeAction.do");

// G1 from 北京南 (VNP) to 上海虹桥 (AOH), on sale: hard sleeper 12, hard seat 有, no seat 3.
SimTrain g1Train();

// Short time-outs and a fast poll; the keep-alive an hour away unless a test wants it.
BookingWindowOptions fastOptions();

// Writes the trip of G1 on 2030-03-15 into config.ini (ProgramFolder set) and chooses the train,
// as the configuration window's restore does at start.
void writeTrip();
// The service's login form, filled in.
QString loginBody(const QString& code);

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

// How the service is set up for a booking. By default it stands where TICKET_SIM_DISTANCE puts
// it (SimDistance::fromEnvironment(): loopback when unset), so that a whole test program can run
// again at a distance.
struct EnvOptions {
    // The service's clock against ours from the start, the login's replies included.
    qint64 clockOffsetMs = 0;
    std::optional<SimDistance::Settings> distance = SimDistance::fromEnvironment();
    bool https = false;
};

class Env {
public:
    explicit Env(qint64 clockOffsetMs = 0);
    explicit Env(const EnvOptions& options);
    ~Env();
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

    // True once the service runs, the files are written and the session is logged in.
    bool ready() const { return m_ready; }

    void setTrip(const QString& key, const QString& value);
    // The JSESSIONID of our session, "" before the first reply.
    QString sessionId() const;
    // Logs the session in through the service's login form (captcha fetched, code read from the service).
    bool login();

    // The window, shown; its alerts go to the recorder below unless the options name a sink.
    std::unique_ptr<BookingWindow> openWindow(const BookingWindowOptions& options = fastOptions());

    // Requests recorded by the service, by kind.
    QList<SimRequest> leftTicketQueries() const;
    QList<SimRequest> orderRequests() const;
    QList<SimRequest> confirmations() const;
    QList<SimRequest> keepAlives() const;
    QList<SimRequest> orderCaptchas() const;
    QList<SimRequest> unpaidOrderPages() const;

    // A file in the program folder.
    QString file(const QString& name) const;

    // The address the client uses for the service (at the distance, if any).
    QString baseUrl() const;

    QTemporaryDir dir;
    SimService sim;
    // Stopped before the service: its relay and proxy in front of it.
    ServiceAtDistance at;
    SiteSession session;
    MessageRecorder recorder;
    AlertRecorder alerts;

private:
    QList<SimRequest> select(const QString& path, const QByteArray& queryStart) const;
    bool m_ready = false;
};

} // namespace BookingTest
