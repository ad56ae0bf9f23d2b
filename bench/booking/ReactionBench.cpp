/*
 * Drives the real booking window against its simulated service and times each booking from the
 * service's side and the GUI's side. setUp() writes the station table, makes every order
 * confirmation fail and hooks the service's requestRecorded signal, which stamps query and order
 * times into m_marks under its mutex. It also installs an application-wide event filter that
 * stamps the moment the captcha dialog is shown. bookOnce() clicks "Command1", waits for that
 * dialog, reads the two intervals from the marks, then submits the captcha so that the refused
 * confirmation enables the button again. run(), runTakingTurns() and the probes all use m_window,
 * so setUp() must have returned true first.
 */
#include "ReactionBench.h"

#include "booking/BookingEngine.h"
#include "booking/OrderCaptchaDialog.h"
#include "channel/SiteChannel.h"
#include "files/WholeFile.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"
#include "settings/StationListConverter.h"
#include "support/PushTargets.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>

#include <functional>
#include <iostream>

using namespace BookingTest;

namespace {

using Clock = std::chrono::steady_clock;

// Gives fractional milliseconds, so 1500 µs becomes 1.5 rather than being truncated.
double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Calls back the moment the order captcha window ("Dialog") is shown.
class ShowWatcher : public QObject {
public:
    explicit ShowWatcher(std::function<void()> shown) : m_shown(std::move(shown)) {}
    // Installed on qApp, the filter sees events for every object, so only a Show on the object
    // named "Dialog" counts. Returning false lets the event carry on to the dialog.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("Dialog"))
            m_shown();
        return false;
    }

private:
    std::function<void()> m_shown;
};

// Checks done() before the deadline, so a condition that is already true returns at once.
// Otherwise it processes events for up to 5 ms at a time, which is what lets the signals and
// timers that make done() true actually run.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Delivers a left-button press and then a release at the label's centre through sendEvent, so both
// are handled before the call returns.
void clickLabel(QLabel* label) {
    const QPointF at(label->width() / 2.0, label->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, label->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, label->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(label, &press);
    QCoreApplication::sendEvent(label, &release);
}

} // namespace

struct ReactionBench::PushTargets {
    MailSink mail;
    JsonHook hook;
    AppriseHome home;
};

ReactionBench::ReactionBench(const EnvOptions& options, Pushes pushes, int candidates)
    : m_pushes(pushes), m_candidates(candidates), m_env(options) {}

// Detaches the filter from the application while the watcher still exists; the unique_ptr destroys
// it afterwards.
ReactionBench::~ReactionBench() {
    if (m_showWatcher)
        qApp->removeEventFilter(m_showWatcher.get());
}

bool ReactionBench::setUp() {
    if (!m_env.ready())
        return false;
    // The full published station table, as the product uses it.
    QFile list(QStringLiteral(TICKET_SHARED_DATA "/station_name.js"));
    if (!list.open(QIODevice::ReadOnly))
        return false;
    const auto stations = StationListConverter::parse(QString::fromUtf8(list.readAll()));
    // Any failure to open, read or write the station table makes setUp() fail before the service
    // or window is touched further.
    if (!WholeFile::write(stationPath(), StationListConverter::toIni(stations)))
        return false;
    // Every confirmation is refused, so that each booking ends with "开始订票" enabled again; a code
    // the service calls mistyped would keep the booking waiting in the captcha window for another try.
    m_env.sim.setFault(kConfirmPath, SimFault::status(400));
    // The extra trains are G1 copies that differ only in code and id. Their JSON entries become
    // the trip's "bxcc" list, so G1 stays the first choice.
    if (m_candidates > 1) {
        // G3 and G5 after G1, on G1's route, all with tickets.
        QStringList further;
        for (const char* code : {"G3", "G5"}) {
            SimTrain train = g1Train();
            train.code = QString::fromLatin1(code);
            train.id = QStringLiteral("24000000%10B").arg(train.code);
            m_env.sim.addTrain(train);
            further.append(QStringLiteral(R"({"id":"%1","value":"%2","start_time":"%3"})")
                               .arg(train.id, train.code, train.startTime));
        }
        m_env.setTrip(QStringLiteral("bxcc"), u'[' + further.join(u',') + u']');
    }
    // DirectConnection runs the lambda on whichever thread records the request, which is why the
    // time is taken before locking and every field is guarded. lastQuery is only set for G1's
    // train number, so with three candidates the reaction counts from G1's query. The queries list
    // only grows while probing is set.
    QObject::connect(
        &m_env.sim, &SimService::requestRecorded, &m_env.sim,
        [this](const SimRequest& r) {
            const Clock::time_point now = Clock::now();
            std::lock_guard<std::mutex> lock(m_marks.mutex);
            if (r.query.startsWith("method=queryLeftTicket")) {
                if (r.query.contains("orderRequest.train_no=" + kTrainId.toLatin1()))
                    m_marks.lastQuery = now;
                if (m_marks.probing)
                    m_marks.queries.push_back(now);
            } else if (r.query.startsWith("method=submutOrderRequest")) {
                m_marks.lastOrder = now;
                // True only when the order body's first field names G1's train.
                m_marks.lastOrderFirstChoice = r.body.startsWith("station_train_code=" + kTrainId.toLatin1() + '&');
            }
        },
        Qt::DirectConnection);
    // The shown flag is written from the event filter on the GUI thread and polled there by
    // waitFor, so it needs no lock.
    m_showWatcher = std::make_unique<ShowWatcher>([this] {
        m_marks.dialogShown = Clock::now();
        m_marks.shown = true;
    });
    qApp->installEventFilter(m_showWatcher.get());
    BookingWindowOptions options = fastOptions();
    // A 1 ms poll interval means tickets are seen almost as soon as the service offers them, so
    // the poll spacing adds next to nothing to the reaction.
    options.pollIntervalMs = 1;
    options.orderTimeoutMs = 10000;
    if (m_pushes == Pushes::TakingTurns) {
        m_pushTargets = std::make_unique<PushTargets>();
        PushTargets& to = *m_pushTargets;
        // All three targets must be usable; otherwise setUp() fails rather than running pushes
        // that would never arrive.
        if (!to.mail.ready() || !to.hook.ready() || !to.home.configure({to.mail.url(), to.hook.url()})) {
            std::cerr << "no mail server or HTTP endpoint for the pushes" << std::endl;
            return false;
        }
        options.push.environment = to.home.environment();
        options.push.timeoutMs = kPushWaitMs;
    }
    m_window = m_env.openWindow(options);
    QObject::connect(m_window->engine(), &BookingEngine::choiceWaited, m_window.get(),
                     [this](const QList<int>&, const QList<int>&, qint64 waitedMs) {
                         std::lock_guard<std::mutex> lock(m_marks.mutex);
                         m_marks.choiceWaitMs = double(waitedMs);
                     });
    return true;
}

bool ReactionBench::bookOnce(double* reaction, double* toWindow) {
    QPushButton* start = m_window->findChild<QPushButton*>(QStringLiteral("Command1"));
    // Both marks are cleared before the click so that values left over from the previous booking
    // are never read as this one's. choiceWaitMs stays 0 when choiceWaited is not emitted.
    m_marks.shown = false;
    {
        std::lock_guard<std::mutex> lock(m_marks.mutex);
        m_marks.choiceWaitMs = 0;
    }
    start->click();
    if (!waitFor([this] { return m_marks.shown; })) {
        std::cerr << "no captcha window; status " << m_window->status().toStdString() << std::endl;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_marks.mutex);
        *reaction = ms(m_marks.lastOrder - m_marks.lastQuery);
        *toWindow = ms(m_marks.dialogShown - m_marks.lastOrder);
    }
    OrderCaptchaDialog* dialog = m_window->captchaDialog();
    QPushButton* ok = dialog->findChild<QPushButton*>(QStringLiteral("OKButton"));
    if (!ok->isEnabled())
        clickLabel(dialog->findChild<QLabel*>(QStringLiteral("Label4")));
    dialog->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(QStringLiteral("none"));
    ok->click();
    // The confirmation fails because of the 400 fault set in setUp(); the booking then counts as
    // finished once the start button is enabled again.
    if (!waitFor([start] { return start->isEnabled(); })) {
        std::cerr << "not enabled; status " << m_window->status().toStdString() << std::endl;
        return false;
    }
    return true;
}

bool ReactionBench::run(int runs) {
    double reaction = 0;
    double toWindow = 0;
    // The first booking also downloads its captcha, so its window time goes to firstOpening alone
    // and its reaction is dropped.
    if (!bookOnce(&reaction, &m_results.firstOpening))
        return false;
    for (int i = 0; i < runs; ++i) {
        if (!bookOnce(&reaction, &toWindow))
            return false;
        m_results.bookings.ticketsToOrder.push_back(reaction);
        m_results.bookings.tokenToWindow.push_back(toWindow);
        // The lock is held to the end of the iteration, covering both reads from m_marks.
        std::lock_guard<std::mutex> lock(m_marks.mutex);
        if (m_marks.lastOrderFirstChoice)
            ++m_results.firstChoiceTaken;
        m_results.choiceWaits.push_back(m_marks.choiceWaitMs);
    }
    return true;
}

bool ReactionBench::runTakingTurns(int runs) {
    if (!m_pushTargets)
        return false;
    double reaction = 0;
    double toWindow = 0;
    if (!bookOnce(&reaction, &m_results.firstOpening))
        return false;
    QSignalSpy finished(m_window->pushAlerts(), &AppriseAlerts::finished);
    // Makes 2 × runs bookings: even i with the pushes off, odd i with them on. The INI switch is
    // written before each booking starts.
    for (int i = 0; i < 2 * runs; ++i) {
        const bool on = i % 2 == 1;
        IniFile::write(QStringLiteral("提醒"), QStringLiteral("推送"), on ? QStringLiteral("1") : QStringLiteral("0"),
                       configPath());
        // Cleared per booking so that the count of three finished signals belongs to this booking
        // only.
        finished.clear();
        if (!bookOnce(&reaction, &toWindow))
            return false;
        ReactionSamples& samples = on ? m_results.pushing : m_results.bookings;
        samples.ticketsToOrder.push_back(reaction);
        samples.tokenToWindow.push_back(toWindow);
        if (on && !waitFor([&finished] { return finished.size() >= 3; }, kPushWaitMs)) {
            std::cerr << "the pushes did not end" << std::endl;
            return false;
        }
    }
    // Counts what the HTTP endpoint received. A push that timed out on a busy machine is simply
    // missing from this count.
    m_results.pushesReceived = m_pushTargets->hook.messages().size();
    return true;
}

bool ReactionBench::probeNewConnections(int count) {
    SiteChannel probe(&m_env.session, 10000, BookingEngine::kQueryChunk);
    // Each query goes on a connection of its own. Each must finish with status 200, and its
    // elapsedMs, set-up included, is one sample.
    probe.setSendOnce(true);
    const QString url = m_window->leftTicketQueryUrl();
    for (int i = 0; i < count; ++i) {
        if (!probe.get(url) || !waitFor([&probe] { return !probe.isExecuting(); }) || probe.httpStatus() != 200) {
            std::cerr << "a query on a new connection failed: " << probe.errorString().toStdString() << std::endl;
            return false;
        }
        m_results.newConnectionRequests.push_back(double(probe.elapsedMs()));
    }
    return true;
}

bool ReactionBench::probeRoundTrips(int count) {
    SiteChannel probe(&m_env.session, 10000, BookingEngine::kQueryChunk);
    const QString url = m_window->leftTicketQueryUrl();
    // Starting at count + 1 sends count + 1 queries in all, giving count intervals. For example,
    // count = 2 sends at left 3, 2 and 1, stops at 0, and yields two spacings.
    int left = count + 1;
    QObject::connect(&probe, &SiteChannel::stateChanged, &probe, [&probe, &url, &left] {
        if (--left > 0)
            probe.get(url);
    });
    {
        std::lock_guard<std::mutex> lock(m_marks.mutex);
        m_marks.probing = true;
    }
    probe.get(url);
    if (!waitFor([&left] { return left <= 0; })) {
        std::cerr << "probe stuck at " << left << std::endl;
        return false;
    }
    std::lock_guard<std::mutex> lock(m_marks.mutex);
    // Spacings between consecutive query times the service recorded. This returns false when fewer
    // than two were recorded.
    for (size_t i = 1; i < m_marks.queries.size(); ++i)
        m_results.roundTrips.push_back(ms(m_marks.queries[i] - m_marks.queries[i - 1]));
    return !m_results.roundTrips.empty();
}
