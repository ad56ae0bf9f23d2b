/*
 * Builds and tears down what a test against the simulated service needs, and logs in through it.
 * The constructor runs its steps in order and returns early at the first failure, so m_ready turns
 * true only when every one of them passed. The destructor stops the distance's relay before the
 * service, then resets process state again.
 */
#include "support/ServiceFixture.h"

#include "channel/SiteChannel.h"
#include "login/LoginExchange.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"
#include "settings/StationListConverter.h"
#include "support/ProcessState.h"
#include "support/SimRecords.h"

#include <QFile>

namespace {
constexpr int kTimeoutMs = 5000;
}

ServiceFixture::ServiceFixture(const ServiceFixtureOptions& options) : m_options(options) {
    resetProcessState();
    sim.setClockOffsetMs(options.clockOffsetMs);
    if (!dir.isValid())
        return;
    // Set before at.start, which writes config.ini into the program folder.
    ProgramFolder::set(dir.path());
    QString error;
    if (!at.start(sim, session, dir.path(), options.https, options.distance, &error)) {
        qWarning("The service cannot be set up: %s", qUtf8Printable(error));
        return;
    }
    sim.addAccount(options.user, options.password);
    if (options.stationTable) {
        QFile stations(stationPath());
        if (!stations.open(QIODevice::WriteOnly))
            return;
        // The service's own station-list script, parsed and turned into ini text, so the client
        // reads the stations the service knows.
        stations.write(StationListConverter::toIni(StationListConverter::parse(sim.stationListScript())));
    }
    if (options.pushesOff &&
        !IniFile::write(QStringLiteral("提醒"), QStringLiteral("推送"), QStringLiteral("0"), configPath()))
        return;
    m_ready = true;
}

ServiceFixture::~ServiceFixture() {
    at.distance.stop();
    sim.stop();
    resetProcessState();
}

QString ServiceFixture::baseUrl() const {
    return at.baseUrl(sim);
}

QString ServiceFixture::sessionId() const {
    return sessionIdOf(session);
}

QString ServiceFixture::captchaCode(SimService::CaptchaKind kind) const {
    return sim.captchaCode(sessionId(), kind);
}

bool ServiceFixture::logIn() {
    const QString base = baseUrl();
    // This fetch gives the session its JSESSIONID and has the service draw the login code; without
    // a cookie or a code nothing is posted and the result is false.
    fetchBytes(&session, base + QLatin1String(LoginExchange::kCaptchaAddress), kTimeoutMs);
    const QString id = sessionId();
    const QString code = captchaCode(SimService::CaptchaKind::Login);
    if (id.isEmpty() || code.isEmpty())
        return false;
    SiteChannel channel(&session, kTimeoutMs);
    channel.post(base + QLatin1String(LoginExchange::kLoginAddress),
                 LoginExchange::body(m_options.user, m_options.password, code));
    // Waits for the reply, so the service's login state is read after it.
    channel.waitIdle();
    return sim.isLoggedIn(id);
}

QList<SimRequest> ServiceFixture::requestsFor(const QString& path) const {
    return ::requestsFor(sim, path);
}

// The match is a byte prefix of the query: an empty queryStart keeps every request for path.
QList<SimRequest> ServiceFixture::requestsWith(const QString& path, const QByteArray& queryStart) const {
    QList<SimRequest> result;
    for (const SimRequest& r : requestsFor(path)) {
        if (r.query.startsWith(queryStart))
            result.append(r);
    }
    return result;
}

QString ServiceFixture::file(const QString& name) const {
    return ProgramFolder::file(name);
}
