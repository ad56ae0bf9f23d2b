#pragma once

#include "explore/ExplorePromises.h"
#include "explore/ExploreRecord.h"
#include "explore/ExploreStep.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

namespace BookingTest {
class Env;
}
class BookingWindow;

// What came of one sequence.
struct ExploreOutcome {
    bool setUp = true; // false: the service or the login could not be had (no verdict)
    std::optional<BrokenPromise> broken;
    int brokenAtStep = -1; // index into the steps, -1 at the opening of the first window
    int stepsRun = 0;
    qint64 promisesChecked = 0;
    // What the sequence came to at the service and in the client, to tell what was explored.
    int orderRequests = 0;
    int confirmations = 0;
    int ordersPlaced = 0;
    int newLogins = 0;
    int laterChoices = 0; // orders of a train ranked after the first
    // With EXPLORER_TRACE set: the service's requests and the status changes, for a broken promise.
    QString trace;
};

// Runs one sequence of steps against a simulated service of its own, with the real booking
// window, its engine and the order captcha window, and judges every promise after every step.
// The same steps give the same run, as far as the timing of a real network allows.
class BookingExplorer {
public:
    explicit BookingExplorer(ExploreTiming timing = ExploreTiming::forEnvironment());
    ~BookingExplorer();
    ExploreOutcome run(const QList<Step>& steps);

private:
    void openWindow();
    void closeWindow();
    void apply(const Step& step);
    void watch(BookingWindow* window);
    qint64 serviceMs() const;
    void setSeats(int train, int seatClass, const QString& cell);

    ExploreTiming m_timing;
    std::unique_ptr<BookingTest::Env> m_env;
    std::unique_ptr<BookingWindow> m_window;
    ExploreRecord m_record;
    QList<SimSeats> m_seats;
    // The latest wait for higher-ranked trains that the engine told, for the order it precedes.
    QList<int> m_unanswered;
    qint64 m_waitedMs = 0;
    qint64 m_boundMs = 0;
    QStringList m_trace;
};
