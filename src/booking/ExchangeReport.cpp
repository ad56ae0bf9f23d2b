/*
 * Builds an ExchangeReport from a SiteChannel once a request has ended. The status, error and
 * address are kept only where they fit whether a reply came.
 */
#include "booking/ExchangeReport.h"

#include "channel/SiteChannel.h"

ExchangeReport ExchangeReport::of(const SiteChannel& channel, int state, const QString& reply) {
    ExchangeReport r;
    r.completed = state == SiteChannel::kStateComplete;
    r.httpStatus = r.completed ? channel.httpStatus() : 0;
    r.timedOut = !r.completed && channel.timedOut();
    r.timeoutMs = channel.timeoutMs();
    r.elapsedMs = channel.elapsedMs();
    r.error = r.completed ? QString() : channel.errorString();
    r.reply = reply;
    r.sent = channel.requestSent();
    if (r.completed)
        r.url = channel.redirectUrl().isEmpty() ? channel.replyUrl() : channel.redirectUrl();
    return r;
}
