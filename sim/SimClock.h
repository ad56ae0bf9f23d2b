#pragma once

#include <QDateTime>

#include <atomic>

// The service clock: the system clock plus an offset that a test sets (SimService::setClockOffsetMs()).
// The presale moments, the time a request was received, an order's placing and its payment
// deadline are all read from it. Lock-free: read and set from any thread, with or without the
// state's mutex held.
class SimClock {
public:
    void setOffsetMs(qint64 ms) { m_offsetMs = ms; }
    qint64 offsetMs() const { return m_offsetMs; }
    qint64 nowMs() const { return QDateTime::currentMSecsSinceEpoch() + m_offsetMs; }
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }

private:
    std::atomic<qint64> m_offsetMs{0};
};
