// The booking's promises explored: seeded random sequences of user actions and service events,
// each run against its own simulated service with the real booking and order captcha windows, the
// promises judged after every step. A broken promise fails with its seed and the shortest
// sequence it was cut down to.
//
//   EXPLORER_SEED=1234 build/tests/test_booking_explorer       one seed, replayed (and cut down)
//   EXPLORER_SEEDS=300 EXPLORER_FIRST_SEED=1 ...               the seeds run (default: the CI set)
//   EXPLORER_STEPS=30                                         steps per sequence

#include "BookingExplorer.h"
#include "ExploreRun.h"

#include <QTest>

class TestBookingExplorer : public QObject {
    Q_OBJECT
private slots:
    void promisesHoldInEveryOrder();
};

void TestBookingExplorer::promisesHoldInEveryOrder() {
    const ExploreRun::Settings settings = ExploreRun::Settings::fromEnvironment();
    const ExploreRun::Figures figures =
        ExploreRun::explore(settings, [](const QString& line) { qInfo("%s", qUtf8Printable(line)); });
    qInfo("%s", qUtf8Printable(figures.summary()));
    QVERIFY2(figures.sequences > 0, "no sequence could be run");
    QVERIFY2(figures.setUpFailures * 10 <= figures.sequences, "most sequences found no service to run against");
    QVERIFY2(figures.failures.isEmpty(), qUtf8Printable(figures.failures.join(u'\n')));
}

QTEST_MAIN(TestBookingExplorer)
#include "test_booking_explorer.moc"
