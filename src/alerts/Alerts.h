#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// The moments of a booking that the user must not miss while looking elsewhere.
enum class AlertKind {
    TicketsFound,    // the poll found tickets; the order request is under way
    CaptchaWindow,   // the order captcha window opened: the code is to be typed now
    OrderPlaced,     // the confirmation went through: payment is up to the user
    BookingFailed,   // the booking gave up or failed
    PaymentReminder, // little time is left to pay for the placed order
    LoginLost,       // the service no longer knows the login: the booking waits for a new one
};

struct Alert {
    AlertKind kind = AlertKind::TicketsFound;
    QString title; // short, e.g. "有票啦！"
    QString body;  // the train, date and seat class, and what to do

    bool operator==(const Alert&) const = default;
};

Q_DECLARE_METATYPE(Alert)

// Where the booking sends its alerts. The product gives the booking window a DesktopAlerts
// (taskbar attention, desktop notice, sound); tests give it an AlertRecorder and read back what
// was raised.
//
// alert() must return at once: it is called on the window thread in the middle of a booking,
// and nothing there may wait for a notice to be shown or a sound to be played.
class AlertSink {
public:
    virtual ~AlertSink() = default;
    virtual void alert(const Alert& alert) = 0;
};

// Records every alert instead of raising it.
class AlertRecorder : public AlertSink {
public:
    void alert(const Alert& alert) override { m_alerts.append(alert); }

    const QList<Alert>& alerts() const { return m_alerts; }
    QStringList titles() const;
    QList<AlertKind> kinds() const;
    void clear() { m_alerts.clear(); }

private:
    QList<Alert> m_alerts;
};
