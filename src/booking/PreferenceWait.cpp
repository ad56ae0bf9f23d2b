/*
 * Keeps the first and last reply time of each recent tick and the shortest round trip seen, and
 * turns them into the wait. replied() feeds both, widestSpreadMs() reads the ticks, and boundMs()
 * combines the two with the floor.
 */
#include "booking/PreferenceWait.h"

#include <algorithm>

void PreferenceWait::reset() {
    m_ticks.clear();
    m_shortestRoundTripMs = -1;
}

void PreferenceWait::replied(qint64 tick, qint64 atMs, qint64 roundTripMs) {
    // A negative round trip counts as no measurement and leaves the shortest as it is.
    if (roundTripMs >= 0 && (m_shortestRoundTripMs < 0 || roundTripMs < m_shortestRoundTripMs))
        m_shortestRoundTripMs = roundTripMs;
    // Ticks are found by number, so replies of different ticks may come in any order.
    const auto found = std::find_if(m_ticks.begin(), m_ticks.end(), [tick](const Tick& t) { return t.tick == tick; });
    if (found != m_ticks.end()) {
        found->firstMs = std::min(found->firstMs, atMs);
        found->lastMs = std::max(found->lastMs, atMs);
        ++found->replies;
        return;
    }
    // A reply to a tick already dropped from the front starts a fresh entry here.
    m_ticks.push_back({tick, atMs, atMs, 1});
    if (m_ticks.size() > kTicksKept)
        m_ticks.pop_front();
}

qint64 PreferenceWait::widestSpreadMs() const {
    qint64 widest = -1;
    for (const Tick& t : m_ticks) {
        // A tick with one reply so far tells no spread.
        if (t.replies > 1)
            widest = std::max(widest, t.lastMs - t.firstMs);
    }
    return widest;
}

qint64 PreferenceWait::boundMs() const {
    const qint64 roundTrip = m_shortestRoundTripMs;
    const qint64 spread = widestSpreadMs();
    qint64 bound = 0;
    if (spread >= 0 && roundTrip >= 0)
        bound = std::min(roundTrip * 3 / 2, spread * 5 / 4 + kMarginMs);
    else if (roundTrip >= 0)
        bound = roundTrip / 2;
    // The floor also applies when no round trip is known yet and bound is still 0.
    return std::max(bound, m_floorMs);
}
