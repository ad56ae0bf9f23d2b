#pragma once

#include "booking/Confirmation.h"
#include "booking/ExchangeReport.h"
#include "booking/OrderContext.h"
#include "booking/PreferenceWait.h"
#include "booking/PresaleSchedule.h"
#include "booking/SeatSettings.h"
#include "json/JsonValue.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class CandidatePoll;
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
    // The least time tickets for a lower-ranked candidate wait for the higher-ranked ones.
    qint64 choiceFloorMs = PreferenceWait::kFloorMs;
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
//    With further candidate trains ("bxcc"), each tick asks every candidate's query at once, each
//    on its own channel (CandidatePoll), and the order goes for the highest in the user's order
//    that shows tickets: a reply with tickets for a lower-ranked train waits for the replies of the
//    higher-ranked ones still under way, at most PreferenceWait::boundMs() (choiceWaited() tells
//    how it went); the lower one goes when they answered without tickets or the bound passed.
//  - The first yes stops Timer1 ("有票啦！"). The booking's order (order()) is built from that one
//    train alone: its reply's detail (decideSeat()) and its train object (initDingPiao()); the
//    order request goes out on dpinet with attempt 1. A reply without a token is followed at once
//    by the next attempt ("尝试N次"), up to kMaxOrderAttempts; then "token失败" and the start
//    button is enabled. A token goes into the order, and captchaWindowRequested() hands the order
//    to the captcha window. The chosen train the user set (SelectedTrain) is only read, at load().
//  - onlientime fetches the passenger page on online keepAliveIntervalMs after the previous
//    fetch ended, from load() on, whether polling or not.
//  - A keep-alive or order reply that is the service's login page means the login is gone
//    (ServicePages::isLoginPage()): the poll and the order attempts pause, the status reads
//    "登录已失效" and loginLost() asks for a new login. loginRestored() goes on where the
//    booking was: the poll again (with its presale moment) or the next order attempt, the
//    attempt counter as it stood.
//  - After "订到了！" the unpaid-orders page is fetched once (unpaidOrdersChecked()): whether it
//    lists the booked train on its date. A page read while logged in that does not list it turns
//    the status to "未找到订单！"; the login page there is a lost login ("登录已失效"), and the
//    check is made again after the new login; a check that failed leaves "订到了！" and says so.
//
// With a presale moment set (setPresaleMoment()), Timer1 fires once per planned query instead:
// the same rhythm, its phase shifted so that one query reaches the service at the presale moment
// by the service's clock (PresaleSchedule, learning the clock from the session's replies). Without
// one, Timer1 runs free as it always has.
//
// Every request's outcome is also reported (queryReported(), orderReported(),
// keepAliveReported()) for the activity log, after the booking's own step has been taken, so
// that no listener holds up a request.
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
    // The presale moment (service clock) that the next startPolling() aligns its queries to; an
    // invalid moment polls freely, every pollIntervalMs from the start.
    void setPresaleMoment(const QDateTime& moment);
    QDateTime presaleMoment() const { return m_presale; }
    // Whether the running poll is aligned to the presale moment.
    bool isAligned() const { return m_schedule.has_value(); }
    // Milliseconds to the next query's tick; -1 while not polling.
    qint64 msToNextQuery() const;
    // "再提交一遍": hides that button and sends the order request again with the booking's order as
    // it is, without a poll and without a new fill, starting again from attempt 1.
    void resubmit();
    // The confirmation's outcome: placed shows "订到了！", "再提交一遍" and "重新再来" on the start
    // button, and checks the unpaid orders; a mistyped code shows "验证码输入有误" and the booking
    // waits for the next try in the captcha window; every failure shows "出错了！" (the login page
    // also counts as a lost login). All but the mistyped code enable the start button.
    void finishConfirmation(ConfirmationOutcome outcome);
    // The user has logged in again after loginLost(): the booking goes on where it was.
    void loginRestored();
    bool isLoginLost() const { return m_loginLost; }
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
    // The trains polled, in order (the chosen one first); their count is 1 also without a train.
    int candidateCount() const;
    QString candidateCode(int candidate) const;
    QString candidateQueryUrl(int candidate) const;
    // The seat settings a candidate's replies are decided with.
    const SeatSettings& candidateSeats(int candidate) const;
    // The order of the booking under way, or of the last one: built from one train's reply and
    // train object; empty before the first tickets.
    const OrderContext& order() const { return m_order; }
    // The train object that order() was filled from; none before the first tickets.
    JsonValue orderTrain() const { return m_orderTrain; }
    // How long tickets for a lower-ranked candidate would wait now for the higher-ranked ones.
    qint64 choiceBoundMs() const { return m_preference.boundMs(); }
    // The dynamic site's base as read at load().
    QString serviceBase() const { return m_base; }
    QString leftTicketQueryUrl() const { return m_leftTicketQueryUrl; }
    QString orderRequestUrl() const { return m_orderRequestUrl; }

signals:
    void statusChanged(const QString& status);
    void startButtonChanged(bool enabled, const QString& caption);
    void resubmitVisibleChanged(bool visible);
    // An order request yielded a token: the order captcha window is to be shown for this order
    // (the booking's, its token in it).
    void captchaWindowRequested(const OrderContext& order);
    // The poll found tickets ("有票啦！"); the order request has been sent.
    void ticketsFound();
    // Every attempt of an order request went without a token: the booking stopped ("token失败").
    void gaveUp(int attempts);

    // A left-ticket query ended: what came of it, whether the decision found tickets, and for
    // which candidate train (0: the chosen one).
    void queryReported(const ExchangeReport& report, bool tickets, int candidate);
    // The tickets found are for this train and seat class ("硬座", "硬卧", "无座"); the order
    // request has been sent for them. fallback: a hard seat taken because the hard sleeper had none.
    void orderTrainChosen(const QString& trainCode, const QString& seatClass, bool fallback);
    // Tickets for a lower-ranked candidate waited for the replies of the higher-ranked ones
    // (waitedFor, in order) for waitedMs of at most boundMs; taken is the candidate ordered, and
    // unanswered those of them whose replies had not come when the bound passed.
    void choiceWaited(const QList<int>& waitedFor, const QList<int>& unanswered, qint64 waitedMs, qint64 boundMs,
                      int taken);
    // An order attempt ended, with or without a token.
    void orderReported(const ExchangeReport& report, int attempt, bool token);
    void keepAliveReported(const ExchangeReport& report);
    // The login is gone (the service answered with its login page); once per loss.
    void loginLost();
    // After loginRestored(): whether the poll or the order request was taken up again.
    void loginResumed(bool polling, bool ordering);
    // The unpaid-orders page after a placed order: whether it lists the booked train on its date.
    void unpaidOrdersChecked(const ExchangeReport& report, bool listed);
    // The aligned poll has come onto the grid of the presale moment: the service's clock as far
    // as it is known (offset and its uncertainty), and the local moment of the presale's query.
    void alignmentSettled(qint64 offsetMs, qint64 uncertaintyMs, qint64 presaleQueryLocalMs);

private:
    void setStatus(const QString& status);
    void setStartButton(bool enabled, const QString& caption);
    void setResubmitVisible(bool visible);

    void tickTimer1();
    void planNextQuery();
    // Tickets seen for one candidate in the poll, with the order built from its reply.
    struct Sighting {
        int candidate = -1;
        SeatTaken taken = SeatTaken::None;
        OrderContext order;
    };
    // The choice made between the candidates with tickets, for the reports.
    struct Choice {
        int candidate = -1;
        SeatTaken taken = SeatTaken::None;
        QList<int> waitedFor;
        QList<int> unanswered;
        qint64 waitedMs = 0;
        qint64 boundMs = 0;
    };

    void queryEnded(int candidate, int state, const QString& reply);
    OrderContext orderBase(int candidate) const;
    std::optional<Choice> settleChoice(bool boundPassed);
    void choiceTimedOut();
    void takeTickets(Sighting sighting);
    void announceChoice(const Choice& choice);
    void startOrder();
    void dingPiao();
    void orderEnded(int state);
    void tickOnlientime();
    void keepAliveEnded(int state);
    void loseLogin();
    void checkUnpaidOrders();
    void unpaidOrdersEnded(int state);
    void statusAfterUnpaidCheck(const ExchangeReport& report, bool listed);
    // The report of a complete reply of status below 400 marked when it is the login page.
    ExchangeReport reportOf(const SiteChannel& channel, int state, const QString& reply) const;

    QDate today() const;

    BookingEngineOptions m_options;
    SiteSession* m_session;
    SiteChannel* m_ypinet;
    SiteChannel* m_dpinet;
    SiteChannel* m_online;
    SiteChannel* m_unpaid;
    CandidatePoll* m_poll;
    QTimer* m_timer1;
    QTimer* m_onlientime;
    QTimer* m_choiceTimer;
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
    // The candidate whose reply took the tickets since the last startPolling(); -1: none.
    int m_takenCandidate = -1;
    // The booking's order and the train it was filled from.
    OrderContext m_order;
    JsonValue m_orderTrain;

    // The choice between candidates with tickets: the best seen so far while the higher-ranked
    // ones are waited for, since when, and whom the wait was for.
    std::optional<Sighting> m_best;
    qint64 m_choiceStartMs = 0;
    qint64 m_choiceBoundMs = 0;
    QList<int> m_waitedFor;
    PreferenceWait m_preference;

    // A lost login, and what to take up again after the next one.
    bool m_loginLost = false;
    bool m_resumePolling = false;
    bool m_resumeOrder = false;
    bool m_resumeUnpaidCheck = false;
    // What the status read when the login was lost, for a new login that has nothing to take up.
    QString m_statusBeforeLoss;
    // Counts the new logins (loginRestored()); each request that can meet the login page notes the
    // count when it starts, so that a reply to a request sent before the new login is not taken
    // for a loss of the new one.
    int m_logins = 0;
    int m_keepAliveLogin = 0;
    int m_orderLogin = 0;
    int m_unpaidLogin = 0;

    // The aligned poll.
    QDateTime m_presale;
    std::optional<PresaleSchedule> m_schedule;
    qint64 m_lastTickMs = -1;
    qint64 m_nextTickMs = -1;
    qint64 m_roundTripMs = 0;
    bool m_settledTold = false;
};
