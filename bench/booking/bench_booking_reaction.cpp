// Reaction time of the booking against the simulated service, in the real windows (the two
// figures are told in ReactionBench.h): from the left-ticket reply that shows tickets to the order
// request, as a ratio to one round trip measured in the same run, and from the order request's
// reply with its token to the order captcha window.
//
// The whole runs twice in one go: with the service on loopback, and at 60 ms +- 20 ms round trip
// (30 +- 10 ms each way, through the service's latency relay, SimDistance), where the first
// reaction holds one round trip (the reply's way to the client, the order request's way back).

#include "ReactionBench.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <vector>

using namespace BookingTest;

namespace {

constexpr int kRuns = 120;

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

ReactionResults g_loopback;
ReactionResults g_far;
const QString kDistance = QStringLiteral("latency=30,jitter=10");

// One whole run with the service there; false when it did not run through.
bool runWith(const std::optional<SimDistance::Settings>& distance, ReactionResults* results) {
    EnvOptions options;
    options.distance = distance;
    ReactionBench bench(options);
    if (!bench.setUp()) {
        std::cerr << "could not set up the booking" << std::endl;
        return false;
    }
    if (!bench.run(kRuns) || !bench.probeRoundTrips(kRuns)) {
        std::cerr << "the booking against the simulated service did not run through" << std::endl;
        return false;
    }
    *results = bench.results();
    return true;
}

void report(benchmark::State& state, const std::vector<double>& samples) {
    size_t i = 0;
    for (auto _ : state) {
        state.SetIterationTime(samples[i++ % samples.size()] / 1000.0);
    }
    state.counters["median_ms"] = median(samples);
    state.counters["runs"] = double(samples.size());
}

// A benchmark that reports the samples, one per iteration, as its times.
void add(const char* name, const std::vector<double>* samples, int iterations) {
    benchmark::RegisterBenchmark(name, [samples](benchmark::State& state) { report(state, *samples); })
        ->Iterations(iterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!runWith(std::nullopt, &g_loopback) || !runWith(SimDistance::parse(kDistance), &g_far))
        return 1;
    add("ticketsToOrderRequest", &g_loopback.bookings.ticketsToOrder, kRuns);
    add("tokenToCaptchaWindow", &g_loopback.bookings.tokenToWindow, kRuns);
    add("loopbackRoundTrip", &g_loopback.roundTrips, kRuns);
    add("ticketsToOrderRequestAt60msRoundTrip", &g_far.bookings.ticketsToOrder, kRuns);
    add("tokenToCaptchaWindowAt60msRoundTrip", &g_far.bookings.tokenToWindow, kRuns);
    add("roundTripAt60ms", &g_far.roundTrips, kRuns);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double reaction = median(g_loopback.bookings.ticketsToOrder);
    const double roundTrip = median(g_loopback.roundTrips);
    const double farReaction = median(g_far.bookings.ticketsToOrder);
    const double farRoundTrip = median(g_far.roundTrips);
    std::cout << "median over " << kRuns << " runs, loopback:\n"
              << "  left-ticket reply with tickets -> order request received: " << reaction << " ms"
              << " (goal: under 5 ms), " << reaction / roundTrip << " loopback round trips of " << roundTrip << " ms\n"
              << "  order request's reply with the token -> captcha window shown: "
              << median(g_loopback.bookings.tokenToWindow)
              << " ms (goal: under 50 ms); first opening, with its captcha download: " << g_loopback.firstOpening
              << " ms\n"
              << "at 60 ms +- 20 ms round trip (measured: " << farRoundTrip << " ms median):\n"
              << "  left-ticket reply with tickets -> order request received: " << farReaction
              << " ms (goal: under 5 ms plus one round trip, " << 5 + farRoundTrip << " ms); "
              << farReaction - farRoundTrip << " ms beyond the round trip\n"
              << "  order request's reply with the token -> captcha window shown: "
              << median(g_far.bookings.tokenToWindow)
              << " ms; first opening, with its captcha download: " << g_far.firstOpening << " ms" << std::endl;
    return 0;
}
