// The soak: hours of a poll before a presale, compressed. The booking window polls the simulated
// service (a process of its own, at a distance: latency with jitter, a second to set up a share
// of the connections) with a short tick for at least 10,000 queries, while a seeded schedule
// spoils the exchanges (resets, stalls past the deadline, 500/502/503, bytes that are no HTTP,
// bodies cut short or too long, refused connections, the login page) and takes the login away
// now and then; each lost login is answered with a new login, and at the end the presale opens.
// It prints its figures every thousand queries and a summary against its goals, and exits 1 when
// a goal is missed (a login noticed as lost that nobody took away among them).
//
//   bench_soak                      10,000 queries, tick 50 ms, deadline 1.5 s, 10% faults, seed 1
//   bench_soak --short              800 queries, tick 80 ms, 20% faults, 1% lost logins (the CI run,
//                                   under the sanitizers)
//   bench_soak --seed=7 --queries=20000 --mark-every=1000 --tick=100 --deadline=2000
//              --faults=15 (percent of the exchanges) --lost-logins=5 (per thousand exchanges)
//              --keep-alive=500 --distance=latency=20,jitter=10,slow-connect=20
//   bench_soak --serve ...          the service's process (started by the soak itself)

#include "ProcessFigures.h"
#include "SoakRun.h"
#include "SoakService.h"

#include <algorithm>

#include <QApplication>

#include <cstdio>

namespace {

constexpr char kServe[] = "--serve";

struct Arguments {
    SoakOptions soak;
    bool serve = false;
    bool valid = true;
};

Arguments parse(const QStringList& args) {
    Arguments a;
    SoakOptions& s = a.soak;
    int faultPercent = 10;
    int lostPerMille = 3;
    for (const QString& arg : args.mid(1)) {
        const QString name = arg.section(u'=', 0, 0);
        const QString value = arg.section(u'=', 1);
        bool ok = true;
        const int number = value.isEmpty() ? 0 : value.toInt(&ok);
        if (name == QLatin1String(kServe)) {
            a.serve = true;
        } else if (name == u"--short") {
            s.queries = 800;
            s.markEvery = 100;
            s.tickMs = 80;
            faultPercent = 20;
            lostPerMille = 10;
        } else if (name == u"--queries" && ok && number > 0) {
            s.queries = number;
        } else if (name == u"--mark-every" && ok && number > 0) {
            s.markEvery = number;
        } else if (name == u"--tick" && ok && number > 0) {
            s.tickMs = number;
        } else if (name == u"--deadline" && ok && number > 0) {
            s.service.schedule.deadlineMs = number;
        } else if (name == u"--keep-alive" && ok && number > 0) {
            s.keepAliveMs = number;
        } else if (name == u"--faults" && ok && number >= 0 && number <= 100) {
            faultPercent = number;
        } else if (name == u"--lost-logins" && ok && number >= 0 && number <= 1000) {
            lostPerMille = number;
        } else if (name == u"--seed" && ok && number > 0) {
            s.service.schedule.seed = quint32(number);
        } else if (name == u"--distance") {
            s.service.distance = value;
        } else {
            std::fprintf(stderr, "unknown or malformed argument: %s\n", qPrintable(arg));
            a.valid = false;
        }
    }
    s.service.schedule.faultRate = faultPercent / 100.0;
    s.service.schedule.lostLoginRate = lostPerMille / 1000.0;
    s.service.refusedForMs = qMax(300, 2 * s.tickMs);
    s.serviceArguments = {QLatin1String(kServe),
                          QStringLiteral("--seed=%1").arg(s.service.schedule.seed),
                          QStringLiteral("--deadline=%1").arg(s.service.schedule.deadlineMs),
                          QStringLiteral("--tick=%1").arg(s.tickMs),
                          QStringLiteral("--faults=%1").arg(faultPercent),
                          QStringLiteral("--lost-logins=%1").arg(lostPerMille),
                          QStringLiteral("--distance=") + s.service.distance};
    return a;
}

double mib(qint64 bytes) {
    return double(bytes) / (1 << 20);
}

// One goal's line; false when missed.
bool goal(bool met, const QString& text) {
    std::printf("  %-6s %s\n", met ? "met" : "MISSED", qPrintable(text));
    return met;
}

int report(const SoakOptions& o, const SoakRun::Result& r) {
    if (!r.ran) {
        std::printf("the soak did not run through: %s\n", qPrintable(r.why));
        return 1;
    }
    const int deadline = o.service.schedule.deadlineMs;
    const SoakRun::Mark& start = r.marks.first();
    // The first mark after the start-up (query 1,000 of 10,000), and the end of the poll.
    const SoakRun::Mark& first = r.marks.value(1, start);
    const SoakRun::Mark& end = r.marks.last();
    const QMap<QString, int>& s = r.service;
    const int serverQueries = s.value(QStringLiteral("query-requests"));
    const int serverKeepAlives = s.value(QStringLiteral("keepalive-requests"));
    const int mustFail = s.value(QStringLiteral("query-must-fail")) + s.value(QStringLiteral("keepalive-must-fail"));
    // Requests the service saw beyond those the client reported: each sent again after a kept-alive
    // connection that ended without a reply (or still under way when the account was read). The
    // client may also report more than the service saw: a refused connection never reaches it.
    const int resentQueries = qMax(0, serverQueries - r.queries);
    const int resentKeepAlives = qMax(0, serverKeepAlives - r.keepAlives);
    const int resent = resentQueries + resentKeepAlives;
    const int mustFailQueries = s.value(QStringLiteral("query-must-fail"));
    const int mustFailKeepAlives = s.value(QStringLiteral("keepalive-must-fail"));
    const int lostInjected = s.value(QStringLiteral("lost-restart")) + s.value(QStringLiteral("lost-login-page"));

    std::printf("\nservice's account: %d queries and %d keep-alives received, %d of them spoiled so that they had to "
                "fail, %d lost logins (%d restarts, %d login pages)\n",
                serverQueries, serverKeepAlives, mustFail, lostInjected, s.value(QStringLiteral("lost-restart")),
                s.value(QStringLiteral("lost-login-page")));
    std::printf("faults on queries:");
    for (int f = 0; f < SoakSchedule::kFaultKinds; ++f) {
        const QString name = SoakSchedule::name(SoakSchedule::Fault(f));
        std::printf(" %s %d", qPrintable(name), s.value(QStringLiteral("query-") + name));
    }
    std::printf("\nfaults on keep-alives:");
    for (int f = 0; f < SoakSchedule::kFaultKinds - 1; ++f) {
        const QString name = SoakSchedule::name(SoakSchedule::Fault(f));
        std::printf(" %s %d", qPrintable(name), s.value(QStringLiteral("keepalive-") + name));
    }
    std::printf("\nclient: %d queries and %d keep-alives reported, %d failed, %d told as failed in the log, %d "
                "usable replies told as failed, %d more received than reported (sent again); %d lost logins noticed, "
                "%d new logins; %d message "
                "boxes\n",
                r.queries, r.keepAlives, r.failed, r.told, r.misreported, resent, r.lostNoticed, r.loginsRestored,
                r.messages);
    for (const QString& example : r.untoldExamples)
        std::printf("  untold: %s\n", qPrintable(example));
    if (r.presaleTaken)
        std::printf("presale taken: the captcha window opened %.1f s after the presale opened\n",
                    r.presaleTakenMs / 1000.0);

    std::printf("\ngoals (tick %d ms, deadline %d ms, %d queries):\n", o.tickMs, deadline, end.queries);
    bool all = true;
    all &= goal(end.queries >= o.queries, QStringLiteral("the poll ran its %1 queries").arg(o.queries));
    // Judged without the time the window thread waited for a processor while ready to run: on a
    // machine busy with other work every gap grows by that, whatever the client does.
    all &= goal(r.longestOwnGapMs <= 2 * o.tickMs + deadline,
                QStringLiteral("longest gap between two queries %1 ms without the waits for a processor, %2 ms "
                               "with them (at most two ticks plus the deadline: %3 ms; %4 gaps over it with the "
                               "waits); the event loop's longest stall %5 ms, %6 ms of it computing")
                    .arg(r.longestOwnGapMs)
                    .arg(r.longestGapMs)
                    .arg(2 * o.tickMs + deadline)
                    .arg(r.gapsOverGoal)
                    .arg(r.longestLoopStallMs)
                    .arg(r.longestLoopStallCpuMs));
    const bool asan = ProcessFigures::underAddressSanitizer();
    const qint64 rssGrowth = end.figures.residentBytes - first.figures.residentBytes;
    const qint64 heapGrowth = end.figures.heapBytes - first.figures.heapBytes;
    const QString growth = QStringLiteral("from query %1 to %2: resident set %3 → %4 MiB (%5 KiB), heap %6 → %7 MiB "
                                          "(%8 KiB)")
                               .arg(first.queries)
                               .arg(end.queries)
                               .arg(mib(first.figures.residentBytes), 0, 'f', 1)
                               .arg(mib(end.figures.residentBytes), 0, 'f', 1)
                               .arg(rssGrowth / 1024)
                               .arg(mib(first.figures.heapBytes), 0, 'f', 1)
                               .arg(mib(end.figures.heapBytes), 0, 'f', 1)
                               .arg(heapGrowth / 1024);
    // Under AddressSanitizer freed memory waits in quarantine in the resident set: the heap's
    // live bytes are judged instead.
    all &= goal((asan ? heapGrowth : rssGrowth) < (1 << 20),
                QStringLiteral("memory growth under 1 MiB (%1) %2")
                    .arg(asan ? QStringLiteral("live heap") : QStringLiteral("resident set"), growth));
    // The most seen in the stretch after the first mark against the most seen in the last one.
    const SoakRun::Mark& early = r.marks.value(2, end);
    all &= goal(end.mostFileDescriptors <= early.mostFileDescriptors,
                QStringLiteral("open file descriptors: %1 at the start, at most %2 from query %3 to %4, at most %5 "
                               "in the last stretch, %6 at the end")
                    .arg(start.figures.fileDescriptors)
                    .arg(early.mostFileDescriptors)
                    .arg(first.queries)
                    .arg(early.queries)
                    .arg(end.mostFileDescriptors)
                    .arg(end.figures.fileDescriptors));
    all &= goal(end.mostThreads <= early.mostThreads,
                QStringLiteral("threads: %1 at the start, at most %2 from query %3 to %4, at most %5 in the last "
                               "stretch, %6 at the end")
                    .arg(start.figures.threads)
                    .arg(early.mostThreads)
                    .arg(first.queries)
                    .arg(early.queries)
                    .arg(end.mostThreads)
                    .arg(end.figures.threads));
    all &= goal(r.told == r.failed && r.misreported == 0,
                QStringLiteral("every failed exchange told: %1 failed, %2 told, %3 good replies told as failures")
                    .arg(r.failed)
                    .arg(r.told)
                    .arg(r.misreported));
    // Each kind of exchange on its own, so that the failures of one cannot stand in for the other's.
    all &= goal(r.failedQueries + resentQueries >= mustFailQueries &&
                    r.failedKeepAlives + resentKeepAlives >= mustFailKeepAlives,
                QStringLiteral("no spoiled exchange taken for a good one: queries %1 spoiled, %2 failed plus %3 sent "
                               "again; keep-alives %4 spoiled, %5 failed plus %6 sent again")
                    .arg(mustFailQueries)
                    .arg(r.failedQueries)
                    .arg(resentQueries)
                    .arg(mustFailKeepAlives)
                    .arg(r.failedKeepAlives)
                    .arg(resentKeepAlives));
    // Losses the schedule did not make (a keep-alive's session found logged out with none
    // taken away) are the client's own, and noticed as well.
    const int strays = s.value(QStringLiteral("stray-logouts"));
    all &= goal(r.lostNoticed >= lostInjected + strays && r.loginsRestored == r.lostNoticed,
                QStringLiteral("every lost login noticed: %1 taken away, %2 noticed, %3 taken up again after a new "
                               "login; %4 keep-alives found the login gone with none taken away")
                    .arg(lostInjected)
                    .arg(r.lostNoticed)
                    .arg(r.loginsRestored)
                    .arg(strays));
    // A login reported lost that was not: the booking pauses and asks for yet another login.
    const int extra = r.lostNoticed - lostInjected - strays;
    all &= goal(extra <= 0, QStringLiteral("no login reported lost that was not: %1 noticed beyond those taken away")
                                .arg(std::max(extra, 0)));
    all &= goal(r.presaleTaken, QStringLiteral("the presale taken when it opened (the order's token, the captcha "
                                               "window)"));
    std::printf(all ? "all goals met\n" : "a goal was missed\n");
    return all ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication app(argc, argv);
    const Arguments args = parse(app.arguments());
    if (!args.valid)
        return 2;
    if (args.serve)
        return runSoakService(args.soak.service);
    const SoakOptions& o = args.soak;
    std::printf("soak: %d queries, tick %d ms, deadline %d ms, keep-alive every %d ms, %.0f%% of exchanges spoiled, "
                "%.1f‰ lose the login, seed %u, service at %s\n",
                o.queries, o.tickMs, o.service.schedule.deadlineMs, o.keepAliveMs, o.service.schedule.faultRate * 100,
                o.service.schedule.lostLoginRate * 1000, o.service.schedule.seed, qPrintable(o.service.distance));
    std::fflush(stdout);
    SoakRun soak(app.applicationFilePath(), o);
    return report(o, soak.run());
}
