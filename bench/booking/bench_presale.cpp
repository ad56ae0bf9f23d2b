// Detection delay at a presale: from the presale moment on the simulated service's clock to the
// left-ticket query that sees the tickets (the moment the service received it), for the poll
// aligned to the presale moment against the free-running 3-second poll. Each run has its own
// simulated service, with its clock set a random number of milliseconds off ours (up to 5 s
// either way), and its own presale moment, 20 to 30 seconds after the start; the runs go side by
// side, so the whole takes about half a minute.
//
// Each kind runs twice in one go: with the service on loopback, and at 60 ms +- 20 ms round trip
// (30 +- 10 ms each way, through the service's latency relay, SimDistance). For the aligned poll
// it also counts the presale shots spent early: the query sent for the presale moment that
// reached the service before it.

#include "booking/BookingEngine.h"
#include "support/BookingTestEnv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

using namespace BookingTest;

namespace {

constexpr int kRuns = 20;
constexpr int kPollMs = 3000; // the product's rhythm
const QString kDistance = QStringLiteral("latency=30,jitter=10");

struct Run {
    std::unique_ptr<Env> env;
    std::unique_ptr<BookingEngine> engine;
    QDateTime presale; // on the service's clock
    qint64 offsetMs = 0;
    double delayMs = -1;
    qint64 shotLocalMs = -1; // when the query for the presale moment is sent, our clock
    bool shotEarly = false;  // it reached the service before the moment
};

struct Measured {
    std::vector<double> delays;
    int earlyShots = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// A logged-in booking against its own service, its poll started now; aligned or free-running.
std::unique_ptr<Run> startRun(bool aligned, bool atDistance) {
    auto run = std::make_unique<Run>();
    auto* random = QRandomGenerator::global();
    run->offsetMs = qint64(random->bounded(10001)) - 5000;
    EnvOptions envOptions;
    envOptions.clockOffsetMs = run->offsetMs;
    envOptions.distance = atDistance ? SimDistance::parse(kDistance) : std::nullopt;
    run->env = std::make_unique<Env>(envOptions);
    if (!run->env->ready())
        return nullptr;
    // Closed until the presale: every seat cell "--".
    SimTrain train = g1Train();
    run->presale = run->env->sim.serviceNow().addMSecs(20000 + random->bounded(10000));
    train.opensAt = run->presale;
    run->env->sim.addTrain(train);

    BookingEngineOptions options;
    options.pollIntervalMs = kPollMs;
    options.keepAliveIntervalMs = 3600 * 1000;
    run->engine = std::make_unique<BookingEngine>(&run->env->session, options);
    // load() reads the service's address from this run's program folder, set by its Env just now.
    run->engine->load();
    if (aligned)
        run->engine->setPresaleMoment(run->presale);
    QObject::connect(
        run->engine.get(), &BookingEngine::alignmentSettled, run->engine.get(),
        [r = run.get()](qint64, qint64, qint64 presaleQueryLocalMs) { r->shotLocalMs = presaleQueryLocalMs; });
    QObject::connect(run->engine.get(), &BookingEngine::ticketsFound, run->engine.get(), [r = run.get()] {
        r->engine->shutDown();
        const QList<SimRequest> queries = r->env->leftTicketQueries();
        for (const SimRequest& q : queries) {
            if (q.received >= r->presale) {
                r->delayMs = double(r->presale.msecsTo(q.received));
                break;
            }
        }
        // The shot: the first query the service received after it was sent (the service's clock
        // is ours plus the offset this run set).
        if (r->shotLocalMs >= 0) {
            const QDateTime sent = QDateTime::fromMSecsSinceEpoch(r->shotLocalMs + r->offsetMs);
            for (const SimRequest& q : queries) {
                if (q.received >= sent) {
                    r->shotEarly = q.received < r->presale;
                    break;
                }
            }
        }
    });
    run->engine->startPolling();
    return run;
}

// Runs kRuns bookings side by side until each has seen its tickets; their detection delays.
Measured measure(bool aligned, bool atDistance) {
    std::vector<std::unique_ptr<Run>> runs;
    for (int i = 0; i < kRuns; ++i) {
        auto run = startRun(aligned, atDistance);
        if (!run) {
            std::cerr << "could not set up a run" << std::endl;
            return {};
        }
        runs.push_back(std::move(run));
    }
    QElapsedTimer waited;
    waited.start();
    const auto done = [&runs] {
        return std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r->delayMs >= 0; });
    };
    while (!done() && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    Measured measured;
    for (const auto& r : runs) {
        if (r->delayMs < 0) {
            std::cerr << "a run never saw its tickets" << std::endl;
            return {};
        }
        measured.delays.push_back(r->delayMs);
        if (aligned && r->shotLocalMs < 0)
            std::cerr << "a run never settled its alignment" << std::endl;
        measured.earlyShots += r->shotEarly ? 1 : 0;
    }
    return measured;
}

Measured g_aligned;
Measured g_free;
Measured g_alignedFar;
Measured g_freeFar;

void report(benchmark::State& state, const std::vector<double>& samples) {
    size_t i = 0;
    for (auto _ : state)
        state.SetIterationTime(samples[i++ % samples.size()] / 1000.0);
    state.counters["median_ms"] = median(samples);
    state.counters["p90_ms"] = percentile(samples, 0.9);
    state.counters["max_ms"] = *std::max_element(samples.begin(), samples.end());
    state.counters["runs"] = double(samples.size());
}

void alignedPoll(benchmark::State& state) {
    report(state, g_aligned.delays);
    state.counters["early_shots"] = g_aligned.earlyShots;
}
void freeRunningPoll(benchmark::State& state) {
    report(state, g_free.delays);
}
void alignedPollAt60msRoundTrip(benchmark::State& state) {
    report(state, g_alignedFar.delays);
    state.counters["early_shots"] = g_alignedFar.earlyShots;
}
void freeRunningPollAt60msRoundTrip(benchmark::State& state) {
    report(state, g_freeFar.delays);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    g_aligned = measure(true, false);
    g_free = measure(false, false);
    g_alignedFar = measure(true, true);
    g_freeFar = measure(false, true);
    for (const Measured* m : {&g_aligned, &g_free, &g_alignedFar, &g_freeFar}) {
        if (m->delays.empty())
            return 1;
    }
    BENCHMARK(alignedPoll)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
    BENCHMARK(freeRunningPoll)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
    BENCHMARK(alignedPollAt60msRoundTrip)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
    BENCHMARK(freeRunningPollAt60msRoundTrip)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto line = [](const char* what, const Measured& m) {
        std::cout << what << median(m.delays) << " ms median, 90% within " << percentile(m.delays, 0.9)
                  << " ms, at most " << *std::max_element(m.delays.begin(), m.delays.end()) << " ms\n";
    };
    std::cout << "detection delay over " << kRuns << " runs each (service clock up to 5 s off ours):\n";
    line("  loopback, aligned to the presale moment:  ", g_aligned);
    line("  loopback, free-running every 3 s:         ", g_free);
    line("  60 ms round trip, aligned:                ", g_alignedFar);
    line("  60 ms round trip, free-running:           ", g_freeFar);
    std::cout << "goal for the aligned poll: under 50 ms; presale shots spent before the moment: "
              << g_aligned.earlyShots << " on loopback, " << g_alignedFar.earlyShots
              << " at 60 ms round trip (goal: none)" << std::endl;
    return 0;
}
