#pragma once

#include "alerts/AlertFanOut.h"
#include "alerts/AppriseAlerts.h"
#include "booking/Confirmation.h"
#include "booking/OrderContext.h"
#include "booking/PreferenceWait.h"
#include "booking/PresaleCountdown.h"
#include "booking/TripSummary.h"

#include <QDate>
#include <QScopedPointer>
#include <QWidget>

#include <functional>
#include <memory>

class ActivityLog;
class AlertSettingsWindow;
class BookingEngine;
class OrderCaptchaDialog;
class PaymentCountdown;
class QTimer;
class SiteSession;

namespace Ui {
class BookingWindow;
}

// What the window flow (and a test) may change about the booking window; the product takes the defaults.
struct BookingWindowOptions {
    int pollIntervalMs = 3000;            // Timer1
    int queryTimeoutMs = 10000;           // ypinet
    int orderTimeoutMs = 60000;           // dpinet and zsxd
    int keepAliveIntervalMs = 30000;      // onlientime
    int keepAliveTimeoutMs = 60000;       // online
    int captchaTimeoutMs = 60000;         // the order captcha download
    std::function<bool()> browserVisible; // asked by the close rule; empty: the browser counts as not visible
    std::function<QDate()> today;         // for queryDate; the system date when empty
    // The least time tickets for a lower-ranked candidate train wait for the higher-ranked ones.
    qint64 choiceFloorMs = PreferenceWait::kFloorMs;
    // Where the booking's alerts go; nullptr: the window's own desktop alerts (taskbar, desktop
    // notice, sound).
    AlertSink* alerts = nullptr;
    // The pushes through Apprise, which every alert also goes to (unless config.ini turns them off);
    // the session's cookies are masked out of them whatever is given here.
    AppriseOptions push;
    // The clock of the payment countdown and of the presale countdown, ms since the epoch; the system's when empty.
    std::function<qint64()> now;
    int countdownTickMs = 1000; // how often the countdown is read
    QString activityLogFile;    // empty: "booking.log" in the program folder
};

// Form2, the booking window: it shows the trip about to be booked and the booking's state, and
// its buttons start the poll ("开始订票", later "重新再来"), send the order request again
// ("再提交一遍", once an order went through) and ask for the site browser ("官网").
//
// The booking itself runs in a BookingEngine (a child of the window; its channels and timers
// keep their names ypinet, dpinet, online, Timer1, onlientime). The window's load runs once, at
// its first showing: the trip summary, the seat settings and the left-ticket query address keep
// the values of that moment. When an order request yields a token the order captcha window
// (Dialog) opens; it is made at its first opening and lives as long as this window.
//
// Closing is refused while the site browser window is visible; otherwise the close is accepted,
// the booking stops and quitRequested() asks the flow to end the program.
//
// Around the booking, without changing any of its steps:
//  - below the status, a status line (queries so far, the last reply, the next query) and the
//    activity log, one line per request and what came of it (ActivityLog; also "booking.log");
//  - the presale time ("presaleTime", optional, Beijing time): when given, "开始订票" aligns the
//    poll to it (BookingEngine::setPresaleMoment()), and until the moment the line under the status
//    counts down to it ("距开售 00:02:13", PresaleCountdown); empty, the poll runs free as always;
//  - alerts when tickets show, when the order captcha window opens, when the order is placed and
//    when the booking gives up or fails, and 5 and 1 minutes before the payment deadline: on the
//    desktop and, through Apprise, to the user's phone or mail ("提醒设置" shows how that stands);
//  - after "订到了！", the time left to pay, counting down from 15:00, beside it whether the
//    service's unpaid orders list the train, and "去付款" that asks (pageRequested()) for that
//    page; "重新再来" ends the countdown. A confirmation sent without a reply offers the same
//    button, without a countdown: the order may be there;
//  - once the login is gone, "重新登录" (loginRequested()); loginRestored() after the new login.
class BookingWindow : public QWidget {
    Q_OBJECT
public:
    explicit BookingWindow(SiteSession* session, BookingWindowOptions options = {}, QWidget* parent = nullptr);
    ~BookingWindow() override;

    BookingEngine* engine() const { return m_engine; }
    // The order captcha window, or nullptr before its first opening.
    OrderCaptchaDialog* captchaDialog() const { return m_dialog.get(); }
    // The text of the status label Label1.
    QString status() const;
    QString leftTicketQueryUrl() const;
    QString orderRequestUrl() const;
    ActivityLog* activityLog() const { return m_activity; }
    PaymentCountdown* paymentCountdown() const { return m_countdown; }
    AppriseAlerts* pushAlerts() const { return m_push; }
    // The "提醒设置" window, or nullptr before its first opening.
    AlertSettingsWindow* alertSettingsWindow() const { return m_alertSettings; }
    // The user has logged in again after "重新登录": the booking goes on where it was.
    void loginRestored();

signals:
    void browserRequested(); // "官网" (Command3): the flow shows the site browser window
    void quitRequested();    // the close was allowed (browser not visible): the program ends
    // "去付款": the flow shows the site browser window on this address (the unpaid orders).
    void pageRequested(const QString& url);
    // "重新登录" (offered once the login is gone): the flow shows the login window.
    void loginRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void load();
    void qrxx();
    void openCaptchaWindow(const OrderContext& order);
    void startClicked();
    void confirmationEnded(ConfirmationOutcome outcome);
    void showCountdown(int secondsLeft);
    void updateStatusLine();
    void takePresaleTime();
    qint64 now() const;
    void raiseAlert(const Alert& alert);
    void openAlertSettings();

    const QScopedPointer<Ui::BookingWindow> m_ui;
    SiteSession* m_session;
    BookingWindowOptions m_options;
    BookingEngine* m_engine;
    std::unique_ptr<OrderCaptchaDialog> m_dialog;
    bool m_loaded = false;
    TripSummary m_trip;
    AlertFanOut m_alerts;
    AppriseAlerts* m_push = nullptr;
    AlertSettingsWindow* m_alertSettings = nullptr;
    ActivityLog* m_activity = nullptr;
    PaymentCountdown* m_countdown = nullptr;
    QTimer* m_statusTimer = nullptr;
    PresaleCountdown m_presaleCountdown;
    QTimer* m_presaleTick = nullptr; // the next change of the countdown, to the millisecond
};
