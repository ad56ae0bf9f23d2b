#include "booking/BookingEngine.h"

#include "booking/ActivityText.h"
#include "booking/AvailabilityDecision.h"
#include "booking/BookingAddresses.h"
#include "booking/CandidatePoll.h"
#include "booking/OrderRequest.h"
#include "booking/ServicePages.h"
#include "channel/ServiceClock.h"
#include "channel/SiteChannel.h"
#include "channel/SiteSession.h"
#include "config/CandidateTrains.h"
#include "settings/ServiceSettings.h"

#include <QTimer>

#include <algorithm>
#include <limits>

namespace {
qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}
} // namespace

BookingEngine::BookingEngine(SiteSession* session, BookingEngineOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_session(session),
      m_ypinet(new SiteChannel(session, m_options.queryTimeoutMs, kQueryChunk, this)),
      m_dpinet(new SiteChannel(session, m_options.orderTimeoutMs, 0, this)),
      m_online(new SiteChannel(session, m_options.keepAliveTimeoutMs, 0, this)),
      m_unpaid(new SiteChannel(session, m_options.orderTimeoutMs, 0, this)),
      m_poll(new CandidatePoll(session, m_ypinet, &m_seats, m_options.queryTimeoutMs, kQueryChunk, this)),
      m_timer1(new QTimer(this)), m_onlientime(new QTimer(this)), m_choiceTimer(new QTimer(this)),
      m_status(QStringLiteral("准备就绪")), m_startCaption(QStringLiteral("开始订票")),
      m_preference(m_options.choiceFloorMs) {
    m_ypinet->setObjectName(QStringLiteral("ypinet"));
    m_dpinet->setObjectName(QStringLiteral("dpinet"));
    m_online->setObjectName(QStringLiteral("online"));
    m_unpaid->setObjectName(QStringLiteral("unpaidOrders"));
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_onlientime->setObjectName(QStringLiteral("onlientime"));
    m_timer1->setInterval(m_options.pollIntervalMs);
    m_onlientime->setInterval(m_options.keepAliveIntervalMs);
    m_choiceTimer->setSingleShot(true);
    m_choiceTimer->setTimerType(Qt::PreciseTimer);

    connect(m_timer1, &QTimer::timeout, this, &BookingEngine::tickTimer1);
    connect(m_onlientime, &QTimer::timeout, this, &BookingEngine::tickOnlientime);
    connect(m_choiceTimer, &QTimer::timeout, this, &BookingEngine::choiceTimedOut);
    connect(m_poll, &CandidatePoll::replied, this, &BookingEngine::queryEnded);
    connect(m_dpinet, &SiteChannel::stateChanged, this, &BookingEngine::orderEnded);
    connect(m_online, &SiteChannel::stateChanged, this, &BookingEngine::keepAliveEnded);
    connect(m_unpaid, &SiteChannel::stateChanged, this, &BookingEngine::unpaidOrdersEnded);
}

BookingEngine::~BookingEngine() = default;

QDate BookingEngine::today() const {
    return m_options.today ? m_options.today() : QDate::currentDate();
}

void BookingEngine::load() {
    if (m_loaded)
        return;
    m_loaded = true;
    m_orderAttempt = 1;
    m_seats = SeatSettings{}; // noSeatAllowed true, noSeatColumn 14
    initpx(m_seats);
    m_base = serviceDynamicBase();
    m_orderRequestUrl = BookingAddresses::orderRequest(m_base);
    m_leftTicketQueryUrl = buildLeftTicketQueryUrl(m_base);
    // The chosen train first, on ypinet with the address above; then the further candidates.
    const QList<JsonValue> trains = CandidateTrains::all();
    QStringList urls{m_leftTicketQueryUrl};
    for (qsizetype i = 1; i < trains.size(); ++i)
        urls.append(buildLeftTicketQueryUrl(m_base, trains.at(i)));
    m_poll->load(trains, urls);
    m_onlientime->start();
}

bool BookingEngine::isPolling() const {
    return m_timer1->isActive();
}

void BookingEngine::setStatus(const QString& status) {
    m_status = status;
    emit statusChanged(status);
}

void BookingEngine::setStartButton(bool enabled, const QString& caption) {
    m_startEnabled = enabled;
    m_startCaption = caption;
    emit startButtonChanged(enabled, caption);
}

void BookingEngine::setResubmitVisible(bool visible) {
    m_resubmitVisible = visible;
    emit resubmitVisibleChanged(visible);
}

void BookingEngine::setPresaleMoment(const QDateTime& moment) {
    m_presale = moment;
}

ExchangeReport BookingEngine::reportOf(const SiteChannel& channel, int state, const QString& reply) const {
    ExchangeReport report = ExchangeReport::of(channel, state, reply);
    report.loginPage = report.completed && report.httpStatus < 400 && ServicePages::isLoginPage(reply, report.url);
    return report;
}

void BookingEngine::startPolling() {
    if (m_shutDown)
        return;
    // A poll started by hand takes the place of one waiting for the login to come back.
    m_resumePolling = false;
    setStartButton(false, m_startCaption);
    setStatus(QStringLiteral("正在轮询"));
    m_takenCandidate = -1;
    m_best.reset();
    m_choiceTimer->stop();
    m_waitedFor.clear();
    m_lastTickMs = -1;
    m_nextTickMs = -1;
    m_settledTold = false;
    if (!m_presale.isValid()) {
        // Free-running, as it always was.
        m_schedule.reset();
        m_timer1->setSingleShot(false);
        m_timer1->setTimerType(Qt::CoarseTimer);
        m_timer1->setInterval(m_options.pollIntervalMs);
        m_timer1->start();
        return;
    }
    m_schedule.emplace(m_presale.toMSecsSinceEpoch(), m_options.pollIntervalMs);
    m_timer1->setSingleShot(true);
    m_timer1->setTimerType(Qt::PreciseTimer);
    planNextQuery();
}

qint64 BookingEngine::msToNextQuery() const {
    if (!m_timer1->isActive())
        return -1;
    if (m_schedule)
        return qMax<qint64>(0, m_nextTickMs - nowMs());
    return m_timer1->remainingTime();
}

// Arms Timer1 for the next query of the aligned poll, by what is known of the service's clock now.
void BookingEngine::planNextQuery() {
    const ServiceClock& clock = *m_session->serviceClock();
    const qint64 now = nowMs();
    const bool probing = m_schedule->probing(clock, now, m_lastTickMs, m_roundTripMs);
    m_nextTickMs = m_schedule->next(clock, now, m_lastTickMs, m_roundTripMs);
    m_timer1->start(int(std::clamp<qint64>(m_nextTickMs - now, 0, std::numeric_limits<int>::max())));
    if (!probing && !m_settledTold) {
        m_settledTold = true;
        emit alignmentSettled(clock.isKnown() ? clock.offsetMs() : 0, clock.isKnown() ? clock.uncertaintyMs() : -1,
                              PresaleSchedule::sendMoment(m_schedule->presaleMs(), clock));
    }
}

// --- the poll ---

void BookingEngine::tickTimer1() {
    if (m_schedule) {
        // The next tick is planned at once, so that Timer1 stays on while polling; each reply
        // plans it again with what its Date header taught.
        m_lastTickMs = nowMs();
        planNextQuery();
    }
    // Without an address (no train chosen) the query fails at its start and finds nothing.
    if (m_leftTicketQueryUrl.isEmpty())
        return;
    // Every candidate's query at once; a tick that falls due while a query still waits for its
    // reply passes for that train.
    m_poll->ask();
}

int BookingEngine::candidateCount() const {
    return m_poll->count();
}

QString BookingEngine::candidateCode(int candidate) const {
    return m_poll->code(candidate);
}

QString BookingEngine::candidateQueryUrl(int candidate) const {
    return m_poll->url(candidate);
}

const SeatSettings& BookingEngine::candidateSeats(int candidate) const {
    return m_poll->seats(candidate);
}

void BookingEngine::queryEnded(int candidate, int state, const QString& reply) {
    if (m_shutDown)
        return;
    SiteChannel* channel = m_poll->channel(candidate);
    if (state == SiteChannel::kStateComplete)
        m_preference.replied(m_poll->sentTick(candidate), nowMs(), channel->elapsedMs());
    if (!m_timer1->isActive() && !m_best) {
        // Another train's reply of the tick whose reply took the tickets: told as it was, but
        // decided on copies, so that nothing of the order under way changes.
        if (m_takenCandidate >= 0 && candidate != m_takenCandidate) {
            SeatSettings seats = m_poll->seats(candidate);
            OrderContext scratch;
            const bool tickets = decideSeat(reply, seats, scratch) != SeatTaken::None;
            emit queryReported(ExchangeReport::of(*channel, state, reply), tickets, candidate);
        }
        return;
    }
    OrderContext order = orderBase(candidate);
    const SeatTaken taken = decideSeat(reply, m_poll->seats(candidate), order);
    const bool tickets = taken != SeatTaken::None;
    if (tickets) {
        // No further tick while the choice between this train and the ones before it is made.
        m_timer1->stop();
        if (!m_best || candidate < m_best->candidate)
            m_best = Sighting{candidate, taken, std::move(order)};
    } else if (m_schedule && !m_best) {
        // The usual round trip is the chosen train's; every reply teaches the service's clock.
        if (candidate == 0 && state == SiteChannel::kStateComplete)
            m_roundTripMs =
                m_roundTripMs == 0 ? m_ypinet->elapsedMs() : (3 * m_roundTripMs + m_ypinet->elapsedMs()) / 4;
        planNextQuery();
    }
    // The order goes out first; the reports follow, so that no listener holds it up.
    const std::optional<Choice> choice = m_best ? settleChoice(false) : std::nullopt;
    emit queryReported(ExchangeReport::of(*channel, state, reply), tickets, candidate);
    if (choice)
        announceChoice(*choice);
}

// The order a candidate's reply is decided into: the next booking of the same train starts from
// the values of the last one (a short detail keeps the earlier fields, as it always did); another
// train starts from an empty order, so that none of the last train's values can go out with it.
OrderContext BookingEngine::orderBase(int candidate) const {
    return CandidateTrains::sameTrain(m_orderTrain, m_poll->train(candidate)) ? m_order : OrderContext{};
}

// Takes the best tickets seen once no higher-ranked candidate's query is still under way, or once
// the wait for them has passed; until then the wait runs.
std::optional<BookingEngine::Choice> BookingEngine::settleChoice(bool boundPassed) {
    QList<int> missing;
    for (int higher = 0; higher < m_best->candidate; ++higher) {
        if (m_poll->isAsking(higher))
            missing.append(higher);
    }
    if (!missing.isEmpty() && !boundPassed) {
        if (!m_choiceTimer->isActive()) {
            m_choiceStartMs = nowMs();
            m_choiceBoundMs = m_preference.boundMs();
            m_choiceTimer->start(int(m_choiceBoundMs));
        }
        for (int higher : std::as_const(missing)) {
            if (!m_waitedFor.contains(higher))
                m_waitedFor.append(higher);
        }
        return std::nullopt;
    }
    m_choiceTimer->stop();
    Choice choice;
    choice.candidate = m_best->candidate;
    choice.taken = m_best->taken;
    choice.waitedFor = m_waitedFor;
    choice.unanswered = missing;
    if (!m_waitedFor.isEmpty()) {
        std::sort(choice.waitedFor.begin(), choice.waitedFor.end());
        choice.waitedMs = nowMs() - m_choiceStartMs;
        choice.boundMs = m_choiceBoundMs;
    }
    m_waitedFor.clear();
    Sighting best = std::move(*m_best);
    m_best.reset();
    takeTickets(std::move(best));
    return choice;
}

void BookingEngine::choiceTimedOut() {
    if (m_shutDown || !m_best)
        return;
    const std::optional<Choice> choice = settleChoice(true);
    if (choice)
        announceChoice(*choice);
}

void BookingEngine::takeTickets(Sighting sighting) {
    setStatus(QStringLiteral("有票啦！"));
    m_timer1->stop();
    m_takenCandidate = sighting.candidate;
    // An order request still under way (one started by "再提交一遍" while polling found tickets
    // again) goes on with its own order and reports for both: the channel takes no second request.
    if (m_dpinet->isExecuting())
        return;
    m_order = std::move(sighting.order);
    m_orderTrain = m_poll->train(sighting.candidate);
    initDingPiao(m_order, m_orderTrain, seatsForOrder(m_poll->seats(sighting.candidate), sighting.taken), today());
    startOrder();
}

void BookingEngine::announceChoice(const Choice& choice) {
    if (!choice.waitedFor.isEmpty())
        emit choiceWaited(choice.waitedFor, choice.unanswered, choice.waitedMs, choice.boundMs, choice.candidate);
    const SeatSettings& seats = m_poll->seats(choice.candidate);
    const int column = choice.taken == SeatTaken::Seat       ? seats.seatColumn
                       : choice.taken == SeatTaken::Fallback ? seats.fallbackColumn
                                                             : seats.noSeatColumn;
    emit orderTrainChosen(m_poll->code(choice.candidate), ActivityText::seatName(column),
                          choice.taken == SeatTaken::Fallback);
    emit ticketsFound();
}

// --- the order request ---

void BookingEngine::startOrder() {
    // An order request still under way (one started by "再提交一遍" while polling found tickets
    // again) goes on and reports for both: the channel takes no second request.
    if (m_dpinet->isExecuting())
        return;
    m_orderAttempt = 1;
    dingPiao();
}

void BookingEngine::dingPiao() {
    // Refused only once the program is closing: nothing more is sent.
    m_orderLogin = m_logins;
    m_dpinet->post(m_orderRequestUrl, orderRequestBody(m_order));
}

void BookingEngine::orderEnded(int state) {
    const QString reply = state == SiteChannel::kStateComplete ? m_dpinet->readAll() : QString();
    if (m_shutDown)
        return;
    ExchangeReport report = reportOf(*m_dpinet, state, reply);
    // An attempt sent before the new login met the session that was lost: a failed attempt like
    // any other, followed by the next one in the new session.
    if (m_orderLogin != m_logins)
        report.loginPage = false;
    const int attempt = m_orderAttempt;
    const QString token = extractToken(reply);
    writeDataFile(m_orderAttempt, reply);
    if (!token.isEmpty()) {
        m_order.token = token;
        emit captchaWindowRequested(m_order);
        emit orderReported(report, attempt, true);
        return;
    }
    setStatus(QStringLiteral("token失败"));
    writeErrorFile(m_orderAttempt, reply);
    if (report.loginPage) {
        // A failed attempt like any other, but the next one waits for the new login: without it
        // every attempt would meet the login page again.
        if (m_orderAttempt < kMaxOrderAttempts)
            ++m_orderAttempt;
        m_resumeOrder = true;
        emit orderReported(report, attempt, false);
        if (!m_shutDown)
            loseLogin();
        return;
    }
    if (m_orderAttempt < kMaxOrderAttempts) {
        setStatus(QStringLiteral("尝试") + QString::number(m_orderAttempt) + QStringLiteral("次"));
        ++m_orderAttempt;
        dingPiao();
        emit orderReported(report, attempt, false);
        return;
    }
    setStartButton(true, m_startCaption);
    setStatus(QStringLiteral("token失败"));
    emit orderReported(report, attempt, false);
    emit gaveUp(attempt);
}

void BookingEngine::resubmit() {
    if (m_shutDown)
        return;
    setResubmitVisible(false);
    startOrder();
}

void BookingEngine::finishConfirmation(ConfirmationOutcome outcome) {
    if (m_shutDown)
        return;
    switch (outcome) {
    case ConfirmationOutcome::Placed:
        setResubmitVisible(true);
        setStatus(QStringLiteral("订到了！"));
        setStartButton(true, QStringLiteral("重新再来"));
        checkUnpaidOrders();
        return;
    case ConfirmationOutcome::CaptchaWrong:
        // The booking goes on in the captcha window, with a new picture.
        setStatus(QStringLiteral("验证码输入有误"));
        return;
    case ConfirmationOutcome::LoginLost:
        setStatus(QStringLiteral("出错了！"));
        setStartButton(true, m_startCaption);
        loseLogin();
        return;
    case ConfirmationOutcome::Failed:
    case ConfirmationOutcome::NoReply:
        setStatus(QStringLiteral("出错了！"));
        setStartButton(true, m_startCaption);
        return;
    }
}

// --- a lost login ---

void BookingEngine::loseLogin() {
    if (m_timer1->isActive()) {
        m_timer1->stop();
        m_resumePolling = true;
    }
    // The outcome of a booking that has ended stays in view; the log and the alert tell the rest.
    if (m_status != u"出错了！" && m_status != u"订到了！") {
        if (m_status != u"登录已失效")
            m_statusBeforeLoss = m_status;
        setStatus(QStringLiteral("登录已失效"));
    }
    if (m_loginLost)
        return;
    m_loginLost = true;
    emit loginLost();
}

void BookingEngine::loginRestored() {
    if (m_shutDown || !m_loginLost)
        return;
    m_loginLost = false;
    ++m_logins;
    const bool polling = m_resumePolling;
    const bool ordering = m_resumeOrder && !m_dpinet->isExecuting();
    const bool checking = m_resumeUnpaidCheck;
    m_resumePolling = false;
    m_resumeOrder = false;
    m_resumeUnpaidCheck = false;
    if (checking) {
        // Back to what the confirmation said, until the check says more.
        if (m_status == u"登录已失效")
            setStatus(QStringLiteral("订到了！"));
        checkUnpaidOrders();
    }
    if (ordering) {
        setStatus(QStringLiteral("尝试") + QString::number(m_orderAttempt) + QStringLiteral("次"));
        dingPiao();
    } else if (polling) {
        startPolling();
    } else if (m_status == u"登录已失效") {
        // Nothing to take up: a booking under way (the order captcha window waiting for its code, an
        // order attempt still on its way) shows again what it showed before the loss.
        setStatus(m_startEnabled || m_statusBeforeLoss.isEmpty() ? QStringLiteral("准备就绪") : m_statusBeforeLoss);
    }
    emit loginResumed(polling && !ordering, ordering);
}

// --- the unpaid orders ---

void BookingEngine::checkUnpaidOrders() {
    m_unpaidLogin = m_logins;
    m_unpaid->get(BookingAddresses::unpaidOrders(m_base));
}

void BookingEngine::unpaidOrdersEnded(int state) {
    const QString reply = state == SiteChannel::kStateComplete ? m_unpaid->readAll() : QString();
    if (m_shutDown)
        return;
    const ExchangeReport report = reportOf(*m_unpaid, state, reply);
    if (report.loginPage && m_unpaidLogin != m_logins) {
        // Asked in the session that was lost: asked again in the new one.
        checkUnpaidOrders();
        return;
    }
    const bool listed = report.completed && report.httpStatus < 400 && !report.loginPage &&
                        ServicePages::listsOrder(reply, m_order.trainCode, m_order.rideDate);
    statusAfterUnpaidCheck(report, listed);
    emit unpaidOrdersChecked(report, listed);
    if (report.loginPage) {
        // The check is made again once the user has logged in anew.
        m_resumeUnpaidCheck = true;
        loseLogin();
    }
}

// Only a page read while logged in can tell that the order is not there; a failed check tells
// nothing about it, and "订到了！" stays with the check's failure beside it.
void BookingEngine::statusAfterUnpaidCheck(const ExchangeReport& report, bool listed) {
    if (!m_startEnabled || (m_status != u"订到了！" && m_status != u"未找到订单！" && m_status != u"登录已失效"))
        return; // a new booking has begun meanwhile
    if (report.loginPage)
        setStatus(QStringLiteral("登录已失效"));
    else if (listed)
        setStatus(QStringLiteral("订到了！"));
    else if (report.completed && report.httpStatus < 400)
        setStatus(QStringLiteral("未找到订单！"));
}

// --- the keep-alive ---

void BookingEngine::tickOnlientime() {
    // Off for the length of the fetch, so that the next one comes an interval after this one ended.
    m_onlientime->stop();
    m_keepAliveLogin = m_logins;
    if (!m_online->get(BookingAddresses::keepAlive(m_base)) && !m_shutDown)
        m_onlientime->start();
}

void BookingEngine::keepAliveEnded(int state) {
    if (m_shutDown)
        return;
    m_onlientime->start();
    const QString reply = state == SiteChannel::kStateComplete ? m_online->readAll() : QString();
    ExchangeReport report = reportOf(*m_online, state, reply);
    // A fetch sent before the new login tells of the session that was lost, not of the new one.
    if (m_keepAliveLogin != m_logins)
        report.loginPage = false;
    // The reply's own line first, then what the booking makes of it.
    emit keepAliveReported(report);
    if (report.loginPage && !m_shutDown)
        loseLogin();
}

void BookingEngine::shutDown() {
    m_shutDown = true;
    m_resumePolling = false;
    m_resumeOrder = false;
    m_resumeUnpaidCheck = false;
    m_timer1->stop();
    m_onlientime->stop();
    m_choiceTimer->stop();
}
