#include "SimService.h"

#include "SimCaptcha.h"
#include "SimForm.h"
#include "SimPages.h"
#include "SimSocket.h"
#include "StationListConverter.h"

#include <QHash>
#include <QLocale>
#include <QRandomGenerator>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace {

const QString kPrefix = QStringLiteral("/otsweb");

// Threads that serve connections; a held connection (NoAnswer) keeps one busy.
constexpr size_t kServerThreads = 32;

// The pieces in which long and endless bodies go out.
constexpr qsizetype kPiece = 64 * 1024;

const QString kUnpaidOrdersMethod = QStringLiteral("queryMyOrderNotComplete");
const QString kCancelOrderMethod = QStringLiteral("cancelMyOrderNotComplete");

struct Session {
    QString user; // the logged-in account, empty when not logged in
    QString loginCaptcha;
    QString orderCaptcha;
    QString token;
    // The order request that issued the token.
    QList<SimForm::Field> orderRequestFields;
    QByteArray orderRequestBody;
};

struct FaultEntry {
    QString path;
    QList<SimForm::Pair> query; // pairs a request's query must hold
    SimFault fault;
};

// A reply before it is sent (and perhaps spoiled by a fault).
struct Reply {
    int status = 200;
    QByteArray contentType = "text/html;charset=UTF-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

QString randomText(int length, const QString& letters) {
    QString text;
    for (int i = 0; i < length; ++i)
        text += letters.at(QRandomGenerator::global()->bounded(letters.size()));
    return text;
}

QString newSessionId() {
    return randomText(32, QStringLiteral("0123456789ABCDEF"));
}

QString newToken() {
    return randomText(32, QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"));
}

// For the heads the service writes itself (a truncated reply); the server library has the same.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 407:
        return "Proxy Authentication Required";
    case 418:
        return "I'm a teapot";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Replies that carry no body, not even an empty one with its length.
bool hasNoBody(int status) {
    return status == 204 || (status >= 100 && status < 200);
}

// The headers in list with that name replaced by those in added (by name, case-insensitive).
QList<QPair<QByteArray, QByteArray>> replacedHeaders(QList<QPair<QByteArray, QByteArray>> list,
                                                     const QList<QPair<QByteArray, QByteArray>>& added) {
    for (const auto& [name, value] : added) {
        list.removeIf([&name](const QPair<QByteArray, QByteArray>& h) {
            return h.first.compare(name, Qt::CaseInsensitive) == 0;
        });
    }
    return list + added;
}

QByteArray headerValue(const QList<QPair<QByteArray, QByteArray>>& list, const QByteArray& name) {
    for (const auto& [n, v] : list) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

const QByteArray& blanks() {
    static const QByteArray piece(kPiece, ' ');
    return piece;
}

bool queryHolds(const QList<SimForm::Pair>& query, const QList<SimForm::Pair>& wanted) {
    for (const SimForm::Pair& w : wanted) {
        bool found = false;
        for (const SimForm::Pair& q : query) {
            if (q.key == w.key && q.value == w.value) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

// Where a page that needs a login sends a session without one, as the service's filter does.
const QByteArray kLoginPageLocation = "/otsweb/loginAction.do?method=init";

Reply toLoginPage() {
    Reply reply;
    reply.status = 302;
    reply.headers.append({QByteArray("Location"), kLoginPageLocation});
    return reply;
}

QString initialsOf(const SimStation& s) {
    return s.initials.isEmpty() ? s.pinyin.left(3) : s.initials;
}

} // namespace

struct SimService::Private {
    explicit Private(SimService* owner) : q(owner) {}

    SimService* q;

    // Data, sessions and records; never held while waiting or sending.
    mutable std::mutex mutex;
    QMap<QString, QString> accounts;
    QList<SimStation> stations;
    QList<SimTrain> trains;
    int presaleAfterFirstQueryMs = -1;
    QList<SimRequest> requests;
    QHash<QString, Session> sessions;
    QString lastSessionId;
    QList<SimOrder> orders;
    QList<FaultEntry> faults;
    SimService::FaultSchedule schedule;
    int orderSerial = 0;
    bool wrongCaptchaSpendsToken = false;
    std::atomic<qint64> clockOffsetMs{0};

    // Running.
    std::mutex runMutex; // start() and stop()
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    std::atomic<bool> listenerDone{false};
    std::atomic<bool> stopping{false};
    std::atomic<int> port{0};
    std::atomic<bool> tls{false};
    std::mutex waitMutex;
    std::condition_variable waitCondition;

    qint64 nowMs() const { return QDateTime::currentMSecsSinceEpoch() + clockOffsetMs; }
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }

    // Waits ms, or less when the service stops; false when it stops.
    bool sleepUnlessStopping(int ms) {
        std::unique_lock<std::mutex> lock(waitMutex);
        waitCondition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping.load(); });
        return !stopping;
    }

    QString stationNameLocked(const QString& telecode) const {
        for (const SimStation& s : stations) {
            if (s.telecode == telecode)
                return s.name;
        }
        return {};
    }

    SimPages::StationNames namesLocked() const {
        return [this](const QString& telecode) {
            return stationNameLocked(telecode);
        };
    }

    void addStationLocked(const SimStation& station) {
        for (qsizetype i = stations.size() - 1; i >= 0; --i) {
            if (stations[i].name == station.name || stations[i].telecode == station.telecode)
                stations.removeAt(i);
        }
        stations.append(station);
    }

    void handle(const httplib::Request& req, httplib::Response& res, const QByteArray& body);
    SimRequest record(const httplib::Request& req, const QByteArray& body);
    std::optional<SimFault> takeFault(const SimRequest& request);
    Reply serve(const SimRequest& request);
    // padTo: the body padded with blanks to at least that many bytes, as it goes out.
    void send(httplib::Response& res, const Reply& reply, int bytesPerSecond, qint64 padTo = 0);
    // The reply's head promising the whole body, half of the body, then the connection closed
    // (or reset, with reset).
    void sendTruncated(const httplib::Request& req, const Reply& reply, bool reset = false);
    void sendEndless(httplib::Response& res, const QList<QPair<QByteArray, QByteArray>>& headers);

    Reply captcha(const QString& sessionId, const QList<SimForm::Field>& query);
    Reply login(const QString& sessionId, const QByteArray& body);
    Reply trainList(const QByteArray& body);
    Reply leftTicket(const QString& sessionId, const QList<SimForm::Field>& query);
    Reply orderRequest(const QString& sessionId, const QByteArray& body);
    Reply confirmation(const QString& sessionId, const QByteArray& body);
    Reply myOrders(const QString& sessionId, const QString& method);
    Reply cancelOrder(const QString& sessionId, const QByteArray& body);
};

SimService::SimService(QObject* parent) : QObject(parent), d(std::make_unique<Private>(this)) {
    const SimStation builtIn[] = {
        {QStringLiteral("北京南"), QStringLiteral("VNP"), QStringLiteral("beijingnan"), QStringLiteral("bjn")},
        {QStringLiteral("上海虹桥"), QStringLiteral("AOH"), QStringLiteral("shanghaihongqiao"), QStringLiteral("shhq")},
        {QStringLiteral("广州南"), QStringLiteral("IZQ"), QStringLiteral("guangzhounan"), QStringLiteral("gzn")},
        {QStringLiteral("深圳北"), QStringLiteral("IOQ"), QStringLiteral("shenzhenbei"), QStringLiteral("szb")},
        {QStringLiteral("武汉"), QStringLiteral("WHN"), QStringLiteral("wuhan"), QStringLiteral("wh")},
        {QStringLiteral("南京南"), QStringLiteral("NKH"), QStringLiteral("nanjingnan"), QStringLiteral("njn")},
        {QStringLiteral("杭州东"), QStringLiteral("HGH"), QStringLiteral("hangzhoudong"), QStringLiteral("hzd")},
        {QStringLiteral("西安北"), QStringLiteral("EAY"), QStringLiteral("xianbei"), QStringLiteral("xab")},
        {QStringLiteral("郑州东"), QStringLiteral("ZAF"), QStringLiteral("zhengzhoudong"), QStringLiteral("zzd")},
        {QStringLiteral("长沙南"), QStringLiteral("CWQ"), QStringLiteral("changshanan"), QStringLiteral("csn")},
    };
    for (const SimStation& s : builtIn)
        d->stations.append(s);
    d->orderSerial = int(QRandomGenerator::global()->bounded(100000000, 400000000));
}

SimService::~SimService() {
    stop();
}

// --- running ---

bool SimService::start(quint16 port, std::optional<SimTls> tls) {
    std::lock_guard<std::mutex> run(d->runMutex);
    if (d->server)
        return false;
    std::unique_ptr<httplib::Server> server;
    if (tls) {
        const QByteArray cert = tls->certFile.toLocal8Bit();
        const QByteArray key = tls->keyFile.toLocal8Bit();
        server = std::make_unique<httplib::SSLServer>(cert.constData(), key.constData());
    } else {
        server = std::make_unique<httplib::Server>();
    }
    if (!server->is_valid())
        return false;

    server->new_task_queue = [] {
        return new httplib::ThreadPool(kServerThreads);
    };
    // Not the library's SO_REUSEPORT: a second service must not share a port with the first.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Each piece of a reply leaves at once, as a busy web server sends it; without this, a short
    // body written after its headers waits for the client's delayed acknowledgement.
    server->set_tcp_nodelay(true);
    Private* p = d.get();
    // The last moment before the head is written: the Date header is read off the clock here, for
    // every reply the library sends (the service's own, the faults', the library's errors).
    server->set_post_routing_handler([p](const httplib::Request&, httplib::Response& res) {
        if (!res.has_header("Date"))
            res.set_header("Date", SimService::httpDate(p->now()).toStdString());
        if (hasNoBody(res.status))
            res.headers.erase("Content-Length");
    });
    server->Get(".*", [p](const httplib::Request& req, httplib::Response& res) {
        p->handle(req, res, QByteArray::fromStdString(req.body));
    });
    // Posts read their body here: left to the library, a form body over 8 KiB would be refused
    // (413) before the service saw it.
    server->Post(".*", [p](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        QByteArray body;
        reader([&body](const char* data, size_t length) {
            body.append(data, qsizetype(length));
            return true;
        });
        p->handle(req, res, body);
    });

    int bound = port;
    if (port == 0)
        bound = server->bind_to_any_port("127.0.0.1");
    else if (!server->bind_to_port("127.0.0.1", port))
        bound = -1;
    if (bound <= 0)
        return false;

    d->stopping = false;
    d->listenerDone = false;
    d->port = bound;
    d->tls = tls.has_value();
    httplib::Server* raw = server.get();
    d->server = std::move(server);
    d->listener = std::thread([p, raw] {
        raw->listen_after_bind();
        p->listenerDone = true;
    });
    // stop() can only end a server that has begun to listen.
    while (!raw->is_running() && !d->listenerDone)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void SimService::stop() {
    std::lock_guard<std::mutex> run(d->runMutex);
    if (!d->server)
        return;
    {
        std::lock_guard<std::mutex> lock(d->waitMutex);
        d->stopping = true;
    }
    d->waitCondition.notify_all();
    d->server->stop();
    // The server's threads wait on their connections (idle keep-alive ones too): end them all
    // until every thread has returned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!d->listenerDone && std::chrono::steady_clock::now() < deadline) {
        SimSocket::shutdownAll(d->port);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    d->listener.join();
    d->server.reset();
    d->port = 0;
    d->stopping = false;
}

bool SimService::isRunning() const {
    return d->port != 0;
}

quint16 SimService::port() const {
    return quint16(d->port.load());
}

QString SimService::baseUrl() const {
    const int p = d->port;
    if (p == 0)
        return {};
    return (d->tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) + QString::number(p);
}

// --- clock ---

void SimService::setClockOffsetMs(qint64 ms) {
    d->clockOffsetMs = ms;
}

qint64 SimService::clockOffsetMs() const {
    return d->clockOffsetMs;
}

QDateTime SimService::serviceNow() const {
    return d->now();
}

QByteArray SimService::httpDate(const QDateTime& time) {
    // Whole seconds since the epoch, rounded down also before 1970.
    const qint64 ms = time.toMSecsSinceEpoch();
    const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    return QLocale::c().toString(utc, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

QString SimService::unpaidOrdersPath() {
    return kPrefix + QStringLiteral("/order/myOrderAction.do?method=") + kUnpaidOrdersMethod +
           QStringLiteral("&leftmenu=Y");
}

// --- data ---

void SimService::addAccount(const QString& user, const QString& password) {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->accounts.insert(user, password);
}

void SimService::addStation(const QString& name, const QString& telecode, const QString& pinyin,
                            const QString& initials) {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->addStationLocked({name, telecode, pinyin, initials});
}

QList<SimStation> SimService::stations() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->stations;
}

QString SimService::stationName(const QString& telecode) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->stationNameLocked(telecode);
}

QString SimService::stationListScript() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    QList<StationListConverter::Station> list;
    int index = 0;
    for (const SimStation& s : d->stations) {
        const QString initials = initialsOf(s);
        const QStringList fields = {initials.left(3), s.name, s.telecode, s.pinyin, initials, QString::number(index++)};
        list.append({s.name, fields.join(u'|')});
    }
    return StationListConverter::toScript(list);
}

void SimService::addTrain(const SimTrain& train) {
    std::lock_guard<std::mutex> lock(d->mutex);
    for (SimTrain& t : d->trains) {
        if (t.id == train.id) {
            t = train;
            return;
        }
    }
    d->trains.append(train);
}

void SimService::clearTrains() {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->trains.clear();
}

QList<SimTrain> SimService::trains() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->trains;
}

bool SimService::setOpensAt(const QString& trainId, const QDateTime& opensAt) {
    std::lock_guard<std::mutex> lock(d->mutex);
    for (SimTrain& t : d->trains) {
        if (t.id == trainId) {
            t.opensAt = opensAt;
            return true;
        }
    }
    return false;
}

void SimService::setPresaleOpensAfterFirstQuery(int ms) {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->presaleAfterFirstQueryMs = ms;
}

// --- state and records ---

QList<SimRequest> SimService::requests() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->requests;
}

void SimService::clearRequests() {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->requests.clear();
}

QString SimService::captchaCode(const QString& sessionId, CaptchaKind kind) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    const auto it = d->sessions.constFind(sessionId);
    if (it == d->sessions.constEnd())
        return {};
    return kind == CaptchaKind::Login ? it->loginCaptcha : it->orderCaptcha;
}

QString SimService::lastSessionId() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->lastSessionId;
}

QStringList SimService::sessionIds() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->sessions.keys();
}

QString SimService::currentToken(const QString& sessionId) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->sessions.value(sessionId).token;
}

bool SimService::isLoggedIn(const QString& sessionId) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return !d->sessions.value(sessionId).user.isEmpty();
}

QString SimService::loggedInUser(const QString& sessionId) const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->sessions.value(sessionId).user;
}

void SimService::forgetSessions() {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->sessions.clear();
    d->lastSessionId.clear();
}

void SimService::setWrongCaptchaSpendsToken(bool spends) {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->wrongCaptchaSpendsToken = spends;
}

QList<SimOrder> SimService::orders() const {
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->orders;
}

// --- misbehaving ---

void SimService::setFault(const QString& path, const SimFault& fault) {
    std::lock_guard<std::mutex> lock(d->mutex);
    const qsizetype mark = path.indexOf(u'?');
    FaultEntry entry;
    entry.path = mark < 0 ? path : path.left(mark);
    entry.query = mark < 0 ? QList<SimForm::Pair>() : SimForm::split(path.mid(mark + 1).toLatin1());
    entry.fault = fault;
    for (qsizetype i = d->faults.size() - 1; i >= 0; --i) {
        const FaultEntry& e = d->faults[i];
        if (e.path == entry.path && e.query.size() == entry.query.size() && queryHolds(e.query, entry.query))
            d->faults.removeAt(i);
    }
    if (fault.kind != SimFault::Kind::None && fault.remaining != 0)
        d->faults.append(entry);
}

void SimService::clearFault(const QString& path) {
    setFault(path, SimFault());
}

void SimService::setFaultSchedule(FaultSchedule schedule) {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->schedule = std::move(schedule);
}

void SimService::clearFaults() {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->faults.clear();
}

QByteArray SimRequest::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

// --- serving ---

void SimService::Private::handle(const httplib::Request& req, httplib::Response& res, const QByteArray& body) {
    const SimRequest request = record(req, body);
    emit q->requestRecorded(request);

    const std::optional<SimFault> fault = takeFault(request);
    const SimFault::Kind kind = fault ? fault->kind : SimFault::Kind::None;
    const auto connection = [&req] {
        return SimSocket::findConnection(req.local_port, req.remote_port);
    };

    switch (kind) {
    case SimFault::Kind::NoAnswer: {
        const int fd = connection();
        SimSocket::waitForHangup(fd, [this] { return stopping.load(); });
        SimSocket::shutdownConnection(fd);
        return;
    }
    case SimFault::Kind::CloseConnection:
        SimSocket::shutdownConnection(connection());
        return;
    case SimFault::Kind::Reset:
        SimSocket::resetConnection(connection());
        return;
    case SimFault::Kind::Garbage: {
        QByteArray noise(512 + QRandomGenerator::global()->bounded(512), '\0');
        for (char& c : noise)
            c = char(QRandomGenerator::global()->bounded(256));
        noise[0] = '\x01'; // never the start of a status line
        const int fd = connection();
        SimSocket::writeRaw(fd, req.ssl, noise);
        SimSocket::shutdownConnection(fd);
        return;
    }
    case SimFault::Kind::Status: {
        Reply reply;
        reply.status = fault->number;
        reply.body = fault->bytes.isEmpty() ? SimPages::statusPage(fault->number) : fault->bytes;
        reply.headers = fault->headers;
        send(res, reply, 0);
        return;
    }
    case SimFault::Kind::Canned: {
        Reply reply;
        reply.status = fault->number;
        reply.contentType = fault->contentType;
        reply.body = fault->bytes;
        reply.headers = fault->headers;
        send(res, reply, fault->bytesPerSecond);
        return;
    }
    case SimFault::Kind::Endless:
        sendEndless(res, fault->headers);
        return;
    case SimFault::Kind::Delay:
        if (!sleepUnlessStopping(fault->number)) {
            SimSocket::shutdownConnection(connection());
            return;
        }
        break;
    default:
        break;
    }

    Reply reply = serve(request);
    if (fault)
        reply.headers = replacedHeaders(reply.headers, fault->headers);
    switch (kind) {
    case SimFault::Kind::Long:
        send(res, reply, 0, fault->number);
        break;
    case SimFault::Kind::Truncated:
        sendTruncated(req, reply);
        break;
    case SimFault::Kind::ResetMidReply:
        sendTruncated(req, reply, true);
        break;
    case SimFault::Kind::Throttle:
        send(res, reply, qMax(1, fault->number));
        break;
    case SimFault::Kind::CloseAfterServing:
        // Nothing of the reply goes out; what the server library then writes meets a closed connection.
        SimSocket::shutdownConnection(connection());
        break;
    default:
        send(res, reply, 0);
        break;
    }
}

SimRequest SimService::Private::record(const httplib::Request& req, const QByteArray& body) {
    SimRequest r;
    r.method = QString::fromStdString(req.method);
    r.path = QString::fromStdString(req.path);
    const std::string::size_type mark = req.target.find('?');
    if (mark != std::string::npos)
        r.query = QByteArray::fromStdString(req.target.substr(mark + 1));
    r.body = body;
    for (const auto& [name, value] : req.headers) {
        const QByteArray n = QByteArray::fromStdString(name);
        const QByteArray v = QByteArray::fromStdString(value);
        // The server library adds the peer's address as a header of its own.
        if (n.compare("REMOTE_ADDR", Qt::CaseInsensitive) == 0 || n.compare("REMOTE_PORT", Qt::CaseInsensitive) == 0 ||
            n.compare("LOCAL_ADDR", Qt::CaseInsensitive) == 0 || n.compare("LOCAL_PORT", Qt::CaseInsensitive) == 0)
            continue;
        r.headers.append({n, v});
        if (n.compare("Cookie", Qt::CaseInsensitive) == 0)
            r.cookies.insert(SimForm::cookies(v));
    }
    r.sessionId = r.cookies.value(QStringLiteral("JSESSIONID"));
    r.received = now();

    std::lock_guard<std::mutex> lock(mutex);
    requests.append(r);
    return r;
}

std::optional<SimFault> SimService::Private::takeFault(const SimRequest& request) {
    std::unique_lock<std::mutex> lock(mutex);
    const QList<SimForm::Pair> query = SimForm::split(request.query);
    qsizetype best = -1;
    for (qsizetype i = 0; i < faults.size(); ++i) {
        const FaultEntry& e = faults[i];
        if (e.path != request.path || !queryHolds(query, e.query))
            continue;
        if (best < 0 || e.query.size() > faults[best].query.size())
            best = i;
    }
    if (best < 0) {
        if (!schedule)
            return std::nullopt;
        // A copy, asked outside the lock: the schedule may call the service.
        const SimService::FaultSchedule ask = schedule;
        lock.unlock();
        const SimFault drawn = ask(request);
        return drawn.kind == SimFault::Kind::None ? std::nullopt : std::optional<SimFault>(drawn);
    }
    const SimFault fault = faults[best].fault;
    if (faults[best].fault.remaining > 0 && --faults[best].fault.remaining == 0)
        faults.removeAt(best);
    return fault;
}

void SimService::Private::send(httplib::Response& res, const Reply& reply, int bytesPerSecond, qint64 padTo) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        res.set_header(name.toStdString(), value.toStdString());
    // A Content-Type among the headers (a fault's) replaces the reply's own.
    const QByteArray givenType = headerValue(reply.headers, "Content-Type");
    const std::string contentType = (givenType.isEmpty() ? reply.contentType : givenType).toStdString();
    if (!givenType.isEmpty())
        res.headers.erase("Content-Type");
    if (hasNoBody(reply.status))
        return;
    // Sent through a content provider, so that the library neither compresses the body nor
    // changes a byte of it; a throttled reply goes out a small piece every 50 ms. The padding of
    // a long reply is written piece by piece as it goes out, never held whole.
    const qint64 length = qMax<qint64>(reply.body.size(), padTo);
    if (length == 0) {
        res.set_content(std::string(), contentType);
        return;
    }
    const QByteArray body = reply.body;
    const size_t piece = bytesPerSecond > 0 ? size_t(qMax(1, bytesPerSecond / 20)) : size_t(kPiece);
    res.set_content_provider(
        size_t(length), contentType,
        [this, body, piece, bytesPerSecond, length](size_t offset, size_t remaining, httplib::DataSink& sink) {
            size_t n = std::min(remaining, piece);
            bool written = false;
            if (offset < size_t(body.size())) {
                n = std::min(n, size_t(body.size()) - offset);
                written = sink.write(body.constData() + offset, n);
            } else {
                n = std::min(n, size_t(blanks().size()));
                written = sink.write(blanks().constData(), n);
            }
            if (!written)
                return false;
            if (bytesPerSecond > 0 && offset + n < size_t(length))
                return sleepUnlessStopping(50);
            return true;
        });
}

void SimService::Private::sendTruncated(const httplib::Request& req, const Reply& reply, bool reset) {
    const qsizetype promised = reply.body.isEmpty() ? 100 : reply.body.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    const bool dated = !headerValue(reply.headers, "Date").isEmpty();
    if (!dated)
        head += "Date: " + SimService::httpDate(now()) + "\r\n";
    if (headerValue(reply.headers, "Content-Type").isEmpty())
        head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(promised) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    const int fd = SimSocket::findConnection(req.local_port, req.remote_port);
    SimSocket::writeRaw(fd, req.ssl, head + reply.body.left(reply.body.size() / 2));
    if (reset) {
        SimSocket::waitUntilSent(fd, 500);
        SimSocket::resetConnection(fd);
    } else
        SimSocket::shutdownConnection(fd);
}

void SimService::Private::sendEndless(httplib::Response& res, const QList<QPair<QByteArray, QByteArray>>& headers) {
    res.status = 200;
    for (const auto& [name, value] : headers)
        res.set_header(name.toStdString(), value.toStdString());
    QByteArray contentType = headerValue(headers, "Content-Type");
    if (contentType.isEmpty())
        contentType = Reply().contentType;
    res.headers.erase("Content-Type");
    // Without a length (and not chunked, which the library might compress): the body ends only
    // with the connection. The library stops calling once the client is gone or the server stops.
    res.set_content_provider(contentType.toStdString(), [this](size_t, httplib::DataSink& sink) {
        if (stopping)
            return false;
        return sink.write(blanks().constData(), size_t(blanks().size()));
    });
}

Reply SimService::Private::serve(const SimRequest& request) {
    Reply reply;
    QString sessionId;
    {
        std::lock_guard<std::mutex> lock(mutex);
        sessionId = request.sessionId;
        if (sessionId.isEmpty() || !sessions.contains(sessionId)) {
            do
                sessionId = newSessionId();
            while (sessions.contains(sessionId));
            sessions.insert(sessionId, Session());
            reply.headers.append({"Set-Cookie", "JSESSIONID=" + sessionId.toLatin1() + "; Path=/"});
            reply.headers.append(
                {"Set-Cookie",
                 "BIGipServerotsweb=" + QByteArray::number(QRandomGenerator::global()->bounded(100000000, 999999999)) +
                     ".36895.0000; Path=/"});
        }
        lastSessionId = sessionId;
    }

    const QString path = request.path;
    const QList<SimForm::Field> query = SimForm::decode(request.query, SimForm::Charset::Gbk);
    const QString method = SimForm::value(query, QStringLiteral("method"));
    Reply served;
    bool known = true;
    if (path == kPrefix + QLatin1String("/passCodeAction.do")) {
        served = captcha(sessionId, query);
        known = served.status != 404;
    } else if (path == kPrefix + QLatin1String("/loginAction.do")) {
        if (method == QLatin1String("login"))
            served = login(sessionId, request.body);
        else
            served.body = SimPages::loginForm();
    } else if (path == kPrefix + QLatin1String("/order/querySingleAction.do")) {
        if (method == QLatin1String("queryststrainall"))
            served = trainList(request.body);
        else if (method == QLatin1String("queryLeftTicket"))
            served = leftTicket(sessionId, query);
        else if (method == QLatin1String("submutOrderRequest"))
            served = orderRequest(sessionId, request.body);
        else
            known = false;
    } else if (path == kPrefix + QLatin1String("/order/confirmPassengerAction.do") &&
               method == QLatin1String("confirmPassengerInfoSingle")) {
        served = confirmation(sessionId, request.body);
    } else if (path == kPrefix + QLatin1String("/passengerAction.do") &&
               method == QLatin1String("queryPagePassenger")) {
        std::lock_guard<std::mutex> lock(mutex);
        const QString user = sessions.value(sessionId).user;
        served = user.isEmpty() ? toLoginPage() : Reply();
        if (!user.isEmpty())
            served.body = SimPages::passengerPage(user);
    } else if (path == kPrefix + QLatin1String("/main.jsp")) {
        std::lock_guard<std::mutex> lock(mutex);
        served.body = SimPages::mainPage(sessions.value(sessionId).user);
    } else if (path == kPrefix + QLatin1String("/order/myOrderAction.do")) {
        served = method == kCancelOrderMethod ? cancelOrder(sessionId, request.body) : myOrders(sessionId, method);
    } else if (path == kPrefix + QLatin1String("/js/common/station_name.js")) {
        served.contentType = "application/javascript;charset=UTF-8";
        served.body = q->stationListScript().toUtf8();
    } else {
        known = false;
    }
    if (!known) {
        served = Reply();
        served.status = 404;
        served.body = SimPages::notFound(path);
    }
    served.headers = reply.headers + served.headers;
    return served;
}

Reply SimService::Private::captcha(const QString& sessionId, const QList<SimForm::Field>& query) {
    Reply reply;
    const QString rand = SimForm::value(query, QStringLiteral("rand"));
    if (rand != QLatin1String("lrand") && rand != QLatin1String("randp")) {
        reply.status = 404;
        return reply;
    }
    const CaptchaKind kind = rand == QLatin1String("lrand") ? CaptchaKind::Login : CaptchaKind::Order;
    const QString code = SimCaptcha::randomCode();
    {
        std::lock_guard<std::mutex> lock(mutex);
        Session& s = sessions[sessionId];
        (kind == CaptchaKind::Login ? s.loginCaptcha : s.orderCaptcha) = code;
    }
    emit q->captchaIssued(sessionId, kind, code);
    reply.contentType = "image/jpeg";
    reply.body = SimCaptcha::renderJpeg(code);
    reply.headers.append({QByteArray("Cache-Control"), QByteArray("no-cache")});
    reply.headers.append({QByteArray("Pragma"), QByteArray("no-cache")});
    reply.headers.append({QByteArray("Expires"), QByteArray("0")});
    return reply;
}

Reply SimService::Private::login(const QString& sessionId, const QByteArray& body) {
    const QList<SimForm::Field> form = SimForm::decode(body, SimForm::Charset::Gbk);
    const QString user = SimForm::value(form, QStringLiteral("loginUser.user_name"));
    const QString password = SimForm::value(form, QStringLiteral("user.password"));
    const QString code = SimForm::value(form, QStringLiteral("randCode"));
    Reply reply;
    bool success = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        Session& s = sessions[sessionId];
        const QString expected = s.loginCaptcha;
        s.loginCaptcha.clear();
        if (expected.isEmpty() || code.compare(expected, Qt::CaseInsensitive) != 0) {
            reply.body = SimPages::loginCaptchaWrong();
        } else if (!accounts.contains(user)) {
            reply.body = SimPages::loginUnknownUser();
        } else if (accounts.value(user) != password) {
            reply.body = SimPages::loginPasswordWrong();
        } else {
            s.user = user;
            success = true;
            reply.body = SimPages::loginSucceeded(user);
        }
    }
    emit q->loginAttempted(sessionId, user, success);
    return reply;
}

Reply SimService::Private::trainList(const QByteArray& body) {
    const QList<SimForm::Field> form = SimForm::decode(body, SimForm::Charset::Gbk);
    const QString date = SimForm::value(form, QStringLiteral("date"));
    const QString from = SimForm::value(form, QStringLiteral("fromstation"));
    const QString to = SimForm::value(form, QStringLiteral("tostation"));
    std::lock_guard<std::mutex> lock(mutex);
    QList<SimTrain> matching;
    for (const SimTrain& t : trains) {
        if (t.fromTelecode == from && t.toTelecode == to && (t.date.isEmpty() || t.date == date))
            matching.append(t);
    }
    Reply reply;
    reply.contentType = "application/json;charset=UTF-8";
    reply.body = SimPages::trainList(matching, namesLocked());
    return reply;
}

Reply SimService::Private::leftTicket(const QString& sessionId, const QList<SimForm::Field>& query) {
    const auto value = [&query](const char* key) {
        return SimForm::value(query, QString::fromLatin1(key));
    };
    const QString date = value("orderRequest.train_date");
    const QString from = value("orderRequest.from_station_telecode");
    const QString to = value("orderRequest.to_station_telecode");
    const QString trainNo = value("orderRequest.train_no");
    const QDateTime now = this->now();

    std::lock_guard<std::mutex> lock(mutex);
    if (presaleAfterFirstQueryMs >= 0) {
        for (SimTrain& t : trains)
            t.opensAt = now.addMSecs(presaleAfterFirstQueryMs);
        presaleAfterFirstQueryMs = -1;
    }
    Reply reply;
    if (sessions.value(sessionId).user.isEmpty()) {
        // The query answers a session it does not know as it answers a train it does not know.
        reply.body = "-1";
        return reply;
    }
    QStringList lines;
    for (const SimTrain& t : trains) {
        if (t.fromTelecode != from || t.toTelecode != to || (!t.date.isEmpty() && t.date != date))
            continue;
        if (!trainNo.isEmpty() && t.id != trainNo)
            continue;
        const bool open = !t.opensAt.isValid() || now >= t.opensAt;
        lines << SimPages::leftTicketLine(int(lines.size()), t, open ? t.seats : t.seatsBeforeOpening, namesLocked());
    }
    reply.body = lines.isEmpty() ? QByteArray("-1") : lines.join(u'\n').toUtf8();
    return reply;
}

Reply SimService::Private::orderRequest(const QString& sessionId, const QByteArray& body) {
    const QList<SimForm::Field> form = SimForm::decode(body, SimForm::Charset::Gbk);
    std::lock_guard<std::mutex> lock(mutex);
    Session& s = sessions[sessionId];
    Reply reply;
    if (s.user.isEmpty())
        return toLoginPage();
    s.token = newToken();
    s.orderRequestFields = form;
    s.orderRequestBody = body;
    reply.body = SimPages::orderRequestPage(s.user, s.token);
    return reply;
}

Reply SimService::Private::confirmation(const QString& sessionId, const QByteArray& body) {
    // The client percent-encodes this form's values as UTF-8.
    const QList<SimForm::Field> form = SimForm::decode(body, SimForm::Charset::Utf8);
    bool tokenSent = false;
    const QString token = SimForm::value(form, QStringLiteral("org.apache.struts.taglib.html.TOKEN"), &tokenSent);
    const QString code = SimForm::value(form, QStringLiteral("randCode"));
    Reply reply;
    std::optional<SimOrder> placed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        Session& s = sessions[sessionId];
        if (s.user.isEmpty())
            return toLoginPage();
        const QString expectedCode = s.orderCaptcha;
        s.orderCaptcha.clear();
        if (expectedCode.isEmpty() || code.compare(expectedCode, Qt::CaseInsensitive) != 0) {
            if (wrongCaptchaSpendsToken)
                s.token.clear();
            reply.body = SimPages::confirmationCaptchaWrong();
            return reply;
        }
        const QString expectedToken = s.token;
        s.token.clear();
        if (!tokenSent || expectedToken.isEmpty() || token != expectedToken) {
            reply.body = SimPages::confirmationTokenWrong();
            return reply;
        }
        SimOrder order;
        for (const SimForm::Field& f : form) {
            if (!order.fields.contains(f.key))
                order.fields.insert(f.key, f.value);
        }
        const auto field = [&order](const char* key) {
            return order.fields.value(QString::fromLatin1(key));
        };
        order.number = QStringLiteral("E") + QString::number(++orderSerial).rightJustified(9, u'0');
        order.sessionId = sessionId;
        order.user = s.user;
        order.passengerName = field("passenger_1_name");
        order.idCardNo = field("passenger_1_cardno");
        order.mobileNo = field("passenger_1_mobileno");
        order.seatType = field("passenger_1_seat");
        order.trainNo = field("orderRequest.train_no");
        order.trainCode = field("orderRequest.station_train_code");
        order.trainDate = field("orderRequest.train_date");
        order.fromTelecode = field("orderRequest.from_station_telecode");
        order.toTelecode = field("orderRequest.to_station_telecode");
        order.fromStationName = field("orderRequest.from_station_name");
        order.toStationName = field("orderRequest.to_station_name");
        order.body = body;
        order.placedAt = now();
        order.payBefore = order.placedAt.addSecs(SimOrder::kPayWithinMinutes * 60);
        for (const SimForm::Field& f : s.orderRequestFields) {
            if (!order.requestFields.contains(f.key))
                order.requestFields.insert(f.key, f.value);
        }
        order.requestFromStationName = order.requestFields.value(QStringLiteral("from_station_telecode_name"));
        order.requestToStationName = order.requestFields.value(QStringLiteral("to_station_telecode_name"));
        order.requestBody = s.orderRequestBody;
        orders.append(order);
        placed = order;
    }
    reply.body = SimPages::confirmationSucceeded(*placed);
    emit q->orderPlaced(*placed);
    return reply;
}

Reply SimService::Private::myOrders(const QString& sessionId, const QString& method) {
    const QDateTime now = this->now();
    std::lock_guard<std::mutex> lock(mutex);
    const QString user = sessions.value(sessionId).user;
    Reply reply;
    if (user.isEmpty()) {
        reply.body = SimPages::pleaseLogIn();
        return reply;
    }
    QList<SimOrder> shown;
    if (method == kUnpaidOrdersMethod) {
        // Nothing is ever paid here; an order past its deadline counts as cancelled.
        for (const SimOrder& o : orders) {
            if (o.sessionId == sessionId && o.payBefore > now && !o.cancelled)
                shown.append(o);
        }
        reply.body = SimPages::unpaidOrdersPage(user, shown);
    } else {
        for (const SimOrder& o : orders) {
            if (o.user == user)
                shown.append(o);
        }
        reply.body = SimPages::myOrdersPage(user, shown);
    }
    return reply;
}

// The unpaid orders page's cancel button: an unpaid order of the session, by number. The page shows
// the plain-text reply in its alert.
Reply SimService::Private::cancelOrder(const QString& sessionId, const QByteArray& body) {
    const QString number = SimForm::value(SimForm::decode(body, SimForm::Charset::Gbk), QStringLiteral("sequence_no"));
    const QDateTime now = this->now();
    std::lock_guard<std::mutex> lock(mutex);
    Reply reply;
    reply.contentType = "text/plain;charset=UTF-8";
    if (sessions.value(sessionId).user.isEmpty()) {
        reply.body = QStringLiteral("请先登录。").toUtf8();
        return reply;
    }
    for (SimOrder& o : orders) {
        if (o.number == number && o.sessionId == sessionId && o.payBefore > now && !o.cancelled) {
            o.cancelled = true;
            reply.body = QStringLiteral("订单%1已取消。").arg(number).toUtf8();
            return reply;
        }
    }
    reply.body = QStringLiteral("没有这个未完成的订单：%1").arg(number).toUtf8();
    return reply;
}
