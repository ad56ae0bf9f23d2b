#pragma once

// What every test against the simulated service stands on: a scratch program folder, the service
// itself (on loopback, or at the distance TICKET_SIM_DISTANCE names, so that a whole test program
// can run again at a distance), config.ini's section "服务" pointing at it, station_name.ini made
// from its station list, a cookie session, and a recorder of the messages shown. What stays
// process-wide is reset when the fixture is made and when it goes.
//
// Thin fixtures of each area (the booking's, the windows') add only what is their own.

#include "channel/SiteSession.h"
#include "messages/Messages.h"
#include "sim/SimDistance.h"
#include "sim/SimService.h"
#include "support/ServiceAtDistance.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace TestAccount {
inline const QString kUser = QStringLiteral("demo");
inline const QString kPassword = QStringLiteral("demo1234");
} // namespace TestAccount

struct ServiceFixtureOptions {
    // Where the service stands; loopback when TICKET_SIM_DISTANCE is unset.
    std::optional<SimDistance::Settings> distance = SimDistance::fromEnvironment();
    bool https = false;
    // The service's clock against ours from the start, the login's replies included.
    qint64 clockOffsetMs = 0;
    // The account the service knows.
    QString user = TestAccount::kUser;
    QString password = TestAccount::kPassword;
    // station_name.ini made from the service's own station list.
    bool stationTable = true;
    // "提醒"/"推送" = 0: no pushes through the user's own Apprise configuration.
    bool pushesOff = true;
};

class ServiceFixture {
public:
    explicit ServiceFixture(const ServiceFixtureOptions& options = {});
    ~ServiceFixture();
    ServiceFixture(const ServiceFixture&) = delete;
    ServiceFixture& operator=(const ServiceFixture&) = delete;

    // True once the service runs and the program folder's files are written.
    bool ready() const { return m_ready; }
    const ServiceFixtureOptions& options() const { return m_options; }

    // The address the client uses for the service (at the distance, if any).
    QString baseUrl() const;
    // The JSESSIONID of our session, "" before the first reply.
    QString sessionId() const;
    // The captcha code the service drew for our session.
    QString captchaCode(SimService::CaptchaKind kind = SimService::CaptchaKind::Login) const;

    // Logs the session in through the service's login form, as the login window does (captcha
    // fetched, its code read from the service); true when the service counts it logged in.
    bool logIn();

    // Requests the service received for path (without the query), and those whose query starts
    // with queryStart, in the order they came.
    QList<SimRequest> requestsFor(const QString& path) const;
    QList<SimRequest> requestsWith(const QString& path, const QByteArray& queryStart) const;

    // A file in the program folder.
    QString file(const QString& name) const;

    QTemporaryDir dir;
    SimService sim;
    // Stopped before the service: its relay and proxy in front of it.
    ServiceAtDistance at;
    SiteSession session;
    MessageRecorder recorder;

private:
    ServiceFixtureOptions m_options;
    bool m_ready = false;
};
