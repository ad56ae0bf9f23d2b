#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QTimer;

// The time left to pay for a placed order: the service cancels an order that is not paid within
// kPayWithinMinutes. start() counts from now; the count is taken from the clock at every tick
// (so a late tick never loses time), rounded up to whole seconds: "15:00" at the start, "00:00"
// only once the time is up. reminder() comes once at 5 and once at 1 minute left; when a tick
// passes both at once only the nearer one comes.
class PaymentCountdown : public QObject {
    Q_OBJECT
public:
    static constexpr int kPayWithinMinutes = 15;
    static constexpr int kReminderMinutes[] = {5, 1};

    // nowMs: the clock, ms since the epoch (the system's when empty); tickMs: how often it is read.
    explicit PaymentCountdown(std::function<qint64()> nowMs = {}, int tickMs = 1000, QObject* parent = nullptr);

    void start();
    void stop();
    bool isRunning() const { return m_running; }
    int secondsLeft() const;
    // When the time is up, by the clock given (ms since the epoch); 0 before the first start().
    qint64 deadlineMs() const { return m_deadlineMs; }
    // "MM:SS" of the time left.
    QString text() const { return format(secondsLeft()); }
    static QString format(int seconds);

signals:
    void changed(int secondsLeft);
    void reminder(int minutesLeft);
    void expired();

private:
    void tick();
    qint64 now() const;

    std::function<qint64()> m_now;
    QTimer* m_timer;
    qint64 m_deadlineMs = 0;
    bool m_running = false;
    int m_reminded = 0; // the last reminder given, in minutes; 0 for none
};
