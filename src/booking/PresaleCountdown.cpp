/*
 * Derives the countdown from the presale moment on the service's clock and local time shifted by
 * the known offset, which is zero while unknown. secondsLeft() does the arithmetic, line() formats
 * it, and msToNextChange() tells the caller when to ask for the line again.
 */
#include "booking/PresaleCountdown.h"

qint64 PresaleCountdown::secondsLeft(qint64 localNowMs, std::optional<qint64> serviceOffsetMs) const {
    if (!m_presaleMs)
        return -1;
    const qint64 left = *m_presaleMs - (localNowMs + serviceOffsetMs.value_or(0));
    // Rounding up makes 1500 ms show 2 and 1 ms show 1.
    return left <= 0 ? 0 : (left + 999) / 1000;
}

QString PresaleCountdown::line(qint64 localNowMs, std::optional<qint64> serviceOffsetMs) const {
    const qint64 seconds = secondsLeft(localNowMs, serviceOffsetMs);
    // This covers both -1 (no presale time) and 0 (the moment has come).
    if (seconds <= 0)
        return {};
    return QStringLiteral("距开售 ") + format(seconds) +
           (serviceOffsetMs ? QStringLiteral("（按12306服务器的时钟）")
                            : QStringLiteral("（按本机时钟：还不知道12306服务器的时钟）"));
}

qint64 PresaleCountdown::msToNextChange(qint64 localNowMs, std::optional<qint64> serviceOffsetMs) const {
    // The check also guards the dereference below, since secondsLeft() gives -1 without a presale
    // time.
    if (secondsLeft(localNowMs, serviceOffsetMs) <= 0)
        return -1;
    const qint64 left = *m_presaleMs - (localNowMs + serviceOffsetMs.value_or(0));
    // The count drops when what is left reaches the next lower whole second.
    const qint64 toNext = left % 1000;
    // With 2300 ms left the line shows 3 and drops to 2 in 300 ms; at exactly 2000 it shows 2 for
    // a full 1000 ms.
    return toNext == 0 ? 1000 : toNext;
}

QString PresaleCountdown::format(qint64 seconds) {
    // Negative input shows "00:00:00".
    const qint64 s = seconds < 0 ? 0 : seconds;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}
