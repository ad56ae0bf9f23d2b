#include "booking/OrderConfirmation.h"

#include "channel/SiteChannel.h"

OrderConfirmation::OrderConfirmation(SiteSession* session, int timeoutMs, QObject* parent)
    : QObject(parent), m_zsxd(new SiteChannel(session, timeoutMs, 0, this)) {
    m_zsxd->setObjectName(QStringLiteral("zsxd"));
    // A confirmation that reached the service places an order: it is never sent twice, and one
    // whose connection fails after sending is reported as such (NoReply), not retried.
    m_zsxd->setSendOnce(true);
    connect(m_zsxd, &SiteChannel::stateChanged, this, &OrderConfirmation::stateReported);
}

OrderConfirmation::~OrderConfirmation() = default;

bool OrderConfirmation::submit(const QString& url, const QString& body) {
    return m_zsxd->post(url, body);
}

bool OrderConfirmation::isExecuting() const {
    return m_zsxd->isExecuting();
}

void OrderConfirmation::stateReported(int state) {
    if (state != SiteChannel::kStateComplete && state != SiteChannel::kStateError)
        return;
    const bool completed = state == SiteChannel::kStateComplete;
    const QString reply = completed ? m_zsxd->readAll() : QString();
    // What the service said, for the user to look at; a failed exchange said nothing, and the
    // file keeps the last reply that came.
    if (completed)
        writeConfirmationFile(reply);
    m_lastReport = ExchangeReport::of(*m_zsxd, state, reply);
    const ConfirmationOutcome outcome =
        judgeConfirmation(completed, m_lastReport.sent, m_lastReport.httpStatus, reply, m_lastReport.url);
    m_lastReport.loginPage = outcome == ConfirmationOutcome::LoginLost;
    emit finished(outcome);
}
