/*
 * Runs the soak's simulated service in a process of its own: the simulator holds the demo account
 * and a copy of G1 whose sale opens a day later, is reached through a SimDistance relay, and
 * passes every request through the seeded fault schedule. The schedule's callbacks come from the
 * service's threads. Closing the way in is queued onto this thread's context object, and logins
 * and captchas are handled through direct connections. Standard output carries the base URL and
 * each captcha code, and standard input carries the stats, presale and quiet commands. The end of
 * input quits the event loop, after which the fault schedule is removed and the relay and the
 * simulator are stopped.
 */
#include "SoakService.h"

#include "sim/SimDistance.h"
#include "sim/SimService.h"
#include "support/BookingTestEnv.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// One line on standard output; the service's threads write too.
void printLine(const QByteArray& line) {
    // One lock shared by every writer, so that lines from different threads never interleave; the
    // flush sends each line to the reader at once.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int runSoakService(const SoakServiceOptions& options) {
    QString error;
    // A distance setting that does not parse ends the process with code 2.
    const auto distanceSettings = SimDistance::parse(options.distance, &error);
    if (!distanceSettings) {
        std::fprintf(stderr, "distance: %s\n", qPrintable(error));
        return 2;
    }
    SimDistance::Settings settings = *distanceSettings;
    // The relay takes the schedule's seed, so one --seed fixes both.
    settings.relay.seed = options.schedule.seed;

    SimService sim;
    sim.addAccount(BookingTest::kUser, BookingTest::kPassword);
    SimTrain g1 = BookingTest::g1Train();
    // Before its opening, a day from now, the train shows no hard seats and no standing; "presale"
    // moves the opening to a second before the service's now.
    SimTrain closed = g1;
    closed.seatsBeforeOpening.hardSeat = QStringLiteral("0");
    closed.seatsBeforeOpening.noSeat = QStringLiteral("--");
    closed.opensAt = QDateTime::currentDateTime().addDays(1);
    sim.addTrain(closed);
    if (!sim.start())
        return 1;
    SimDistance distance;
    if (!distance.start(sim, settings, &error)) {
        std::fprintf(stderr, "distance: %s\n", qPrintable(error));
        return 1;
    }

    // The way in is closed and opened again on this thread; the schedule asks from the service's.
    QObject context;
    // closedNow is touched only on this thread, in the queued call and the timer. A second Refused
    // while the way is closed neither closes it again nor restarts the timer.
    bool closedNow = false;
    const auto closeWayIn = [&] {
        QMetaObject::invokeMethod(
            &context,
            [&] {
                if (closedNow)
                    return;
                closedNow = true;
                distance.close();
                QTimer::singleShot(options.refusedForMs, &context, [&] {
                    distance.open();
                    closedNow = false;
                });
            },
            Qt::QueuedConnection);
    };
    SoakSchedule schedule(
        options.schedule, [&sim] { sim.forgetSessions(); }, closeWayIn);
    // A keep-alive whose session is not logged in, though the schedule took no login away: the
    // client lost its login by itself. Counted, and named on standard error with the session
    // that last logged in.
    std::atomic<int> strayLogouts{0};
    // lastLogin and strayOpen are shared by the fault callback on the service's threads and by the
    // directly connected login handler, both under this mutex.
    std::mutex lastLoginMutex;
    QString lastLogin;
    bool strayOpen = false; // counted once until the next login
    sim.setFaultSchedule([&](const SimRequest& request) {
        // lossPending is read before this request's draw; while a loss is pending, the logout is
        // the schedule's and is not counted here.
        if (SoakSchedule::exchangeOf(request) == SoakSchedule::Exchange::KeepAlive && !schedule.counts().lossPending &&
            !sim.isLoggedIn(request.sessionId)) {
            std::lock_guard<std::mutex> lock(lastLoginMutex);
            // A run of logged-out keep-alives counts once, until the next successful login clears
            // strayOpen, but each one is named on standard error.
            if (!strayOpen)
                ++strayLogouts;
            strayOpen = true;
            std::fprintf(stderr, "keep-alive with session %s, not logged in; the last login was in %s\n",
                         qPrintable(request.sessionId), qPrintable(lastLogin));
        }
        return schedule.draw(request);
    });

    QObject::connect(
        &sim, &SimService::loginAttempted, &context,
        [&](const QString& sessionId, const QString&, bool success) {
            // Failed logins change nothing; a successful one records its session and lets the
            // schedule draw the next lost login.
            if (!success)
                return;
            {
                std::lock_guard<std::mutex> lock(lastLoginMutex);
                lastLogin = sessionId;
                strayOpen = false;
            }
            schedule.loginSucceeded();
        },
        Qt::DirectConnection);
    QObject::connect(
        &sim, &SimService::captchaIssued, &context,
        [](const QString&, SimService::CaptchaKind kind, const QString& code) {
            printLine((kind == SimService::CaptchaKind::Login ? "captcha login " : "captcha order ") + code.toLatin1());
        },
        Qt::DirectConnection);

    // Printed only after the relay has started, so the address can be used as soon as it is read.
    printLine("base " + distance.baseUrl().toLatin1());

    QByteArray input;
    // Standard input is read raw on the event loop and gathered until a newline, so a command
    // split across reads still arrives whole.
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &context, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero or an error from read() is taken as the end of input: the notifier is turned off
        // and the loop quits.
        if (n <= 0) {
            notifier.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        input.append(buffer, n);
        qsizetype end = -1;
        while ((end = input.indexOf('\n')) >= 0) {
            const QByteArray command = input.left(end).trimmed();
            input.remove(0, end + 1);
            if (command == "stats") {
                printLine("stats " + SoakSchedule::describe(schedule.counts()) +
                          " stray-logouts=" + QByteArray::number(strayLogouts.load()));
            } else if (command == "presale") {
                // The opening moves to one second before the service's clock, so G1 is on sale
                // from now on.
                sim.setOpensAt(g1.id, sim.serviceNow().addSecs(-1));
                printLine("presale");
            } else if (command == "quiet") {
                schedule.quiet();
            }
        }
    });
    const int code = QCoreApplication::exec();
    // The fault callback captures this function's locals, and it is removed before the relay and
    // the service stop.
    sim.setFaultSchedule({});
    distance.stop();
    sim.stop();
    return code;
}
