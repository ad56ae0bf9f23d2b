// The booking's promises explored: seeded random sequences of user actions and service events,
// each run against its own simulated service with the real booking and order captcha windows, the
// promises judged after every step. A broken promise fails with its seed and the shortest
// sequence it was cut down to.
//
//   EXPLORER_SEED=1234 build/tests/test_booking_explorer       one seed, replayed (and cut down)
//   EXPLORER_SEEDS=300 EXPLORER_FIRST_SEED=1 ...               the seeds run (default: the CI set)
//   EXPLORER_STEPS=30                                         steps per sequence (default 20)
//   EXPLORER_SHRINK=0                                         no cutting down
//   EXPLORER_TRACE=1                                          a broken one's requests and statuses
// Longer runs: bench_explore --sequences=N --first-seed=S.

#include "explore/ExploreRun.h"

#include <QTest>

namespace {
// Seeds per row: each row well inside QtTest's five minutes per test function.
constexpr int kSeedsPerRow = 25;
} // namespace

class TestBookingExplorer : public QObject {
    Q_OBJECT
private slots:
    void promisesHoldInEveryOrder_data();
    void promisesHoldInEveryOrder();
};

void TestBookingExplorer::promisesHoldInEveryOrder_data() {
    QTest::addColumn<uint>("firstSeed");
    QTest::addColumn<int>("sequences");
    const ExploreRun::Settings settings = ExploreRun::Settings::fromEnvironment();
    for (int done = 0; done < settings.sequences; done += kSeedsPerRow) {
        const uint first = settings.firstSeed + uint(done);
        const int count = qMin(kSeedsPerRow, settings.sequences - done);
        QTest::addRow("seeds %u-%u", first, first + uint(count) - 1) << first << count;
    }
}

void TestBookingExplorer::promisesHoldInEveryOrder() {
    QFETCH(uint, firstSeed);
    QFETCH(int, sequences);
    ExploreRun::Settings settings = ExploreRun::Settings::fromEnvironment();
    settings.firstSeed = firstSeed;
    settings.sequences = sequences;
    const ExploreRun::Figures figures =
        ExploreRun::explore(settings, [](const QString& line) { qInfo("%s", qUtf8Printable(line)); });
    qInfo("%s", qUtf8Printable(figures.summary()));
    QVERIFY2(figures.failures.isEmpty(), qUtf8Printable(figures.failures.join(u'\n')));
    QCOMPARE(figures.sequences, sequences);
    QVERIFY2(figures.setUpFailures * 10 <= figures.sequences, "most sequences found no service to run against");
}

QTEST_MAIN(TestBookingExplorer)
#include "test_booking_explorer.moc"
