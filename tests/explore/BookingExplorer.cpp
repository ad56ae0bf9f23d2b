/*
 * Drives one exploration run. run() builds a fresh simulated environment holding every explored
 * train, writes the starting trip settings and opens the booking window. It then applies each
 * step, waits one tick and judges the promises, stopping at the first broken one. watch() hooks
 * the engine's and captcha dialog's signals, so the record gathers polling times, the token of
 * each placed confirmation, and each train choice with the wait told before it. apply() turns each
 * step kind into clicks, keys, config writes or injected service faults, and logs what it did into
 * that same record, which ExplorePromises judges together with the service's kept requests and a
 * sampled run-queue wait. At the end the window is closed and the environment dropped, so only
 * m_timing outlives a run.
 */
#include "explore/BookingExplorer.h"

#include "booking/BookingEngine.h"
#include "booking/BookingWindow.h"
#include "booking/OrderCaptchaDialog.h"
#include "config/CandidateTrains.h"
#include "explore/ExploreWorld.h"
#include "support/BookingTestEnv.h"
#include "support/WidgetLookup.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

using namespace BookingTest;

namespace {

// The time this thread has waited on a run queue so far, in ms (0 where the kernel does not tell).
qint64 runQueueWaitMs() {
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // schedstat holds the time on a processor, the time waited on a run queue (both in
    // nanoseconds) and a timeslice count. The second field divided by 10^6 gives milliseconds, and
    // fewer than two fields yields 0.
    const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields.at(1).toLongLong() / 1000000 : 0;
}

// The path that the ConfirmFault step puts a one-shot fault on; the other fault paths used by
// apply() are named elsewhere.
const QString kConfirmFault = QStringLiteral("/otsweb/order/confirmPassengerAction.do");
const QString kTripSection = QStringLiteral("购票配置");
// An order request's page as the service sends it when it hands out no token.
const QByteArray kNoTokenPage =
    "<html><body><form name=\"orderForm\"></form>目前排队人数已经超过余票张数</body></html>";

} // namespace

BookingExplorer::BookingExplorer(ExploreTiming timing) : m_timing(timing) {}

BookingExplorer::~BookingExplorer() = default;

// Every time in the record is on the simulated service's clock, so it compares directly with
// SimRequest::received in the promise checks.
qint64 BookingExplorer::serviceMs() const {
    return m_env->sim.serviceNow().toMSecsSinceEpoch();
}

void BookingExplorer::watch(BookingWindow* window) {
    BookingEngine* engine = window->engine();
    QObject::connect(engine, &BookingEngine::statusChanged, window, [this](const QString& status) {
        // The time modulo 100000 leads each trace line so run() can later sort status lines among
        // request lines.
        m_trace.append(QStringLiteral("%1 status %2").arg(serviceMs() % 100000).arg(status));
        // pollingSinceMs marks the start of an unbroken stretch of the polling status. Repeated
        // polling statuses keep it, and any other status resets it to -1, so pollAlive measures
        // only the current stretch.
        if (status == u"正在轮询") {
            if (m_record.pollingSinceMs < 0)
                m_record.pollingSinceMs = serviceMs();
        } else {
            m_record.pollingSinceMs = -1;
        }
        // The break is caught here because the status may change again before the next judge. Only
        // the first break is kept, under names() index 4, the login promise.
        if (status == u"登录已失效" && !m_record.forgotten && m_record.immediateBreak.isEmpty()) {
            m_record.immediatePromise = ExplorePromises::names().at(4);
            m_record.immediateBreak = QStringLiteral("登录已失效 showed while the service knew the session");
        }
    });
    // What "订到了！" stands for: the order of the latest confirmation judged placed (a later
    // "再提交一遍" sends a new order while the status still tells of that one).
    QObject::connect(engine, &BookingEngine::captchaWindowRequested, window, [this, window] {
        OrderCaptchaDialog* dialog = window->captchaDialog();
        // The property makes each dialog get one confirmationFinished connection however often the
        // engine asks for the captcha window.
        if (!dialog || dialog->property("explored").toBool())
            return;
        dialog->setProperty("explored", true);
        QObject::connect(dialog, &OrderCaptchaDialog::confirmationFinished, window,
                         [this, dialog](ConfirmationOutcome outcome) {
                             // Only a Placed outcome moves bookedToken, so a failed later
                             // confirmation leaves the token of the latest placed order in place.
                             if (outcome == ConfirmationOutcome::Placed)
                                 m_record.bookedToken = dialog->order().token;
                         });
    });
    QObject::connect(
        engine, &BookingEngine::choiceWaited, window,
        [this, engine](const QList<int>&, const QList<int>& unanswered, qint64 waitedMs, qint64 boundMs, int) {
            // Replaces any earlier wait, mapping the engine's candidate indices to explore train
            // indices, and keeps it for the next orderTrainChosen.
            m_unanswered.clear();
            m_waitedMs = waitedMs;
            m_boundMs = boundMs;
            for (int candidate : unanswered)
                m_unanswered.append(ExploreWorld::trainIndexByCode(engine->candidateCode(candidate)));
        });
    QObject::connect(engine, &BookingEngine::orderTrainChosen, window,
                     [this](const QString& train, const QString&, bool) {
                         // The choice carries the wait just told; clearing it afterwards means a
                         // choice with no wait before it has an empty list and zeros, which
                         // firstChoice treats as no train passed over.
                         m_record.choices.append(
                             {serviceMs(), ExploreWorld::trainIndexByCode(train), m_unanswered, m_waitedMs, m_boundMs});
                         m_unanswered.clear();
                         m_waitedMs = 0;
                         m_boundMs = 0;
                     });
}

void BookingExplorer::openWindow() {
    // The run as its load will fix it, from what config.ini holds now.
    ExploreRecord::Run run;
    run.openedMs = serviceMs();
    // Train 0 ranks first, then each configured candidate that maps to a known train, with
    // duplicates and unknown codes (index -1) skipped. For example, candidates naming trains 2, 0
    // and an unknown code give {0, 2}.
    run.trains = {0};
    for (const JsonValue& t : CandidateTrains::all()) {
        const int index = ExploreWorld::trainIndexByCode(CandidateTrains::code(t));
        if (index >= 0 && !run.trains.contains(index))
            run.trains.append(index);
    }
    const bool sleeper = m_record.seatClass == u"硬卧";
    run.seatColumn = sleeper ? 11 : 13;
    run.seatCode = sleeper ? 3 : 1;
    // A fallback code exists only for the sleeper class with fallback "1"; -1 means none, so
    // oneTrain then allows seatCode alone.
    run.fallbackCode = sleeper && m_record.fallback == u"1" ? 1 : -1;
    m_record.run = run;
    // These are reset for the new window, so typedKept expects an empty presale box and a wait
    // told by the old window cannot attach to the new window's first choice.
    m_record.presaleText.clear();
    m_record.pollingSinceMs = -1;
    m_unanswered.clear();

    BookingWindowOptions o = fastOptions();
    // The client gets the same timing that the promise bounds are computed from, so the two agree.
    o.pollIntervalMs = m_timing.tickMs;
    o.queryTimeoutMs = m_timing.queryTimeoutMs;
    o.orderTimeoutMs = m_timing.orderTimeoutMs;
    o.keepAliveIntervalMs = m_timing.keepAliveIntervalMs;
    o.keepAliveTimeoutMs = m_timing.keepAliveTimeoutMs;
    o.captchaTimeoutMs = m_timing.captchaTimeoutMs;
    m_window = m_env->openWindow(o);
    // Must run for each new window, because the connections are tied to that window and its
    // engine.
    watch(m_window.get());
}

void BookingExplorer::closeWindow() {
    if (!m_window)
        return;
    m_window->close();
    m_window.reset();
    // Cleared so that a reopened window's poll is measured from its own start.
    m_record.pollingSinceMs = -1;
}

void BookingExplorer::setSeats(int train, int seatClass, const QString& cell) {
    // m_seats is the explorer's copy of every train's seats, so one class can change while the
    // others stay. The change is logged with its time for record.seatsAt to look up in
    // firstChoice.
    ExploreWorld::setSeat(m_seats[train], seatClass, cell);
    SimTrain t = ExploreWorld::train(train);
    t.seats = m_seats.at(train);
    m_env->sim.addTrain(t);
    m_record.seatChanges.append({serviceMs(), train, t.seats});
}

void BookingExplorer::apply(const Step& s) {
    BookingWindow* w = m_window.get();
    OrderCaptchaDialog* dialog = w ? w->captchaDialog() : nullptr;
    // A step whose control is missing, hidden or disabled does nothing, so a generated sequence
    // may name steps that make no sense in the current state.
    const bool dialogOpen = dialog && dialog->isVisible();
    SimService& sim = m_env->sim;
    switch (s.kind) {
    case StepKind::Start: {
        QPushButton* start = button(w, "Command1");
        if (start && start->isEnabled())
            QTest::mouseClick(start, Qt::LeftButton);
        break;
    }
    case StepKind::Resubmit: {
        QPushButton* again = button(w, "Command2");
        if (again && again->isVisible() && again->isEnabled())
            QTest::mouseClick(again, Qt::LeftButton);
        break;
    }
    case StepKind::CodeRight:
    case StepKind::CodeWrong: {
        QPushButton* ok = button(dialog, "OKButton");
        if (!dialogOpen || !ok->isEnabled())
            break;
        const QString code = sim.captchaCode(m_env->sessionId(), SimService::CaptchaKind::Order);
        // CodeRight types the code the service holds for this session's order captcha, and counts
        // as right only if that code is non-empty. CodeWrong always types the same wrong text.
        const bool right = s.kind == StepKind::CodeRight && !code.isEmpty();
        const QString typed = s.kind == StepKind::CodeRight ? code : QStringLiteral("X9X9");
        QLineEdit* text = box(dialog, "Text1");
        text->clear();
        QTest::keyClicks(text, typed);
        // Each press is logged before the click, with the dialog's order token and the typed text,
        // so tokenOnce can match every confirmation to a press.
        m_record.clicks.append({dialog->order().token, typed, right});
        QTest::mouseClick(ok, Qt::LeftButton);
        break;
    }
    case StepKind::Refresh:
        if (dialogOpen)
            QTest::mouseClick(label(dialog, "Label4"), Qt::LeftButton);
        break;
    case StepKind::CloseCaptcha:
        if (dialogOpen)
            QTest::keyClick(dialog, Qt::Key_Escape);
        break;
    case StepKind::Relogin: {
        QPushButton* relogin = button(w, "reloginButton");
        if (!relogin || !relogin->isVisible())
            break;
        QTest::mouseClick(relogin, Qt::LeftButton);
        // A relogin counts only when the environment's login succeeds. The keep-alive delay then
        // restarts, since it only widens loginLost's grace for a forgotten session.
        if (m_env->login()) {
            m_record.forgotten = false;
            m_record.keepAliveDelayMs = 0;
            m_record.sessionEvents.append({serviceMs(), true});
            w->loginRestored();
        }
        break;
    }
    case StepKind::ChangeCandidates:
        // Only config changes here; record.run is rebuilt in openWindow, so the ranking read at
        // opening holds until a Reopen.
        m_record.candidatesText = ExploreWorld::candidateText(s.a);
        m_env->setTrip(CandidateTrains::kKey, m_record.candidatesText);
        break;
    case StepKind::ChangeFallback:
        // a=0 gives 硬座 and any other value 硬卧, and only a=2 turns the fallback on, so a=1 is
        // sleeper without fallback.
        m_record.seatClass = s.a == 0 ? QStringLiteral("硬座") : QStringLiteral("硬卧");
        m_record.fallback = s.a == 2 ? QStringLiteral("1") : QStringLiteral("0");
        m_env->setTrip(QStringLiteral("zx"), m_record.seatClass);
        m_env->setTrip(QStringLiteral("bxzx"), m_record.fallback);
        break;
    case StepKind::SetPresale:
    case StepKind::ClearPresale: {
        QLineEdit* presale = box(w, "presaleTime");
        if (!presale || !presale->isEnabled())
            break;
        // SetPresale writes the service time in UTC+8 moved by s.a seconds; for example, a=30 at
        // 12:00:00 UTC gives 20:00:30. ClearPresale writes an empty string.
        const QString text = s.kind == StepKind::ClearPresale ? QString()
                                                              : sim.serviceNow()
                                                                    .toTimeZone(QTimeZone(8 * 3600))
                                                                    .addSecs(s.a)
                                                                    .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // Emptying the box before typing makes its text exactly what the record holds.
        presale->selectAll();
        QTest::keyClick(presale, Qt::Key_Delete);
        QTest::keyClicks(presale, text);
        m_record.presaleText = text;
        break;
    }
    case StepKind::Reopen:
        closeWindow();
        openWindow();
        break;
    case StepKind::TicketsOn:
        // s.a picks the train and s.b the seat class; class 1 gets the cell 有, any other class
        // gets 5.
        setSeats(s.a, s.b, s.b == 1 ? QStringLiteral("有") : QStringLiteral("5"));
        break;
    case StepKind::SaleOpens:
        for (int train = 0; train < ExploreWorld::kTrains; ++train)
            setSeats(train, s.b, s.b == 1 ? QStringLiteral("有") : QStringLiteral("5"));
        break;
    case StepKind::TicketsOff:
        // Class 0 gets the greyed 无 markup and any other class gets "0".
        setSeats(s.a, s.b, s.b == 0 ? QStringLiteral("<font color='darkgray'>无</font>") : QStringLiteral("0"));
        break;
    case StepKind::TokenWithheld:
        // The order request path answers the next s.a requests with a page that carries no token.
        sim.setFault(kOrderFault, SimFault::canned(200, kNoTokenPage, "text/html;charset=UTF-8").times(s.a));
        break;
    case StepKind::TokenGiven:
        sim.clearFault(kOrderFault);
        break;
    case StepKind::ConfirmFault: {
        const SimFault faults[] = {SimFault::status(500), SimFault::status(503), SimFault::noAnswer(),
                                   SimFault::closeAfterServing(), SimFault::delay(2 * m_timing.tickMs)};
        // The clamp lets any s.a pick one of the five one-shot confirm faults.
        sim.setFault(kConfirmFault, faults[qBound(0, s.a, 4)].times(1));
        break;
    }
    case StepKind::ForgetSessions:
        m_record.sessionEvents.append({serviceMs(), false});
        // forgottenAtMs keeps the first forget since the last relogin, so repeated forgets do not
        // restart loginLost's grace.
        if (!m_record.forgotten)
            m_record.forgottenAtMs = serviceMs();
        m_record.forgotten = true;
        sim.forgetSessions();
        break;
    case StepKind::Restart: {
        m_record.sessionEvents.append({serviceMs(), false});
        if (!m_record.forgotten)
            m_record.forgottenAtMs = serviceMs();
        m_record.forgotten = true;
        // The same port keeps the client's address valid. A failed start is only warned about, and
        // the run goes on.
        const quint16 port = sim.port();
        sim.stop();
        sim.forgetSessions();
        if (!sim.start(port))
            qWarning("The service did not start again on port %u", port);
        break;
    }
    case StepKind::SlowQuery:
    case StepKind::SilentQuery: {
        // Keyed by the query path plus the train_no parameter, so only that train's next query is
        // hit. SlowQuery delays it by s.b quarter ticks; for example, s.b=6 with 40 ms ticks gives
        // 60 ms.
        m_record.queryFaults.append({serviceMs(), s.a});
        const SimFault fault =
            s.kind == StepKind::SlowQuery ? SimFault::delay(s.b * m_timing.tickMs / 4) : SimFault::noAnswer();
        sim.setFault(kLeftTicketFault + QStringLiteral("&orderRequest.train_no=") + ExploreWorld::train(s.a).id,
                     fault.times(1));
        break;
    }
    case StepKind::SlowKeepAlive:
        // The sum widens loginLost's grace by the same delay.
        m_record.keepAliveDelayMs += s.a * m_timing.tickMs;
        sim.setFault(kKeepAlivePath, SimFault::delay(s.a * m_timing.tickMs).times(1));
        break;
    case StepKind::Wait:
        // Comes on top of the tick that follows every step.
        QTest::qWait(s.a * m_timing.tickMs);
        break;
    }
}

ExploreOutcome BookingExplorer::run(const QList<Step>& steps) {
    ExploreOutcome outcome;
    // Each run starts from an empty record and a fresh Env, so sessions, faults and requests of
    // earlier runs cannot leak in.
    m_record = ExploreRecord{};
    m_trace.clear();
    m_env = std::make_unique<Env>();
    if (!m_env->ready()) {
        // setUp=false means no verdict: nothing is judged and every count stays zero.
        outcome.setUp = false;
        m_env.reset();
        return outcome;
    }
    // m_seats starts from each train's initial seats, which setSeats then changes one class at a
    // time.
    m_seats.clear();
    for (int i = 0; i < ExploreWorld::kTrains; ++i) {
        m_seats.append(ExploreWorld::train(i).seats);
        m_env->sim.addTrain(ExploreWorld::train(i));
    }
    m_record.seatClass = QStringLiteral("硬座");
    m_record.fallback = QStringLiteral("0");
    // Fallback off and no candidates are written, so the first window ranks only train 0.
    m_env->setTrip(QStringLiteral("bxzx"), m_record.fallback);
    m_env->setTrip(CandidateTrains::kKey, QString());
    openWindow();

    // Samples the run-queue wait every quarter tick (at least 5 ms) while the event loop runs. The
    // promises subtract the waiting between two times, so a starved process is not taken for a
    // silent client.
    QTimer sampler;
    const auto sample = [this] {
        m_record.runQueue.append({serviceMs(), runQueueWaitMs()});
    };
    QObject::connect(&sampler, &QTimer::timeout, sample);
    sampler.start(qMax(5, m_timing.tickMs / 4));
    sample();
    // Samples once more so the latest point is fresh, then counts every promise name as checked on
    // each call. It returns false once a promise breaks, with -1 as the step before any step.
    const auto judge = [&](int index) {
        ExplorePromises::Context c;
        c.sim = &m_env->sim;
        c.window = m_window.get();
        c.timing = m_timing;
        sample();
        c.nowMs = serviceMs();
        outcome.promisesChecked += ExplorePromises::names().size();
        if (auto broken = ExplorePromises::check(m_record, c)) {
            outcome.broken = broken;
            outcome.brokenAtStep = index;
            return false;
        }
        return true;
    };
    bool going = judge(-1);
    for (qsizetype i = 0; going && i < steps.size(); ++i) {
        m_trace.append(QStringLiteral("%1 step %2").arg(serviceMs() % 100000).arg(describeStep(steps.at(i))));
        apply(steps.at(i));
        // Every step is followed by a tick of time in which the client and the service go on.
        QTest::qWait(m_timing.tickMs);
        ++outcome.stepsRun;
        going = judge(int(i));
    }
    // Order requests and confirmations are counted over every request the service kept, summing
    // the bools as 0 or 1.
    for (const SimRequest& r : m_env->sim.requests()) {
        outcome.orderRequests += r.path == kQueryPath && r.query.startsWith("method=submutOrderRequest");
        outcome.confirmations += r.path == kConfirmPath;
    }
    outcome.ordersPlaced = int(m_env->sim.orders().size());
    for (const ExploreRecord::SessionEvent& e : m_record.sessionEvents)
        outcome.newLogins += e.login;
    for (const ExploreRecord::Choice& c : m_record.choices)
        outcome.laterChoices += m_record.run.trains.indexOf(c.train) > 0;
    // Traces only a broken run with EXPLORER_TRACE set. Request lines join the status and step
    // lines, and the stable sort by leading time keeps lines of the same millisecond in their
    // order.
    if (outcome.broken && qEnvironmentVariableIsSet("EXPLORER_TRACE")) {
        for (const SimRequest& r : m_env->sim.requests())
            m_trace.append(QStringLiteral("%1 request %2 %3?%4 session %5")
                               .arg(r.received.toMSecsSinceEpoch() % 100000)
                               .arg(r.method, r.path, QString::fromLatin1(r.query.left(40)), r.sessionId.left(8)));
        std::stable_sort(m_trace.begin(), m_trace.end(), [](const QString& a, const QString& b) {
            return a.section(u' ', 0, 0).toLongLong() < b.section(u' ', 0, 0).toLongLong();
        });
        outcome.trace = m_trace.join(u'\n');
    }
    m_trace.clear();
    // The window closes before the Env it was opened from is dropped.
    closeWindow();
    m_env.reset();
    return outcome;
}
