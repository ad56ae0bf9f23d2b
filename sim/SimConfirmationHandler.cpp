/*
 * Handles the passenger confirmation post that places an order. Under the state's mutex it checks
 * the login, the session's order captcha and its one-shot token. It then builds an order from the
 * posted form plus the fields remembered from the earlier order request, numbers it from the
 * shared serial, and appends it to the state's orders. The success page and the orderPlaced signal
 * are produced only after the lock is released.
 */
#include "sim/SimHandlers.h"
#include "sim/SimServiceState.h"

namespace {

// The order captcha first (a wrong one leaves the token for another try, unless
// wrongCaptchaSpendsToken), then the token, which is consumed whether it matches or not; then the
// order is placed with the fields of the order request that issued the token.
SimReply confirmation(SimServiceState& state, SimService& service, const SimCall& call) {
    const QByteArray& body = call.request.body;
    // The client percent-encodes this form's values as UTF-8.
    const QList<SimForm::Field> form = SimForm::decode(body, SimForm::Charset::Utf8);
    bool tokenSent = false;
    const QString token = SimForm::value(form, QStringLiteral("org.apache.struts.taglib.html.TOKEN"), &tokenSent);
    const QString code = SimForm::value(form, QStringLiteral("randCode"));
    SimReply reply;
    std::optional<SimOrder> placed;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        SimSession& s = state.sessions[call.sessionId];
        // A session without a user is sent to the login page before the captcha or token is
        // touched, so both survive for a later attempt.
        if (s.user.isEmpty())
            return SimReply::toLoginPage();
        const QString expectedCode = s.orderCaptcha;
        // The captcha is cleared before comparing, so each code is good for exactly one attempt
        // and a mismatch needs a new image.
        s.orderCaptcha.clear();
        if (expectedCode.isEmpty() || code.compare(expectedCode, Qt::CaseInsensitive) != 0) {
            if (state.wrongCaptchaSpendsToken)
                s.token.clear();
            reply.body = SimPages::confirmationCaptchaWrong();
            return reply;
        }
        const QString expectedToken = s.token;
        s.token.clear();
        // tokenSent tells an absent field from an empty one. An empty stored token, never issued
        // or already spent here, always fails.
        if (!tokenSent || expectedToken.isEmpty() || token != expectedToken) {
            reply.body = SimPages::confirmationTokenWrong();
            return reply;
        }
        SimOrder order;
        // For a repeated key, only its first occurrence is kept.
        for (const SimForm::Field& f : form) {
            if (!order.fields.contains(f.key))
                order.fields.insert(f.key, f.value);
        }
        const auto field = [&order](const char* key) {
            return order.fields.value(QString::fromLatin1(key));
        };
        // The serial is incremented under the lock, so numbers are unique and rising. For example,
        // the 42nd order gets E000000042.
        order.number = QStringLiteral("E") + QString::number(++state.orderSerial).rightJustified(9, u'0');
        order.sessionId = call.sessionId;
        order.user = s.user;
        order.passengerName = field("passenger_1_name");
        order.idCardNo = field("passenger_1_cardno");
        order.mobileNo = field("passenger_1_mobileno");
        order.seatType = field("passenger_1_seat");
        order.trainNo = field("orderRequest.train_no");
        order.trainCode = field("orderRequest.station_train_code");
        order.trainDate = field("orderRequest.train_date");
        order.fromTelecode = field("orderRequest.from_station_telecode");
        order.toTelecode = field("orderRequest.to_station_telecode");
        order.fromStationName = field("orderRequest.from_station_name");
        order.toStationName = field("orderRequest.to_station_name");
        order.body = body;
        order.placedAt = state.clock.now();
        // The deadline is taken from the service clock, so a test's clock offset shifts both the
        // placing time and the deadline.
        order.payBefore = order.placedAt.addSecs(SimOrder::kPayWithinMinutes * 60);
        for (const SimForm::Field& f : s.orderRequestFields) {
            if (!order.requestFields.contains(f.key))
                order.requestFields.insert(f.key, f.value);
        }
        order.requestFromStationName = order.requestFields.value(QStringLiteral("from_station_telecode_name"));
        order.requestToStationName = order.requestFields.value(QStringLiteral("to_station_telecode_name"));
        order.requestBody = s.orderRequestBody;
        state.orders.append(order);
        // A copy leaves the lock block so the page and the signal can be produced without holding
        // the mutex.
        placed = order;
    }
    reply.body = SimPages::confirmationSucceeded(*placed);
    emit service.orderPlaced(*placed);
    return reply;
}

} // namespace

void SimHandlers::addConfirmation(SimRoutes& routes, SimServiceState& state, SimService& service) {
    routes.add(SimRoutes::kPrefix + QLatin1String("/order/confirmPassengerAction.do"),
               QStringLiteral("confirmPassengerInfoSingle"),
               [&state, &service](const SimCall& call) { return confirmation(state, service, call); });
}
