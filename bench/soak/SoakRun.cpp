/*
 * Runs one soak test of the booking window against a separately started service process whose
 * standard-output lines (base address, login captcha codes, presale, stats) feed this object's
 * state and whose standard input takes commands. run() starts the service, writes the station and
 * configuration files, logs in, then opens the window and polls until the asked number of queries;
 * every query and keep-alive report is checked against the activity-log line written just before
 * it, and gaps between queries, event-loop stalls and process figures are recorded in periodic
 * marks. After the poll the presale opens; once its captcha is requested the run settles, and
 * finish() leaves the event loop so run() can return the Result.
 */
#include "SoakRun.h"

#include "alerts/Alerts.h"
#include "booking/ActivityLog.h"
#include "booking/BookingEngine.h"
#include "booking/BookingWindow.h"
#include "booking/ExchangeReport.h"
#include "channel/SiteChannel.h"
#include "channel/SiteSession.h"
#include "config/SelectedTrain.h"
#include "messages/Messages.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"
#include "support/BookingTestEnv.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>

using namespace BookingTest;

namespace {

// How long startService waits for the service's base line before giving up.
constexpr int kStartMs = 20000;
constexpr int kCodeWaitMs = 3000;
constexpr int kLoginRetryMs = 200;
// Counted by m_reloginTries across retries and set back to zero after each login that goes
// through.
constexpr int kMaxLoginTries = 50;
constexpr int kSettleMs = 30000;
constexpr int kPresaleMs = 60000;
constexpr int kLogLines = 1000;

const QString kLoginCaptcha = QStringLiteral("/otsweb/passCodeAction.do?rand=lrand");
const QString kLoginForm = QStringLiteral("/otsweb/loginAction.do?method=login");

// The activity log line without its time and round trip.
QString lineText(const QString& line) {
    // Matches a time with milliseconds, two spaces, then either a right-aligned round trip or nine
    // spaces, then two spaces: "12:00:01.234     87 ms  text" gives "text". A line of any other
    // shape is returned whole.
    static const QRegularExpression shape(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3}  (?: {0,5}\d+ ms| {9})  (.*)$)"));
    const QRegularExpressionMatch m = shape.match(line);
    return m.hasMatch() ? m.captured(1) : line;
}

// A left-ticket reply the decision could read: a train's row of cells, up to the booking entry.
bool usableQueryReply(const ExchangeReport& report) {
    // An incomplete exchange or a status of 400 and up fails whatever the body says; a body with
    // fewer than 16 commas, such as an error page, fails too.
    return report.completed && report.httpStatus < 400 && report.reply.count(u',') >= 16;
}

bool usableKeepAliveReply(const ExchangeReport& report) {
    // A 200 reply that is the login page still counts as a failed keep-alive.
    return report.completed && report.httpStatus < 400 && !report.loginPage;
}

bool toldFailedQuery(const QString& text) {
    // Any line starting with the query prefix counts as telling a failure, except the two prefixes
    // of an ordinary answer.
    return text.startsWith(u"查询") && !text.startsWith(u"查询：无票") && !text.startsWith(u"查询：有票");
}

bool toldFailedKeepAlive(const QString& text) {
    // Only the exact normal line counts as a success; any other line with this prefix reports a
    // failure.
    return text.startsWith(u"保持登录") && text != u"保持登录：正常";
}

} // namespace

// The service's stderr goes straight to ours; only its stdout is parsed.
SoakRun::SoakRun(const QString& program, const SoakOptions& options) : m_program(program), m_options(options) {
    m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&m_service, &QProcess::readyReadStandardOutput, this, &SoakRun::readService);
}

SoakRun::~SoakRun() {
    // Closes the service's standard input and gives it 10 s to exit before killing it.
    if (m_service.state() != QProcess::NotRunning) {
        m_service.closeWriteChannel();
        if (!m_service.waitForFinished(10000))
            m_service.kill();
    }
}

void SoakRun::tell(const QByteArray& command) {
    m_service.write(command + '\n');
}

void SoakRun::readService() {
    // Only whole lines are taken; a partial line stays buffered until the rest of it arrives.
    while (m_service.canReadLine())
        handleServiceLine(m_service.readLine().trimmed());
}

void SoakRun::handleServiceLine(const QByteArray& line) {
    // "base " is five characters and "captcha login " fourteen, so mid() leaves the address or the
    // code.
    if (line.startsWith("base ")) {
        m_base = QString::fromLatin1(line.mid(5));
    } else if (line.startsWith("captcha login ")) {
        m_loginCodes.append(QString::fromLatin1(line.mid(14)));
    } else if (line == "presale") {
        // The presale is timed from here, so presaleTakenMs measures the window's reaction alone.
        m_presaleAtMs = m_clock.elapsed();
        m_result.presaleOpened = true;
    } else if (line.startsWith("stats ")) {
        QMap<QString, int> counts;
        // "stats a=1 b=2" gives {a: 1, b: 2}; a pair with no '=' or one at its start is skipped.
        for (const QByteArray& pair : line.mid(6).split(' ')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq > 0)
                counts.insert(QString::fromLatin1(pair.left(eq)), pair.mid(eq + 1).toInt());
        }
        m_result.service = counts;
        // Ends the run only while settling, with no loss pending at the service, no relogin under
        // way and the engine not holding a lost login; otherwise the next settle() asks again.
        if (m_settling && counts.value(QStringLiteral("loss-pending")) == 0 && !m_reloginBusy &&
            !m_window->engine()->isLoginLost())
            finish();
    }
}

bool SoakRun::startService() {
    m_service.start(m_program, m_options.serviceArguments);
    QElapsedTimer clock;
    clock.start();
    // Waits 100 ms at a time and stops early if the process exits; without a base line within 20 s
    // the start has failed.
    while (m_base.isEmpty() && clock.elapsed() < kStartMs && m_service.state() != QProcess::NotRunning) {
        m_service.waitForReadyRead(100);
        readService();
    }
    return !m_base.isEmpty();
}

// The first login, before the window: the same steps as relogin(), waited for here.
bool SoakRun::login() {
    // Five attempts, each clearing old codes so that only the code printed for the captcha just
    // fetched is used, waited for up to 3 s.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_loginCodes.clear();
        fetchBytes(m_session, m_base + kLoginCaptcha, m_options.service.schedule.deadlineMs * 2);
        QElapsedTimer clock;
        clock.start();
        while (m_loginCodes.isEmpty() && clock.elapsed() < kCodeWaitMs) {
            m_service.waitForReadyRead(50);
            readService();
        }
        if (m_loginCodes.isEmpty())
            continue;
        // A fresh channel each attempt, with twice the deadline; success is the login marker in
        // the reply.
        SiteChannel channel(m_session, m_options.service.schedule.deadlineMs * 2);
        channel.post(m_base + kLoginForm, loginBody(m_loginCodes.last()));
        channel.waitIdle();
        if (channel.readAll().contains(QStringLiteral("isLogin= true")))
            return true;
    }
    return false;
}

// A lost login answered as a user answers it: a new captcha, its code, the login form; then the
// booking goes on. Nothing here waits inside another handler: the captcha download blocks as the
// login window's does, the login post ends in loginEnded().
void SoakRun::relogin() {
    // Retry timers may still fire after the run has finished.
    if (m_finished)
        return;
    if (++m_reloginTries > kMaxLoginTries) {
        finish(QStringLiteral("the new login did not go through in %1 tries").arg(kMaxLoginTries));
        return;
    }
    m_loginCodes.clear();
    fetchBytes(m_session, m_base + kLoginCaptcha, m_options.service.schedule.deadlineMs * 2);
    QElapsedTimer clock;
    clock.start();
    while (m_loginCodes.isEmpty() && clock.elapsed() < kCodeWaitMs) {
        m_service.waitForReadyRead(50);
        readService();
    }
    // No code yet: retrying from a timer lets the event loop run in between instead of looping
    // here.
    if (m_loginCodes.isEmpty()) {
        QTimer::singleShot(kLoginRetryMs, this, &SoakRun::relogin);
        return;
    }
    // When the post does not start, retry; when it does, its end arrives through stateChanged in
    // loginEnded().
    if (!m_login->post(m_base + kLoginForm, loginBody(m_loginCodes.last())))
        QTimer::singleShot(kLoginRetryMs, this, &SoakRun::relogin);
}

void SoakRun::loginEnded(int state) {
    if (m_finished)
        return;
    // Any state other than complete is taken as an empty reply, and so leads to another try.
    const QString reply = state == SiteChannel::kStateComplete ? m_login->readAll() : QString();
    if (!reply.contains(QStringLiteral("isLogin= true"))) {
        QTimer::singleShot(kLoginRetryMs, this, &SoakRun::relogin);
        return;
    }
    // Clearing the busy flag lets probing and the settle check resume before the window is told.
    m_reloginBusy = false;
    m_reloginTries = 0;
    ++m_result.loginsRestored;
    m_window->loginRestored();
}

void SoakRun::queryReported(const ExchangeReport& report) {
    // run() connects the log before the engine, so m_lastLine holds the line for this exchange;
    // clearing it keeps a later report without its own line from being matched to stale text.
    const QString told = lineText(m_lastLine);
    m_lastLine.clear();
    ++m_result.queries;
    const bool failed = !usableQueryReply(report);
    if (failed) {
        ++m_result.failed;
        ++m_result.failedQueries;
        countTelling(toldFailedQuery(told), QStringLiteral("query #%1").arg(m_result.queries), report, told);
    } else if (toldFailedQuery(told)) {
        // A usable reply that the log calls a failure is counted as misreported.
        ++m_result.misreported;
    }
    // After the poll only the counts go on; gaps and maxima are no longer timed.
    if (m_pollDone)
        return;
    const qint64 now = m_clock.elapsed();
    const qint64 waitMs = ProcessFigures::threadRunQueueWaitMs();
    if (m_lastQueryMs >= 0) {
        const qint64 gap = now - m_lastQueryMs;
        // Run-queue wait since the previous query is taken out of the gap: a 1500 ms gap with 400
        // ms of waiting leaves 1100 ms of own gap. When the kernel gives no figure, own equals
        // gap.
        const qint64 waited = waitMs >= 0 ? waitMs - m_lastQueryWaitMs : 0;
        const qint64 own = gap - waited;
        m_markGapMs = qMax(m_markGapMs, gap);
        m_markOwnGapMs = qMax(m_markOwnGapMs, own);
        m_result.longestGapMs = qMax(m_result.longestGapMs, gap);
        m_result.longestOwnGapMs = qMax(m_result.longestOwnGapMs, own);
        // The goal is two ticks plus one deadline: with a 500 ms tick and a 3000 ms deadline, gaps
        // over 4000 ms are reported.
        if (gap > 2 * m_options.tickMs + m_options.service.schedule.deadlineMs) {
            ++m_result.gapsOverGoal;
            std::printf("  gap of %lld ms before query %d (%lld ms of it waiting for a processor): it took %lld ms "
                        "(%s), sent %lld ms after the answer before; the event loop's longest stall in between %lld "
                        "ms\n",
                        static_cast<long long>(gap), m_result.queries, static_cast<long long>(waited),
                        static_cast<long long>(report.elapsedMs),
                        qPrintable(report.completed  ? QStringLiteral("HTTP %1").arg(report.httpStatus)
                                   : report.timedOut ? QStringLiteral("timed out")
                                                     : report.error),
                        static_cast<long long>(gap - report.elapsedMs), static_cast<long long>(m_stallSinceQueryMs));
        }
    }
    m_lastQueryWaitMs = waitMs;
    // File descriptors and threads are sampled at every query, so a mark shows the peak since the
    // previous mark, not only its own moment.
    const ProcessFigures figures = ProcessFigures::now();
    m_markMostFds = qMax(m_markMostFds, figures.fileDescriptors);
    m_markMostThreads = qMax(m_markMostThreads, figures.threads);
    m_stallSinceQueryMs = 0;
    m_lastQueryMs = now;
    // Marks come every markEvery queries and at the last query, even when the count is not a
    // multiple.
    if (m_result.queries % m_options.markEvery == 0 || m_result.queries == m_options.queries)
        mark();
    if (m_result.queries >= m_options.queries)
        finishPoll();
}

void SoakRun::countTelling(bool wasTold, const QString& exchange, const ExchangeReport& report, const QString& told) {
    if (wasTold) {
        ++m_result.told;
        return;
    }
    // At most ten examples are kept; further untold failures show only as failed minus told.
    if (m_result.untoldExamples.size() < 10)
        m_result.untoldExamples.append(
            QStringLiteral("%1 (%2): \"%3\"")
                .arg(exchange, report.completed ? QStringLiteral("HTTP %1").arg(report.httpStatus) : report.error,
                     told));
}

void SoakRun::keepAliveReported(const ExchangeReport& report) {
    const QString told = lineText(m_lastLine);
    m_lastLine.clear();
    ++m_result.keepAlives;
    if (!usableKeepAliveReply(report)) {
        ++m_result.failed;
        ++m_result.failedKeepAlives;
        countTelling(toldFailedKeepAlive(told), QStringLiteral("keep-alive #%1").arg(m_result.keepAlives), report,
                     told);
    } else if (toldFailedKeepAlive(told)) {
        ++m_result.misreported;
    }
}

void SoakRun::mark() {
    Mark m;
    m.queries = m_result.queries;
    m.elapsedMs = m_clock.elapsed();
    m.longestGapMs = m_markGapMs;
    m.longestOwnGapMs = m_markOwnGapMs;
    m.mostFileDescriptors = m_markMostFds;
    m.mostThreads = m_markMostThreads;
    // Each mark's peaks and longest gaps cover only the queries since the previous mark, so they
    // are reset once copied.
    m_markMostFds = -1;
    m_markMostThreads = -1;
    m_markOwnGapMs = 0;
    m.longestLoopStallMs = m_markStallMs;
    m_markStallMs = 0;
    m.figures = ProcessFigures::now();
    m.failed = m_result.failed;
    m.told = m_result.told;
    m.lostNoticed = m_result.lostNoticed;
    m_result.marks.append(m);
    m_markGapMs = 0;
    // The before mark appended in run() is always first, so previous exists and the printed
    // failed, told and lost counts are differences since it.
    const Mark& previous = m_result.marks.value(m_result.marks.size() - 2);
    std::printf("%6d queries %7.1f s  longest gap %5lld ms (%5lld ms own)  loop stall %4lld ms  rss %6.1f MiB  heap "
                "%6.1f MiB  fds %3d (at most %3d)  threads %2d (at most %2d)  "
                "failed %4d told %4d  lost logins noticed %d\n",
                m.queries, m.elapsedMs / 1000.0, static_cast<long long>(m.longestGapMs),
                static_cast<long long>(m.longestOwnGapMs), static_cast<long long>(m.longestLoopStallMs),
                double(m.figures.residentBytes) / (1 << 20), double(m.figures.heapBytes) / (1 << 20),
                m.figures.fileDescriptors, m.mostFileDescriptors, m.figures.threads, m.mostThreads,
                m.failed - previous.failed, m.told - previous.told, m.lostNoticed - previous.lostNoticed);
    std::fflush(stdout);
}

// How late the 10 ms probe comes is how long the event loop ran nothing else.
void SoakRun::probeLoop() {
    // Thread CPU time is read with wall time so that the longest stall shows whether the thread
    // was busy or blocked during it.
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    const qint64 cpuNs = qint64(cpu.tv_sec) * 1000000000 + cpu.tv_nsec;
    const qint64 now = m_clock.elapsed();
    // Not while the poll waits for a new login: its captcha download blocks the thread, as the
    // login window's does.
    if (m_probeAtMs >= 0 && m_lastQueryMs >= 0 && !m_pollDone && !m_reloginBusy) {
        // A stall is the whole interval between probes, so an idle loop gives about 10 ms and
        // anything longer is time the loop ran nothing else.
        const qint64 stall = now - m_probeAtMs;
        m_stallSinceQueryMs = qMax(m_stallSinceQueryMs, stall);
        m_markStallMs = qMax(m_markStallMs, stall);
        if (stall > m_result.longestLoopStallMs) {
            m_result.longestLoopStallMs = stall;
            // Near the stall means this thread was computing; near zero means it was blocked or
            // waiting.
            m_result.longestLoopStallCpuMs = (cpuNs - m_probeCpuNs) / 1000000;
        }
    }
    // Updated even when not measured, so after a pause the next interval starts from here.
    m_probeAtMs = now;
    m_probeCpuNs = cpuNs;
}

// The poll has run its count: the presale opens, with the faults still on.
void SoakRun::finishPoll() {
    // Setting the flag first stops gap timing and probing before the service is told to open the
    // presale.
    m_pollDone = true;
    tell("presale");
}

// After the presale was taken: no more faults; once every lost login has been noticed and
// answered, the service's account is read and the run ends.
void SoakRun::settle() {
    if (m_finished)
        return;
    // The first call enters settling, notes its start and tells the service to stop faults; later
    // calls only ask for stats every keepAliveMs, and the stats handler ends the run.
    if (m_settleSinceMs < 0) {
        m_settling = true;
        m_settleSinceMs = m_clock.elapsed();
        tell("quiet");
    }
    // Measured from the first settle() call.
    if (m_clock.elapsed() - m_settleSinceMs > kSettleMs) {
        finish(QStringLiteral("a lost login was still open %1 s after the faults stopped").arg(kSettleMs / 1000));
        return;
    }
    tell("stats");
    QTimer::singleShot(m_options.keepAliveMs, this, &SoakRun::settle);
}

void SoakRun::finish(const QString& why) {
    if (m_finished)
        return;
    m_finished = true;
    // The run counts as complete only when it ends with no reason; exit(0) makes exec() in run()
    // return.
    m_result.ran = why.isEmpty();
    m_result.why = why;
    QCoreApplication::exit(0);
}

SoakRun::Result SoakRun::run() {
    // Order matters: the service must give its base address before the configuration can name it,
    // and the first login must succeed before the window opens.
    m_clock.start();
    MessageRecorder messages;
    QTemporaryDir dir;
    ProgramFolder::set(dir.path());
    if (!startService()) {
        m_result.why = QStringLiteral("the service did not start");
        return m_result;
    }
    IniFile::write(QStringLiteral("车站"), QStringLiteral("北京南"), QStringLiteral("bjn|北京南|VNP|beijingnan|bjn|3"),
                   stationPath());
    IniFile::write(QStringLiteral("车站"), QStringLiteral("上海虹桥"),
                   QStringLiteral("shh|上海虹桥|AOH|shanghaihongqiao|shhq|9"), stationPath());
    // Points the window at the simulated service's base address.
    IniFile::write(QStringLiteral("服务"), QStringLiteral("base"), m_base, configPath());
    IniFile::write(QStringLiteral("提醒"), QStringLiteral("推送"), QStringLiteral("0"), configPath());
    writeTrip();

    SiteSession session;
    // m_session, m_window and m_login point at objects local to this call; the window and login
    // pointers are cleared before returning.
    m_session = &session;
    if (!login()) {
        m_result.why = QStringLiteral("the first login did not go through");
        return m_result;
    }

    AlertRecorder alerts;
    BookingWindowOptions options = fastOptions();
    // Timeouts follow the service's deadline: one deadline for queries and keep-alives, two for
    // orders and captchas.
    options.pollIntervalMs = m_options.tickMs;
    options.queryTimeoutMs = m_options.service.schedule.deadlineMs;
    options.keepAliveTimeoutMs = m_options.service.schedule.deadlineMs;
    options.orderTimeoutMs = m_options.service.schedule.deadlineMs * 2;
    options.captchaTimeoutMs = m_options.service.schedule.deadlineMs * 2;
    options.keepAliveIntervalMs = m_options.keepAliveMs;
    options.alerts = &alerts;
    auto window = std::make_unique<BookingWindow>(&session, options);
    m_window = window.get();
    // A channel of its own on the same session, used only for relogins; its state changes lead to
    // loginEnded().
    SiteChannel loginChannel(&session, m_options.service.schedule.deadlineMs * 2);
    m_login = &loginChannel;
    connect(&loginChannel, &SiteChannel::stateChanged, this, &SoakRun::loginEnded);

    BookingEngine* engine = window->engine();
    // After the window's own: its log line for an exchange is written before the report reaches us.
    connect(window->activityLog(), &ActivityLog::lineAdded, this, [this](const QString& line) { m_lastLine = line; });
    connect(engine, &BookingEngine::queryReported, this,
            [this](const ExchangeReport& report, bool, int) { queryReported(report); });
    connect(engine, &BookingEngine::keepAliveReported, this, &SoakRun::keepAliveReported);
    // Clearing m_lastQueryMs keeps the time spent logging in again out of the gaps, and the zero
    // timer starts relogin() after this handler returns.
    connect(engine, &BookingEngine::loginLost, this, [this] {
        ++m_result.lostNoticed;
        m_lastQueryMs = -1; // the poll pauses: no gap until it goes on
        m_reloginBusy = true;
        QTimer::singleShot(0, this, &SoakRun::relogin);
    });
    connect(engine, &BookingEngine::loginResumed, this, [this](bool polling, bool) {
        // Timing restarts from the moment polling resumes, with the current run-queue wait as its
        // base.
        if (polling && !m_pollDone) {
            m_lastQueryMs = m_clock.elapsed();
            m_lastQueryWaitMs = ProcessFigures::threadRunQueueWaitMs();
        }
    });
    connect(engine, &BookingEngine::captchaWindowRequested, this, [this] {
        // Only the first captcha request after the presale opened counts; earlier ones and repeats
        // are ignored.
        if (!m_result.presaleOpened || m_result.presaleTaken)
            return;
        m_result.presaleTaken = true;
        m_result.presaleTakenMs = m_clock.elapsed() - m_presaleAtMs;
        settle();
    });

    window->show();
    // The window's log keeps its last 1,000 lines: filled first, as after the first minutes of a
    // long wait, so that its growing to that size is not taken for a leak.
    for (int i = 0; i < kLogLines; ++i)
        window->activityLog()->note(QStringLiteral("（浸泡测试：先填满记录，第%1行）").arg(i + 1));
    // The baseline mark, taken after the log is full and before any query.
    Mark before;
    before.elapsedMs = m_clock.elapsed();
    before.figures = ProcessFigures::now();
    m_result.marks.append(before);
    std::printf("%6d queries %7.1f s  (before the poll)  rss %6.1f MiB  heap %6.1f MiB  fds %3d  threads %2d\n", 0,
                m_result.marks.first().elapsedMs / 1000.0,
                double(m_result.marks.first().figures.residentBytes) / (1 << 20),
                double(m_result.marks.first().figures.heapBytes) / (1 << 20),
                m_result.marks.first().figures.fileDescriptors, m_result.marks.first().figures.threads);
    std::fflush(stdout);

    // A run that goes nowhere ends: six ticks a query at the very least, and the presale's minute.
    const qint64 giveUpMs = qint64(m_options.queries) * (m_options.tickMs * 6 + 200) + kPresaleMs + kSettleMs;
    // With 1000 queries and a 500 ms tick this is 1000 × 3200 + 60000 + 30000 = 3,290,000 ms.
    QTimer::singleShot(giveUpMs, this, [this, giveUpMs] {
        finish(QStringLiteral("the run did not end within %1 s (%2 queries answered, presale %3)")
                   .arg(giveUpMs / 1000)
                   .arg(m_result.queries)
                   .arg(m_result.presaleOpened ? QStringLiteral("opened") : QStringLiteral("not opened")));
    });
    QTimer probe;
    // A precise timer, so lateness measures the loop and not timer coarsening.
    probe.setTimerType(Qt::PreciseTimer);
    connect(&probe, &QTimer::timeout, this, &SoakRun::probeLoop);
    probe.start(10);
    // Polling starts only after every connection is made, so the first report is counted.
    engine->startPolling();
    QCoreApplication::exec();

    m_result.messages = int(messages.messages().size());
    // The window is destroyed before its pointer is cleared, and the global train selection and
    // program folder are reset so a later run starts fresh.
    window.reset();
    m_window = nullptr;
    m_login = nullptr;
    SelectedTrain::reset();
    ProgramFolder::reset();
    return m_result;
}
