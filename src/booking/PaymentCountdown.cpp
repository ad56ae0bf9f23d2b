/*
 * Counts down the time to pay from a deadline fixed at start(), reading the given clock at every
 * timer tick. Each tick emits the seconds left, gives at most one reminder, and stops with
 * expired() at zero.
 */
#include "booking/PaymentCountdown.h"

#include <QDateTime>
#include <QTimer>

PaymentCountdown::PaymentCountdown(std::function<qint64()> nowMs, int tickMs, QObject* parent)
    : QObject(parent), m_now(std::move(nowMs)), m_timer(new QTimer(this)) {
    m_timer->setInterval(tickMs);
    connect(m_timer, &QTimer::timeout, this, &PaymentCountdown::tick);
}

qint64 PaymentCountdown::now() const {
    return m_now ? m_now() : QDateTime::currentMSecsSinceEpoch();
}

void PaymentCountdown::start() {
    // 15 minutes is 900000 ms, so a start at clock 0 sets the deadline to 900000.
    m_deadlineMs = now() + qint64(kPayWithinMinutes) * 60 * 1000;
    m_running = true;
    m_reminded = 0;
    m_timer->start();
    emit changed(secondsLeft());
}

void PaymentCountdown::stop() {
    m_running = false;
    m_timer->stop();
}

int PaymentCountdown::secondsLeft() const {
    if (!m_running && m_deadlineMs == 0)
        return 0;
    const qint64 left = m_deadlineMs - now();
    // Rounding up: 1 ms left shows as 1 second and 900000 ms as 900, so "00:00" appears only at
    // the deadline.
    return left <= 0 ? 0 : int((left + 999) / 1000);
}

QString PaymentCountdown::format(int seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QChar(u'0')).arg(seconds % 60, 2, 10, QChar(u'0'));
}

void PaymentCountdown::tick() {
    if (!m_running)
        return;
    const int left = secondsLeft();
    emit changed(left);
    if (left == 0) {
        stop();
        emit expired();
        return;
    }
    int due = 0;
    // The loop keeps the last qualifying entry, the smaller minute count given the order {5, 1}.
    // With 50 s left and no reminder yet, both qualify and only 1 comes; 5 then no longer passes
    // the m_reminded test.
    for (const int minutes : kReminderMinutes) {
        if (left <= minutes * 60 && (m_reminded == 0 || minutes < m_reminded))
            due = minutes;
    }
    if (due != 0) {
        m_reminded = due;
        emit reminder(due);
    }
}
