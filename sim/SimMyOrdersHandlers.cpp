#include "sim/SimHandlers.h"
#include "sim/SimServiceState.h"

namespace {

const QString kMyOrdersPath = QStringLiteral("/order/myOrderAction.do");
const QString kUnpaidOrdersMethod = QStringLiteral("queryMyOrderNotComplete");
const QString kCancelOrderMethod = QStringLiteral("cancelMyOrderNotComplete");

// The unpaid orders of the session (method=queryMyOrderNotComplete), or every order of the
// logged-in account (any other method, or none).
SimReply myOrders(SimServiceState& state, const SimCall& call) {
    const QDateTime now = state.clock.now();
    std::lock_guard<std::mutex> lock(state.mutex);
    const QString user = state.sessions.value(call.sessionId).user;
    SimReply reply;
    if (user.isEmpty()) {
        reply.body = SimPages::pleaseLogIn();
        return reply;
    }
    QList<SimOrder> shown;
    if (call.method == kUnpaidOrdersMethod) {
        // Nothing is ever paid here; an order past its deadline counts as cancelled.
        for (const SimOrder& o : state.orders) {
            if (o.sessionId == call.sessionId && o.payBefore > now && !o.cancelled)
                shown.append(o);
        }
        reply.body = SimPages::unpaidOrdersPage(user, shown);
    } else {
        for (const SimOrder& o : state.orders) {
            if (o.user == user)
                shown.append(o);
        }
        reply.body = SimPages::myOrdersPage(user, shown);
    }
    return reply;
}

// The unpaid orders page's cancel button: an unpaid order of the session, by number. The page shows
// the plain-text reply in its alert.
SimReply cancelOrder(SimServiceState& state, const SimCall& call) {
    const QString number =
        SimForm::value(SimForm::decode(call.request.body, SimForm::Charset::Gbk), QStringLiteral("sequence_no"));
    const QDateTime now = state.clock.now();
    std::lock_guard<std::mutex> lock(state.mutex);
    SimReply reply;
    reply.contentType = "text/plain;charset=UTF-8";
    if (state.sessions.value(call.sessionId).user.isEmpty()) {
        reply.body = QStringLiteral("请先登录。").toUtf8();
        return reply;
    }
    for (SimOrder& o : state.orders) {
        if (o.number == number && o.sessionId == call.sessionId && o.payBefore > now && !o.cancelled) {
            o.cancelled = true;
            reply.body = QStringLiteral("订单%1已取消。").arg(number).toUtf8();
            return reply;
        }
    }
    reply.body = QStringLiteral("没有这个未完成的订单：%1").arg(number).toUtf8();
    return reply;
}

} // namespace

QString SimService::unpaidOrdersPath() {
    return SimRoutes::kPrefix + kMyOrdersPath + QStringLiteral("?method=") + kUnpaidOrdersMethod +
           QStringLiteral("&leftmenu=Y");
}

void SimHandlers::addMyOrders(SimRoutes& routes, SimServiceState& state, SimService&) {
    const QString path = SimRoutes::kPrefix + kMyOrdersPath;
    routes.add(path, kCancelOrderMethod, [&state](const SimCall& call) { return cancelOrder(state, call); });
    routes.add(path, {}, [&state](const SimCall& call) { return myOrders(state, call); });
}
