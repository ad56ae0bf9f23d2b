#pragma once

// The booking in the real windows against its own simulated service, booked again and again from
// "开始订票" to the order captcha window, for the reaction benchmarks. Each booking gives two
// figures, in milliseconds:
//  - ticketsToOrder: from the service's left-ticket reply that shows tickets to the service
//    receiving the order request (the decision, the fill of OrderContext from the settings files
//    and the full published station table, the body, the post);
//  - tokenToWindow: from the service's reply to the order request, with its token, to the order
//    captcha window being shown.
// Both moments on the service's side are taken when it records the request it is about to
// answer; answering costs it microseconds. The round trips probed after the bookings, in the same
// run, are what the first figure is set against.
//
// With three candidate trains (G1 first, then G3 and G5, all on sale in every tick, as at a presale
// that opens them at once), the order must go for G1 every time: firstChoiceTaken counts how often it
// did, and choiceWaits how long each booking waited for G1's reply. The first figure is then taken
// from G1's query, the one whose reply the order goes by.
//
// With the pushes, the window's pushes through Apprise go to a mail server and an HTTP endpoint on
// loopback, as the tests have them, and runTakingTurns() switches them off and on between bookings.
//
//   ReactionBench bench(options);
//   if (bench.setUp() && bench.run(120) && bench.probeRoundTrips(120))
//       ... bench.results().bookings.ticketsToOrder ...

#include "support/BookingTestEnv.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

// The two figures of a series of bookings, one entry per booking.
struct ReactionSamples {
    std::vector<double> ticketsToOrder;
    std::vector<double> tokenToWindow;
};

struct ReactionResults {
    ReactionSamples bookings; // with the pushes off
    ReactionSamples pushing;  // with them on (runTakingTurns() only)
    // The pushes the HTTP endpoint received (runTakingTurns() only).
    qsizetype pushesReceived = 0;
    std::vector<double> roundTrips;
    std::vector<double> newConnectionRequests; // probeNewConnections()
    // The first booking, not counted above.
    double firstOpening = 0;
    // The bookings counted above whose order went for the first candidate (G1).
    int firstChoiceTaken = 0;
    // For each booking counted above, how long tickets of a later candidate waited for the
    // replies of the earlier ones (0 where the first choice's reply came first).
    std::vector<double> choiceWaits;
};

class ReactionBench {
public:
    enum class Pushes { Off, TakingTurns };
    // candidates: 1 (G1 alone) or 3 (G1, G3, G5, all with tickets).
    explicit ReactionBench(const BookingTest::EnvOptions& options, Pushes pushes = Pushes::Off, int candidates = 1);
    ~ReactionBench();
    ReactionBench(const ReactionBench&) = delete;
    ReactionBench& operator=(const ReactionBench&) = delete;

    // The service, the full published station table and the window, open; false when one is missing.
    bool setUp();
    // The first opening, then `runs` bookings.
    bool run(int runs);
    // The first opening, then `runs` bookings with the pushes off and `runs` with them on, in turn.
    // After one with them, its three pushes (tickets, captcha, failure) are waited for before the
    // next booking starts, as bookings minutes apart would.
    bool runTakingTurns(int runs);
    // `count` left-ticket queries sent one after the other, the next as soon as the reply is in:
    // the service sees them one round trip apart.
    bool probeRoundTrips(int count);
    // `count` left-ticket queries one after the other, each on a new connection of its own (as the
    // order confirmation goes): each one's time from its start to its reply, the set-up included.
    bool probeNewConnections(int count);

    const ReactionResults& results() const { return m_results; }

private:
    using Clock = std::chrono::steady_clock;

    // When the service saw each kind of request, and when the captcha window was shown.
    struct Marks {
        std::mutex mutex;
        Clock::time_point lastQuery;
        Clock::time_point lastOrder;
        bool lastOrderFirstChoice = false;
        double choiceWaitMs = 0;
        std::vector<Clock::time_point> queries; // while probing the round trip
        bool probing = false;
        Clock::time_point dialogShown;
        bool shown = false;
    };

    // One booking from "开始订票" to the captcha window, then a confirmation (that the service
    // fails) that enables "开始订票" again.
    bool bookOnce(double* reaction, double* toWindow);

    // The mail server, the HTTP endpoint and the home folder whose Apprise configuration names them.
    struct PushTargets;

    const Pushes m_pushes;
    const int m_candidates;
    // Kept up until the window and its service are gone.
    std::unique_ptr<PushTargets> m_pushTargets;
    BookingTest::Env m_env;
    Marks m_marks;
    std::unique_ptr<QObject> m_showWatcher;
    std::unique_ptr<BookingWindow> m_window;
    ReactionResults m_results;
};
