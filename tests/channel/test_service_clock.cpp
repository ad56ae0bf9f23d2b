// What the client learns of the service's clock from Date headers.

#include "channel/ServiceClock.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

namespace {

QByteArray httpDate(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
        .toString(QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

// A service whose clock runs offsetMs ahead of ours and answers after oneWayMs each way.
struct FakeService {
    qint64 offsetMs;
    qint64 oneWayMs;
    // Sends at local time t: the sample the client records.
    void exchange(ServiceClock& clock, qint64 t) const {
        const qint64 stamp = t + oneWayMs + offsetMs;
        clock.addSample(httpDate(stamp), t, t + 2 * oneWayMs);
    }
};

} // namespace

class TestServiceClock : public QObject {
    Q_OBJECT

private slots:
    void parsesHttpDates_data();
    void parsesHttpDates();
    void oneSampleBoundsTheOffset();
    void probesNarrowTheOffset_data();
    void probesNarrowTheOffset();
    void disagreeingSampleStartsAgain();
    void clockSetByLessThanASecondIsFollowed();
    void shortestRoundTripOfTheKeptReplies();
};

void TestServiceClock::parsesHttpDates_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("ms");
    const qint64 when = QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), QTimeZone::utc()).toMSecsSinceEpoch();
    QTest::newRow("IMF-fixdate") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << when;
    QTest::newRow("RFC 850") << QByteArray("Sunday, 06-Nov-94 08:49:37 GMT") << when;
    QTest::newRow("asctime") << QByteArray("Sun Nov  6 08:49:37 1994") << when;
    QTest::newRow("lower-case month") << QByteArray("Sun, 06 nov 1994 08:49:37 GMT") << when;
    QTest::newRow("not GMT") << QByteArray("Sun, 06 Nov 1994 08:49:37 CST") << qint64(-1);
    QTest::newRow("no such day") << QByteArray("Sun, 31 Feb 1994 08:49:37 GMT") << qint64(-1);
    QTest::newRow("no such hour") << QByteArray("Sun, 06 Nov 1994 25:49:37 GMT") << qint64(-1);
    QTest::newRow("empty") << QByteArray() << qint64(-1);
    QTest::newRow("garbage") << QByteArray("yesterday") << qint64(-1);
}

void TestServiceClock::parsesHttpDates() {
    QFETCH(QByteArray, text);
    QFETCH(qint64, ms);
    QCOMPARE(ServiceClock::parseHttpDate(text), ms);
}

void TestServiceClock::oneSampleBoundsTheOffset() {
    ServiceClock clock;
    QVERIFY(!clock.isKnown());
    // Sent at 10.000 s, head back at 10.040 s, stamped "12 s": the offset is between
    // 12.000 - 10.040 and 12.999 - 10.000.
    clock.addSample(httpDate(12000), 10000, 10040);
    QVERIFY(clock.isKnown());
    QCOMPARE(clock.offsetLowMs(), qint64(1960));
    QCOMPARE(clock.offsetHighMs(), qint64(2999));
    // An unreadable date teaches nothing.
    clock.addSample("not a date", 20000, 20010);
    QCOMPARE(clock.samples(), 1);
}

// Sending when the service's second should tick over halves what is known each time: the offset
// ends up known to about the round trip.
void TestServiceClock::probesNarrowTheOffset_data() {
    QTest::addColumn<qint64>("offsetMs");
    QTest::addColumn<qint64>("oneWayMs");
    QTest::newRow("2 s ahead, loopback") << qint64(2000) << qint64(1);
    QTest::newRow("2 s behind, loopback") << qint64(-2000) << qint64(1);
    QTest::newRow("0.7 s ahead, 30 ms away") << qint64(737) << qint64(15);
    QTest::newRow("a minute behind, 100 ms away") << qint64(-61234) << qint64(50);
}

void TestServiceClock::probesNarrowTheOffset() {
    QFETCH(qint64, offsetMs);
    QFETCH(qint64, oneWayMs);
    const FakeService service{offsetMs, oneWayMs};
    ServiceClock clock;
    qint64 now = 1'700'000'000'000;
    service.exchange(clock, now);
    for (int i = 0; i < 12; ++i) {
        now = clock.probeSendTime(now + 3000, 2 * oneWayMs);
        service.exchange(clock, now);
        QVERIFY(clock.offsetLowMs() <= offsetMs && offsetMs <= clock.offsetHighMs());
    }
    QVERIFY2(clock.uncertaintyMs() <= 2 * oneWayMs + 4, qPrintable(QString::number(clock.uncertaintyMs())));
    QVERIFY(qAbs(clock.offsetMs() - offsetMs) <= oneWayMs + 2);

    // Replies that come at the same phase of every second teach nothing new after the first.
    ServiceClock fixedPhase;
    for (int i = 0; i < 12; ++i)
        service.exchange(fixedPhase, 1'700'000'000'000 + i * 3000);
    QVERIFY(fixedPhase.uncertaintyMs() > 900);
}

// The service's clock was set meanwhile: what was known no longer holds, the new reply counts.
void TestServiceClock::disagreeingSampleStartsAgain() {
    ServiceClock clock;
    const FakeService before{2000, 1};
    qint64 now = 1'700'000'000'000;
    before.exchange(clock, now);
    for (int i = 0; i < 8; ++i) {
        now = clock.probeSendTime(now + 3000, 2);
        before.exchange(clock, now);
    }
    const FakeService after{-5000, 1};
    after.exchange(clock, now + 3000);
    QCOMPARE(clock.samples(), 1);
    QVERIFY(clock.offsetLowMs() <= -5000 && -5000 <= clock.offsetHighMs());
}

// The shortest round trip counts only the replies still kept: an old fast one ages out of the
// window, and a clock set anew forgets it with the rest.
void TestServiceClock::shortestRoundTripOfTheKeptReplies() {
    ServiceClock clock;
    QCOMPARE(clock.shortestRoundTripMs(), qint64(-1));
    const qint64 start = 1'700'000'000'000;
    for (const auto& [oneWay, at] : {std::pair{40, 0}, std::pair{15, 3000}, std::pair{25, 6000}})
        FakeService{2000, oneWay}.exchange(clock, start + at);
    QCOMPARE(clock.shortestRoundTripMs(), qint64(30));
    // The fast reply, over the window's age, is gone; the 25 ms ones stay.
    FakeService{2000, 25}.exchange(clock, start + 3000 + ServiceClock::kWindowMs + 100);
    QCOMPARE(clock.shortestRoundTripMs(), qint64(50));
    // A disagreeing reply leaves only itself.
    FakeService{-5000, 35}.exchange(clock, start + ServiceClock::kWindowMs + 6000);
    QCOMPARE(clock.samples(), 1);
    QCOMPARE(clock.shortestRoundTripMs(), qint64(70));
    clock.reset();
    QCOMPARE(clock.shortestRoundTripMs(), qint64(-1));
}

// A service whose clock was set by less than a second: every reply still agrees with some of what
// was known, yet within the window of kept replies the estimate follows the new clock.
void TestServiceClock::clockSetByLessThanASecondIsFollowed() {
    ServiceClock clock;
    const FakeService before{2000, 1};
    qint64 now = 1'700'000'000'000;
    before.exchange(clock, now);
    for (int i = 0; i < 10; ++i) {
        now = clock.probeSendTime(now + 3000, 2);
        before.exchange(clock, now);
    }
    QVERIFY(qAbs(clock.offsetMs() - 2000) <= 3);

    const FakeService after{2400, 1};
    const qint64 shifted = now;
    while (now - shifted <= ServiceClock::kWindowMs + 30000) {
        now = clock.probeSendTime(now + 3000, 2);
        after.exchange(clock, now);
    }
    QVERIFY2(qAbs(clock.offsetMs() - 2400) <= 3, qPrintable(QString::number(clock.offsetMs())));
}

QTEST_APPLESS_MAIN(TestServiceClock)
#include "test_service_clock.moc"
