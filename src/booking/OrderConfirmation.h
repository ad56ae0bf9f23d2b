#pragma once

#include "booking/Confirmation.h"
#include "booking/ExchangeReport.h"

#include <QObject>
#include <QString>

class SiteChannel;
class SiteSession;

// Posts the order confirmation on its own channel, zsxd, and reports the outcome once the
// channel has: a reply's text goes to "confirm.txt" (a failure leaves the file as it was), and
// finished() tells the outcome (judgeConfirmation()).
//
// One confirmation at a time: submit() while the previous one still runs sends nothing.
class OrderConfirmation : public QObject {
    Q_OBJECT
public:
    explicit OrderConfirmation(SiteSession* session, int timeoutMs, QObject* parent = nullptr);
    ~OrderConfirmation() override;

    // Starts the post. False, and nothing sent, while a confirmation is still under way.
    bool submit(const QString& url, const QString& body);
    bool isExecuting() const;
    SiteChannel* channel() const { return m_zsxd; }
    // What the last confirmation came to, the service's reply text included; set before finished().
    const ExchangeReport& lastReport() const { return m_lastReport; }

signals:
    void finished(ConfirmationOutcome outcome);

private:
    void stateReported(int state);

    SiteChannel* m_zsxd;
    ExchangeReport m_lastReport;
};
