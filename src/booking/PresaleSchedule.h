#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

class ServiceClock;

// Where the poll's queries go when the user has given the presale moment: the same rhythm as the
// free-running poll (one query per period), its phase shifted so that one query reaches the
// service at the presale moment by the service's own clock, not a moment before it.
//
// The service's clock is learnt from the Date header of the replies the client gets anyway
// (ServiceClock). While it is not known to kSettledMs, each query is sent at the moment
// ServiceClock::probeSendTime() names, near the nominal one, so that its Date stamp narrows
// what is known; before the last period ahead of the presale the queries move onto the grid
// presale + k * period. A query sent at sendMoment() reaches the service at or after the moment
// it is sent for: it leaves by the lower bound of the clock's offset, less half the shortest round
// trip that the clock's replies took, and arrives later by at most the offset's uncertainty and
// the travel time's jitter.
class PresaleSchedule {
public:
    // The clock counts as known once its offset is bounded this tightly.
    static constexpr qint64 kSettledMs = 10;

    // presaleMs: the presale moment on the service's clock, ms since the epoch.
    PresaleSchedule(qint64 presaleMs, int periodMs);

    qint64 presaleMs() const { return m_presaleMs; }
    int periodMs() const { return m_periodMs; }

    // The local moment to send a query that must not reach the service before serviceMs.
    static qint64 sendMoment(qint64 serviceMs, const ServiceClock& clock);

    // The local moment of the next query. lastTickMs is the moment of the previous tick (-1
    // before the first); roundTripMs the usual time of a query from sending to its reply.
    qint64 next(const ServiceClock& clock, qint64 nowMs, qint64 lastTickMs, qint64 roundTripMs) const;
    // Whether next() would still place the query by the clock's needs rather than on the grid.
    bool probing(const ServiceClock& clock, qint64 nowMs, qint64 lastTickMs, qint64 roundTripMs) const;

private:
    qint64 probeMoment(const ServiceClock& clock, qint64 nowMs, qint64 lastTickMs, qint64 roundTripMs) const;

    qint64 m_presaleMs;
    int m_periodMs;
};

// The presale time as the user types it, in Beijing time (the service's zone, UTC+8):
// "10:00", "10:00:00", "2030-03-01 10:00" or "2030-03-01 10:00:00" ("/" and full-width ":" are
// taken too). A time without a date is on the service's date of serviceNow. The empty text gives
// an invalid QDateTime (no presale time); text that is no such time gives nothing.
std::optional<QDateTime> parsePresaleTime(const QString& text, const QDateTime& serviceNow);

// A moment as the user reads it beside the presale time: "2030-03-01 10:00:00", Beijing time.
QString presaleText(const QDateTime& moment);
