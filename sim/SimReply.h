#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// A reply of the service as a handler builds it, before it is sent (and perhaps spoiled by a
// fault, SimDelivery).
struct SimReply {
    int status = 200;
    QByteArray contentType = "text/html;charset=UTF-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    // Where a page that needs a login sends a session without one, as the service's filter does.
    static SimReply toLoginPage() {
        SimReply reply;
        reply.status = 302;
        reply.headers.append({QByteArray("Location"), QByteArray("/otsweb/loginAction.do?method=init")});
        return reply;
    }
};
