/*
 * The constructor makes Private, which fills the route table from every handler area; each data,
 * session and record function then takes the state's one mutex and reads, changes or copies the
 * state under it. The clock functions go straight to the state's clock without that lock.
 */
#include "sim/SimService.h"

#include "settings/StationListConverter.h"
#include "sim/SimHandlers.h"
#include "sim/SimServicePrivate.h"

#include <QLocale>

#include <httplib.h> // the running server's type, for Private's constructor

// The service's public functions for its clock, data and records; running it: SimServer.cpp;
// its faults: SimFaults.cpp; its addresses: SimHandlers.h.

namespace {

// A station without initials uses the first three letters of its pinyin: pinyin "beijingnan" gives
// "bei".
QString initialsOf(const SimStation& s) {
    return s.initials.isEmpty() ? s.pinyin.left(3) : s.initials;
}

} // namespace

// Every area adds its addresses here, while the service is made, so the table is complete before
// any start() lets a thread route through it.
SimService::Private::Private(SimService* owner) : q(owner) {
    SimHandlers::addCaptcha(routes, state, *owner);
    SimHandlers::addLogin(routes, state, *owner);
    SimHandlers::addTrainQueries(routes, state, *owner);
    SimHandlers::addOrderRequest(routes, state, *owner);
    SimHandlers::addConfirmation(routes, state, *owner);
    SimHandlers::addMyOrders(routes, state, *owner);
    SimHandlers::addMainPages(routes, state, *owner);
}

SimService::SimService(QObject* parent) : QObject(parent), d(std::make_unique<Private>(this)) {}

// stop() joins the listener and destroys the server before d, with the state and routes its
// handlers use, is destroyed.
SimService::~SimService() {
    stop();
}

// --- clock ---

void SimService::setClockOffsetMs(qint64 ms) {
    d->state.clock.setOffsetMs(ms);
}

qint64 SimService::clockOffsetMs() const {
    return d->state.clock.offsetMs();
}

QDateTime SimService::serviceNow() const {
    return d->state.clock.now();
}

QByteArray SimService::httpDate(const QDateTime& time) {
    // Whole seconds since the epoch, rounded down also before 1970.
    const qint64 ms = time.toMSecsSinceEpoch();
    // Floor division: -1500 ms gives -((1500 + 999) / 1000) = -2 s, so a moment 1.5 s before the
    // epoch prints the second that began 2 s before it; 1999 ms gives 1 s.
    const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    // The C locale keeps day and month names in English whatever the system locale is.
    return QLocale::c().toString(utc, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

// --- data ---

void SimService::addAccount(const QString& user, const QString& password) {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.accounts.insert(user, password);
}

void SimService::addStation(const QString& name, const QString& telecode, const QString& pinyin,
                            const QString& initials) {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.addStationLocked({name, telecode, pinyin, initials});
}

QList<SimStation> SimService::stations() const {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    return d->state.stations;
}

QString SimService::stationName(const QString& telecode) const {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    return d->state.stationNameLocked(telecode);
}

QString SimService::stationListScript() const {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    QList<StationListConverter::Station> list;
    // Each station becomes the record initials3|name|telecode|pinyin|initials|index, keyed by its
    // name: a first station 北京南 with pinyin beijingnan and no initials gives
    // bei|北京南|VNP|beijingnan|bei|0.
    int index = 0;
    for (const SimStation& s : d->state.stations) {
        const QString initials = initialsOf(s);
        const QStringList fields = {initials.left(3), s.name, s.telecode, s.pinyin, initials, QString::number(index++)};
        list.append({s.name, fields.join(u'|')});
    }
    return StationListConverter::toScript(list);
}

void SimService::addTrain(const SimTrain& train) {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    // A train with the same id is overwritten in place and keeps its position; otherwise the new
    // one goes last, so this function never adds a second train with an id already there.
    for (SimTrain& t : d->state.trains) {
        if (t.id == train.id) {
            t = train;
            return;
        }
    }
    d->state.trains.append(train);
}

void SimService::clearTrains() {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.trains.clear();
}

QList<SimTrain> SimService::trains() const {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    return d->state.trains;
}

bool SimService::setOpensAt(const QString& trainId, const QDateTime& opensAt) {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    // Only the first train with that id is changed.
    for (SimTrain& t : d->state.trains) {
        if (t.id == trainId) {
            t.opensAt = opensAt;
            return true;
        }
    }
    return false;
}

void SimService::setPresaleOpensAfterFirstQuery(int ms) {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.presaleAfterFirstQueryMs = ms;
}

// --- state and records ---

QList<SimRequest> SimService::requests() const {
    // A copy taken under the lock, so the caller reads it while server threads keep appending.
    std::lock_guard<std::mutex> lock(d->state.mutex);
    return d->state.requests;
}

void SimService::clearRequests() {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.requests.clear();
}

QString SimService::captchaCode(const QString& sessionId, CaptchaKind kind) const {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    // An unknown session gives "" without adding one; any kind but Login reads the order slot.
    const auto it = d->state.sessions.constFind(sessionId);
    if (it == d->state.sessions.constEnd())
        return {};
    return kind == CaptchaKind::Login ? it->loginCaptcha : it->orderCaptcha;
}

QString SimService::lastSessionId() const {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    return d->state.lastSessionId;
}

QStringList SimService::sessionIds() const {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    return d->state.sessions.keys();
}

QString SimService::currentToken(const QString& sessionId) const {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    // value() on an unknown id yields a default session without adding an entry, so the token, the
    // user and the login state all read as empty.
    return d->state.sessions.value(sessionId).token;
}

bool SimService::isLoggedIn(const QString& sessionId) const {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    return !d->state.sessions.value(sessionId).user.isEmpty();
}

QString SimService::loggedInUser(const QString& sessionId) const {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    return d->state.sessions.value(sessionId).user;
}

void SimService::forgetSessions() {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    // Clearing lastSessionId too keeps it from naming a session that is gone; an old cookie then
    // matches nothing, so serve() opens a new session.
    d->state.sessions.clear();
    d->state.lastSessionId.clear();
}

void SimService::setWrongCaptchaSpendsToken(bool spends) {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.wrongCaptchaSpendsToken = spends;
}

QList<SimOrder> SimService::orders() const {
    std::lock_guard<std::mutex> lock(d->state.mutex);
    return d->state.orders;
}
