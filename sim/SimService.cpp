#include "SimService.h"

#include "SimCaptcha.h"
#include "SimForm.h"
#include "SimPages.h"
#include "SimSocket.h"
#include "StationListConverter.h"

#include <QHash>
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

struct Session {
    QString user; // the logged-in account, empty when not logged in
    QString loginCaptcha;
    QString orderCaptcha;
    QString token;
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

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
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
    int orderSerial = 0;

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
    void send(httplib::Response& res, const Reply& reply, int bytesPerSecond);
    void sendTruncated(const httplib::Request& req, const Reply& reply);

    Reply captcha(const QString& sessionId, const QList<SimForm::Pair>& query);
    Reply login(const QString& sessionId, const QByteArray& body);
    Reply trainList(const QByteArray& body);
    Reply leftTicket(const QString& sessionId, const QList<SimForm::Pair>& query);
    Reply orderRequest(const QString& sessionId);
    Reply confirmation(const QString& sessionId, const QByteArray& body);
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
        send(res, reply, 0);
        return;
    }
    case SimFault::Kind::Canned: {
        Reply reply;
        reply.status = fault->number;
        reply.contentType = fault->contentType;
        reply.body = fault->bytes;
        send(res, reply, fault->bytesPerSecond);
        return;
    }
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
    switch (kind) {
    case SimFault::Kind::Long:
        if (reply.body.size() < fault->number)
            reply.body.append(QByteArray(fault->number - reply.body.size(), ' '));
        send(res, reply, 0);
        break;
    case SimFault::Kind::Truncated:
        sendTruncated(req, reply);
        break;
    case SimFault::Kind::Throttle:
        send(res, reply, qMax(1, fault->number));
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
    r.received = QDateTime::currentDateTime();

    std::lock_guard<std::mutex> lock(mutex);
    requests.append(r);
    return r;
}

std::optional<SimFault> SimService::Private::takeFault(const SimRequest& request) {
    std::lock_guard<std::mutex> lock(mutex);
    const QList<SimForm::Pair> query = SimForm::split(request.query);
    qsizetype best = -1;
    for (qsizetype i = 0; i < faults.size(); ++i) {
        const FaultEntry& e = faults[i];
        if (e.path != request.path || !queryHolds(query, e.query))
            continue;
        if (best < 0 || e.query.size() > faults[best].query.size())
            best = i;
    }
    if (best < 0)
        return std::nullopt;
    const SimFault fault = faults[best].fault;
    if (faults[best].fault.remaining > 0 && --faults[best].fault.remaining == 0)
        faults.removeAt(best);
    return fault;
}

void SimService::Private::send(httplib::Response& res, const Reply& reply, int bytesPerSecond) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        res.set_header(name.toStdString(), value.toStdString());
    // Sent through a content provider, so that the library neither compresses the body nor
    // changes a byte of it; a throttled reply goes out a small piece every 50 ms.
    if (reply.body.isEmpty()) {
        res.set_content(std::string(), reply.contentType.toStdString());
        return;
    }
    const auto body = std::make_shared<QByteArray>(reply.body);
    const size_t piece = bytesPerSecond > 0 ? size_t(qMax(1, bytesPerSecond / 20)) : size_t(body->size());
    res.set_content_provider(
        size_t(body->size()), reply.contentType.toStdString(),
        [this, body, piece, bytesPerSecond](size_t offset, size_t length, httplib::DataSink& sink) {
            const size_t n = std::min(length, qMax<size_t>(piece, 1));
            if (!sink.write(body->constData() + offset, n))
                return false;
            if (bytesPerSecond > 0 && offset + n < size_t(body->size()))
                return sleepUnlessStopping(50);
            return true;
        });
}

void SimService::Private::sendTruncated(const httplib::Request& req, const Reply& reply) {
    const qsizetype promised = reply.body.isEmpty() ? 100 : reply.body.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(promised) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    const int fd = SimSocket::findConnection(req.local_port, req.remote_port);
    SimSocket::writeRaw(fd, req.ssl, head + reply.body.left(reply.body.size() / 2));
    SimSocket::shutdownConnection(fd);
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
    const QList<SimForm::Pair> query = SimForm::split(request.query);
    const QByteArray method = SimForm::rawValue(query, "method");
    Reply served;
    bool known = true;
    if (path == kPrefix + QLatin1String("/passCodeAction.do")) {
        served = captcha(sessionId, query);
        known = served.status != 404;
    } else if (path == kPrefix + QLatin1String("/loginAction.do")) {
        if (method == "login")
            served = login(sessionId, request.body);
        else
            served.body = SimPages::loginForm();
    } else if (path == kPrefix + QLatin1String("/order/querySingleAction.do")) {
        if (method == "queryststrainall")
            served = trainList(request.body);
        else if (method == "queryLeftTicket")
            served = leftTicket(sessionId, query);
        else if (method == "submutOrderRequest")
            served = orderRequest(sessionId);
        else
            known = false;
    } else if (path == kPrefix + QLatin1String("/order/confirmPassengerAction.do") &&
               method == "confirmPassengerInfoSingle") {
        served = confirmation(sessionId, request.body);
    } else if (path == kPrefix + QLatin1String("/passengerAction.do") && method == "queryPagePassenger") {
        std::lock_guard<std::mutex> lock(mutex);
        const QString user = sessions.value(sessionId).user;
        served.body = user.isEmpty() ? SimPages::pleaseLogIn() : SimPages::passengerPage(user);
    } else if (path == kPrefix + QLatin1String("/main.jsp")) {
        std::lock_guard<std::mutex> lock(mutex);
        served.body = SimPages::mainPage(sessions.value(sessionId).user);
    } else if (path == kPrefix + QLatin1String("/order/myOrderAction.do")) {
        std::lock_guard<std::mutex> lock(mutex);
        const QString user = sessions.value(sessionId).user;
        if (user.isEmpty()) {
            served.body = SimPages::pleaseLogIn();
        } else {
            QList<SimOrder> mine;
            for (const SimOrder& o : orders) {
                if (o.user == user)
                    mine.append(o);
            }
            served.body = SimPages::myOrdersPage(user, mine);
        }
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

Reply SimService::Private::captcha(const QString& sessionId, const QList<SimForm::Pair>& query) {
    Reply reply;
    const QByteArray rand = SimForm::rawValue(query, "rand");
    if (rand != "lrand" && rand != "randp") {
        reply.status = 404;
        return reply;
    }
    const CaptchaKind kind = rand == "lrand" ? CaptchaKind::Login : CaptchaKind::Order;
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
    const QList<SimForm::Pair> form = SimForm::split(body);
    const QString user = SimForm::fromGbk(SimForm::rawValue(form, "loginUser.user_name"));
    const QString password = SimForm::fromGbk(SimForm::rawValue(form, "user.password"));
    const QString code = SimForm::fromGbk(SimForm::rawValue(form, "randCode"));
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
    const QList<SimForm::Pair> form = SimForm::split(body);
    const QString date = SimForm::fromGbk(SimForm::rawValue(form, "date"));
    const QString from = SimForm::fromGbk(SimForm::rawValue(form, "fromstation"));
    const QString to = SimForm::fromGbk(SimForm::rawValue(form, "tostation"));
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

Reply SimService::Private::leftTicket(const QString& sessionId, const QList<SimForm::Pair>& query) {
    const auto value = [&query](const char* key) {
        return SimForm::percentDecoded(SimForm::rawValue(query, key));
    };
    const QString date = value("orderRequest.train_date");
    const QString from = value("orderRequest.from_station_telecode");
    const QString to = value("orderRequest.to_station_telecode");
    const QString trainNo = value("orderRequest.train_no");
    const QDateTime now = QDateTime::currentDateTime();

    std::lock_guard<std::mutex> lock(mutex);
    if (presaleAfterFirstQueryMs >= 0) {
        for (SimTrain& t : trains)
            t.opensAt = now.addMSecs(presaleAfterFirstQueryMs);
        presaleAfterFirstQueryMs = -1;
    }
    Reply reply;
    if (sessions.value(sessionId).user.isEmpty()) {
        reply.body = SimPages::pleaseLogIn();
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

Reply SimService::Private::orderRequest(const QString& sessionId) {
    std::lock_guard<std::mutex> lock(mutex);
    Session& s = sessions[sessionId];
    Reply reply;
    if (s.user.isEmpty()) {
        reply.body = SimPages::pleaseLogIn();
        return reply;
    }
    s.token = newToken();
    reply.body = SimPages::orderRequestPage(s.user, s.token);
    return reply;
}

Reply SimService::Private::confirmation(const QString& sessionId, const QByteArray& body) {
    const QList<SimForm::Pair> form = SimForm::split(body);
    bool tokenSent = false;
    const QString token =
        SimForm::percentDecoded(SimForm::rawValue(form, "org.apache.struts.taglib.html.TOKEN", &tokenSent));
    const QString code = SimForm::percentDecoded(SimForm::rawValue(form, "randCode"));
    Reply reply;
    std::optional<SimOrder> placed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        Session& s = sessions[sessionId];
        if (s.user.isEmpty()) {
            reply.body = SimPages::pleaseLogIn();
            return reply;
        }
        const QString expectedCode = s.orderCaptcha;
        s.orderCaptcha.clear();
        if (expectedCode.isEmpty() || code.compare(expectedCode, Qt::CaseInsensitive) != 0) {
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
        for (const SimForm::Pair& p : form)
            order.fields.insert(QString::fromLatin1(p.key), SimForm::percentDecoded(p.value));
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
        orders.append(order);
        placed = order;
    }
    reply.body = SimPages::confirmationSucceeded(*placed);
    emit q->orderPlaced(*placed);
    return reply;
}
