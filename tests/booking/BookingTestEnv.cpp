#include "BookingTestEnv.h"

#include "IniFile.h"
#include "JsonValue.h"
#include "OrderCaptchaDialog.h"
#include "ProcessState.h"
#include "ProgramFolder.h"
#include "SelectedTrain.h"
#include "SimRecords.h"
#include "SiteChannel.h"
#include "StationListConverter.h"

#include <QFile>
#include <QNetworkCookie>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

namespace BookingTest {

namespace {
const QString kTripSection = QStringLiteral("购票配置");
const QString kTrainJson = QStringLiteral(R"({"id":"24000000G10B","value":"G1","start_time":"09:00"})");
} // namespace

SimTrain g1Train() {
    SimTrain t;
    t.id = kTrainId;
    t.code = QStringLiteral("G1");
    t.fromTelecode = QStringLiteral("VNP");
    t.toTelecode = QStringLiteral("AOH");
    t.startTime = QStringLiteral("09:00");
    t.arriveTime = QStringLiteral("13:48");
    t.duration = QStringLiteral("04:48");
    t.seats.hardSleeper = QStringLiteral("12");
    t.seats.hardSeat = QStringLiteral("有");
    t.seats.noSeat = QStringLiteral("3");
    return t;
}

BookingWindowOptions fastOptions() {
    BookingWindowOptions o;
    o.pollIntervalMs = 50;
    o.queryTimeoutMs = 1000;
    o.orderTimeoutMs = 1000;
    o.keepAliveIntervalMs = 3600 * 1000;
    o.keepAliveTimeoutMs = 1000;
    o.captchaTimeoutMs = 2000;
    o.today = [] {
        return kToday;
    };
    return o;
}

void writeTrip() {
    const auto set = [](const QString& key, const QString& value) {
        IniFile::write(kTripSection, key, value, configPath());
    };
    set(QStringLiteral("qsz"), QStringLiteral("北京南"));
    set(QStringLiteral("zdz"), QStringLiteral("上海虹桥"));
    set(QStringLiteral("ccrq"), kRideDate);
    set(QStringLiteral("zx"), QStringLiteral("硬座"));
    set(QStringLiteral("ccr"), QStringLiteral("张三"));
    set(QStringLiteral("sfz"), QStringLiteral("110101199001011237"));
    set(QStringLiteral("sjh"), QStringLiteral("13800138000"));
    set(QStringLiteral("wz"), QStringLiteral("1"));
    set(QStringLiteral("cc"), kTrainJson);
    SelectedTrain::set(parseJson(kTrainJson));
}

QString loginBody(const QString& code) {
    return QStringLiteral("loginUser.user_name=") + kUser + QStringLiteral("&nameErrorFocus=&user.password=") +
           kPassword + QStringLiteral("&passwordErrorFocus=&randCode=") + code + QStringLiteral("&randErrorFocus=");
}

QByteArray gbk(const QString& text) {
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

QString fromGbk(const QByteArray& bytes) {
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList activityTexts(const BookingWindow* window) {
    static const QRegularExpression line(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3}  (?: {0,5}\d+ ms| {9})  (.*)$)"));
    QStringList texts;
    const auto* view = window->findChild<QPlainTextEdit*>(QStringLiteral("activityLog"));
    if (!view || view->toPlainText().isEmpty())
        return texts;
    for (const QString& shown : view->toPlainText().split(u'\n')) {
        const QRegularExpressionMatch m = line.match(shown);
        texts.append(m.hasMatch() ? m.captured(1) : QStringLiteral("(malformed) ") + shown);
    }
    return texts;
}

QString lastActivity(const BookingWindow* window, const QString& prefix) {
    const QStringList texts = activityTexts(window);
    for (auto it = texts.crbegin(); it != texts.crend(); ++it) {
        if (it->startsWith(prefix))
            return *it;
    }
    return {};
}

Env::Env(qint64 clockOffsetMs) : Env(EnvOptions{clockOffsetMs}) {}

Env::Env(const EnvOptions& options) {
    resetProcessState();
    sim.setClockOffsetMs(options.clockOffsetMs);
    if (!dir.isValid())
        return;
    ProgramFolder::set(dir.path());
    QString error;
    if (!at.start(sim, session, dir.path(), options.https, options.distance, &error)) {
        qWarning("The service cannot be set up: %s", qUtf8Printable(error));
        return;
    }
    sim.addAccount(kUser, kPassword);
    sim.addTrain(g1Train());

    QFile stations(stationPath());
    if (!stations.open(QIODevice::WriteOnly))
        return;
    stations.write(StationListConverter::toIni(StationListConverter::parse(sim.stationListScript())));
    stations.close();
    // No pushes through the user's own Apprise configuration; a test that wants them switches them on.
    if (!IniFile::write(QStringLiteral("提醒"), QStringLiteral("推送"), QStringLiteral("0"), configPath()))
        return;
    writeTrip();
    m_ready = login();
}

Env::~Env() {
    at.distance.stop();
    sim.stop();
    resetProcessState();
}

void Env::setTrip(const QString& key, const QString& value) {
    IniFile::write(kTripSection, key, value, configPath());
}

bool dialogShown(const BookingWindow* window) {
    return window->captchaDialog() && window->captchaDialog()->isVisible();
}

QString Env::sessionId() const {
    return sessionIdOf(session);
}

QString Env::baseUrl() const {
    return at.baseUrl(sim);
}

bool Env::login() {
    const QString base = baseUrl();
    fetchBytes(&session, base + QStringLiteral("/otsweb/passCodeAction.do?rand=lrand"), 5000);
    const QString id = sessionId();
    const QString code = sim.captchaCode(id, SimService::CaptchaKind::Login);
    if (id.isEmpty() || code.isEmpty())
        return false;
    SiteChannel channel(&session, 5000);
    channel.post(base + QStringLiteral("/otsweb/loginAction.do?method=login"), loginBody(code));
    channel.waitIdle();
    return sim.isLoggedIn(id);
}

std::unique_ptr<BookingWindow> Env::openWindow(const BookingWindowOptions& options) {
    BookingWindowOptions o = options;
    if (!o.alerts)
        o.alerts = &alerts;
    auto window = std::make_unique<BookingWindow>(&session, o);
    window->show();
    return window;
}

QList<SimRequest> Env::select(const QString& path, const QByteArray& queryStart) const {
    QList<SimRequest> result;
    for (const SimRequest& r : sim.requests()) {
        if (r.path == path && r.query.startsWith(queryStart))
            result.append(r);
    }
    return result;
}

QList<SimRequest> Env::leftTicketQueries() const {
    return select(kQueryPath, "method=queryLeftTicket");
}

QList<SimRequest> Env::orderRequests() const {
    return select(kQueryPath, "method=submutOrderRequest");
}

QList<SimRequest> Env::confirmations() const {
    return select(kConfirmPath, "method=confirmPassengerInfoSingle");
}

QList<SimRequest> Env::keepAlives() const {
    return select(kKeepAlivePath, "method=queryPagePassenger");
}

QList<SimRequest> Env::orderCaptchas() const {
    return select(kCaptchaPath, "rand=randp");
}

QList<SimRequest> Env::unpaidOrderPages() const {
    return select(QStringLiteral("/otsweb/order/myOrderAction.do"), "method=queryMyOrderNotComplete");
}

QString Env::file(const QString& name) const {
    return ProgramFolder::file(name);
}

} // namespace BookingTest
