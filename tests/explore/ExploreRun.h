#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// Many seeds explored in a row: each seed's sequence run and judged; a broken promise cut down to
// its shortest sequence and told with its seed. Shared by the test and the benchmark.
namespace ExploreRun {

struct Settings {
    std::uint32_t firstSeed = 1;
    int sequences = 200;
    int steps = 20;
    // Stop exploring after this many broken promises (each one is cut down, which takes a while).
    int maxFailures = 3;
    bool shrink = true;

    // EXPLORER_SEED (one seed), EXPLORER_FIRST_SEED, EXPLORER_SEEDS, EXPLORER_STEPS over the defaults
    // (the CI set: TICKET_EXPLORER_SEEDS sequences from seed 1).
    static Settings fromEnvironment();
};

struct Figures {
    int sequences = 0;
    qint64 steps = 0;
    qint64 promisesChecked = 0;
    int setUpFailures = 0;
    int orderRequests = 0;
    int confirmations = 0;
    int ordersPlaced = 0;
    int newLogins = 0;
    int laterChoices = 0;
    qint64 elapsedMs = 0;
    // Each broken promise: its seed, the promise, the original length and the shortest sequence.
    QStringList failures;

    QString summary() const;
};

// Runs the seeds; progress lines go to say.
Figures explore(const Settings& settings, const std::function<void(const QString&)>& say);

} // namespace ExploreRun
