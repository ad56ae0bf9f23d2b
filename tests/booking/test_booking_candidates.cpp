// Several candidate trains and the hard-seat fallback, through the booking window against the
// simulated service: every candidate asked once per tick on its own channel, the first reply with
// tickets taking the order, the log naming the train and seat class of each query and of the order.

#include "booking/BookingEngine.h"
#include "booking/BookingWindow.h"
#include "booking/OrderCaptchaDialog.h"
#include "booking/OrderContext.h"
#include "channel/SiteChannel.h"
#include "config/CandidateTrains.h"
#include "config/SelectedTrain.h"
#include "support/BookingTestEnv.h"
#include "support/WidgetLookup.h"
#include "json/JsonValue.h"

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
// At a distance a connection may take a second to be set up, and the confirmation always goes on
// a new one: the time-outs and the waits allow for that.
const bool kAtDistance = SimDistance::fromEnvironment().has_value();
const int kWaitMs = kAtDistance ? 20000 : 5000;

BookingWindowOptions candidateOptions() {
    BookingWindowOptions o = fastOptions();
    if (kAtDistance) {
        o.queryTimeoutMs = 5000;
        o.orderTimeoutMs = 10000;
        o.captchaTimeoutMs = 10000;
    }
    return o;
}
constexpr int kChoiceWaitMs = 300;

// G3 and G5 on the route of G1, an hour apart each.
SimTrain laterTrain(const QString& id, const QString& code, const QString& start) {
    SimTrain t = g1Train();
    t.id = id;
    t.code = code;
    t.startTime = start;
    return t;
}

// The trains offered again: the winner (-1: none) with its seats, every other one with the others'.
void offerOnly(Env& env, const QList<SimTrain>& trains, int winner, const SimSeats& winnerSeats,
               const SimSeats& otherSeats) {
    for (int i = 0; i < trains.size(); ++i) {
        SimTrain t = trains.at(i);
        t.seats = i == winner ? winnerSeats : otherSeats;
        env.sim.addTrain(t);
    }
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
    const qsizetype placed = env.sim.orders().size();
    OrderCaptchaDialog* dialog = window->captchaDialog();
    QTest::keyClicks(control<QLineEdit>(dialog, "Text1"),
                     env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order));
    QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
    return QTest::qWaitFor([&env, placed] { return env.sim.orders().size() > placed; }, kWaitMs) &&
           QTest::qWaitFor([window] { return window->status() == u"订到了！"; }, kWaitMs);
}

// Three trains on G1's route that differ in every value an order carries: number, code, start and
// arrival times, duration and the booking entry's detail.
QList<SimTrain> threeDistinctTrains() {
    SimTrain g1 = g1Train();
    g1.ticketDetail = QStringLiteral("O*****0001M*****0001");
    SimTrain g3 = laterTrain(QStringLiteral("24000000G30B"), QStringLiteral("G3"), QStringLiteral("10:00"));
    g3.arriveTime = QStringLiteral("15:30");
    g3.duration = QStringLiteral("05:30");
    g3.ticketDetail = QStringLiteral("O*****0003M*****0003");
    SimTrain g5 = laterTrain(QStringLiteral("24000000G50B"), QStringLiteral("G5"), QStringLiteral("11:00"));
    g5.arriveTime = QStringLiteral("16:20");
    g5.duration = QStringLiteral("05:20");
    g5.ticketDetail = QStringLiteral("O*****0005M*****0005");
    return {g1, g3, g5};
}

// Every field of a placed order that names a train, in its confirmation and in the order request
// whose token it used, against the train it must belong to.
void checkOrderOfOneTrain(const SimOrder& order, const SimTrain& train, const QString& seat) {
    const auto has = [](const QMap<QString, QString>& fields, const QString& name, const QString& value) {
        QVERIFY2(fields.value(name) == value,
                 qPrintable(QStringLiteral("%1=%2, not %3").arg(name, fields.value(name), value)));
    };
    has(order.requestFields, QStringLiteral("station_train_code"), train.id);
    has(order.requestFields, QStringLiteral("train_start_time"), train.startTime);
    has(order.requestFields, QStringLiteral("trainno"), train.id);
    has(order.requestFields, QStringLiteral("arrive_time"), train.arriveTime);
    has(order.requestFields, QStringLiteral("lishi"), train.duration);
    has(order.requestFields, QStringLiteral("ypInfoDetail"), train.ticketDetail);
    has(order.fields, QStringLiteral("orderRequest.train_no"), train.id);
    has(order.fields, QStringLiteral("orderRequest.station_train_code"), train.code);
    has(order.fields, QStringLiteral("orderRequest.start_time"), train.startTime);
    has(order.fields, QStringLiteral("orderRequest.end_time"), train.arriveTime);
    has(order.fields, QStringLiteral("passenger_1_seat"), seat);
    QVERIFY(order.fields.value(QStringLiteral("passengerTickets")).startsWith(seat + QStringLiteral(",1,")));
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
    void twoBookingsOneTrainEach_data();
    void twoBookingsOneTrainEach();
    void firstChoiceAmongTicketsOfOneTick_data();
    void firstChoiceAmongTicketsOfOneTick();
    void shortDetailInTheSecondBooking_data();
    void shortDetailInTheSecondBooking();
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

    BookingWindowOptions options = candidateOptions();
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
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), kWaitMs);
    const QList<SimRequest> queries = env.leftTicketQueries();
    QSet<QString> asked;
    for (const SimRequest& q : queries)
        asked.insert(trainNoOf(q));
    QCOMPARE(asked, (QSet<QString>{g1.id, g3.id, g5.id}));
    QCOMPARE(queries.size(), 3);
    QCOMPARE(field(env.orderRequests().first().body, QStringLiteral("station_train_code")), g3.id);
    QCOMPARE(field(env.orderRequests().first().body, QStringLiteral("train_start_time")), QStringLiteral("10:00"));
    // The order is G3's; the user's first choice stays G1.
    QCOMPARE(CandidateTrains::code(engine->orderTrain()), QStringLiteral("G3"));
    QCOMPARE(engine->order().trainCode, QStringLiteral("G3"));
    QCOMPARE(CandidateTrains::code(SelectedTrain::get()), QStringLiteral("G1"));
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

    BookingWindowOptions options = candidateOptions();
    options.pollIntervalMs = kPeriodMs;
    const auto window = env.openWindow(options);
    control<QLineEdit>(window.get(), "presaleTime")->setText(presale.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QVERIFY(window->engine()->isAligned());
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), 3 * kWaitMs);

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

    const auto window = env.openWindow(candidateOptions());
    QCOMPARE(label(window.get(), "zx")->text(),
             bxzx == u"1" ? QStringLiteral("硬卧(无票时订硬座)") : QStringLiteral("硬卧"));
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    if (seatType.isEmpty()) {
        QTRY_VERIFY(env.leftTicketQueries().size() >= 3);
        QVERIFY(env.orderRequests().isEmpty());
        QCOMPARE(lastActivity(window.get(), QStringLiteral("查询")), queryLine);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), kWaitMs);
    QCOMPARE(lastActivity(window.get(), QStringLiteral("查询")), queryLine);
    QCOMPARE(lastActivity(window.get(), QStringLiteral("下单")), orderLine);
    // One train: its query lines name no train, as they always did.
    QVERIFY(!queryLine.contains(QStringLiteral("G1")));
    QVERIFY(confirm(env, window.get()));
    const SimOrder placed = env.sim.orders().first();
    QCOMPARE(placed.seatType, seatType);
    QVERIFY(placed.fields.value(QStringLiteral("passengerTickets")).startsWith(seatType + QStringLiteral(",1,")));
}

void TestBookingCandidates::twoBookingsOneTrainEach_data() {
    QTest::addColumn<int>("first");  // the candidate that alone shows tickets in the first booking
    QTest::addColumn<int>("second"); // and in the second, after "重新再来"
    QTest::addColumn<bool>("fallback");
    for (const bool fallback : {false, true}) {
        const char* seat = fallback ? ", hard-seat fallback" : "";
        QTest::addRow("second candidate, then the first%s", seat) << 1 << 0 << fallback;
        QTest::addRow("first candidate, then the second%s", seat) << 0 << 1 << fallback;
        QTest::addRow("first candidate, then the third%s", seat) << 0 << 2 << fallback;
    }
}

// Two bookings in one run, each won by another candidate: each order request and each
// confirmation carries one train's values alone, the captcha window opens fresh for the second
// order, and the user's first choice stays the first choice.
void TestBookingCandidates::twoBookingsOneTrainEach() {
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(bool, fallback);
    Env env;
    QVERIFY(env.ready());
    QList<SimTrain> trains = threeDistinctTrains();
    storeFurther(env, {trains.at(1), trains.at(2)});
    // With the fallback, the sleepers are sold out and the hard seat (code 1) is taken; without
    // it, the sleepers (code 3).
    env.setTrip(QStringLiteral("zx"), QStringLiteral("硬卧"));
    env.setTrip(QStringLiteral("bxzx"), fallback ? QStringLiteral("1") : QStringLiteral("0"));
    const QString seat = fallback ? QStringLiteral("1") : QStringLiteral("3");
    const SimSeats winnerSeats = fallback ? SimSeats{kSoldOut, QStringLiteral("有"), QStringLiteral("--")}
                                          : SimSeats{QStringLiteral("5"), QStringLiteral("0"), QStringLiteral("--")};
    const auto openOnly = [&](int winner) {
        offerOnly(env, trains, winner, winnerSeats, {kSoldOut, QStringLiteral("0"), QStringLiteral("--")});
    };

    const auto window = env.openWindow(candidateOptions());
    QPushButton* start = button(window.get(), "Command1");
    openOnly(first);
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), kWaitMs);
    QVERIFY(confirm(env, window.get()));
    QCOMPARE(env.sim.orders().size(), 1);
    checkOrderOfOneTrain(env.sim.orders().at(0), trains.at(first), seat);
    QTRY_VERIFY(start->isEnabled());
    QCOMPARE(start->text(), QStringLiteral("重新再来"));

    // The second booking: another train alone has tickets.
    OrderCaptchaDialog* dialog = window->captchaDialog();
    const QString firstToken = dialog->order().token;
    const qsizetype captchas = env.orderCaptchas().size();
    QLineEdit* code = control<QLineEdit>(dialog, "Text1");
    code->setText(QStringLiteral("stale"));
    openOnly(second);
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), kWaitMs);
    // A new order: a new picture, an empty code box with the focus, "确定" enabled.
    QVERIFY(dialog->order().token != firstToken);
    QCOMPARE(env.orderCaptchas().size(), captchas + 1);
    QVERIFY(code->text().isEmpty());
    QVERIFY(button(dialog, "OKButton")->isEnabled());
    QCOMPARE(dialog->focusWidget(), code);
    QVERIFY(confirm(env, window.get()));
    QCOMPARE(env.sim.orders().size(), 2);
    checkOrderOfOneTrain(env.sim.orders().at(1), trains.at(second), seat);
    QCOMPARE(env.orderRequests().size(), 2);

    // The first choice is the user's, whichever train won.
    QCOMPARE(CandidateTrains::code(SelectedTrain::get()), QStringLiteral("G1"));
    QCOMPARE(CandidateTrains::code(window->engine()->orderTrain()), trains.at(second).code);
    // The unpaid orders are checked for the train of this booking.
    QTRY_COMPARE_WITH_TIMEOUT(label(window.get(), "payCheck")->text(),
                              QStringLiteral("未完成订单里有 %1 %2").arg(trains.at(second).code, kRideDate), kWaitMs);
}

void TestBookingCandidates::firstChoiceAmongTicketsOfOneTick_data() {
    QTest::addColumn<QStringList>("opened"); // each candidate's hard seat once the presale opens
    QTest::addColumn<QList<int>>("delayMs"); // how long the service holds each candidate's reply; -1: for ever
    QTest::addColumn<QString>("ordered");    // the train the order goes for
    QTest::addColumn<QString>("waitedFor");  // a train whose reply the log says was waited for; "": no wait
    QTest::addColumn<bool>("unanswered");    // the log says it did not come in time
    const QStringList all{QStringLiteral("有"), QStringLiteral("有"), QStringLiteral("有")};
    // Against the wait of kChoiceWaitMs, a reply that surely comes after the others and within it.
    constexpr int kLater = kChoiceWaitMs / 3;
    QTest::newRow("all at once") << all << QList<int>{0, 0, 0} << "G1" << QString() << false;
    QTest::newRow("first choice's reply later") << all << QList<int>{kLater, 0, 0} << "G1"
                                                << "G1" << false;
    QTest::newRow("second choice's reply later, first without tickets")
        << QStringList{QStringLiteral("0"), QStringLiteral("有"), QStringLiteral("有")} << QList<int>{0, kLater, 0}
        << "G3"
        << "G3" << false;
    QTest::newRow("first choice later without tickets")
        << QStringList{kSoldOut, QStringLiteral("有"), QStringLiteral("有")} << QList<int>{kLater, 0, 0} << "G3"
        << "G1" << false;
    QTest::newRow("first choice's reply never comes") << all << QList<int>{-1, 0, 0} << "G3"
                                                      << "G1" << true;
}

// The presale opens for several candidates at once: the order goes for the highest in the
// user's order whose reply shows tickets, waiting a short, bounded time for the replies of the
// higher-ranked ones still under way.
void TestBookingCandidates::firstChoiceAmongTicketsOfOneTick() {
    QFETCH(QStringList, opened);
    QFETCH(QList<int>, delayMs);
    QFETCH(QString, ordered);
    QFETCH(QString, waitedFor);
    QFETCH(bool, unanswered);
    Env env;
    QVERIFY(env.ready());
    // The poll aligned to the presale moment, so that every query of the opening tick reaches the
    // service after it, however long the service then holds its reply.
    const QDateTime opensAt =
        QDateTime::fromMSecsSinceEpoch((env.sim.serviceNow().toMSecsSinceEpoch() / 1000 + 4) * 1000)
            .toTimeZone(kBeijing);
    QList<SimTrain> trains = threeDistinctTrains();
    for (int i = 0; i < trains.size(); ++i) {
        trains[i].seatsBeforeOpening = {QStringLiteral("--"), QStringLiteral("0"), QStringLiteral("--")};
        trains[i].seats = {QStringLiteral("--"), opened.at(i), QStringLiteral("--")};
        trains[i].opensAt = opensAt;
        env.sim.addTrain(trains.at(i));
        if (delayMs.at(i) != 0)
            env.sim.setFault(kLeftTicketFault + QStringLiteral("&orderRequest.train_no=") + trains.at(i).id,
                             delayMs.at(i) < 0 ? SimFault::noAnswer() : SimFault::delay(delayMs.at(i)));
    }
    storeFurther(env, {trains.at(1), trains.at(2)});

    BookingWindowOptions options = candidateOptions();
    options.pollIntervalMs = 1000;
    options.queryTimeoutMs = 10000;
    // Longer than on a real line, where the round trips set it, so that the replies' order in
    // each row does not hang on the machine's load.
    options.choiceFloorMs = kChoiceWaitMs;
    const auto window = env.openWindow(options);
    control<QLineEdit>(window.get(), "presaleTime")->setText(opensAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QVERIFY(window->engine()->isAligned());
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), 2 * kWaitMs);
    QCOMPARE(env.orderRequests().size(), 1);
    QCOMPARE(field(env.orderRequests().first().body, QStringLiteral("station_train_code")),
             trains.at(ordered == u"G1" ? 0 : 1).id);
    QCOMPARE(window->engine()->order().trainCode, ordered);
    QCOMPARE(lastActivity(window.get(), QStringLiteral("下单")), QStringLiteral("下单：%1 硬座").arg(ordered));
    const QString waited = lastActivity(window.get(), QStringLiteral("按先后顺序"));
    const QString log = activityTexts(window.get()).mid(activityTexts(window.get()).size() - 6).join(u'\n');
    if (waitedFor.isEmpty()) {
        // Replies in any order: a wait, if there was one, ended with the first choice.
        QVERIFY2(waited.isEmpty() || waited.endsWith(QStringLiteral("订G1")), qPrintable(log));
        return;
    }
    const QString forWhom = waited.section(QStringLiteral("的回复"), 0, 0);
    QVERIFY2(forWhom.contains(waitedFor), qPrintable(log));
    QVERIFY2(waited.contains(QStringLiteral("没等到")) == unanswered, qPrintable(log));
    QVERIFY2(waited.endsWith(QStringLiteral("订") + ordered), qPrintable(log));
}

void TestBookingCandidates::shortDetailInTheSecondBooking_data() {
    QTest::addColumn<int>("first"); // the candidate of the first booking; the second is G1's, with a short detail
    QTest::newRow("same train: the earlier detail kept") << 0;
    QTest::newRow("another train: nothing of it kept") << 1;
}

// The second booking's reply carries a booking entry without its detail. For the same train the
// order keeps the detail of the booking before, as it always did; for another train none of that
// train's values go out: the detail fields stay empty, and the service's reply decides.
void TestBookingCandidates::shortDetailInTheSecondBooking() {
    QFETCH(int, first);
    Env env;
    QVERIFY(env.ready());
    QList<SimTrain> trains = threeDistinctTrains();
    trains.removeLast();
    storeFurther(env, {trains.at(1)});
    const auto openOnly = [&](int winner) {
        offerOnly(env, trains, winner, {QStringLiteral("--"), QStringLiteral("有"), QStringLiteral("--")},
                  {QStringLiteral("--"), QStringLiteral("0"), QStringLiteral("--")});
    };
    const auto window = env.openWindow(candidateOptions());
    QPushButton* start = button(window.get(), "Command1");
    openOnly(first);
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), kWaitMs);
    QVERIFY(confirm(env, window.get()));
    QTRY_VERIFY(start->isEnabled());

    // G1's next reply: tickets, and a booking entry whose detail lost its parentheses.
    env.sim.setFault(kLeftTicketFault + QStringLiteral("&orderRequest.train_no=") + trains.at(0).id,
                     SimFault::canned(200,
                                      QStringLiteral("0,<span id='id_24000000G10B'>G1</span>,北京南<br>09:00,"
                                                     "上海虹桥<br>13:48,04:48,--,--,--,--,--,--,--,--,有,--,--,"
                                                     "<a>预订</a>")
                                          .toUtf8(),
                                      "text/plain;charset=UTF-8"));
    openOnly(-1);
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(env.orderRequests().size() == 2, kWaitMs);
    const QByteArray body = env.orderRequests().at(1).body;
    QCOMPARE(field(body, QStringLiteral("station_train_code")), trains.at(0).id);
    QCOMPARE(field(body, QStringLiteral("train_start_time")), trains.at(0).startTime);
    QCOMPARE(field(body, QStringLiteral("lishi")), QStringLiteral("04:48"));
    const bool same = first == 0;
    QCOMPARE(field(body, QStringLiteral("trainno")), same ? trains.at(0).id : QString());
    QCOMPARE(field(body, QStringLiteral("arrive_time")), same ? trains.at(0).arriveTime : QString());
    QCOMPARE(field(body, QStringLiteral("ypInfoDetail")), same ? trains.at(0).ticketDetail : QString());
    QCOMPARE(window->engine()->order().trainCode, same ? QStringLiteral("G1") : QString());
}

QTEST_MAIN(TestBookingCandidates)
#include "test_booking_candidates.moc"
