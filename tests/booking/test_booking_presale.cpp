// The poll aligned to the presale moment: where PresaleSchedule puts each query for a given state
// of the service's clock, how the presale time is read, and the whole booking against the
// simulated service with its clock seconds off ours: the first query at or after the presale
// moment reaches the service right after it, never before.

#include "booking/ActivityLog.h"
#include "booking/BookingEngine.h"
#include "booking/BookingWindow.h"
#include "booking/OrderCaptchaDialog.h"
#include "booking/PresaleCountdown.h"
#include "booking/PresaleSchedule.h"
#include "channel/ServiceClock.h"
#include "channel/SiteChannel.h"
#include "support/BookingTestEnv.h"
#include "support/WidgetLookup.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

using namespace BookingTest;

namespace {

QByteArray httpDate(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
        .toString(QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

// A clock that has seen one exchange with a service offsetMs ahead, sent at t and answered 2 * oneWayMs later.
void learn(ServiceClock& clock, qint64 offsetMs, qint64 t, qint64 oneWayMs) {
    clock.addSample(httpDate(t + oneWayMs + offsetMs), t, t + 2 * oneWayMs);
}

const QTimeZone kBeijing(8 * 3600);

QStringList logLines(BookingWindow* w) {
    return control<QPlainTextEdit>(w, "activityLog")->toPlainText().split(u'\n');
}

} // namespace

class TestBookingPresale : public QObject {
    Q_OBJECT

private slots:
    void unknownClockUsesLocalTime();
    void settledClockSendsAtLowerBound();
    void uncertainClockProbesWhileThereIsTime();
    void rhythmAfterThePresale();
    void neverTwoQueriesWithinHalfAPeriod();
    void presaleShotAtADistance_data();
    void presaleShotAtADistance();

    void readsPresaleTime_data();
    void readsPresaleTime();

    void alignedAgainstService_data();
    void alignedAgainstService();
    void emptyPresaleRunsFree();
    void unreadablePresaleDoesNotStart();
    void timeWithoutDateIsToday();

    void countdownLine_data();
    void countdownLine();
    void countdownInTheWindow();
    void noCountdownWithoutPresaleTime();
};

void TestBookingPresale::unknownClockUsesLocalTime() {
    ServiceClock clock;
    const PresaleSchedule schedule(100000, 3000);
    // The grid 100.000 s + k * 3 s on the local clock.
    QCOMPARE(schedule.next(clock, 90500, -1, 0), qint64(91000));
    QCOMPARE(schedule.next(clock, 91000, 91000, 0), qint64(94000));
    QVERIFY(!schedule.probing(clock, 90500, -1, 0));
}

void TestBookingPresale::settledClockSendsAtLowerBound() {
    ServiceClock clock;
    // Offset known to lie in [2000, 2005].
    clock.addSample(httpDate(12000), 9995, 10000);
    clock.addSample(httpDate(12000), 10995, 11000);
    QVERIFY(clock.uncertaintyMs() <= PresaleSchedule::kSettledMs);
    const qint64 low = clock.offsetLowMs();
    const PresaleSchedule schedule(100000, 3000);
    // Less half the shortest round trip (5 ms) for the way there.
    const qint64 send = 100000 - low - 2;
    QCOMPARE(clock.shortestRoundTripMs(), qint64(5));
    QCOMPARE(PresaleSchedule::sendMoment(100000, clock), send);
    // On the grid through the presale's own query, never a moment before it by the service.
    QCOMPARE(schedule.next(clock, 79000, -1, 0), send - 6 * 3000);
    QCOMPARE(schedule.next(clock, 96000, send - 3000, 0), send);
}

void TestBookingPresale::uncertainClockProbesWhileThereIsTime() {
    ServiceClock clock;
    learn(clock, -2000, 10000, 20);
    QVERIFY(clock.uncertaintyMs() > 500);
    const PresaleSchedule schedule(60000, 3000);
    // Far from the presale: the moment the clock wants, half a second either side of the tick.
    const qint64 probe = schedule.next(clock, 20000, 20000, 40);
    QCOMPARE(probe, clock.probeSendTime(22500, 40));
    QVERIFY(probe >= 22500 && probe < 23500);
    QVERIFY(schedule.probing(clock, 20000, 20000, 40));
    // A probe there would leave too little room before the presale's query: onto the grid.
    const qint64 presaleSend = PresaleSchedule::sendMoment(60000, clock);
    const qint64 late = presaleSend - 4000;
    QVERIFY(!schedule.probing(clock, late, late, 40));
    const qint64 next = schedule.next(clock, late, late, 40);
    QVERIFY((next - presaleSend) % 3000 == 0);
    QVERIFY(next >= late + 1500);
}

void TestBookingPresale::rhythmAfterThePresale() {
    ServiceClock clock;
    learn(clock, 500, 0, 1);
    learn(clock, 500, clock.probeSendTime(1000, 2), 1);
    const PresaleSchedule schedule(50000, 3000);
    const qint64 presaleSend = PresaleSchedule::sendMoment(50000, clock);
    qint64 tick = presaleSend;
    for (int i = 1; i <= 5; ++i) {
        tick = schedule.next(clock, tick + 1, tick, 2);
        QCOMPARE(tick, presaleSend + i * 3000);
    }
}

void TestBookingPresale::neverTwoQueriesWithinHalfAPeriod() {
    // Whatever the clock's state and the moment, a tick follows the previous one by at least half
    // a period and at most one and a half.
    for (const qint64 offset : {qint64(-2300), qint64(0), qint64(1700)}) {
        ServiceClock clock;
        learn(clock, offset, 1000, 15);
        const PresaleSchedule schedule(40000 + offset, 3000);
        qint64 tick = 2000;
        while (tick < 60000) {
            const qint64 next = schedule.next(clock, tick + 5, tick, 30);
            QVERIFY2(next - tick >= 1500 && next - tick <= 4500, qPrintable(QString::number(next - tick)));
            learn(clock, offset, next, 15);
            tick = next;
        }
    }
}

void TestBookingPresale::presaleShotAtADistance_data() {
    QTest::addColumn<qint64>("offsetMs");
    QTest::addColumn<qint64>("there");
    QTest::addColumn<qint64>("back");
    QTest::addColumn<qint64>("jitter");
    QTest::addColumn<qint64>("beforeStamp");
    QTest::addColumn<qint64>("afterStamp");
    // The benchmark's line: 60 ms +- 20 ms round trip.
    QTest::newRow("30 ms each way, jitter 20")
        << qint64(1234) << qint64(20) << qint64(20) << qint64(20) << qint64(0) << qint64(1);
    QTest::newRow("steady 50 ms each way")
        << qint64(-4321) << qint64(50) << qint64(50) << qint64(0) << qint64(0) << qint64(0);
    // However the round trip splits between the two ways.
    QTest::newRow("fast there, slow back")
        << qint64(777) << qint64(2) << qint64(80) << qint64(10) << qint64(0) << qint64(0);
    QTest::newRow("slow there, fast back")
        << qint64(777) << qint64(80) << qint64(2) << qint64(10) << qint64(0) << qint64(0);
    QTest::newRow("a slow service") << qint64(-50) << qint64(25) << qint64(25) << qint64(10) << qint64(40) << qint64(5);
    QTest::newRow("a jittery line") << qint64(3000) << qint64(10) << qint64(10) << qint64(60) << qint64(0) << qint64(0);
    QTest::newRow("loopback") << qint64(2500) << qint64(0) << qint64(0) << qint64(1) << qint64(0) << qint64(0);
}

// The query sent for the presale moment, after a minute of probing replies over a given path:
// whatever the way there takes, it never reaches the service before the moment, and on the
// fastest way there it arrives well within a round trip after it (aimed by the lower bound of the
// clock alone, it arrived a whole round trip late).
void TestBookingPresale::presaleShotAtADistance() {
    QFETCH(qint64, offsetMs);
    QFETCH(qint64, there);
    QFETCH(qint64, back);
    QFETCH(qint64, jitter);
    QFETCH(qint64, beforeStamp);
    QFETCH(qint64, afterStamp);
    QRandomGenerator random(20261213);
    const auto trip = [&](qint64 least) {
        return least + qint64(random.bounded(int(jitter) + 1));
    };

    ServiceClock clock;
    const qint64 presale = 100000 + offsetMs; // on the service's clock, a whole second
    qint64 roundTrip = 0;
    qint64 sent = 20000;
    for (int i = 0; i < 20; ++i) {
        const qint64 stampLocal = sent + trip(there) + beforeStamp;
        const qint64 stamp = (stampLocal + offsetMs) / 1000 * 1000;
        const qint64 received = stampLocal + afterStamp + trip(back);
        clock.addSample(httpDate(stamp), sent, received);
        roundTrip = roundTrip == 0 ? received - sent : (3 * roundTrip + received - sent) / 4;
        sent = clock.probeSendTime(sent + 2500, roundTrip);
    }
    const qint64 send = PresaleSchedule::sendMoment(presale, clock);
    const qint64 earliest = send + offsetMs + there - presale;
    const qint64 latest = earliest + jitter;
    QVERIFY2(earliest >= 0, qPrintable(QStringLiteral("%1 ms before the moment").arg(-earliest)));
    const qint64 usualRoundTrip = there + back + jitter + beforeStamp + afterStamp;
    QVERIFY2(
        earliest <= qMax<qint64>(1, usualRoundTrip * 3 / 4),
        qPrintable(QStringLiteral("%1 to %2 ms late, round trip %3 ms").arg(earliest).arg(latest).arg(usualRoundTrip)));
}

void TestBookingPresale::readsPresaleTime_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QDateTime>("moment"); // invalid: no presale time

    // 23:30 on 9 March in UTC is already 10 March in Beijing.
    QTest::newRow("empty") << QString() << true << QDateTime();
    QTest::newRow("blanks") << QStringLiteral("   ") << true << QDateTime();
    QTest::newRow("hour and minute") << QStringLiteral("10:00") << true
                                     << QDateTime(QDate(2030, 3, 10), QTime(10, 0), kBeijing);
    QTest::newRow("with seconds") << QStringLiteral("12:30:15") << true
                                  << QDateTime(QDate(2030, 3, 10), QTime(12, 30, 15), kBeijing);
    QTest::newRow("full-width colon") << QStringLiteral("15：00") << true
                                      << QDateTime(QDate(2030, 3, 10), QTime(15, 0), kBeijing);
    QTest::newRow("date and time") << QStringLiteral("2030-03-01 10:00:00") << true
                                   << QDateTime(QDate(2030, 3, 1), QTime(10, 0), kBeijing);
    QTest::newRow("slashes") << QStringLiteral("2030/3/1 8:05") << true
                             << QDateTime(QDate(2030, 3, 1), QTime(8, 5), kBeijing);
    QTest::newRow("no such hour") << QStringLiteral("25:00") << false << QDateTime();
    QTest::newRow("no such day") << QStringLiteral("2030-02-30 10:00") << false << QDateTime();
    QTest::newRow("words") << QStringLiteral("明天上午") << false << QDateTime();
    QTest::newRow("date alone") << QStringLiteral("2030-03-01") << false << QDateTime();
}

void TestBookingPresale::readsPresaleTime() {
    QFETCH(QString, text);
    QFETCH(bool, readable);
    QFETCH(QDateTime, moment);
    const QDateTime serviceNow(QDate(2030, 3, 9), QTime(23, 30), QTimeZone::utc());
    const std::optional<QDateTime> read = parsePresaleTime(text, serviceNow);
    QCOMPARE(read.has_value(), readable);
    if (!readable)
        return;
    QCOMPARE(read->isValid(), moment.isValid());
    if (moment.isValid()) {
        QCOMPARE(read->toMSecsSinceEpoch(), moment.toMSecsSinceEpoch());
        QCOMPARE(::presaleText(*read), moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
}

void TestBookingPresale::alignedAgainstService_data() {
    QTest::addColumn<qint64>("offsetMs");
    QTest::newRow("service 2 s ahead") << qint64(2000);
    QTest::newRow("service 2 s behind") << qint64(-2000);
}

void TestBookingPresale::alignedAgainstService() {
    QFETCH(qint64, offsetMs);
    // Shorter than the product's 3 s to keep the test short, and no divisor of the offsets, so that
    // a poll that ignored the service's clock could not hit the presale by chance.
    constexpr int kPeriodMs = 1500;
    Env env;
    QVERIFY(env.ready());
    env.sim.setClockOffsetMs(offsetMs);
    // A whole second of the service's clock, some seconds ahead, as presales are.
    const QDateTime serviceNow = env.sim.serviceNow();
    const QDateTime presale =
        QDateTime::fromMSecsSinceEpoch((serviceNow.toMSecsSinceEpoch() / 1000 + 9) * 1000).toTimeZone(kBeijing);
    SimTrain train = g1Train();
    train.seatsBeforeOpening.hardSeat = QStringLiteral("0");
    train.seatsBeforeOpening.noSeat = QStringLiteral("--");
    train.opensAt = presale;
    env.sim.addTrain(train);

    BookingWindowOptions options = fastOptions();
    options.pollIntervalMs = kPeriodMs;
    const auto window = env.openWindow(options);
    control<QLineEdit>(window.get(), "presaleTime")->setText(presale.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QTest::mouseClick(control<QPushButton>(window.get(), "Command1"), Qt::LeftButton);
    QVERIFY(window->engine()->isAligned());
    QCOMPARE(window->engine()->presaleMoment(), presale);
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), 15000);

    const QList<SimRequest> queries = env.leftTicketQueries();
    qsizetype first = -1;
    for (qsizetype i = 0; i < queries.size(); ++i) {
        if (queries[i].received >= presale) {
            first = i;
            break;
        }
    }
    QVERIFY(first > 0);
    // A poll blind to the service's clock would land 500 ms (2 s ahead) or 1000 ms (2 s behind)
    // late with this period; how close the aim comes is the presale benchmark's to measure.
    const qint64 late = presale.msecsTo(queries[first].received);
    QVERIFY2(late <= 250, qPrintable(QStringLiteral("%1 ms after the presale").arg(late)));
    // That query saw the tickets: the order request came right after it, and no other query.
    QCOMPARE(first, queries.size() - 1);
    QVERIFY(env.orderRequests().first().received >= queries[first].received);
    // The rhythm held: no two queries closer than half a period.
    for (qsizetype i = 1; i < queries.size(); ++i)
        QVERIFY(queries[i - 1].received.msecsTo(queries[i].received) >= kPeriodMs / 2 - 20);
    // The log told where the poll was aimed.
    bool told = false;
    for (const QString& line : logLines(window.get()))
        told = told || line.contains(QStringLiteral("对准开售：服务器时钟比本机") +
                                     (offsetMs > 0 ? QStringLiteral("快") : QStringLiteral("慢")));
    QVERIFY(told);
}

void TestBookingPresale::emptyPresaleRunsFree() {
    Env env;
    QVERIFY(env.ready());
    SimTrain closed = g1Train();
    closed.opensAt = QDateTime::currentDateTime().addDays(1);
    env.sim.addTrain(closed);
    BookingWindowOptions options = fastOptions();
    options.pollIntervalMs = 100;
    const auto window = env.openWindow(options);
    QTest::mouseClick(control<QPushButton>(window.get(), "Command1"), Qt::LeftButton);

    QTimer* timer1 = window->findChild<QTimer*>(QStringLiteral("Timer1"));
    QVERIFY(!window->engine()->isAligned());
    QVERIFY(timer1->isActive());
    QVERIFY(!timer1->isSingleShot());
    QCOMPARE(timer1->interval(), 100);
    QCOMPARE(timer1->timerType(), Qt::CoarseTimer);
    QTRY_VERIFY(env.leftTicketQueries().size() >= 4);
    QVERIFY(window->engine()->msToNextQuery() >= 0 && window->engine()->msToNextQuery() <= 100);
}

void TestBookingPresale::unreadablePresaleDoesNotStart() {
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow();
    control<QLineEdit>(window.get(), "presaleTime")->setText(QStringLiteral("明天上午"));
    QPushButton* start = control<QPushButton>(window.get(), "Command1");
    QTest::mouseClick(start, Qt::LeftButton);

    QVERIFY(!window->engine()->isPolling());
    QVERIFY(start->isEnabled());
    QCOMPARE(window->status(), QStringLiteral("准备就绪"));
    QVERIFY(logLines(window.get()).last().contains(QStringLiteral("开售时间看不懂：「明天上午」")));
    QTest::qWait(100);
    QVERIFY(env.leftTicketQueries().isEmpty());
    QVERIFY(env.recorder.messages().isEmpty());
}

void TestBookingPresale::timeWithoutDateIsToday() {
    Env env;
    QVERIFY(env.ready());
    SimTrain closed = g1Train();
    closed.opensAt = QDateTime::currentDateTime().addDays(1);
    env.sim.addTrain(closed);
    const auto window = env.openWindow();
    control<QLineEdit>(window.get(), "presaleTime")->setText(QStringLiteral("23:59:59"));
    QTest::mouseClick(control<QPushButton>(window.get(), "Command1"), Qt::LeftButton);
    QVERIFY(window->engine()->isAligned());
    const QDateTime moment = window->engine()->presaleMoment();
    QCOMPARE(moment.toTimeZone(kBeijing).time(), QTime(23, 59, 59));
    QCOMPARE(moment.toTimeZone(kBeijing).date(), env.sim.serviceNow().toTimeZone(kBeijing).date());
    QVERIFY(!control<QLineEdit>(window.get(), "presaleTime")->isEnabled());
}

void TestBookingPresale::countdownLine_data() {
    QTest::addColumn<qint64>("presaleMs");
    QTest::addColumn<qint64>("nowMs");
    QTest::addColumn<qint64>("offsetMs"); // the service's clock ahead of ours; -1: not known
    QTest::addColumn<QString>("line");
    QTest::addColumn<qint64>("msToNext");
    const QString byService = QStringLiteral("（按12306服务器的时钟）");
    const QString byLocal = QStringLiteral("（按本机时钟：还不知道12306服务器的时钟）");
    const qint64 p = 2000000000000; // the presale moment on the service's clock
    QTest::newRow("2:13 left, by the service's clock")
        << p << p - 133000 << qint64(0) << "距开售 00:02:13" + byService << qint64(1000);
    QTest::newRow("a part of a second counts whole")
        << p << p - 132400 << qint64(0) << "距开售 00:02:13" + byService << qint64(400);
    QTest::newRow("service 5 s ahead") << p << p - 133000 << qint64(5000) << "距开售 00:02:08" + byService
                                       << qint64(1000);
    QTest::newRow("service 1.5 s behind")
        << p << p - 133000 << qint64(-1500) << "距开售 00:02:15" + byService << qint64(500);
    QTest::newRow("clock unknown: ours") << p << p - 133000 << qint64(-1) << "距开售 00:02:13" + byLocal
                                         << qint64(1000);
    QTest::newRow("hours past a day") << p << p - (49 * 3600 + 61) * qint64(1000) << qint64(0)
                                      << "距开售 49:01:01" + byService << qint64(1000);
    QTest::newRow("last millisecond") << p << p - 1 << qint64(0) << "距开售 00:00:01" + byService << qint64(1);
    QTest::newRow("the moment: the usual line") << p << p << qint64(0) << "" << qint64(-1);
    QTest::newRow("after it") << p << p + 5000 << qint64(0) << "" << qint64(-1);
    QTest::newRow("the moment by the service's clock") << p << p - 5000 << qint64(5000) << "" << qint64(-1);
}

void TestBookingPresale::countdownLine() {
    QFETCH(qint64, presaleMs);
    QFETCH(qint64, nowMs);
    QFETCH(qint64, offsetMs);
    QFETCH(QString, line);
    QFETCH(qint64, msToNext);
    PresaleCountdown countdown;
    const std::optional<qint64> offset = offsetMs == -1 ? std::nullopt : std::optional(offsetMs);
    QCOMPARE(countdown.line(nowMs, offset), QString()); // no presale time yet
    countdown.setPresale(presaleMs);
    QCOMPARE(countdown.line(nowMs, offset), line);
    QCOMPARE(countdown.msToNextChange(nowMs, offset), msToNext);
    countdown.setPresale(std::nullopt);
    QCOMPARE(countdown.line(nowMs, offset), QString());
}

// The line under the status counts down to the presale time as typed, by the service's clock
// (the session has learnt it from the login's replies), second by second, and gives way to the
// usual line at the moment. The window's clock is the test's.
void TestBookingPresale::countdownInTheWindow() {
    Env env(5000); // the service's clock 5 s ahead of ours
    QVERIFY(env.ready());
    const ServiceClock* clock = env.session.serviceClock();
    QVERIFY(clock->isKnown());
    const qint64 offset = clock->offsetMs();
    QVERIFY(qAbs(offset - 5000) < 1000);
    // The presale moment, a whole second on the service's clock, 2 min 13.5 s ahead of the test's clock.
    const qint64 presale = (QDateTime::currentMSecsSinceEpoch() + offset) / 1000 * 1000 + 3600 * 1000;
    auto now = std::make_shared<qint64>(presale - offset - 133500);
    BookingWindowOptions options = fastOptions();
    options.now = [now] {
        return *now;
    };
    const auto window = env.openWindow(options);
    auto* line = control<QLabel>(window.get(), "statusLine");
    const QString usual = line->text();
    QVERIFY(usual.startsWith(QStringLiteral("已查询 0 次")));

    control<QLineEdit>(window.get(), "presaleTime")
        ->setText(QDateTime::fromMSecsSinceEpoch(presale, kBeijing).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QCOMPARE(line->text(), QStringLiteral("距开售 00:02:14（按12306服务器的时钟）"));
    *now += 1000;
    QTRY_COMPARE(line->text(), QStringLiteral("距开售 00:02:13（按12306服务器的时钟）"));
    // Started, the poll aims at the same moment and the countdown goes on.
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QVERIFY(window->engine()->isPolling());
    QCOMPARE(line->text(), QStringLiteral("距开售 00:02:13（按12306服务器的时钟）"));
    *now = presale - offset - 500;
    QTRY_COMPARE(line->text(), QStringLiteral("距开售 00:00:01（按12306服务器的时钟）"));
    // The moment. The queries since have taught the clock more: its best guess may move, but only
    // within the bounds it had, so from the lower bound on the moment has come whatever it learns.
    *now = presale - clock->offsetLowMs() + 1;
    QTRY_VERIFY2(line->text().startsWith(QStringLiteral("已查询 ")), qPrintable(line->text()));
}

void TestBookingPresale::noCountdownWithoutPresaleTime() {
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow();
    auto* line = control<QLabel>(window.get(), "statusLine");
    auto* presale = control<QLineEdit>(window.get(), "presaleTime");
    presale->setText(QStringLiteral("10:0")); // half typed: no time yet
    QVERIFY(line->text().startsWith(QStringLiteral("已查询 0 次")));
    presale->clear();
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QTRY_VERIFY(line->text().startsWith(QStringLiteral("已查询 ")));
    QVERIFY(!line->text().contains(QStringLiteral("距开售")));
}

QTEST_MAIN(TestBookingPresale)
#include "test_booking_presale.moc"
