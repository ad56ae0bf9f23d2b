#pragma once

#include "Confirmation.h"
#include "SeatSettings.h"

#include <QDate>
#include <QObject>
#include <QString>

#include <functional>

class QTimer;
class SiteChannel;
class SiteSession;

// What the booking window's owner may change about the booking; the product takes the defaults.
struct BookingEngineOptions {
    int pollIntervalMs = 3000;       // Timer1: one left-ticket query per tick
    int queryTimeoutMs = 10000;      // ypinet
    int orderTimeoutMs = 60000;      // dpinet
    int keepAliveIntervalMs = 30000; // onlientime: from the end of one keep-alive fetch to the next
    int keepAliveTimeoutMs = 60000;  // online
    std::function<QDate()> today;    // for the order request's query date; the system date when empty
};

// The booking itself, without widgets: the poll of the left-ticket query, the order request with
// its attempts, the keep-alive, and the state the booking window shows (status text, the start
// button's state and caption, whether "再提交一遍" shows).
//
// The booking window calls load() at its first showing, startPolling() for "开始订票", resubmit()
// for "再提交一遍" and finishConfirmation() with the confirmation's outcome; it opens the order
// captcha window on captchaWindowRequested() and mirrors the state signals in its controls.
//
// Every request runs on its own channel and ends in that channel's state report; no handler
// waits inside another, so the window stays live and nothing runs nested:
//  - Timer1 asks the query (ypinet) once per tick; a tick while the query still runs passes.
//    The first 1024 bytes of the reply go to decideOnReply(); a failed query decides on "".
//  - The first yes stops Timer1 ("有票啦！"), fills OrderContext (initDingPiao) and starts the
//    order request on dpinet with attempt 1. A reply without a token is followed at once by the
//    next attempt ("尝试N次"), up to kMaxOrderAttempts; then "token失败" and the start button
//    is enabled. A token goes into OrderContext and asks for the captcha window.
//  - onlientime fetches the passenger page on online keepAliveIntervalMs after the previous
//    fetch ended, from load() on, whether polling or not; nothing reads the reply.
class BookingEngine : public QObject {
    Q_OBJECT
public:
    // Only this many bytes of a left-ticket reply are read and decided on.
    static constexpr int kQueryChunk = 1024;

    explicit BookingEngine(SiteSession* session, BookingEngineOptions options = {}, QObject* parent = nullptr);
    ~BookingEngine() override;

    // The window's load, once: the attempt counter and seat settings (initpx) set, the order
    // request's address and the left-ticket query address built from the settings and the chosen
    // train of this moment, the keep-alive started. Later calls do nothing.
    void load();
    // "开始订票": disables the start button, "正在轮询", Timer1 on.
    void startPolling();
    // "再提交一遍": hides that button and sends the order request again with the OrderContext as
    // it is, without a poll and without a new fill, starting again from attempt 1.
    void resubmit();
    // The confirmation's outcome: placed shows "订到了！", "再提交一遍" and "重新再来" on the start
    // button; failed shows "出错了！". Both enable the start button.
    void finishConfirmation(ConfirmationOutcome outcome);
    // The window is closing: both timers stop for good and replies still under way are ignored.
    void shutDown();

    bool isLoaded() const { return m_loaded; }
    bool isPolling() const;
    QString status() const { return m_status; }
    bool startEnabled() const { return m_startEnabled; }
    QString startCaption() const { return m_startCaption; }
    bool resubmitVisible() const { return m_resubmitVisible; }
    int orderAttempt() const { return m_orderAttempt; }
    const SeatSettings& seats() const { return m_seats; }
    // The dynamic site's base as read at load().
    QString serviceBase() const { return m_base; }
    QString leftTicketQueryUrl() const { return m_leftTicketQueryUrl; }
    QString orderRequestUrl() const { return m_orderRequestUrl; }

signals:
    void statusChanged(const QString& status);
    void startButtonChanged(bool enabled, const QString& caption);
    void resubmitVisibleChanged(bool visible);
    // An order request yielded a token: the order captcha window is to be shown.
    void captchaWindowRequested();

private:
    void setStatus(const QString& status);
    void setStartButton(bool enabled, const QString& caption);
    void setResubmitVisible(bool visible);

    void tickTimer1();
    void queryEnded(int state);
    void ticketsFound();
    void startOrder();
    void dingPiao();
    void orderEnded(int state);
    void tickOnlientime();
    void keepAliveEnded();

    QDate today() const;

    BookingEngineOptions m_options;
    SiteChannel* m_ypinet;
    SiteChannel* m_dpinet;
    SiteChannel* m_online;
    QTimer* m_timer1;
    QTimer* m_onlientime;
    SeatSettings m_seats;
    int m_orderAttempt = 1;
    QString m_base;
    QString m_leftTicketQueryUrl;
    QString m_orderRequestUrl;
    QString m_status;
    bool m_startEnabled = true;
    QString m_startCaption;
    bool m_resubmitVisible = false;
    bool m_loaded = false;
    bool m_shutDown = false;
};
