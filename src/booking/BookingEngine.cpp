#include "BookingEngine.h"

#include "AvailabilityDecision.h"
#include "BookingAddresses.h"
#include "OrderContext.h"
#include "OrderRequest.h"
#include "ServiceSettings.h"
#include "SiteChannel.h"

#include <QTimer>

BookingEngine::BookingEngine(SiteSession* session, BookingEngineOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)),
      m_ypinet(new SiteChannel(session, m_options.queryTimeoutMs, kQueryChunk, this)),
      m_dpinet(new SiteChannel(session, m_options.orderTimeoutMs, 0, this)),
      m_online(new SiteChannel(session, m_options.keepAliveTimeoutMs, 0, this)), m_timer1(new QTimer(this)),
      m_onlientime(new QTimer(this)), m_status(QStringLiteral("准备就绪")), m_startCaption(QStringLiteral("开始订票")) {
    m_ypinet->setObjectName(QStringLiteral("ypinet"));
    m_dpinet->setObjectName(QStringLiteral("dpinet"));
    m_online->setObjectName(QStringLiteral("online"));
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_onlientime->setObjectName(QStringLiteral("onlientime"));
    m_timer1->setInterval(m_options.pollIntervalMs);
    m_onlientime->setInterval(m_options.keepAliveIntervalMs);

    connect(m_timer1, &QTimer::timeout, this, &BookingEngine::tickTimer1);
    connect(m_onlientime, &QTimer::timeout, this, &BookingEngine::tickOnlientime);
    connect(m_ypinet, &SiteChannel::stateChanged, this, &BookingEngine::queryEnded);
    connect(m_dpinet, &SiteChannel::stateChanged, this, &BookingEngine::orderEnded);
    connect(m_online, &SiteChannel::stateChanged, this, &BookingEngine::keepAliveEnded);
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

void BookingEngine::startPolling() {
    if (m_shutDown)
        return;
    setStartButton(false, m_startCaption);
    setStatus(QStringLiteral("正在轮询"));
    m_timer1->start();
}

// --- the poll ---

void BookingEngine::tickTimer1() {
    if (m_leftTicketQueryUrl.isEmpty()) {
        // No address could be built: the query fails at its start and finds nothing.
        decideOnReply(QString(), m_seats, OrderContext::current());
        return;
    }
    // A tick that falls due while the previous query still waits for its reply passes.
    if (m_ypinet->isExecuting())
        return;
    m_ypinet->get(m_leftTicketQueryUrl);
}

void BookingEngine::queryEnded(int state) {
    // Only the first chunk is read; a failed query leaves nothing to read and decides on "".
    const QString reply = state == SiteChannel::kStateComplete ? m_ypinet->readChunk(kQueryChunk) : QString();
    if (m_shutDown || !m_timer1->isActive())
        return;
    if (decideOnReply(reply, m_seats, OrderContext::current()))
        ticketsFound();
}

void BookingEngine::ticketsFound() {
    setStatus(QStringLiteral("有票啦！"));
    m_timer1->stop();
    initDingPiao(OrderContext::current(), m_seats, today());
    startOrder();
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
    m_dpinet->post(m_orderRequestUrl, orderRequestBody(OrderContext::current()));
}

void BookingEngine::orderEnded(int state) {
    const QString reply = state == SiteChannel::kStateComplete ? m_dpinet->readAll() : QString();
    if (m_shutDown)
        return;
    const QString token = extractToken(reply);
    writeDataFile(m_orderAttempt, reply);
    if (!token.isEmpty()) {
        OrderContext::current().token = token;
        emit captchaWindowRequested();
        return;
    }
    setStatus(QStringLiteral("token失败"));
    writeErrorFile(m_orderAttempt, reply);
    if (m_orderAttempt < kMaxOrderAttempts) {
        setStatus(QStringLiteral("尝试") + QString::number(m_orderAttempt) + QStringLiteral("次"));
        ++m_orderAttempt;
        dingPiao();
        return;
    }
    setStartButton(true, m_startCaption);
    setStatus(QStringLiteral("token失败"));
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
    if (outcome == ConfirmationOutcome::Placed) {
        setResubmitVisible(true);
        setStatus(QStringLiteral("订到了！"));
        setStartButton(true, QStringLiteral("重新再来"));
    } else {
        setStatus(QStringLiteral("出错了！"));
        setStartButton(true, m_startCaption);
    }
}

// --- the keep-alive ---

void BookingEngine::tickOnlientime() {
    // Off for the length of the fetch, so that the next one comes an interval after this one ended.
    m_onlientime->stop();
    if (!m_online->get(BookingAddresses::keepAlive(m_base)))
        keepAliveEnded();
}

void BookingEngine::keepAliveEnded() {
    if (!m_shutDown)
        m_onlientime->start();
}

void BookingEngine::shutDown() {
    m_shutDown = true;
    m_timer1->stop();
    m_onlientime->stop();
}
