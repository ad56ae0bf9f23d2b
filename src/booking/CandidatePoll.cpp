/*
 * Sends one left-ticket query per candidate train on each tick, each on its own SiteChannel, and
 * reports every ended query through replied() with the candidate's index. The constructor enters
 * the caller's channel as candidate 0, and load() gives it a train and address. load() also adds a
 * new channel and a copy of candidate 0's seat settings for each further train. ask() stamps each
 * idle candidate with the tick number before sending, and channelEnded() reads a completed reply's
 * first chunk.
 */
#include "booking/CandidatePoll.h"

#include "channel/SiteChannel.h"
#include "config/CandidateTrains.h"

CandidatePoll::CandidatePoll(SiteSession* session, SiteChannel* first, SeatSettings* firstSeats, int timeoutMs,
                             int replyChunk, QObject* parent)
    : QObject(parent), m_session(session), m_first(first), m_firstSeats(firstSeats), m_timeoutMs(timeoutMs),
      m_replyChunk(replyChunk) {
    // Candidate 0 exists from construction, so count() is at least 1 before any load(); its seats
    // field stays default because seats(0) goes through the caller's pointer.
    m_candidates.append({JsonValue(), QString(), m_first, {}});
    connect(m_first, &SiteChannel::stateChanged, this, [this](int state) { channelEnded(0, state); });
}

void CandidatePoll::load(const QList<JsonValue>& trains, const QStringList& urls) {
    // Channels of an earlier load stay (children of this object) but are asked no more.
    m_candidates.resize(1);
    m_candidates[0].train = trains.value(0);
    m_candidates[0].url = urls.value(0);
    for (int i = 1; i < trains.size(); ++i) {
        auto* channel = new SiteChannel(m_session, m_timeoutMs, m_replyChunk, this);
        // The name counts from 2, so i = 1 gives "ypinet2".
        channel->setObjectName(QStringLiteral("ypinet%1").arg(i + 1));
        connect(channel, &SiteChannel::stateChanged, this, [this, i](int state) { channelEnded(i, state); });
        // The seat settings are copied by value at this moment, so later changes to the caller's
        // settings do not reach the further candidates.
        m_candidates.append({trains.at(i), urls.value(i), channel, *m_firstSeats});
    }
}

QString CandidatePoll::code(int candidate) const {
    return CandidateTrains::code(train(candidate));
}

SeatSettings& CandidatePoll::seats(int candidate) {
    return candidate == 0 ? *m_firstSeats : m_candidates[candidate].seats;
}

void CandidatePoll::ask() {
    ++m_tick;
    for (Candidate& candidate : m_candidates) {
        if (candidate.url.isEmpty() || candidate.channel->isExecuting())
            continue;
        // Stamped first: a failure at the start may be reported before get() returns.
        const qint64 before = candidate.sentTick;
        // If get() fails to start, the previous stamp is restored, so sentTick keeps naming the
        // last query actually sent: a failed start on tick 3 leaves it at 2.
        candidate.sentTick = m_tick;
        if (!candidate.channel->get(candidate.url))
            candidate.sentTick = before;
    }
}

bool CandidatePoll::isAsking(int candidate) const {
    return m_candidates.at(candidate).channel->isExecuting();
}

void CandidatePoll::channelEnded(int candidate, int state) {
    // This drops channels kept from an earlier, longer load whose index now lies beyond the list.
    if (candidate >= m_candidates.size())
        return;
    SiteChannel* channel = m_candidates.at(candidate).channel;
    // Only the first chunk is read; a failed query leaves nothing to read and decides on "".
    const QString reply = state == SiteChannel::kStateComplete ? channel->readChunk(m_replyChunk) : QString();
    emit replied(candidate, state, reply);
}
