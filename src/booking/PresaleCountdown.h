#pragma once

#include <QString>

#include <optional>

// The time left to the presale moment, as the line under the booking's status shows it while the
// presale time is given: "距开售 00:02:13", with the clock it goes by. The moment is on the
// service's clock; where the client knows that clock (its offset from this machine's), the count
// goes by it, else by this machine's, and the line says which. Once the moment has come the line
// is empty: the window shows its usual line again.
//
//   PresaleCountdown countdown;
//   countdown.setPresale(presaleMs);                   // from the presale time typed
//   label->setText(countdown.line(nowMs, offsetMs));   // every second (msToNextChange())
class PresaleCountdown {
public:
    // The presale moment on the service's clock, ms since the epoch; nullopt: no presale time.
    void setPresale(std::optional<qint64> presaleServiceMs) { m_presaleMs = presaleServiceMs; }
    std::optional<qint64> presale() const { return m_presaleMs; }

    // Whole seconds left at local time nowMs, rounded up (1 in the last second, 0 from the moment
    // on); serviceOffsetMs is the service's clock minus this machine's, nullopt while unknown.
    // -1 without a presale time.
    qint64 secondsLeft(qint64 localNowMs, std::optional<qint64> serviceOffsetMs) const;
    // The line to show, or "" (no presale time, or its moment has come).
    QString line(qint64 localNowMs, std::optional<qint64> serviceOffsetMs) const;
    // Milliseconds from localNowMs until the line changes next; -1 when it no longer changes.
    qint64 msToNextChange(qint64 localNowMs, std::optional<qint64> serviceOffsetMs) const;

    // "HH:MM:SS"; hours go on past 24 ("49:00:00").
    static QString format(qint64 seconds);

private:
    std::optional<qint64> m_presaleMs;
};
