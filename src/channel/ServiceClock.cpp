#include "channel/ServiceClock.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QTimeZone>

namespace {

int monthOf(const QByteArray& name) {
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    const QByteArray lower = name.toLower();
    for (int i = 0; i < 12; ++i) {
        if (lower == months[i])
            return i + 1;
    }
    return 0;
}

qint64 toEpochMs(int year, int month, int day, const QByteArray& clock) {
    const QList<QByteArray> hms = clock.split(':');
    if (hms.size() != 3)
        return -1;
    bool okH = false, okM = false, okS = false;
    const int h = hms[0].toInt(&okH), m = hms[1].toInt(&okM), s = hms[2].toInt(&okS);
    const QDate date(year, month, day);
    const QTime time(h, m, s);
    if (!okH || !okM || !okS || !date.isValid() || !time.isValid())
        return -1;
    return QDateTime(date, time, QTimeZone::utc()).toMSecsSinceEpoch();
}

// Splits at blanks, dropping empty pieces.
QList<QByteArray> words(const QByteArray& text) {
    QList<QByteArray> out;
    for (const QByteArray& w : text.simplified().split(' ')) {
        if (!w.isEmpty())
            out.append(w);
    }
    return out;
}

} // namespace

ServiceClock::ServiceClock(QObject* parent) : QObject(parent) {}

qint64 ServiceClock::parseHttpDate(const QByteArray& text) {
    const QList<QByteArray> w = words(text);
    bool ok = false;
    if (w.size() == 6 && w[0].endsWith(',') && w[5] == "GMT") {
        // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
        const int day = w[1].toInt(&ok);
        const int year = ok ? w[3].toInt(&ok) : 0;
        if (!ok || monthOf(w[2]) == 0)
            return -1;
        return toEpochMs(year, monthOf(w[2]), day, w[4]);
    }
    if (w.size() == 4 && w[0].endsWith(',') && w[3] == "GMT") {
        // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
        const QList<QByteArray> dmy = w[1].split('-');
        if (dmy.size() != 3 || monthOf(dmy[1]) == 0)
            return -1;
        const int day = dmy[0].toInt(&ok);
        int year = ok ? dmy[2].toInt(&ok) : 0;
        if (!ok)
            return -1;
        year += year < 70 ? 2000 : (year < 100 ? 1900 : 0);
        return toEpochMs(year, monthOf(dmy[1]), day, w[2]);
    }
    if (w.size() == 5 && monthOf(w[1]) != 0) {
        // asctime: Sun Nov  6 08:49:37 1994
        const int day = w[2].toInt(&ok);
        const int year = ok ? w[4].toInt(&ok) : 0;
        if (!ok)
            return -1;
        return toEpochMs(year, monthOf(w[1]), day, w[3]);
    }
    return -1;
}

void ServiceClock::addSample(const QByteArray& dateHeader, qint64 sentLocalMs, qint64 receivedLocalMs) {
    const qint64 date = parseHttpDate(dateHeader);
    if (date < 0 || receivedLocalMs < sentLocalMs)
        return;
    // The stamp S lies in [date, date + 1000); it was taken at a local moment m in [sent, received];
    // so the offset S - m lies in [date - received, date + 999 - sent].
    m_intervals.append(
        {date - receivedLocalMs, date + 999 - sentLocalMs, receivedLocalMs, receivedLocalMs - sentLocalMs});
    while (m_intervals.size() > 1 && receivedLocalMs - m_intervals.first().atLocalMs > kWindowMs)
        m_intervals.removeFirst();
    recompute();
    emit changed();
}

// The intersection of the replies kept. Where a reply cannot agree with those before it, the
// service's clock (or the local one) was set meanwhile: the earlier replies no longer count.
void ServiceClock::recompute() {
    m_known = !m_intervals.isEmpty();
    if (!m_known) {
        m_low = m_high = 0;
        return;
    }
    const Interval& newest = m_intervals.last();
    m_low = newest.low;
    m_high = newest.high;
    for (qsizetype i = m_intervals.size() - 2; i >= 0; --i) {
        const Interval& earlier = m_intervals[i];
        if (earlier.low > m_high || earlier.high < m_low) {
            m_intervals.remove(0, i + 1);
            break;
        }
        m_low = qMax(m_low, earlier.low);
        m_high = qMin(m_high, earlier.high);
    }
}

qint64 ServiceClock::shortestRoundTripMs() const {
    qint64 shortest = -1;
    for (const Interval& interval : m_intervals)
        shortest = shortest < 0 ? interval.roundTripMs : qMin(shortest, interval.roundTripMs);
    return shortest;
}

void ServiceClock::reset() {
    m_intervals.clear();
    recompute();
    emit changed();
}

qint64 ServiceClock::probeSendTime(qint64 notBeforeLocalMs, qint64 roundTripMs) const {
    if (!m_known)
        return notBeforeLocalMs;
    // The request reaches the service about half a round trip after it leaves; at that moment the
    // service's clock should read a whole second, by the middle of what is known.
    const qint64 travel = qMax<qint64>(0, roundTripMs / 2);
    const qint64 serviceAtArrival = notBeforeLocalMs + travel + offsetMs();
    const qint64 boundary = (serviceAtArrival + 999) / 1000 * 1000;
    return boundary - offsetMs() - travel;
}
