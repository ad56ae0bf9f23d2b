#pragma once

#include "sim/SimForm.h"
#include "sim/SimReply.h"
#include "sim/SimTypes.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>

// A request as a handler sees it: the session that serves it (opened for it, perhaps) and its
// query read as the servlet container reads it (GBK).
struct SimCall {
    const SimRequest& request;
    const QString& sessionId;
    const QList<SimForm::Field>& query;
    const QString& method; // the query's "method", "" when none
};

// The reply to a call; nothing when the address does not know the request (a 404 page goes out).
using SimHandler = std::function<std::optional<SimReply>(const SimCall& call)>;

// Which handler answers which address. Each area of the service adds its addresses once, when the
// service is made (SimHandlers.h); the server's threads then only read the table.
//
//   routes.add(SimRoutes::kPrefix + "/loginAction.do", "login", handler);   // ?method=login
//   routes.add(SimRoutes::kPrefix + "/loginAction.do", {}, otherHandler);   // every other method
class SimRoutes {
public:
    // Where every address of the service lies.
    static inline const QString kPrefix = QStringLiteral("/otsweb");

    // The requests for path (no query) whose "method" is method; an empty method: the requests for
    // path whose method has no handler of its own (none included). The HTTP method is not looked at.
    void add(const QString& path, const QString& method, SimHandler handler);

    // The handler's reply; nothing when no handler takes the call or the one that does knows it not.
    std::optional<SimReply> route(const SimCall& call) const;

private:
    // path -> method -> handler; the empty method for every other.
    QHash<QString, QHash<QString, SimHandler>> m_handlers;
};
