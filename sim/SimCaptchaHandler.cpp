/*
 * Serves the captcha image route. A query naming one of the two captcha kinds gets a fresh code,
 * which is stored in the caller's session and sent out through the service's captchaIssued signal.
 * The code is then rendered as a JPEG that the client is asked not to cache.
 */
#include "sim/SimCaptcha.h"
#include "sim/SimHandlers.h"
#include "sim/SimServiceState.h"

namespace {

// ?rand=lrand: the login captcha; ?rand=randp: the order captcha. Every image draws a new code for
// the session, replacing the previous one of that kind.
std::optional<SimReply> captcha(SimServiceState& state, SimService& service, const SimCall& call) {
    SimReply reply;
    const QString rand = SimForm::value(call.query, QStringLiteral("rand"));
    // Any other rand value, an absent one included, makes the handler return no reply at all.
    if (rand != QLatin1String("lrand") && rand != QLatin1String("randp"))
        return std::nullopt;
    const SimService::CaptchaKind kind =
        rand == QLatin1String("lrand") ? SimService::CaptchaKind::Login : SimService::CaptchaKind::Order;
    const QString code = SimCaptcha::randomCode();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // operator[] creates the session when the id is new, so a captcha can be issued before
        // anyone logs in.
        SimSession& s = state.sessions[call.sessionId];
        (kind == SimService::CaptchaKind::Login ? s.loginCaptcha : s.orderCaptcha) = code;
    }
    // The signal is emitted after the lock block has ended, so connected slots never run while the
    // state's mutex is held.
    emit service.captchaIssued(call.sessionId, kind, code);
    reply.contentType = "image/jpeg";
    reply.body = SimCaptcha::renderJpeg(code);
    // Each fetch replaces the session's code, so a cached image would show a code that no longer
    // matches.
    reply.headers.append({QByteArray("Cache-Control"), QByteArray("no-cache")});
    reply.headers.append({QByteArray("Pragma"), QByteArray("no-cache")});
    reply.headers.append({QByteArray("Expires"), QByteArray("0")});
    return reply;
}

} // namespace

void SimHandlers::addCaptcha(SimRoutes& routes, SimServiceState& state, SimService& service) {
    routes.add(SimRoutes::kPrefix + QLatin1String("/passCodeAction.do"), {},
               [&state, &service](const SimCall& call) { return captcha(state, service, call); });
}
