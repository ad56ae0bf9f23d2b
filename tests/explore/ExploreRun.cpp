/*
 * Runs many generated booking sequences in a row through one BookingExplorer and adds up what each
 * run reports. Each seed's steps come from SequenceGenerator, and the loop stops once maxFailures
 * broken promises have been kept. For each break, the steps up to it are handed to
 * SequenceShrinker, whose test reruns the same explorer on every candidate. Progress and failure
 * lines go out through the caller's say.
 */
#include "explore/ExploreRun.h"

#include "explore/BookingExplorer.h"
#include "explore/SequenceGenerator.h"
#include "explore/SequenceShrinker.h"

#include <QElapsedTimer>

#ifndef TICKET_EXPLORER_SEEDS
#define TICKET_EXPLORER_SEEDS 200
#endif

namespace ExploreRun {

namespace {
// Falls back when the variable is unset or not an integer, since ok then stays false; a variable
// set to "0" still gives 0.
int envNumber(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}
} // namespace

// Later lines win over earlier ones: EXPLORER_SEEDS overrides TICKET_EXPLORER_SEEDS, and
// EXPLORER_SEED overrides both the first seed and the count. For example, EXPLORER_SEED=42 with
// EXPLORER_SEEDS=50 runs only seed 42. Shrinking stays on unless EXPLORER_SHRINK is set to 0.
Settings Settings::fromEnvironment() {
    Settings s;
    s.sequences = TICKET_EXPLORER_SEEDS;
    s.firstSeed = std::uint32_t(envNumber("EXPLORER_FIRST_SEED", int(s.firstSeed)));
    s.sequences = envNumber("EXPLORER_SEEDS", s.sequences);
    s.steps = envNumber("EXPLORER_STEPS", s.steps);
    s.shrink = envNumber("EXPLORER_SHRINK", 1) != 0;
    s.maxFailures = envNumber("EXPLORER_MAX_FAILURES", s.maxFailures);
    if (qEnvironmentVariableIsSet("EXPLORER_SEED")) {
        s.firstSeed = std::uint32_t(envNumber("EXPLORER_SEED", 1));
        s.sequences = 1;
    }
    return s;
}

QString Figures::summary() const {
    return QStringLiteral(
               "explored %1 sequences, %2 steps, %3 promises checked, %4 broken, %5 without a service, in %6 s")
               .arg(sequences)
               .arg(steps)
               .arg(promisesChecked)
               .arg(failures.size())
               .arg(setUpFailures)
               .arg(double(elapsedMs) / 1000.0, 0, 'f', 1) +
           QStringLiteral("\n  at the service: %1 order requests, %2 confirmations, %3 orders placed; %4 new logins "
                          "after a lost one; %5 orders of a train ranked after the first")
               .arg(orderRequests)
               .arg(confirmations)
               .arg(ordersPlaced)
               .arg(newLogins)
               .arg(laterChoices);
}

Figures explore(const Settings& settings, const std::function<void(const QString&)>& say) {
    Figures figures;
    QElapsedTimer clock;
    clock.start();
    BookingExplorer explorer;
    // Seeds run consecutively from firstSeed; for example, firstSeed 1 with 200 sequences covers
    // seeds 1 to 200. The unsigned addition wraps rather than overflowing.
    for (int n = 0; n < settings.sequences && figures.failures.size() < settings.maxFailures; ++n) {
        const std::uint32_t seed = settings.firstSeed + std::uint32_t(n);
        const QList<Step> steps = SequenceGenerator::generate(seed, settings.steps);
        const ExploreOutcome outcome = explorer.run(steps);
        ++figures.sequences;
        figures.steps += outcome.stepsRun;
        figures.promisesChecked += outcome.promisesChecked;
        figures.orderRequests += outcome.orderRequests;
        figures.confirmations += outcome.confirmations;
        figures.ordersPlaced += outcome.ordersPlaced;
        figures.newLogins += outcome.newLogins;
        figures.laterChoices += outcome.laterChoices;
        if (qEnvironmentVariableIsSet("EXPLORER_LIST"))
            say(QStringLiteral("seed %1: %2 order requests, %3 confirmations, %4 placed\n%5")
                    .arg(seed)
                    .arg(outcome.orderRequests)
                    .arg(outcome.confirmations)
                    .arg(outcome.ordersPlaced)
                    .arg(describeSequence(steps)));
        // A run without a service still adds its steps and checks to the totals above; it is only
        // kept out of the judging below.
        if (!outcome.setUp) {
            ++figures.setUpFailures;
            continue;
        }
        if (!outcome.broken)
            continue;
        const QString promise = outcome.broken->promise;
        if (!outcome.trace.isEmpty())
            say(outcome.trace);
        say(QStringLiteral("seed %1: broken \"%2\" at step %3: %4")
                .arg(seed)
                .arg(promise)
                .arg(outcome.brokenAtStep + 1)
                .arg(outcome.broken->detail));
        // What led up to the break; the steps after it play no part.
        const QList<Step> upTo = steps.mid(0, outcome.brokenAtStep + 1);
        // Without shrinking, the reported sequence is every step up to and including the break.
        QList<Step> shortest = upTo;
        QString detail = outcome.broken->detail;
        if (settings.shrink) {
            // A candidate counts only if it breaks the same promise by name. Detail then follows
            // the last candidate accepted, so the failure text describes the shortest sequence.
            shortest = SequenceShrinker::shrink(upTo, [&](const QList<Step>& candidate) {
                const ExploreOutcome again = explorer.run(candidate);
                if (!again.broken || again.broken->promise != promise)
                    return false;
                detail = again.broken->detail;
                return true;
            });
        }
        // Step numbers are one-based here, so they match the numbering describeSequence prints.
        figures.failures.append(QStringLiteral("seed %1 (EXPLORER_SEED=%1 to replay): broken \"%2\"\n  %3\n"
                                               "  %4 steps generated, broken at step %5; cut down to %6 steps:\n%7")
                                    .arg(seed)
                                    .arg(promise, detail)
                                    .arg(steps.size())
                                    .arg(outcome.brokenAtStep + 1)
                                    .arg(shortest.size())
                                    .arg(describeSequence(shortest)));
        say(figures.failures.last());
    }
    figures.elapsedMs = clock.elapsed();
    return figures;
}

} // namespace ExploreRun
