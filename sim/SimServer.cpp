// The running server: start() and stop(), and the way of each request through the service.

#include "sim/SimServicePrivate.h"
#include "sim/SimSocket.h"

#include <QRandomGenerator>

#include <sys/socket.h>

#include <chrono>

#include <httplib.h>

namespace {

// Threads that serve connections; a held connection (NoAnswer) keeps one busy.
constexpr size_t kServerThreads = 32;

} // namespace

SimService::Private::~Private() = default;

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
            res.set_header("Date", SimService::httpDate(p->state.clock.now()).toStdString());
        if (SimDelivery::hasNoBody(res.status))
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

    d->stopSignal.lower();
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
    d->stopSignal.raise();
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
    d->stopSignal.lower();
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

// --- a request's way ---

void SimService::Private::handle(const httplib::Request& req, httplib::Response& res, const QByteArray& body) {
    const SimRequest request = record(req, body);
    emit q->requestRecorded(request);

    const std::optional<SimFault> fault = takeFault(request);
    if (fault && delivery.sendInsteadOfServing(*fault, req, res))
        return;
    delivery.sendServed(serve(request), fault, req, res);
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
    r.received = state.clock.now();

    std::lock_guard<std::mutex> lock(state.mutex);
    state.requests.append(r);
    return r;
}

SimReply SimService::Private::serve(const SimRequest& request) {
    SimReply reply;
    QString sessionId;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        sessionId = request.sessionId;
        if (sessionId.isEmpty() || !state.sessions.contains(sessionId)) {
            do
                sessionId = SimServiceState::newSessionId();
            while (state.sessions.contains(sessionId));
            state.sessions.insert(sessionId, SimSession());
            reply.headers.append({"Set-Cookie", "JSESSIONID=" + sessionId.toLatin1() + "; Path=/"});
            reply.headers.append(
                {"Set-Cookie",
                 "BIGipServerotsweb=" + QByteArray::number(QRandomGenerator::global()->bounded(100000000, 999999999)) +
                     ".36895.0000; Path=/"});
        }
        state.lastSessionId = sessionId;
    }

    const QList<SimForm::Field> query = SimForm::decode(request.query, SimForm::Charset::Gbk);
    const QString method = SimForm::value(query, QStringLiteral("method"));
    std::optional<SimReply> served = routes.route({request, sessionId, query, method});
    if (!served) {
        served = SimReply();
        served->status = 404;
        served->body = SimPages::notFound(request.path);
    }
    served->headers = reply.headers + served->headers;
    return *served;
}
