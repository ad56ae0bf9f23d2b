#include "sim/SimHandlers.h"
#include "sim/SimServiceState.h"

namespace {

// A fresh token for the session, on the page the confirmation posts from; the session keeps the
// request's fields for the order that the token will place.
SimReply orderRequest(SimServiceState& state, const SimCall& call) {
    const QList<SimForm::Field> form = SimForm::decode(call.request.body, SimForm::Charset::Gbk);
    std::lock_guard<std::mutex> lock(state.mutex);
    SimSession& s = state.sessions[call.sessionId];
    SimReply reply;
    if (s.user.isEmpty())
        return SimReply::toLoginPage();
    s.token = SimServiceState::newToken();
    s.orderRequestFields = form;
    s.orderRequestBody = call.request.body;
    reply.body = SimPages::orderRequestPage(s.user, s.token);
    return reply;
}

} // namespace

void SimHandlers::addOrderRequest(SimRoutes& routes, SimServiceState& state, SimService&) {
    routes.add(SimRoutes::kPrefix + QLatin1String("/order/querySingleAction.do"), QStringLiteral("submutOrderRequest"),
               [&state](const SimCall& call) { return orderRequest(state, call); });
}
