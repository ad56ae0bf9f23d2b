#include "sim/SimHandlers.h"
#include "sim/SimServiceState.h"

namespace {

// The passenger page, which the client fetches to keep its session alive; needs a login.
SimReply passengerPage(SimServiceState& state, const SimCall& call) {
    std::lock_guard<std::mutex> lock(state.mutex);
    const QString user = state.sessions.value(call.sessionId).user;
    SimReply served = user.isEmpty() ? SimReply::toLoginPage() : SimReply();
    if (!user.isEmpty())
        served.body = SimPages::passengerPage(user);
    return served;
}

// The main page, for a visitor logged in or not.
SimReply mainPage(SimServiceState& state, const SimCall& call) {
    std::lock_guard<std::mutex> lock(state.mutex);
    SimReply served;
    served.body = SimPages::mainPage(state.sessions.value(call.sessionId).user);
    return served;
}

} // namespace

void SimHandlers::addMainPages(SimRoutes& routes, SimServiceState& state, SimService&) {
    routes.add(SimRoutes::kPrefix + QLatin1String("/passengerAction.do"), QStringLiteral("queryPagePassenger"),
               [&state](const SimCall& call) { return passengerPage(state, call); });
    routes.add(SimRoutes::kPrefix + QLatin1String("/main.jsp"), {},
               [&state](const SimCall& call) { return mainPage(state, call); });
}
