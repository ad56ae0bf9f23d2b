#pragma once

#include "booking/SeatSettings.h"
#include "json/JsonValue.h"

#include <QList>
#include <QObject>
#include <QString>

class SiteChannel;
class SiteSession;

// The left-ticket queries of one poll tick: one per candidate train, each on its own channel, so
// that a slow reply for one train holds up none of the others.
//
// The first candidate is the chosen train on the booking's own query channel (ypinet), with the
// booking's own seat settings; with no further candidates a tick is exactly the one query it
// always was. Each further candidate gets a channel of its own ("ypinet2" to "ypinet5") and a
// copy of the seat settings, whose durationCell follows that train's replies.
//
//   CandidatePoll poll(session, ypinet, &seats, timeoutMs, chunk);
//   poll.load(trains, urls);      // at the booking window's load
//   poll.ask();                   // every tick: each idle channel sends its train's query
//   // replied(candidate, state, reply): the first chunk of a reply, "" after a failure
class CandidatePoll : public QObject {
    Q_OBJECT
public:
    // first: the channel of the first candidate, owned by the caller; firstSeats: the seat
    // settings of the first candidate, owned by the caller, copied for the others at load().
    CandidatePoll(SiteSession* session, SiteChannel* first, SeatSettings* firstSeats, int timeoutMs, int replyChunk,
                  QObject* parent = nullptr);

    // The trains in order with their query addresses (urls[i] for trains[i]); an empty address
    // sends nothing for that train. Without trains, one candidate without a train or address.
    void load(const QList<JsonValue>& trains, const QStringList& urls);

    int count() const { return int(m_candidates.size()); }
    JsonValue train(int candidate) const { return m_candidates.at(candidate).train; }
    // The train's code as shown ("value").
    QString code(int candidate) const;
    QString url(int candidate) const { return m_candidates.at(candidate).url; }
    SiteChannel* channel(int candidate) const { return m_candidates.at(candidate).channel; }
    SeatSettings& seats(int candidate);

    // Sends each candidate's query whose channel is idle; a channel still waiting for the reply
    // of an earlier tick lets this tick pass for its train.
    void ask();
    // The number of the tick whose ask() sent the candidate's latest query (ticks count from 1);
    // 0 before its first query.
    qint64 sentTick(int candidate) const { return m_candidates.at(candidate).sentTick; }
    // Whether the candidate's query is still waiting for its reply.
    bool isAsking(int candidate) const;

signals:
    // A candidate's query ended: the first replyChunk bytes of its reply, decoded; "" when it failed.
    void replied(int candidate, int state, const QString& reply);

private:
    struct Candidate {
        JsonValue train;
        QString url;
        SiteChannel* channel = nullptr;
        SeatSettings seats; // unused for the first candidate, whose settings are the caller's
        qint64 sentTick = 0;
    };

    void channelEnded(int candidate, int state);

    SiteSession* m_session;
    SiteChannel* m_first;
    SeatSettings* m_firstSeats;
    int m_timeoutMs;
    int m_replyChunk;
    QList<Candidate> m_candidates;
    qint64 m_tick = 0;
};
