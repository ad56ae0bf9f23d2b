#include "explore/SequenceGenerator.h"

#include "explore/ExploreWorld.h"

#include <random>

namespace {

// A draw in [0, n): the top bits of the engine's 32-bit output, the same everywhere.
int below(std::mt19937& rng, int n) {
    return int((std::uint64_t(rng()) * std::uint64_t(n)) >> 32);
}

// How often each kind comes, out of the sum: tickets and the order code often, the rest now and then.
struct Weighted {
    StepKind kind;
    int weight;
};
constexpr Weighted kWeights[] = {
    {StepKind::Start, 12},         {StepKind::Resubmit, 4},         {StepKind::CodeRight, 10},
    {StepKind::CodeWrong, 4},      {StepKind::Refresh, 2},          {StepKind::CloseCaptcha, 1},
    {StepKind::Relogin, 5},        {StepKind::ChangeCandidates, 2}, {StepKind::ChangeFallback, 2},
    {StepKind::SetPresale, 2},     {StepKind::ClearPresale, 1},     {StepKind::Reopen, 2},
    {StepKind::TicketsOn, 14},     {StepKind::SaleOpens, 4},        {StepKind::TicketsOff, 8},
    {StepKind::TokenWithheld, 2},  {StepKind::TokenGiven, 1},       {StepKind::ConfirmFault, 5},
    {StepKind::ForgetSessions, 2}, {StepKind::Restart, 1},          {StepKind::SlowQuery, 6},
    {StepKind::SilentQuery, 1},    {StepKind::SlowKeepAlive, 1},    {StepKind::Wait, 8},
};

// What the steps drawn so far have stored, so that tickets come mostly where the trip looks.
struct Trip {
    QList<int> trains{0};
    int seatClass = 1; // the class's index in ExploreWorld
};

Step draw(std::mt19937& rng, Trip& trip) {
    int total = 0;
    for (const Weighted& w : kWeights)
        total += w.weight;
    int pick = below(rng, total);
    StepKind kind = StepKind::Wait;
    for (const Weighted& w : kWeights) {
        if (pick < w.weight) {
            kind = w.kind;
            break;
        }
        pick -= w.weight;
    }
    Step s{kind, 0, 0};
    switch (kind) {
    case StepKind::ChangeCandidates:
        s.a = below(rng, ExploreWorld::kCandidateChoices);
        trip.trains = QList<int>{0} + ExploreWorld::candidateIndexes(s.a);
        break;
    case StepKind::ChangeFallback:
        s.a = below(rng, 3);
        trip.seatClass = s.a == 0 ? 1 : 0;
        break;
    case StepKind::SetPresale:
        s.a = 1 + below(rng, 2);
        break;
    case StepKind::TicketsOn:
    case StepKind::TicketsOff:
    case StepKind::SaleOpens:
        // Mostly a train and the class the trip asks for; now and then any other.
        if (below(rng, 10) < 7) {
            s.a = trip.trains.at(below(rng, int(trip.trains.size())));
            s.b = trip.seatClass;
        } else {
            s.a = below(rng, ExploreWorld::kTrains);
            s.b = below(rng, ExploreWorld::kSeatClasses);
        }
        break;
    case StepKind::TokenWithheld:
        s.a = 1 + below(rng, 12);
        break;
    case StepKind::ConfirmFault:
        s.a = below(rng, 5);
        break;
    case StepKind::SlowQuery:
        s.a = below(rng, ExploreWorld::kTrains);
        s.b = 1 + below(rng, 6);
        break;
    case StepKind::SilentQuery:
        s.a = below(rng, ExploreWorld::kTrains);
        break;
    case StepKind::SlowKeepAlive:
        s.a = 1 + below(rng, 4);
        break;
    case StepKind::Wait:
        s.a = 1 + below(rng, 6);
        break;
    default:
        break;
    }
    return s;
}

} // namespace

QList<Step> SequenceGenerator::generate(std::uint32_t seed, int length) {
    std::mt19937 rng(seed);
    QList<Step> steps;
    Trip trip;
    // Most runs begin from a trip of their own: candidates and seat class, then a window that loads them.
    if (below(rng, 10) < 7) {
        const int candidates = below(rng, ExploreWorld::kCandidateChoices);
        const int seat = below(rng, 3);
        steps.append({StepKind::ChangeCandidates, candidates, 0});
        steps.append({StepKind::ChangeFallback, seat, 0});
        steps.append({StepKind::Reopen, 0, 0});
        trip.trains = QList<int>{0} + ExploreWorld::candidateIndexes(candidates);
        trip.seatClass = seat == 0 ? 1 : 0;
    }
    // Most begin polling early, as a user does.
    if (below(rng, 10) < 6)
        steps.append({StepKind::Start, 0, 0});
    while (steps.size() < length)
        steps.append(draw(rng, trip));
    return steps;
}
