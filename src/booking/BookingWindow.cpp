/*
 * Widget side of the booking: builds a BookingEngine from the window's own options, mirrors the
 * engine's state signals in the controls, and turns the engine's reports into activity-log lines
 * and alerts, both desktop and push. The start button reads the presale time against the service's
 * clock before handing it to the engine. The captcha dialog is created on first need, and its
 * outcome goes first to the engine and then to confirmationEnded(), which drives the payment row
 * and its countdown. A half-second timer and a single-shot presale tick keep the status line
 * current: it counts down to the presale moment, then shows the log's status line. Closing is
 * refused while the browser is visible; otherwise it shuts the engine down and asks to quit.
 */
#include "booking/BookingWindow.h"
#include "ui_BookingWindow.h"

#include "alerts/AlertSettingsWindow.h"
#include "alerts/DesktopAlerts.h"
#include "booking/ActivityLog.h"
#include "booking/ActivityText.h"
#include "booking/BookingAddresses.h"
#include "booking/BookingAlerts.h"
#include "booking/BookingEngine.h"
#include "booking/FollowEnd.h"
#include "booking/OrderCaptchaDialog.h"
#include "booking/OrderConfirmation.h"
#include "booking/OrderContext.h"
#include "booking/PaymentCountdown.h"
#include "booking/PresaleCountdown.h"
#include "booking/PresaleSchedule.h"
#include "booking/TripSummary.h"
#include "channel/ServiceClock.h"
#include "channel/SiteSession.h"
#include "settings/ProgramFolder.h"

#include <QCloseEvent>
#include <QNetworkCookie>
#include <QScreen>
#include <QTimeZone>
#include <QTimer>

namespace {

// Copies the seven engine fields one by one; a field later added to BookingEngineOptions keeps its
// default until it is copied here too.
BookingEngineOptions engineOptions(const BookingWindowOptions& o) {
    BookingEngineOptions e;
    e.pollIntervalMs = o.pollIntervalMs;
    e.queryTimeoutMs = o.queryTimeoutMs;
    e.orderTimeoutMs = o.orderTimeoutMs;
    e.keepAliveIntervalMs = o.keepAliveIntervalMs;
    e.keepAliveTimeoutMs = o.keepAliveTimeoutMs;
    e.today = o.today;
    e.choiceFloorMs = o.choiceFloorMs;
    return e;
}

// The session's cookies: never written, wherever a page might echo them, and never pushed.
std::function<QStringList()> cookieValues(SiteSession* session) {
    // The lambda captures the session pointer, not the cookies, and reads the jar on every call,
    // so cookies set after the window opened are covered too; a null session yields an empty list.
    return [session] {
        QStringList values;
        if (session) {
            // Only the cookie values are collected, decoded as Latin-1.
            for (const QNetworkCookie& cookie : session->cookieJar()->cookies())
                values.append(QString::fromLatin1(cookie.value()));
        }
        return values;
    };
}

ActivityLog::Options activityOptions(const BookingWindowOptions& o, SiteSession* session) {
    ActivityLog::Options a;
    // An empty path in the options falls back to booking.log in the program folder.
    a.filePath = o.activityLogFile.isEmpty() ? ProgramFolder::file(QStringLiteral("booking.log")) : o.activityLogFile;
    a.secrets = cookieValues(session);
    return a;
}

AppriseOptions pushOptions(const BookingWindowOptions& o, SiteSession* session) {
    AppriseOptions p = o.push;
    // Copied out before p.secrets is replaced, so the new lambda calls the given function instead
    // of itself.
    const std::function<QStringList()> given = p.secrets;
    const std::function<QStringList()> cookies = cookieValues(session);
    p.secrets = [given, cookies] {
        // Without a given function only the cookie values count; with one, its list comes first
        // and the cookie values follow.
        return given ? given() + cookies() : cookies();
    };
    return p;
}

// Whole seconds read in seconds, anything else in milliseconds: 3000 gives "3秒", 2500 gives
// "2500毫秒".
QString periodText(int ms) {
    return ms % 1000 == 0 ? QStringLiteral("%1秒").arg(ms / 1000) : QStringLiteral("%1毫秒").arg(ms);
}

// Zero or above reads as "快", below zero as "慢", with three decimals: 1234 gives "快1.234秒", -50
// gives "慢0.050秒".
QString signedSeconds(qint64 ms) {
    return (ms >= 0 ? QStringLiteral("快") : QStringLiteral("慢")) + QString::number(qAbs(ms) / 1000.0, 'f', 3) +
           QStringLiteral("秒");
}

} // namespace

// The engine gets the window as its Qt parent, but the destructor deletes it explicitly before any
// other member goes.
BookingWindow::BookingWindow(SiteSession* session, BookingWindowOptions options, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::BookingWindow), m_session(session), m_options(std::move(options)),
      m_engine(new BookingEngine(session, engineOptions(m_options), this)) {
    m_ui->setupUi(this);
    // Resizable, without a maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The resubmit button, the relogin button and the payment row start hidden; the engine's
    // signals and the confirmation outcome show them later.
    m_ui->Command2->hide();
    m_ui->reloginButton->hide();
    m_ui->payFrame->hide();
    // The log stays on its newest line when the payment row shows above it, unless the user reads higher up.
    new FollowEnd(m_ui->activityLog);

    // A given alerts sink replaces the desktop alerts; the push alerts are always added as well.
    m_alerts.add(m_options.alerts ? m_options.alerts : new DesktopAlerts({}, this));
    m_push = new AppriseAlerts(pushOptions(m_options, session), this);
    m_alerts.add(m_push);
    m_activity = new ActivityLog(activityOptions(m_options, session), this);
    m_countdown = new PaymentCountdown(m_options.now, m_options.countdownTickMs, this);
    m_statusTimer = new QTimer(this);
    // Every half second the status line is redrawn, so the time to the next query stays current
    // between log lines.
    m_statusTimer->setInterval(500);
    m_presaleTick = new QTimer(this);
    // Single-shot: updateStatusLine() restarts it with the wait until the presale countdown's text
    // next changes.
    m_presaleTick->setSingleShot(true);

    connect(m_ui->Command1, &QPushButton::clicked, this, &BookingWindow::startClicked);
    connect(m_ui->Command2, &QPushButton::clicked, m_engine, &BookingEngine::resubmit);
    connect(m_ui->Command3, &QPushButton::clicked, this, &BookingWindow::browserRequested);
    connect(m_ui->alertSettingsButton, &QPushButton::clicked, this, &BookingWindow::openAlertSettings);
    connect(m_ui->reloginButton, &QPushButton::clicked, this, &BookingWindow::loginRequested);
    connect(m_ui->payButton, &QPushButton::clicked, this,
            [this] { emit pageRequested(BookingAddresses::unpaidOrders(m_engine->serviceBase())); });
    // Editing the field clears the red background that startClicked() sets on an unreadable
    // presale time.
    connect(m_ui->presaleTime, &QLineEdit::textEdited, this, [this] { m_ui->presaleTime->setStyleSheet({}); });

    connect(m_engine, &BookingEngine::statusChanged, m_ui->Label1, &QLabel::setText);
    connect(m_engine, &BookingEngine::startButtonChanged, this, [this](bool enabled, const QString& caption) {
        m_ui->Command1->setText(caption);
        m_ui->Command1->setEnabled(enabled);
        // The presale field follows the start button, so while the button is disabled the field
        // cannot be edited either.
        m_ui->presaleTime->setEnabled(enabled);
        updateStatusLine();
    });
    connect(m_engine, &BookingEngine::resubmitVisibleChanged, m_ui->Command2, &QWidget::setVisible);
    connect(m_engine, &BookingEngine::captchaWindowRequested, this, &BookingWindow::openCaptchaWindow);

    // The activity log and the alerts follow the engine's reports, which come after its own steps.
    connect(m_engine, &BookingEngine::queryReported, this,
            [this](const ExchangeReport& report, bool tickets, int candidate) {
                // With one train the summary names it; with several each line names its own.
                const QString train = m_engine->candidateCount() > 1 ? m_engine->candidateCode(candidate) : QString();
                m_activity->query(report, tickets, m_engine->candidateSeats(candidate), train);
            });
    connect(m_engine, &BookingEngine::orderTrainChosen, this,
            [this](const QString& train, const QString& seatClass, bool fallback) {
                m_activity->orderTrain(train, seatClass, fallback);
                m_trip.cc = train; // the alerts from here on name the train booked
            });
    connect(m_engine, &BookingEngine::orderReported, m_activity, &ActivityLog::order);
    connect(m_engine, &BookingEngine::keepAliveReported, m_activity, &ActivityLog::keepAlive);
    connect(m_engine, &BookingEngine::ticketsFound, this, [this] { raiseAlert(BookingAlerts::ticketsFound(m_trip)); });
    connect(m_engine, &BookingEngine::gaveUp, this, [this](int attempts) {
        m_activity->gaveUp(attempts);
        raiseAlert(BookingAlerts::failed(m_trip, m_engine->status()));
    });
    connect(m_engine, &BookingEngine::loginLost, this, [this] {
        m_ui->reloginButton->show();
        m_activity->note(QStringLiteral("登录已失效：服务不再认这次登录（比如服务重启过），订票暂停。"
                                        "请按「重新登录」，登录后接着订票"));
        raiseAlert(BookingAlerts::loginLost(m_trip));
    });
    connect(m_engine, &BookingEngine::loginResumed, this, [this](bool polling, bool ordering) {
        m_ui->reloginButton->hide();
        QString line = QStringLiteral("重新登录成功");
        // When both are set, the order attempt is what the line names, with the engine's current
        // attempt number.
        if (ordering)
            line += QStringLiteral("：接着提交订单（第%1次）").arg(m_engine->orderAttempt());
        else if (polling)
            line += QStringLiteral("：接着轮询");
        m_activity->note(line);
        updateStatusLine();
    });
    connect(m_engine, &BookingEngine::unpaidOrdersChecked, this, [this](const ExchangeReport& report, bool listed) {
        const OrderContext& order = m_engine->order();
        // The order's train code and ride date, joined by a space, name the order in both the log
        // line and the payment row.
        const QString train = order.trainCode + u' ' + order.rideDate;
        m_activity->unpaidOrders(report, listed, train);
        m_ui->payCheck->setText(ActivityText::unpaidOrdersShort(report, listed, train));
        m_ui->payCheck->setStyleSheet(listed ? QStringLiteral("color: #006000;") : QStringLiteral("color: #c00000;"));
        // A login page or a failed check leaves the countdown running; only a page read while
        // logged in that lacks the order stops it, and only while it is running.
        if (!listed && !report.loginPage && ActivityText::failure(report).isEmpty() && m_countdown->isRunning()) {
            // Read while logged in, and the order is not there: nothing to pay for, nothing to count down.
            m_countdown->stop();
            m_ui->payCountdown->hide();
            raiseAlert(BookingAlerts::orderNotFound(m_trip, train));
        }
    });
    connect(
        m_engine, &BookingEngine::choiceWaited, this,
        [this](const QList<int>& waitedFor, const QList<int>& unanswered, qint64 waitedMs, qint64 boundMs, int taken) {
            // Maps candidate indexes to their train codes for the log line.
            const auto codes = [this](const QList<int>& candidates) {
                QStringList list;
                for (int candidate : candidates)
                    list.append(m_engine->candidateCode(candidate));
                return list;
            };
            m_activity->note(ActivityText::choiceWait(codes(waitedFor), codes(unanswered), waitedMs, boundMs,
                                                      m_engine->candidateCode(taken)));
        });
    connect(m_engine, &BookingEngine::alignmentSettled, this,
            [this](qint64 offsetMs, qint64 uncertaintyMs, qint64 presaleQueryLocalMs) {
                const QString at =
                    QDateTime::fromMSecsSinceEpoch(presaleQueryLocalMs).toString(QStringLiteral("HH:mm:ss.zzz"));
                // A negative uncertainty is taken to mean the service clock has not been learned
                // yet, so the local clock is named instead.
                if (uncertaintyMs < 0)
                    m_activity->note(QStringLiteral("对准开售：还不知道服务器的时钟，按本机时钟在 %1 查询").arg(at));
                else
                    m_activity->note(
                        QStringLiteral("对准开售：服务器时钟比本机%1（误差±%2毫秒），开售那一次查询在本机时间 %3 发出")
                            .arg(signedSeconds(offsetMs))
                            .arg((uncertaintyMs + 1) / 2)
                            .arg(at));
            });
    // What came of a push: a line beside the requests', never a message box.
    connect(m_push, &AppriseAlerts::logLine, m_activity, &ActivityLog::note);
    // Each new log line also refreshes the status line, which the activity log builds.
    connect(m_activity, &ActivityLog::lineAdded, this, [this](const QString& line) {
        m_ui->activityLog->appendPlainText(line);
        updateStatusLine();
    });

    connect(m_countdown, &PaymentCountdown::changed, this, &BookingWindow::showCountdown);
    connect(m_countdown, &PaymentCountdown::reminder, this,
            [this](int minutes) { raiseAlert(BookingAlerts::paymentReminder(m_trip, minutes)); });
    connect(m_countdown, &PaymentCountdown::expired, this,
            [this] { m_activity->note(QStringLiteral("付款时间已过：没有付款的订单会被取消")); });
    connect(m_statusTimer, &QTimer::timeout, this, &BookingWindow::updateStatusLine);
    connect(m_presaleTick, &QTimer::timeout, this, &BookingWindow::updateStatusLine);
    connect(m_ui->presaleTime, &QLineEdit::textChanged, this, &BookingWindow::takePresaleTime);
}

// m_engine is set to null after deletion because updateStatusLine() checks it and falls back to -1
// when it is null.
BookingWindow::~BookingWindow() {
    // The engine goes first: no reply may reach a window half taken apart.
    delete m_engine;
    m_engine = nullptr;
}

QString BookingWindow::status() const {
    return m_ui->Label1->text();
}

QString BookingWindow::leftTicketQueryUrl() const {
    return m_engine->leftTicketQueryUrl();
}

QString BookingWindow::orderRequestUrl() const {
    return m_engine->orderRequestUrl();
}

// showEvent runs on every showing; m_loaded limits the centring and load() to the first one.
void BookingWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_loaded)
        return;
    m_loaded = true;
    // Centres the window on the screen's available area, when the window has a screen.
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
    load();
}

// The window's load: the counter and the seat settings are the engine's, the summary is ours.
void BookingWindow::loginRestored() {
    // Passes the new login to the engine; its loginResumed signal then hides the relogin button
    // and writes the log line.
    m_engine->loginRestored();
}

void BookingWindow::load() {
    // The trip summary is read first, so alerts raised once the engine's keep-alive is running
    // already carry the trip.
    qrxx();
    m_engine->load();
    m_statusTimer->start();
    // Enter starts the booking; the presale time is optional, a Tab or a click away.
    m_ui->Command1->setFocus(Qt::OtherFocusReason);
}

void BookingWindow::qrxx() {
    // Read once at load; the fields shown are not refreshed afterwards.
    const TripSummary trip = TripSummary::read();
    m_trip = trip;
    m_ui->qsz->setText(trip.qsz);
    m_ui->zdz->setText(trip.zdz);
    m_ui->ccrq->setText(trip.ccrq);
    m_ui->zx->setText(trip.zx);
    m_ui->ccr->setText(trip.ccr);
    m_ui->sfz->setText(trip.sfz);
    m_ui->sjh->setText(trip.sjh);
    // The candidate list takes precedence over the single train; with neither, the cc field keeps
    // its text.
    if (!trip.candidates.isEmpty())
        m_ui->cc->setText(trip.candidates);
    else if (trip.cc)
        m_ui->cc->setText(*trip.cc);
}

void BookingWindow::startClicked() {
    // The service's date, for a presale time given without one.
    const ServiceClock* clock = m_session ? m_session->serviceClock() : nullptr;
    const qint64 local = QDateTime::currentMSecsSinceEpoch();
    // The service clock converts the local time when it has been learned; otherwise the local time
    // is used, either way as UTC.
    const QDateTime serviceNow =
        QDateTime::fromMSecsSinceEpoch(clock && clock->isKnown() ? clock->toService(local) : local, QTimeZone::utc());
    const std::optional<QDateTime> presale = parsePresaleTime(m_ui->presaleTime->text(), serviceNow);
    // Only a missing result counts as unreadable; a present but invalid moment means polling
    // without a presale moment, as the lines below show.
    if (!presale) {
        m_ui->presaleTime->setStyleSheet(QStringLiteral("background: #ffe0e0;"));
        m_activity->note(
            QStringLiteral("开售时间看不懂：「%1」。请写成 10:00、10:00:00 或 2030-03-01 10:00:00（北京时间），"
                           "或者不填")
                .arg(m_ui->presaleTime->text().trimmed()));
        return;
    }
    // "重新再来" ends the countdown of the order before.
    m_countdown->stop();
    m_ui->payFrame->hide();

    // The countdown and the engine get the same moment; an invalid one clears the countdown and
    // leaves the poll free-running.
    m_presaleCountdown.setPresale(presale->isValid() ? std::optional(presale->toMSecsSinceEpoch()) : std::nullopt);
    m_engine->setPresaleMoment(*presale);
    m_engine->startPolling();
    // Nothing is logged when the engine did not start polling.
    if (!m_engine->isPolling())
        return;
    QString line = QStringLiteral("开始轮询：每%1查询一次").arg(periodText(m_options.pollIntervalMs));
    if (presale->isValid())
        line += QStringLiteral("，对准开售时间 %1（北京时间）").arg(presaleText(*presale));
    m_activity->note(line);
    // The poll runs even without a query address but sends nothing, so the log says so.
    if (m_engine->leftTicketQueryUrl().isEmpty())
        m_activity->note(QStringLiteral("没有选择车次，无法组成查询地址：轮询不会发出查询"));
    updateStatusLine();
}

void BookingWindow::openCaptchaWindow(const OrderContext& order) {
    // The dialog is built once and reused for later orders. The engine's slot is connected first,
    // so finishConfirmation() has set the status before confirmationEnded() reads it.
    if (!m_dialog) {
        OrderCaptchaOptions options;
        options.confirmationTimeoutMs = m_options.orderTimeoutMs;
        options.captchaTimeoutMs = m_options.captchaTimeoutMs;
        m_dialog = std::make_unique<OrderCaptchaDialog>(m_session, m_engine->serviceBase(), options);
        connect(m_dialog.get(), &OrderCaptchaDialog::confirmationFinished, m_engine,
                &BookingEngine::finishConfirmation);
        connect(m_dialog.get(), &OrderCaptchaDialog::confirmationFinished, this, &BookingWindow::confirmationEnded);
    }
    m_dialog->showForOrder(order);
    raiseAlert(BookingAlerts::captchaWindow(m_trip));
}

// After the engine has shown the outcome.
void BookingWindow::confirmationEnded(ConfirmationOutcome outcome) {
    // Logged before the outcome is handled, so every outcome, including a mistyped code, gets its
    // line.
    m_activity->confirmation(m_dialog->confirmation()->lastReport(), outcome);
    switch (outcome) {
    case ConfirmationOutcome::Placed: {
        m_ui->payCheck->setStyleSheet({});
        m_ui->payCheck->setText(QStringLiteral("正在核对未完成订单……"));
        m_ui->payCountdown->show();
        m_ui->payFrame->show();
        m_countdown->start();
        // The deadline as the service counts it, where its clock is known.
        const ServiceClock* clock = m_session ? m_session->serviceClock() : nullptr;
        const bool known = clock && clock->isKnown();
        // The deadline is converted to service time only where the clock is known; the alert is
        // told which it is.
        const qint64 deadline = known ? clock->toService(m_countdown->deadlineMs()) : m_countdown->deadlineMs();
        raiseAlert(BookingAlerts::orderPlaced(m_trip, BookingAlerts::paymentDeadline(deadline, known)));
        return;
    }
    case ConfirmationOutcome::CaptchaWrong:
        return; // another try in the captcha window
    case ConfirmationOutcome::NoReply:
        // The order may be there: the way to look comes first, before any new submission.
        m_countdown->stop();
        m_ui->payCountdown->hide();
        m_ui->payCheck->setStyleSheet(QStringLiteral("color: #c00000;"));
        // No countdown runs here, because it is unknown whether the order exists.
        m_ui->payCheck->setText(QStringLiteral("确认订单没有回复，订单可能已经提交：再次提交前请先查看未完成订单"));
        m_ui->payFrame->show();
        raiseAlert(BookingAlerts::confirmationUnanswered(m_trip, m_engine->status()));
        return;
    case ConfirmationOutcome::LoginLost:
    case ConfirmationOutcome::Failed:
        // The engine has already enabled the start button and set the status that the alert
        // quotes.
        raiseAlert(BookingAlerts::failed(m_trip, m_engine->status()));
        return;
    }
}

void BookingWindow::showCountdown(int secondsLeft) {
    m_ui->payCountdown->setText(QStringLiteral("付款剩余时间 ") + PaymentCountdown::format(secondsLeft));
}

void BookingWindow::updateStatusLine() {
    // Until the presale moment the line counts down to it, by the service's clock where known.
    const ServiceClock* clock = m_session ? m_session->serviceClock() : nullptr;
    // A known offset is passed along, so the countdown can go by the service's clock; otherwise
    // the local clock is used.
    const std::optional<qint64> offset = clock && clock->isKnown() ? std::optional(clock->offsetMs()) : std::nullopt;
    const qint64 local = now();
    const QString countdown = m_presaleCountdown.line(local, offset);
    if (!countdown.isEmpty()) {
        m_ui->statusLine->setText(countdown);
        // Restarting the single-shot tick for the next change makes the countdown redraw exactly
        // when its text changes, not only every 500 ms.
        m_presaleTick->start(int(m_presaleCountdown.msToNextChange(local, offset)));
        return;
    }
    // After the presale moment, or without one, the log's line shows the wait to the next query;
    // -1 stands in while the engine is gone.
    m_ui->statusLine->setText(m_activity->statusLine(m_engine ? m_engine->msToNextQuery() : -1));
}

// The presale time as typed, for the countdown; what the poll aims at is taken at "开始订票".
void BookingWindow::takePresaleTime() {
    const ServiceClock* clock = m_session ? m_session->serviceClock() : nullptr;
    const qint64 local = now();
    const QDateTime serviceNow =
        QDateTime::fromMSecsSinceEpoch(clock && clock->isKnown() ? clock->toService(local) : local, QTimeZone::utc());
    const std::optional<QDateTime> presale = parsePresaleTime(m_ui->presaleTime->text(), serviceNow);
    // An unreadable or empty field just clears the countdown, without the red mark that
    // startClicked() sets.
    m_presaleCountdown.setPresale(presale && presale->isValid() ? std::optional(presale->toMSecsSinceEpoch())
                                                                : std::nullopt);
    updateStatusLine();
}

qint64 BookingWindow::now() const {
    // An injected clock, when given, replaces the system time for the countdowns.
    return m_options.now ? m_options.now() : QDateTime::currentMSecsSinceEpoch();
}

void BookingWindow::raiseAlert(const Alert& alert) {
    m_alerts.alert(alert);
}

void BookingWindow::openAlertSettings() {
    // Created once as a child of the window and shown again on later clicks.
    if (!m_alertSettings)
        m_alertSettings = new AlertSettingsWindow(m_push, this);
    // Beside the booking, not modal: a poll or an order may go on meanwhile.
    m_alertSettings->show();
    m_alertSettings->raise();
    m_alertSettings->activateWindow();
}

void BookingWindow::closeEvent(QCloseEvent* event) {
    // While the browser is visible, the close is refused and nothing is stopped.
    if (m_options.browserVisible && m_options.browserVisible()) {
        event->ignore();
        return;
    }
    event->accept();
    // The engine stops first, so replies still under way are ignored before the timers and the
    // dialog go quiet.
    m_engine->shutDown();
    m_countdown->stop();
    m_statusTimer->stop();
    m_presaleTick->stop();
    if (m_dialog)
        m_dialog->hide();
    // Emitted only after every timer has stopped and the dialog is hidden.
    emit quitRequested();
}
