#pragma once

#include "explore/ExploreStep.h"

#include <QList>
#include <QString>

#include <functional>

// Cuts a sequence that breaks a promise down to a shorter one that still breaks the same promise:
// chunks of steps are dropped, halves first, then ever smaller pieces down to single steps, each
// removal kept when a run of what is left still breaks it (the delta-debugging of Zeller's ddmin,
// greedy). breaks() replays a candidate sequence from the start; it is asked at most maxRuns times.
class SequenceShrinker {
public:
    using Breaks = std::function<bool(const QList<Step>& steps)>;
    static QList<Step> shrink(const QList<Step>& steps, const Breaks& breaks, int maxRuns = 60);
};
