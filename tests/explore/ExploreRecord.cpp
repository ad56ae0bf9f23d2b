#include "explore/ExploreRecord.h"

#include "explore/ExploreWorld.h"

namespace {
// A change this close to a request may have reached the service on either side of it.
constexpr qint64 kUnsureMs = 15;
} // namespace

bool ExploreRecord::seatsAt(int train, qint64 atMs, SimSeats* seats) const {
    *seats = ExploreWorld::train(train).seats;
    for (const SeatChange& c : seatChanges) {
        if (c.train != train)
            continue;
        if (qAbs(c.atMs - atMs) <= kUnsureMs)
            return false;
        if (c.atMs < atMs)
            *seats = c.seats;
    }
    return true;
}

bool ExploreRecord::loggedInAt(qint64 atMs) const {
    bool in = true; // logged in from the start
    for (const SessionEvent& e : sessionEvents) {
        if (qAbs(e.atMs - atMs) <= kUnsureMs)
            return false;
        if (e.atMs < atMs)
            in = e.login;
    }
    return in;
}

qint64 ExploreRecord::runQueueWaitBetween(qint64 fromMs, qint64 toMs) const {
    // The last sample at or before the start and the first at or after the end: the wait between
    // them holds the wait between the moments.
    qint64 before = -1;
    qint64 after = -1;
    for (const RunQueueSample& s : runQueue) {
        if (s.atMs <= fromMs)
            before = s.waitedMs;
        if (s.atMs >= toMs && after < 0)
            after = s.waitedMs;
    }
    if (before < 0 && !runQueue.isEmpty())
        before = runQueue.first().waitedMs;
    if (after < 0 && !runQueue.isEmpty())
        after = runQueue.last().waitedMs;
    return before < 0 || after < before ? 0 : after - before;
}
