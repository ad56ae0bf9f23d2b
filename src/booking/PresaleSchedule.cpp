#include "booking/PresaleSchedule.h"

#include "channel/ServiceClock.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace {

const QTimeZone& beijing() {
    static const QTimeZone zone(8 * 3600);
    return zone;
}

// The first moment base + k * period that is not before earliest.
qint64 firstGridPoint(qint64 base, int period, qint64 earliest) {
    const double steps = std::ceil(double(earliest - base) / period);
    return base + qint64(steps) * period;
}

} // namespace

PresaleSchedule::PresaleSchedule(qint64 presaleMs, int periodMs)
    : m_presaleMs(presaleMs), m_periodMs(qMax(1, periodMs)) {}

qint64 PresaleSchedule::sendMoment(qint64 serviceMs, const ServiceClock& clock) {
    // Without any Date seen, the local clock is all there is.
    if (!clock.isKnown())
        return serviceMs;
    // The offset is at least its lower bound, and by more than the way back of the reply that set
    // that bound (its stamp had aged by that trip when the reply came in). Sent at serviceMs - low,
    // the query would leave after serviceMs by the service's clock and arrive a way back and a way
    // there late: about a whole round trip. It leaves half the shortest round trip earlier; it can
    // arrive before serviceMs only when the fastest trips there and back together take less than
    // half the fastest exchange, however the trip splits between the two ways: on a line whose
    // every exchange meets a delay one way, or a service that took longer to answer than the
    // network's round trip on every reply the clock keeps (the last 90 s).
    return serviceMs - clock.offsetLowMs() - qMax<qint64>(0, clock.shortestRoundTripMs()) / 2;
}

qint64 PresaleSchedule::probeMoment(const ServiceClock& clock, qint64 nowMs, qint64 lastTickMs,
                                    qint64 roundTripMs) const {
    // Within half a second either side of the nominal tick (less for short periods): the
    // rhythm holds on average while the stamp is chosen.
    const qint64 slack = qMin<qint64>(500, m_periodMs / 2);
    const qint64 notBefore = lastTickMs < 0 ? nowMs : qMax(nowMs, lastTickMs + m_periodMs - slack);
    return clock.probeSendTime(notBefore, roundTripMs);
}

bool PresaleSchedule::probing(const ServiceClock& clock, qint64 nowMs, qint64 lastTickMs, qint64 roundTripMs) const {
    if (!clock.isKnown() || clock.uncertaintyMs() <= kSettledMs)
        return false;
    // Only while a whole half period is left before the presale's own query, so that the grid
    // is reached in time.
    const qint64 presaleSend = sendMoment(m_presaleMs, clock);
    return probeMoment(clock, nowMs, lastTickMs, roundTripMs) <= presaleSend - m_periodMs / 2;
}

qint64 PresaleSchedule::next(const ServiceClock& clock, qint64 nowMs, qint64 lastTickMs, qint64 roundTripMs) const {
    if (probing(clock, nowMs, lastTickMs, roundTripMs))
        return probeMoment(clock, nowMs, lastTickMs, roundTripMs);
    const qint64 earliest = lastTickMs < 0 ? nowMs : qMax(nowMs, lastTickMs + m_periodMs / 2);
    return firstGridPoint(sendMoment(m_presaleMs, clock), m_periodMs, earliest);
}

std::optional<QDateTime> parsePresaleTime(const QString& text, const QDateTime& serviceNow) {
    QString t = text.trimmed();
    if (t.isEmpty())
        return QDateTime();
    t.replace(u'：', u':');
    t.replace(u'/', u'-');
    static const QRegularExpression form(
        QStringLiteral(R"(^(?:(\d{4})-(\d{1,2})-(\d{1,2})\s+)?(\d{1,2}):(\d{2})(?::(\d{2}))?$)"));
    const QRegularExpressionMatch m = form.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    QDate date = serviceNow.toTimeZone(beijing()).date();
    if (!m.captured(1).isEmpty())
        date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, beijing());
}

QString presaleText(const QDateTime& moment) {
    return moment.toTimeZone(beijing()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
