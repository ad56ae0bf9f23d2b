#pragma once

#include <QMetaType>
#include <QString>

class SiteChannel;

// What one request of the booking came to, as its channel told it: enough for the activity log
// to say in plain words what happened.
struct ExchangeReport {
    bool completed = false; // a reply came (state 12), whatever its HTTP status
    int httpStatus = 0;     // the reply's status; 0 without a reply
    bool timedOut = false;  // failed by running out of time
    int timeoutMs = 0;      // the channel's time-out
    qint64 elapsedMs = 0;   // from the start of the request to its reply or failure
    QString error;          // why it failed, in words for the user; empty after a reply
    QString reply;          // the reply text the booking read (a left-ticket reply's first 1024 bytes)
    bool sent = false;      // the request left for the service (after a failure: it may have acted on it)
    // Where the reply leads: the address it came from after the redirects followed, or, for a
    // redirect the client did not follow (https to http, too many hops), the address that
    // redirect points to; "" without a reply.
    QString url;
    bool loginPage = false; // the reply is the service's login page: the login is gone (set by the booking)

    // The channel's account of its last request, with the text read from it.
    static ExchangeReport of(const SiteChannel& channel, int state, const QString& reply);
};

Q_DECLARE_METATYPE(ExchangeReport)
