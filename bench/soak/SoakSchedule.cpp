/*
 * Draws, for each left-ticket query or keep-alive that reaches the service, one fault or none from
 * a seeded generator, and now and then takes the login away, either through the restart callback
 * or by answering a keep-alive with a redirect to the login page. draw() runs on the service's
 * threads and holds m_mutex over the counts and the generator, and it lets the mutex go before
 * calling either callback. loginSucceeded() clears the pending loss so that another may be drawn,
 * and quiet() stops every draw while requests are still counted. counts() copies the tallies under
 * the lock, and describe() turns them into one name=value line.
 */
#include "SoakSchedule.h"

namespace {

constexpr int kOversizedBytes = 9 << 20;

// A 302 to the login form, used both for a keep-alive's lost login and for the LoginPageQuery
// fault on a query.
SimFault loginRedirect() {
    return SimFault::status(302).withHeader("Location", "/otsweb/loginAction.do?method=init");
}

} // namespace

// These names are the suffixes of the fault keys that describe() writes and that the report looks
// up, so renaming one changes the line's keys.
QString SoakSchedule::name(Fault fault) {
    switch (fault) {
    case Fault::ResetMidReply:
        return QStringLiteral("reset-mid-reply");
    case Fault::Reset:
        return QStringLiteral("reset");
    case Fault::Closed:
        return QStringLiteral("closed");
    case Fault::Stall:
        return QStringLiteral("stall");
    case Fault::Silence:
        return QStringLiteral("silence");
    case Fault::Status500:
        return QStringLiteral("500");
    case Fault::Status502:
        return QStringLiteral("502");
    case Fault::Status503:
        return QStringLiteral("503");
    case Fault::NotHttp:
        return QStringLiteral("not-http");
    case Fault::CutShort:
        return QStringLiteral("cut-short");
    case Fault::Oversized:
        return QStringLiteral("oversized");
    case Fault::Refused:
        return QStringLiteral("refused");
    case Fault::LoginPageQuery:
        return QStringLiteral("login-page");
    }
    return {};
}

// Only exact matches count: "method=queryLeftTicket..." on the query path is a Query, but any
// other method on that path is Other and is never counted or faulted.
SoakSchedule::Exchange SoakSchedule::exchangeOf(const SimRequest& request) {
    if (request.path == u"/otsweb/order/querySingleAction.do" && request.query.startsWith("method=queryLeftTicket"))
        return Exchange::Query;
    if (request.path == u"/otsweb/passengerAction.do")
        return Exchange::KeepAlive;
    return Exchange::Other;
}

SoakSchedule::SoakSchedule(const Options& options, std::function<void()> restart, std::function<void()> closeWayIn)
    : m_options(options), m_restart(std::move(restart)), m_closeWayIn(std::move(closeWayIn)), m_random(options.seed) {}

SimFault SoakSchedule::draw(const SimRequest& request) {
    const Exchange exchange = exchangeOf(request);
    // Any other request passes untouched and is not counted.
    if (exchange == Exchange::Other)
        return {};
    // Indexes the per-exchange arrays: 0 for Query and 1 for KeepAlive, in the enum's order.
    const int e = int(exchange);
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_counts.requests[e];
    // Requests are counted even after quiet(), but nothing more is drawn.
    if (m_quiet)
        return {};
    std::uniform_real_distribution<double> lot(0.0, 1.0);
    // The loss is drawn before any fault, and only while none is pending; loginSucceeded() clears
    // the flag. With lostLoginRate 0.002, about one exchange in 500 takes the login away.
    if (!m_counts.lossPending && lot(m_random) < m_options.lostLoginRate) {
        m_counts.lossPending = true;
        // The keep-alive may find the login page itself; any exchange may meet a restart, after
        // which it is served as usual (a query then answers "-1") and the keep-alive finds it.
        if (exchange == Exchange::KeepAlive && lot(m_random) < 0.5) {
            // Half of the keep-alives that draw a loss get the login page, and it counts as
            // must-fail because the reply is not the keep-alive's page.
            ++m_counts.lostByLoginPage;
            ++m_counts.mustFail[e];
            return loginRedirect();
        }
        // The lock is released before m_restart() runs, and the request itself is then served as
        // usual.
        ++m_counts.lostByRestart;
        lock.unlock();
        m_restart();
        return {};
    }
    // With faultRate 0.1, a draw of 0.1 or more (about nine exchanges in ten) means no fault.
    if (lot(m_random) >= m_options.faultRate)
        return {};
    // The login page in place of the keep-alive's is a lost login, drawn above.
    const int kinds = exchange == Exchange::Query ? kFaultKinds : kFaultKinds - 1;
    const Fault fault = Fault(std::uniform_int_distribution<int>(0, kinds - 1)(m_random));
    ++m_counts.faults[e][int(fault)];
    // An oversized body on a query is the one fault not counted as must-fail; an oversized
    // keep-alive is counted.
    if (!(fault == Fault::Oversized && exchange == Exchange::Query))
        ++m_counts.mustFail[e];
    switch (fault) {
    case Fault::ResetMidReply:
        return SimFault::resetMidReply();
    case Fault::Reset:
        return SimFault::reset();
    case Fault::Closed:
        return SimFault::closeConnection();
    case Fault::Stall:
        // The reply comes 300 ms past the client's deadline; with deadlineMs 1500 it arrives after
        // 1800 ms.
        return SimFault::delay(m_options.deadlineMs + 300);
    case Fault::Silence:
        return SimFault::noAnswer();
    case Fault::Status500:
        return SimFault::status(500);
    case Fault::Status502:
        return SimFault::status(502);
    case Fault::Status503:
        return SimFault::status(503);
    case Fault::NotHttp:
        return SimFault::garbage();
    case Fault::CutShort:
        return SimFault::truncated();
    case Fault::Oversized:
        return SimFault::longReply(kOversizedBytes);
    case Fault::Refused:
        // Unlocked before m_closeWayIn(), and this connection is closed too.
        lock.unlock();
        m_closeWayIn();
        return SimFault::closeConnection();
    case Fault::LoginPageQuery:
        return loginRedirect();
    }
    return {};
}

void SoakSchedule::loginSucceeded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counts.lossPending = false;
}

void SoakSchedule::quiet() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quiet = true;
}

// A copy taken under the lock, so the caller gets one consistent set while draws go on.
SoakSchedule::Counts SoakSchedule::counts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}

// Writes, for query and then keep-alive, the requests, the must-fail count and one key per fault
// kind (for example "query-reset=7 "), then the two loss tallies and the pending flag as 1 or 0.
// The keep-alive's login-page key is always 0.
QByteArray SoakSchedule::describe(const Counts& c) {
    QByteArray line;
    const char* names[2] = {"query", "keepalive"};
    for (int e = 0; e < 2; ++e) {
        line += QByteArray(names[e]) + "-requests=" + QByteArray::number(c.requests[e]) + ' ';
        line += QByteArray(names[e]) + "-must-fail=" + QByteArray::number(c.mustFail[e]) + ' ';
        for (int f = 0; f < kFaultKinds; ++f)
            line +=
                QByteArray(names[e]) + '-' + name(Fault(f)).toLatin1() + '=' + QByteArray::number(c.faults[e][f]) + ' ';
    }
    line += "lost-restart=" + QByteArray::number(c.lostByRestart) +
            " lost-login-page=" + QByteArray::number(c.lostByLoginPage) +
            " loss-pending=" + QByteArray::number(c.lossPending ? 1 : 0);
    return line;
}
