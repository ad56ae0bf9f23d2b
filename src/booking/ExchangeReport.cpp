#include "ExchangeReport.h"

#include "SiteChannel.h"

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
    r.url = r.completed ? channel.replyUrl() : QString();
    return r;
}
