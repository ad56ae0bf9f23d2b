// Detection delay at a presale: from the presale moment on the simulated service's clock to the
// left-ticket query that sees the tickets (the moment the service received it), for the poll
// aligned to the presale moment against the free-running 3-second poll. Each run has its own
// simulated service, with its clock set a random number of milliseconds off ours (up to 5 s
// either way), and its own presale moment, 20 to 30 seconds after the start; the runs go side by
// side, so the whole takes about half a minute.

#include "BookingEngine.h"
#include "BookingTestEnv.h"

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

struct Run {
    std::unique_ptr<Env> env;
    std::unique_ptr<BookingEngine> engine;
    QDateTime presale; // on the service's clock
    qint64 offsetMs = 0;
    double delayMs = -1;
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
std::unique_ptr<Run> startRun(bool aligned) {
    auto run = std::make_unique<Run>();
    auto* random = QRandomGenerator::global();
    run->offsetMs = qint64(random->bounded(10001)) - 5000;
    run->env = std::make_unique<Env>(run->offsetMs);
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
    QObject::connect(run->engine.get(), &BookingEngine::ticketsFound, run->engine.get(), [r = run.get()] {
        r->engine->shutDown();
        for (const SimRequest& q : r->env->leftTicketQueries()) {
            if (q.received >= r->presale) {
                r->delayMs = double(r->presale.msecsTo(q.received));
                break;
            }
        }
    });
    run->engine->startPolling();
    return run;
}

// Runs kRuns bookings side by side until each has seen its tickets; their detection delays.
std::vector<double> measure(bool aligned) {
    std::vector<std::unique_ptr<Run>> runs;
    for (int i = 0; i < kRuns; ++i) {
        auto run = startRun(aligned);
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
    std::vector<double> delays;
    for (const auto& r : runs) {
        if (r->delayMs < 0) {
            std::cerr << "a run never saw its tickets" << std::endl;
            return {};
        }
        delays.push_back(r->delayMs);
    }
    return delays;
}

std::vector<double> g_aligned;
std::vector<double> g_free;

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
    report(state, g_aligned);
}
void freeRunningPoll(benchmark::State& state) {
    report(state, g_free);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    g_aligned = measure(true);
    g_free = measure(false);
    if (g_aligned.empty() || g_free.empty())
        return 1;
    BENCHMARK(alignedPoll)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
    BENCHMARK(freeRunningPoll)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::cout << "detection delay, median over " << kRuns << " runs (service clock up to 5 s off ours):\n"
              << "  aligned to the presale moment: " << median(g_aligned) << " ms (goal: under 150 ms), 90% within "
              << percentile(g_aligned, 0.9) << " ms\n"
              << "  free-running every 3 s:        " << median(g_free) << " ms (about 1,500 ms expected)" << std::endl;
    return 0;
}
