// Reaction time of the booking against the simulated service, in the real windows (the two
// figures are told in ReactionBench.h): from the left-ticket reply that shows tickets to the order
// request, as a ratio to one round trip measured in the same run, and from the order request's
// reply with its token to the order captcha window.
//
// The whole runs three times in one go: with the service on loopback, and at 60 ms +- 20 ms round
// trip (30 +- 10 ms each way, through the service's latency relay, SimDistance), where the first
// reaction holds one round trip (the reply's way to the client, the order request's way back); and
// there again with three candidate trains that all show tickets in every tick, where the order
// must go for the first choice every time, and the first reaction also holds the wait for the
// first choice's reply when another's came first.
//
// With --with-push, on loopback only, the bookings take turns with the pushes through Apprise on
// and off (to a mail server and an HTTP endpoint on loopback, as the tests have them), each booking
// with pushes waiting for them to end before the next starts, as bookings minutes apart would: both
// figures are given for each, measured in the same run.
//
// With --through-login-proxy, at 60 ms +- 20 ms round trip over HTTPS, through tinyproxy wanting a
// login (BasicAuth), as users behind such a proxy book: the order request's reaction there, set
// against the round trip through the proxy measured in the same run.

#include "ReactionBench.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace BookingTest;

namespace {

constexpr int kRuns = 120;
// With the pushes: each booking then waits for three apprise runs, a few seconds.
constexpr int kPushRuns = 12;
// Through the login proxy, each booking takes a few round trips more.
constexpr int kProxyRuns = 60;

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

ReactionResults g_loopback;
ReactionResults g_far;
ReactionResults g_farCandidates;
const QString kDistance = QStringLiteral("latency=30,jitter=10");

// One whole run with the service there; false when it did not run through.
bool runWith(const std::optional<SimDistance::Settings>& distance, ReactionBench::Pushes pushes,
             ReactionResults* results, bool https = false, int runs = kRuns, bool throughProxy = false,
             int candidates = 1) {
    EnvOptions options;
    options.distance = distance;
    options.https = https;
    ReactionBench bench(options, pushes, candidates);
    if (!bench.setUp()) {
        std::cerr << "could not set up the booking" << std::endl;
        return false;
    }
    const bool withPush = pushes == ReactionBench::Pushes::TakingTurns;
    const bool booked = withPush ? bench.runTakingTurns(kPushRuns) : bench.run(runs);
    // A busy machine may starve an apprise run past its time-out; the figures stand all the same.
    if (booked && withPush)
        std::cout << "the HTTP endpoint got " << bench.results().pushesReceived << " of " << 3 * kPushRuns << " pushes"
                  << std::endl;
    const bool probed = throughProxy ? bench.probeNewConnections(runs) : bench.probeRoundTrips(runs);
    if (!booked || !probed) {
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

// The reactions on loopback and at 60 ms +- 20 ms round trip.
int benchAtBothDistances() {
    if (!runWith(std::nullopt, ReactionBench::Pushes::Off, &g_loopback) ||
        !runWith(SimDistance::parse(kDistance), ReactionBench::Pushes::Off, &g_far) ||
        !runWith(SimDistance::parse(kDistance), ReactionBench::Pushes::Off, &g_farCandidates, false, kRuns, false, 3))
        return 1;
    add("ticketsToOrderRequest", &g_loopback.bookings.ticketsToOrder, kRuns);
    add("tokenToCaptchaWindow", &g_loopback.bookings.tokenToWindow, kRuns);
    add("loopbackRoundTrip", &g_loopback.roundTrips, kRuns);
    add("ticketsToOrderRequestAt60msRoundTrip", &g_far.bookings.ticketsToOrder, kRuns);
    add("tokenToCaptchaWindowAt60msRoundTrip", &g_far.bookings.tokenToWindow, kRuns);
    add("roundTripAt60ms", &g_far.roundTrips, kRuns);
    add("ticketsToOrderRequestAt60msThreeCandidates", &g_farCandidates.bookings.ticketsToOrder, kRuns);
    add("waitForTheFirstChoiceAt60ms", &g_farCandidates.choiceWaits, kRuns);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double reaction = median(g_loopback.bookings.ticketsToOrder);
    const double roundTrip = median(g_loopback.roundTrips);
    const double farReaction = median(g_far.bookings.ticketsToOrder);
    const double farRoundTrip = median(g_far.roundTrips);
    const std::vector<double>& waits = g_farCandidates.choiceWaits;
    const auto waited = std::count_if(waits.begin(), waits.end(), [](double w) { return w > 0; });
    const double longest = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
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
              << " ms; first opening, with its captcha download: " << g_far.firstOpening << " ms\n"
              << "three candidates all with tickets, at 60 ms +- 20 ms round trip:\n"
              << "  the first choice ordered in " << g_farCandidates.firstChoiceTaken << " of " << kRuns
              << " bookings (goal: every one)\n"
              << "  the first choice's reply with tickets -> order request received: "
              << median(g_farCandidates.bookings.ticketsToOrder) << " ms (one candidate: " << farReaction << " ms)\n"
              << "  the wait for the first choice's reply: " << waited << " bookings of " << kRuns << " waited; median "
              << median(g_farCandidates.choiceWaits) << " ms, 90th percentile "
              << percentile(g_farCandidates.choiceWaits, 0.9) << " ms, longest " << longest << " ms" << std::endl;
    return g_farCandidates.firstChoiceTaken == kRuns ? 0 : 2;
}

// The reactions on loopback with the pushes on and off, taking turns.
int benchWithPushes() {
    if (!runWith(std::nullopt, ReactionBench::Pushes::TakingTurns, &g_loopback))
        return 1;
    // The round trips, kRuns of them, are reported over kPushRuns iterations like the rest.
    add("ticketsToOrderRequest", &g_loopback.bookings.ticketsToOrder, kPushRuns);
    add("tokenToCaptchaWindow", &g_loopback.bookings.tokenToWindow, kPushRuns);
    add("ticketsToOrderRequestPushing", &g_loopback.pushing.ticketsToOrder, kPushRuns);
    add("tokenToCaptchaWindowPushing", &g_loopback.pushing.tokenToWindow, kPushRuns);
    add("loopbackRoundTrip", &g_loopback.roundTrips, kPushRuns);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double reaction = median(g_loopback.bookings.ticketsToOrder);
    const double roundTrip = median(g_loopback.roundTrips);
    std::cout << "with pushes, median over " << kPushRuns << " runs:\n"
              << "  left-ticket reply with tickets -> order request received: "
              << median(g_loopback.pushing.ticketsToOrder) << " ms (without: " << reaction << " ms)\n"
              << "  order request's reply with the token -> captcha window shown: "
              << median(g_loopback.pushing.tokenToWindow)
              << " ms (without: " << median(g_loopback.bookings.tokenToWindow) << " ms)\n";
    std::cout << "median over " << kPushRuns << " runs:\n"
              << "  left-ticket reply with tickets -> order request received: " << reaction << " ms"
              << " (goal: under 5 ms), " << reaction / roundTrip << " loopback round trips of " << roundTrip << " ms\n"
              << "  order request's reply with the token -> captcha window shown: "
              << median(g_loopback.bookings.tokenToWindow)
              << " ms (goal: under 50 ms); first opening, with its captcha download: " << g_loopback.firstOpening
              << " ms" << std::endl;
    return 0;
}

// The reactions through tinyproxy wanting a login, at 60 ms +- 20 ms round trip between the
// client and the proxy, over HTTPS; and queries on new connections of their own, as the order
// confirmation goes, whose set-up the proxy's login is part of. (No round trips are probed: through
// the proxy each query of that probe sets up a connection of its own, so their spacing is no round trip.)
int benchThroughLoginProxy() {
    const std::optional<SimDistance::Settings> distance =
        SimDistance::parse(kDistance + QStringLiteral(",tinyproxy-login,proxy-far"));
    if (!runWith(distance, ReactionBench::Pushes::Off, &g_far, true, kProxyRuns, true))
        return 1;
    add("ticketsToOrderRequestThroughLoginProxy", &g_far.bookings.ticketsToOrder, kProxyRuns);
    add("tokenToCaptchaWindowThroughLoginProxy", &g_far.bookings.tokenToWindow, kProxyRuns);
    add("queryOnNewConnectionThroughLoginProxy", &g_far.newConnectionRequests, kProxyRuns);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::cout << "through tinyproxy wanting a login, over HTTPS, 60 ms +- 20 ms round trip to the proxy, median over "
              << kProxyRuns << " runs:\n"
              << "  left-ticket reply with tickets -> order request received: " << median(g_far.bookings.ticketsToOrder)
              << " ms\n"
              << "  order request's reply with the token -> captcha window shown: "
              << median(g_far.bookings.tokenToWindow) << " ms\n"
              << "  left-ticket query on a new connection of its own, start to reply: "
              << median(g_far.newConnectionRequests) << " ms" << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    // Ours, taken out before Qt and the benchmark library read the rest.
    bool withPush = false;
    bool throughLoginProxy = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--with-push")
            withPush = true;
        else if (std::string(argv[i]) == "--through-login-proxy")
            throughLoginProxy = true;
        else
            args.push_back(argv[i]);
    }
    argc = int(args.size());
    argv = args.data();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (throughLoginProxy)
        return benchThroughLoginProxy();
    return withPush ? benchWithPushes() : benchAtBothDistances();
}
