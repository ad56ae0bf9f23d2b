// The blocking form of a request: the same HttpExchange as a channel's, run to its end on a
// worker thread while the window thread waits without delivering any event.
//
// Qt's own blocking socket calls cannot serve here: waitForConnected() gives up the connection
// attempt when its time runs out, so a wait cut into short slices (to notice the program's close)
// failed every connection, proxy handshake or name lookup slower than a slice. On the worker, the
// exchange runs from its socket's signals, under one deadline, as it does on the window thread.

#include "channel/ConnectionPool.h"
#include "channel/ExchangeHost.h"
#include "channel/HttpExchange.h"
#include "channel/ProgramClosing.h"
#include "channel/SiteSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// How often both threads look at the closing flag: a close ends the wait within this.
constexpr int kClosingCheckMs = 20;
// The worker's exchange ends itself at the deadline; the window thread waits this much longer for
// its report before it gives up on it.
constexpr int kReportGraceMs = 2000;

QString closingText() {
    return QStringLiteral("程序正在关闭");
}

// What the two threads share for one request. The session is touched by the worker only while the
// window thread is inside the wait (the mutex and `abandoned` tell), so that the session's cookies
// and clock are never used from two threads at once.
struct BlockingJob {
    SiteSession* session = nullptr;
    QList<QSslCertificate> authorities;
    ProxyRules proxies;
    std::shared_ptr<ProxyLoginMemory> proxyLogins; // the session's: what a worker's connection learns, all learn
    QMutex mutex;
    bool abandoned = false; // the window thread has left the wait
    QSemaphore done;
    HttpResult result;
};

// The worker's side of the session: a connection of its own for each request, closed after it;
// cookies and the clock are the session's.
class WorkerHost : public ExchangeHost {
public:
    explicit WorkerHost(std::shared_ptr<BlockingJob> job) : m_job(std::move(job)) {}

    QAbstractSocket* takeConnection(const HttpAddress& address, bool* reused) override {
        *reused = false;
        return openConnection(address);
    }
    QAbstractSocket* openConnection(const HttpAddress& address) override {
        return openServiceConnection(address, m_job->authorities, m_job->proxies, m_job->proxyLogins, this);
    }
    void releaseConnection(const HttpAddress&, QAbstractSocket* socket, bool) override {
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }
    void prepareConnection(const HttpAddress&) override {}

    QByteArray cookieHeaderFor(const HttpAddress& address) override {
        QMutexLocker lock(&m_job->mutex);
        return m_job->abandoned ? QByteArray() : m_job->session->cookieHeaderFor(address);
    }
    void takeHead(const HttpAddress& address, const HttpReplyParser& head, const QByteArray& sentCookies,
                  qint64 sentAtMs, qint64 headAtMs) override {
        QMutexLocker lock(&m_job->mutex);
        if (!m_job->abandoned)
            m_job->session->takeHead(address, head, sentCookies, sentAtMs, headAtMs);
    }

private:
    std::shared_ptr<BlockingJob> m_job;
};

void runOnWorker(const std::shared_ptr<BlockingJob>& job, const HttpRequest& request,
                 const HttpReplyParser::Limits& limits, int timeoutMs) {
    HttpResult result;
    {
        WorkerHost host(job);
        HttpExchange exchange(&host, request, limits);
        QEventLoop loop;
        bool finished = false;
        QObject::connect(&exchange, &HttpExchange::finished, &loop, [&](const HttpResult& r) {
            result = r;
            finished = true;
            loop.quit();
        });
        QTimer closing;
        closing.setInterval(kClosingCheckMs);
        QObject::connect(&closing, &QTimer::timeout, &loop, [&] {
            if (ProgramClosing::isClosing()) {
                exchange.abort();
                result.error = closingText();
                loop.quit();
            }
        });
        closing.start();
        exchange.start(timeoutMs);
        if (!finished && !ProgramClosing::isClosing())
            loop.exec();
        exchange.abort();
    }
    QMutexLocker lock(&job->mutex);
    job->result = result;
    job->done.release();
}

// Workers whose waits were given up (the program is closing): each ends within kClosingCheckMs,
// and is joined when the program ends rather than left running.
QList<QThread*>& abandonedWorkers() {
    static QList<QThread*> workers;
    return workers;
}

void joinAbandonedWorkers() {
    for (QThread* worker : abandonedWorkers()) {
        worker->wait();
        delete worker;
    }
    abandonedWorkers().clear();
}

} // namespace

HttpResult blockingHttpRequest(SiteSession* session, HttpRequest request, HttpReplyParser::Limits limits,
                               int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    const auto failed = [&](const QString& error, bool timedOut) {
        HttpResult result;
        result.error = error;
        result.timedOut = timedOut;
        result.elapsedMs = clock.elapsed();
        return result;
    };
    if (ProgramClosing::isClosing())
        return failed(closingText(), false);
    if (!session)
        return failed(QStringLiteral("连接已关闭"), false);

    auto job = std::make_shared<BlockingJob>();
    job->session = session;
    job->authorities = session->pool()->caCertificates();
    job->proxies = session->pool()->proxyRules();
    job->proxyLogins = session->pool()->proxyLogins();
    const int timeout = qMax(0, timeoutMs);
    QThread* worker = QThread::create(
        [job, request = std::move(request), limits, timeout] { runOnWorker(job, request, limits, timeout); });
    worker->setObjectName(QStringLiteral("blocking request"));
    worker->start();

    const QDeadlineTimer giveUp(qint64(timeout) + kReportGraceMs, Qt::PreciseTimer);
    while (!job->done.tryAcquire(1, kClosingCheckMs)) {
        if (ProgramClosing::isClosing() || giveUp.hasExpired()) {
            QMutexLocker lock(&job->mutex);
            if (job->done.tryAcquire(1))
                break; // the report came in meanwhile
            job->abandoned = true;
            lock.unlock();
            if (abandonedWorkers().isEmpty())
                qAddPostRoutine(joinAbandonedWorkers);
            abandonedWorkers().append(worker);
            return ProgramClosing::isClosing() ? failed(closingText(), false)
                                               : failed(QStringLiteral("操作超时：服务器没有在规定时间内回复"), true);
        }
    }
    worker->wait();
    delete worker;
    HttpResult result = job->result;
    result.elapsedMs = clock.elapsed();
    if (ProgramClosing::isClosing() && !result.complete)
        result.error = closingText();
    return result;
}
