#include "OrderConfirmation.h"

#include "SiteChannel.h"

OrderConfirmation::OrderConfirmation(SiteSession* session, int timeoutMs, QObject* parent)
    : QObject(parent), m_zsxd(new SiteChannel(session, timeoutMs, 0, this)) {
    m_zsxd->setObjectName(QStringLiteral("zsxd"));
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
    const QString reply = state == SiteChannel::kStateComplete ? m_zsxd->readAll() : QString();
    // What the service said, for the user to look at: the outcome itself does not read it.
    writeConfirmationFile(reply);
    m_lastReport = ExchangeReport::of(*m_zsxd, state, reply);
    emit finished(judgeConfirmation(state, m_zsxd->httpStatus()));
}
