#pragma once

// What the simulated service recorded, and which of its sessions a client session is in.

#include "channel/SiteSession.h"
#include "sim/SimService.h"

#include <QList>
#include <QNetworkCookie>
#include <QString>

// The requests the service received for path (without the query), in the order they came.
inline QList<SimRequest> requestsFor(const SimService& sim, const QString& path) {
    QList<SimRequest> result;
    for (const SimRequest& r : sim.requests()) {
        if (r.path == path)
            result.append(r);
    }
    return result;
}

// The service's session that the client session's JSESSIONID cookie names, or "".
inline QString sessionIdOf(const SiteSession& session) {
    for (const QNetworkCookie& c : session.cookieJar()->cookies()) {
        if (c.name() == "JSESSIONID")
            return QString::fromLatin1(c.value());
    }
    return {};
}
