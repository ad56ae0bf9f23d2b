#include "sim/SimHandlers.h"
#include "sim/SimServiceState.h"

namespace {

// Captcha first, then account and password; success marks the session logged in. The captcha
// code is used up by the attempt, whatever its outcome.
SimReply login(SimServiceState& state, SimService& service, const SimCall& call) {
    const QList<SimForm::Field> form = SimForm::decode(call.request.body, SimForm::Charset::Gbk);
    const QString user = SimForm::value(form, QStringLiteral("loginUser.user_name"));
    const QString password = SimForm::value(form, QStringLiteral("user.password"));
    const QString code = SimForm::value(form, QStringLiteral("randCode"));
    SimReply reply;
    bool success = false;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        SimSession& s = state.sessions[call.sessionId];
        const QString expected = s.loginCaptcha;
        s.loginCaptcha.clear();
        if (expected.isEmpty() || code.compare(expected, Qt::CaseInsensitive) != 0) {
            reply.body = SimPages::loginCaptchaWrong();
        } else if (!state.accounts.contains(user)) {
            reply.body = SimPages::loginUnknownUser();
        } else if (state.accounts.value(user) != password) {
            reply.body = SimPages::loginPasswordWrong();
        } else {
            s.user = user;
            success = true;
            reply.body = SimPages::loginSucceeded(user);
        }
    }
    emit service.loginAttempted(call.sessionId, user, success);
    return reply;
}

// Any other method (method=init, where a page that needs a login sends the visitor): the login form.
SimReply loginPage() {
    SimReply reply;
    reply.body = SimPages::loginForm();
    return reply;
}

} // namespace

void SimHandlers::addLogin(SimRoutes& routes, SimServiceState& state, SimService& service) {
    const QString path = SimRoutes::kPrefix + QLatin1String("/loginAction.do");
    routes.add(path, QStringLiteral("login"),
               [&state, &service](const SimCall& call) { return login(state, service, call); });
    routes.add(path, {}, [](const SimCall&) { return loginPage(); });
}
