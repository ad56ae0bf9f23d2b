#pragma once

#include <QtGlobal>

#include <deque>

// How long tickets for a lower-ranked candidate train wait for the replies of higher-ranked ones
// still under way, so that the user's order holds when one tick finds tickets for several trains
// (as at a presale, where they all open at the same moment).
//
// The queries of one tick leave together on the same path, so their replies come back apart only
// by the path's jitter and the service's time per reply. The widest such spread among the recent
// ticks, with a quarter more and a small margin for a tick that spreads a little wider than those
// seen, is how long a reply of the same tick can still be expected: at 60 ms round trip with
// ±20 ms of jitter that is some 40 to 55 ms. The wait is never longer than one and a half of the
// shortest round trip seen: a reply later than that is held up by more than jitter (a connection
// set up again, a lost packet), and the tickets in hand may go meanwhile. Before any tick has shown
// its spread, half the shortest round trip stands in for it. A floor covers what the client's own
// event handling adds on a busy machine, which a loopback round trip does not show.
//
//   PreferenceWait wait;
//   wait.replied(tick, nowMs, channel->elapsedMs());   // every complete query reply
//   timer.start(wait.boundMs());                       // tickets for a lower-ranked train
class PreferenceWait {
public:
    static constexpr int kTicksKept = 20;
    static constexpr qint64 kMarginMs = 5;
    static constexpr qint64 kFloorMs = 15;

    explicit PreferenceWait(qint64 floorMs = kFloorMs) : m_floorMs(floorMs) {}

    // Forgets what was measured (a new poll on another path, say).
    void reset();
    // A complete reply to a query of tick `tick` (ticks count up) came in at local time atMs,
    // roundTripMs after its query left.
    void replied(qint64 tick, qint64 atMs, qint64 roundTripMs);

    // The longest a reply of the same tick is waited for, in milliseconds.
    qint64 boundMs() const;
    // The widest spread between the first and the last reply of one of the recent ticks; -1
    // before a tick with two replies.
    qint64 widestSpreadMs() const;
    // The shortest round trip of the replies seen; -1 before any.
    qint64 shortestRoundTripMs() const { return m_shortestRoundTripMs; }

private:
    struct Tick {
        qint64 tick;
        qint64 firstMs;
        qint64 lastMs;
        int replies;
    };
    std::deque<Tick> m_ticks; // oldest first, at most kTicksKept
    qint64 m_shortestRoundTripMs = -1;
    qint64 m_floorMs;
};
