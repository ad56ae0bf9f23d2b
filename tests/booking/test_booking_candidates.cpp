// Several candidate trains and the hard-seat fallback, through the booking window against the
// simulated service: every candidate asked once per tick on its own channel, the first reply with
// tickets taking the order, the log naming the train and seat class of each query and of the order.

#include "BookingEngine.h"
#include "BookingTestEnv.h"
#include "BookingWindow.h"
#include "CandidateTrains.h"
#include "JsonValue.h"
#include "OrderCaptchaDialog.h"
#include "OrderContext.h"
#include "SelectedTrain.h"
#include "SiteChannel.h"
#include "WidgetLookup.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimeZone>

using namespace BookingTest;

namespace {

const QTimeZone kBeijing(8 * 3600);
const QString kSoldOut = QStringLiteral("<font color='darkgray'>无</font>");

// G3 and G5 on the route of G1, an hour apart each.
SimTrain laterTrain(const QString& id, const QString& code, const QString& start) {
    SimTrain t = g1Train();
    t.id = id;
    t.code = code;
    t.startTime = start;
    return t;
}

QString trainJson(const SimTrain& t) {
    return QStringLiteral(R"({"id":"%1","value":"%2","start_time":"%3"})").arg(t.id, t.code, t.startTime);
}

// Stores the further candidates as the configuration window's save does.
void storeFurther(Env& env, const QList<SimTrain>& trains) {
    QStringList objects;
    for (const SimTrain& t : trains)
        objects.append(trainJson(t));
    env.setTrip(CandidateTrains::kKey, u'[' + objects.join(u',') + u']');
}

// A form body's field, as the service reads it (GBK, nothing escaped in these fields).
QString field(const QByteArray& body, const QString& name) {
    for (const QByteArray& piece : body.split('&')) {
        const QString text = fromGbk(piece);
        if (text.startsWith(name + u'='))
            return text.mid(name.size() + 1);
    }
    return {};
}

QString trainNoOf(const SimRequest& query) {
    for (const QByteArray& piece : query.query.split('&')) {
        if (piece.startsWith("orderRequest.train_no="))
            return QString::fromLatin1(piece.mid(22));
    }
    return {};
}

// Types the order captcha's code and presses "确定"; true once the order is placed.
bool confirm(Env& env, BookingWindow* window) {
    OrderCaptchaDialog* dialog = window->captchaDialog();
    QTest::keyClicks(control<QLineEdit>(dialog, "Text1"),
                     env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order));
    QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
    return QTest::qWaitFor([&env] { return !env.sim.orders().isEmpty(); }, 5000);
}

} // namespace

class TestBookingCandidates : public QObject {
    Q_OBJECT
private slots:
    void summaryAndQueriesOfEveryCandidate();
    void secondCandidateAtThePresale_data();
    void secondCandidateAtThePresale();
    void hardSeatFallback_data();
    void hardSeatFallback();
};

// Three trains: the summary shows them in order, and a tick asks each one once, each on its own
// channel, with the same address as the chosen train's but for its number.
void TestBookingCandidates::summaryAndQueriesOfEveryCandidate() {
    Env env;
    QVERIFY(env.ready());
    SimTrain g1 = g1Train();
    g1.seats = {QStringLiteral("--"), QStringLiteral("0"), QStringLiteral("--")};
    const SimTrain g3 = laterTrain(QStringLiteral("24000000G30B"), QStringLiteral("G3"), QStringLiteral("10:00"));
    SimTrain g5 = laterTrain(QStringLiteral("24000000G50B"), QStringLiteral("G5"), QStringLiteral("11:00"));
    g5.seats = {QStringLiteral("--"), kSoldOut, QStringLiteral("--")};
    env.sim.addTrain(g1);
    env.sim.addTrain(g3);
    env.sim.addTrain(g5);
    storeFurther(env, {g3, g5});

    BookingWindowOptions options = fastOptions();
    options.pollIntervalMs = 1000; // long enough for one tick's replies to come in before the next
    const auto window = env.openWindow(options);
    QCOMPARE(label(window.get(), "cc")->text(), QStringLiteral("G1 → G3 → G5"));
    BookingEngine* engine = window->engine();
    QCOMPARE(engine->candidateCount(), 3);
    QCOMPARE(engine->candidateQueryUrl(0), engine->leftTicketQueryUrl());
    QCOMPARE(QString(engine->candidateQueryUrl(2)).replace(g5.id, kTrainId), engine->leftTicketQueryUrl());
    QVERIFY(window->findChild<SiteChannel*>(QStringLiteral("ypinet3")));

    // Nothing for G1 (hard seat "0", no-seat "--"): G3's reply, wherever it comes in the tick, wins.
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), 5000);
    const QList<SimRequest> queries = env.leftTicketQueries();
    QSet<QString> asked;
    for (const SimRequest& q : queries)
        asked.insert(trainNoOf(q));
    QCOMPARE(asked, (QSet<QString>{g1.id, g3.id, g5.id}));
    QCOMPARE(queries.size(), 3);
    QCOMPARE(field(env.orderRequests().first().body, QStringLiteral("station_train_code")), g3.id);
    QCOMPARE(field(env.orderRequests().first().body, QStringLiteral("train_start_time")), QStringLiteral("10:00"));
    QCOMPARE(CandidateTrains::code(SelectedTrain::get()), QStringLiteral("G3"));
    QCOMPARE(OrderContext::current().trainCode, QStringLiteral("G3"));
    QVERIFY(activityTexts(window.get()).contains(QStringLiteral("查询G3：有票！硬座「有」")));
    QVERIFY(activityTexts(window.get()).contains(QStringLiteral("下单：G3 硬座")));
}

void TestBookingCandidates::secondCandidateAtThePresale_data() {
    QTest::addColumn<QString>("firstAndThird"); // their hard seats once the presale opens
    QTest::newRow("first and third sell out") << kSoldOut;
    QTest::newRow("first and third show 0") << QStringLiteral("0");
}

// The presale opens with tickets for the second candidate only: the first round of queries at or
// after the presale moment asks each candidate once, and the order goes for the second.
void TestBookingCandidates::secondCandidateAtThePresale() {
    QFETCH(QString, firstAndThird);
    constexpr int kPeriodMs = 1500;
    Env env;
    QVERIFY(env.ready());
    const QDateTime presale =
        QDateTime::fromMSecsSinceEpoch((env.sim.serviceNow().toMSecsSinceEpoch() / 1000 + 6) * 1000)
            .toTimeZone(kBeijing);
    const auto closed = [&](SimTrain t, const QString& opened) {
        t.seatsBeforeOpening = {QStringLiteral("--"), QStringLiteral("0"), QStringLiteral("--")};
        t.seats = {QStringLiteral("--"), opened, QStringLiteral("--")};
        t.opensAt = presale;
        return t;
    };
    const SimTrain g1 = closed(g1Train(), firstAndThird);
    const SimTrain g3 =
        closed(laterTrain(QStringLiteral("24000000G30B"), QStringLiteral("G3"), QStringLiteral("10:00")), "有");
    const SimTrain g5 = closed(
        laterTrain(QStringLiteral("24000000G50B"), QStringLiteral("G5"), QStringLiteral("11:00")), firstAndThird);
    env.sim.addTrain(g1);
    env.sim.addTrain(g3);
    env.sim.addTrain(g5);
    storeFurther(env, {g3, g5});

    BookingWindowOptions options = fastOptions();
    options.pollIntervalMs = kPeriodMs;
    const auto window = env.openWindow(options);
    control<QLineEdit>(window.get(), "presaleTime")->setText(presale.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QVERIFY(window->engine()->isAligned());
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), 15000);

    // Before the presale every tick asked all three; at and after it, one round of three.
    QList<SimRequest> before, after;
    for (const SimRequest& q : env.leftTicketQueries())
        (q.received >= presale ? after : before).append(q);
    QVERIFY(before.size() >= 3);
    QCOMPARE(before.size() % 3, 0);
    QCOMPARE(after.size(), 3);
    QSet<QString> asked;
    for (const SimRequest& q : after) {
        asked.insert(trainNoOf(q));
        QVERIFY2(presale.msecsTo(q.received) <= 150, qPrintable(QString::number(presale.msecsTo(q.received))));
    }
    QCOMPARE(asked, (QSet<QString>{g1.id, g3.id, g5.id}));
    QCOMPARE(env.orderRequests().size(), 1);
    const QByteArray order = env.orderRequests().first().body;
    QCOMPARE(field(order, QStringLiteral("station_train_code")), g3.id);
    QCOMPARE(field(order, QStringLiteral("trainno")), g3.id);

    const QStringList log = activityTexts(window.get());
    QVERIFY(log.contains(QStringLiteral("查询G3：有票！硬座「有」")));
    QVERIFY(log.contains(QStringLiteral("下单：G3 硬座")));
    // Before the presale all three said "0"; in the presale's round the first and third said no
    // more, whether their replies came before the second's or after it.
    QVERIFY(log.contains(QStringLiteral("查询G1：无票（硬座「0」，无座「--」）")));
    const QString opened = firstAndThird == kSoldOut ? QStringLiteral("无") : QStringLiteral("0");
    for (const QString& train : {QStringLiteral("G1"), QStringLiteral("G5")})
        QTRY_VERIFY(activityTexts(window.get())
                        .contains(QStringLiteral("查询%1：无票（硬座「%2」，无座「--」）").arg(train, opened)));

    QVERIFY(confirm(env, window.get()));
    QCOMPARE(env.sim.orders().first().trainNo, g3.id);
    QCOMPARE(env.sim.orders().first().trainCode, QStringLiteral("G3"));
}

void TestBookingCandidates::hardSeatFallback_data() {
    QTest::addColumn<QString>("bxzx");
    QTest::addColumn<QString>("sleeper");
    QTest::addColumn<QString>("noSeat");
    QTest::addColumn<QString>("seatType"); // "": no order
    QTest::addColumn<QString>("queryLine");
    QTest::addColumn<QString>("orderLine");
    QTest::newRow("sleepers sold out: hard seat") << "1" << kSoldOut << "--"
                                                  << "1" << QStringLiteral("查询：有票！硬座「有」（硬卧「无」）")
                                                  << QStringLiteral("下单：G1 硬座（硬卧无票，改订硬座）");
    QTest::newRow("sleepers left: sleeper")
        << "1"
        << "5"
        << "3"
        << "3" << QStringLiteral("查询：有票！硬卧「5」") << QStringLiteral("下单：G1 硬卧");
    QTest::newRow("hard seat before no seat") << "1"
                                              << "0"
                                              << "有"
                                              << "1" << QStringLiteral("查询：有票！硬座「有」（硬卧「0」）")
                                              << QStringLiteral("下单：G1 硬座（硬卧无票，改订硬座）");
    QTest::newRow("unticked: no order") << "0"
                                        << "0"
                                        << "--"
                                        << "" << QStringLiteral("查询：无票（硬卧「0」，无座「--」）") << QString();
    QTest::newRow("never ticked: no order") << ""
                                            << "0"
                                            << "--"
                                            << "" << QStringLiteral("查询：无票（硬卧「0」，无座「--」）") << QString();
}

// "硬卧" with the fallback ticked: no hard sleeper but hard seats gives an order for a hard seat
// (seat code 1 in the order and the confirmation); the no-seat rule stays as it was.
void TestBookingCandidates::hardSeatFallback() {
    QFETCH(QString, bxzx);
    QFETCH(QString, sleeper);
    QFETCH(QString, noSeat);
    QFETCH(QString, seatType);
    QFETCH(QString, queryLine);
    QFETCH(QString, orderLine);
    Env env;
    QVERIFY(env.ready());
    env.setTrip(QStringLiteral("zx"), QStringLiteral("硬卧"));
    if (!bxzx.isEmpty())
        env.setTrip(QStringLiteral("bxzx"), bxzx);
    SimTrain g1 = g1Train();
    g1.seats = {sleeper, QStringLiteral("有"), noSeat};
    env.sim.addTrain(g1);

    const auto window = env.openWindow();
    QCOMPARE(label(window.get(), "zx")->text(),
             bxzx == u"1" ? QStringLiteral("硬卧(无票时订硬座)") : QStringLiteral("硬卧"));
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    if (seatType.isEmpty()) {
        QTRY_VERIFY(env.leftTicketQueries().size() >= 3);
        QVERIFY(env.orderRequests().isEmpty());
        QCOMPARE(lastActivity(window.get(), QStringLiteral("查询")), queryLine);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), 5000);
    QCOMPARE(lastActivity(window.get(), QStringLiteral("查询")), queryLine);
    QCOMPARE(lastActivity(window.get(), QStringLiteral("下单")), orderLine);
    // One train: its query lines name no train, as they always did.
    QVERIFY(!queryLine.contains(QStringLiteral("G1")));
    QVERIFY(confirm(env, window.get()));
    const SimOrder placed = env.sim.orders().first();
    QCOMPARE(placed.seatType, seatType);
    QVERIFY(placed.fields.value(QStringLiteral("passengerTickets")).startsWith(seatType + QStringLiteral(",1,")));
}

QTEST_MAIN(TestBookingCandidates)
#include "test_booking_candidates.moc"
