#pragma once

#include "explore/ExploreStep.h"

#include <QList>

#include <cstdint>

// The step sequence of one seed: the same seed gives the same steps on every machine (a
// std::mt19937 of that seed, drawn from with fixed arithmetic only, never a library's
// distribution, whose results the standard leaves to each implementation).
class SequenceGenerator {
public:
    static QList<Step> generate(std::uint32_t seed, int length);
};
