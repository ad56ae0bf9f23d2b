#include "SequenceGenerator.h"

#include "ExploreWorld.h"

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
    {StepKind::Start, 10},         {StepKind::Resubmit, 4},
    {StepKind::CodeRight, 8},      {StepKind::CodeWrong, 4},
    {StepKind::Refresh, 2},        {StepKind::CloseCaptcha, 1},
    {StepKind::Relogin, 5},        {StepKind::ChangeCandidates, 2},
    {StepKind::ChangeFallback, 2}, {StepKind::SetPresale, 2},
    {StepKind::ClearPresale, 1},   {StepKind::Reopen, 2},
    {StepKind::TicketsOn, 14},     {StepKind::TicketsOff, 8},
    {StepKind::TokenWithheld, 2},  {StepKind::TokenGiven, 1},
    {StepKind::ConfirmFault, 3},   {StepKind::ForgetSessions, 2},
    {StepKind::Restart, 1},        {StepKind::SlowQuery, 3},
    {StepKind::SilentQuery, 1},    {StepKind::SlowKeepAlive, 1},
    {StepKind::Wait, 8},
};

Step draw(std::mt19937& rng) {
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
        break;
    case StepKind::ChangeFallback:
        s.a = below(rng, 3);
        break;
    case StepKind::SetPresale:
        s.a = 1 + below(rng, 2);
        break;
    case StepKind::TicketsOn:
    case StepKind::TicketsOff:
        s.a = below(rng, ExploreWorld::kTrains);
        s.b = below(rng, ExploreWorld::kSeatClasses);
        break;
    case StepKind::TokenWithheld:
        s.a = 1 + below(rng, 12);
        break;
    case StepKind::ConfirmFault:
        s.a = below(rng, 5);
        break;
    case StepKind::SlowQuery:
        s.a = below(rng, ExploreWorld::kTrains);
        s.b = 1 + below(rng, 4);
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
    // Most runs begin from a trip of their own: candidates and seat class, then a window that loads them.
    if (below(rng, 10) < 7) {
        steps.append({StepKind::ChangeCandidates, below(rng, ExploreWorld::kCandidateChoices), 0});
        steps.append({StepKind::ChangeFallback, below(rng, 3), 0});
        steps.append({StepKind::Reopen, 0, 0});
    }
    while (steps.size() < length)
        steps.append(draw(rng));
    return steps;
}
