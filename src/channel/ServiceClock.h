#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

// What the client knows of the service's clock, learnt from the Date header of the replies it
// gets anyway (the warm-up, the keep-alive, the queries); no request is sent for it.
//
// A Date header tells the service's time to the second, stamped at some moment between sending
// the request and receiving the reply's head. Each reply thus bounds the offset (service time minus
// local time) to an interval; the intervals of all replies are intersected. Replies whose stamp
// falls near the moment the service's second ticks over narrow it most: probeSendTime() says when
// to send for that, and with a handful of such replies the offset is known to a few milliseconds
// on a fast line. Only the replies of the last kWindowMs count, so that a service whose clock was
// set meanwhile, by however little, is followed within that time. Times are milliseconds since
// the epoch (UTC).
class ServiceClock : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kWindowMs = 90000;

    explicit ServiceClock(QObject* parent = nullptr);

    // One reply: its Date header, the local time its request went out and its head came in.
    // A header that is no HTTP date is passed over.
    void addSample(const QByteArray& dateHeader, qint64 sentLocalMs, qint64 receivedLocalMs);
    // Forgets everything learnt (the service's clock was set, say).
    void reset();

    bool isKnown() const { return m_known; }
    // The offset lies in [low, high]; its best guess is the middle.
    qint64 offsetLowMs() const { return m_low; }
    qint64 offsetHighMs() const { return m_high; }
    qint64 offsetMs() const { return (m_low + m_high) / 2; }
    qint64 uncertaintyMs() const { return m_high - m_low; }
    int samples() const { return int(m_intervals.size()); }
    // The shortest time from sending a request to its reply's head among the replies kept; -1
    // before any. It bounds the two one-way trips together: a reply's stamp is at least the
    // way back late, and a request arrives at least the way there after it leaves.
    qint64 shortestRoundTripMs() const;

    // The local moment at which the service's clock shows serviceMs (by the best guess).
    qint64 toLocal(qint64 serviceMs) const { return serviceMs - offsetMs(); }
    qint64 toService(qint64 localMs) const { return localMs + offsetMs(); }

    // A local moment, not before notBeforeLocalMs, to send a request whose Date stamp would halve
    // what is known of the offset: the service's second would tick over just as it reads the
    // request, by the best guess. roundTripMs is the usual time from sending to the reply's head.
    qint64 probeSendTime(qint64 notBeforeLocalMs, qint64 roundTripMs) const;

    // Parses an HTTP date (IMF-fixdate, RFC 850 or asctime form) to ms since the epoch; -1 if it is none.
    static qint64 parseHttpDate(const QByteArray& text);

signals:
    void changed();

private:
    struct Interval {
        qint64 low;
        qint64 high;
        qint64 atLocalMs;
        qint64 roundTripMs;
    };
    void recompute();

    bool m_known = false;
    qint64 m_low = 0;
    qint64 m_high = 0;
    QList<Interval> m_intervals; // oldest first
};
