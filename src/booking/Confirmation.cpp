/*
 * Builds the form body of the order confirmation and judges what came of it from the channel's
 * state, HTTP status, reply text and final address. It also writes the reply as one line to
 * confirm.txt in the program folder.
 */
#include "booking/Confirmation.h"

#include "booking/PercentEncoding.h"
#include "booking/ServicePages.h"
#include "files/WholeFile.h"
#include "settings/ProgramFolder.h"

namespace {
constexpr int kFirstRedirectStatus = 300;
constexpr int kFirstErrorStatus = 400;
constexpr int kFirstServerErrorStatus = 500;
} // namespace

// The OrderContext values go in as they stand. Only the station and passenger names come from
// their encoded fields, and nothing else is encoded here. Empty and constant fields such as
// seat_type_code, bed_level_order_num and checkbox9 are sent exactly as written.
QString confirmationBody(const OrderContext& o) {
    // The value is static, so the placeholder text is percent-encoded as UTF-8 once, at the first
    // call.
    static const QString kTextField = percentEncodeUtf8(QStringLiteral("中文或拼音首字母"));
    return QStringLiteral("randCode=") + o.captchaCode + QStringLiteral("&orderRequest.to_station_name=") +
           o.encodedToStationName + QStringLiteral("&orderRequest.train_no=") + o.trainId +
           QStringLiteral("&orderRequest.id_mode=Y") + QStringLiteral("&orderRequest.train_date=") + o.rideDate +
           QStringLiteral("&orderRequest.end_time=") + o.arriveTime + QStringLiteral("&passenger_1_mobileno=") +
           o.mobileNo + QStringLiteral("&passenger_1_ticket=1") +
           QStringLiteral("&orderRequest.bed_level_order_num=000000000000000000000000000000") +
           QStringLiteral("&orderRequest.from_station_telecode=") + o.fromTelecode +
           QStringLiteral("&orderRequest.ticket_type_order_num=") + QStringLiteral("&orderRequest.cancel_flag=1") +
           QStringLiteral("&orderRequest.from_station_name=") + o.encodedFromStationName +
           QStringLiteral("&passenger_1_cardno=") + o.idCardNo + QStringLiteral("&textfield=") + kTextField +
           QStringLiteral("&passengerTickets=") + o.passengerTickets + QStringLiteral("&passenger_1_cardtype=1") +
           QStringLiteral("&passenger_1_name=") + o.encodedPassengerName +
           QStringLiteral("&orderRequest.seat_type_code=") + QStringLiteral("&orderRequest.start_time=") + o.startTime +
           QStringLiteral("&orderRequest.to_station_telecode=") + o.toTelecode +
           QStringLiteral("&orderRequest.station_train_code=") + o.trainCode + QStringLiteral("&passenger_1_seat=") +
           o.passengerSeat + QStringLiteral("&org.apache.struts.taglib.html.TOKEN=") + o.token +
           QStringLiteral("&orderRequest.reserve_flag=A") + QStringLiteral("&oldPassengers=") +
           QStringLiteral("&checkbox9=Y");
}

ConfirmationOutcome judgeConfirmation(bool completed, bool sent, int httpStatus, const QString& reply,
                                      const QString& finalUrl) {
    // For a query that did not complete, sent tells a request that went out, whose order may exist
    // (NoReply), from one that never left (Failed).
    if (!completed)
        return sent ? ConfirmationOutcome::NoReply : ConfirmationOutcome::Failed;
    // A gateway (502, 503, 504) or the service itself failing after the confirmation arrived
    // cannot tell whether the order was placed behind it.
    if (httpStatus >= kFirstServerErrorStatus)
        return ConfirmationOutcome::NoReply;
    // A status from 400 to 499 is taken as a refused confirmation.
    if (httpStatus >= kFirstErrorStatus)
        return ConfirmationOutcome::Failed;
    // The login check runs before the redirect check, so a reply or final address showing the
    // login page gives LoginLost even under a 3xx status. Traced cases: 503 gives NoReply, 404
    // gives Failed, 302 elsewhere gives NoReply, and 200 naming a wrong captcha gives
    // CaptchaWrong.
    if (ServicePages::isLoginPage(reply, finalUrl))
        return ConfirmationOutcome::LoginLost;
    // A redirect the channel did not follow (to plain http, past the hop limit) leads to the page
    // that would have told the outcome; only where it leads is known.
    if (httpStatus >= kFirstRedirectStatus)
        return ConfirmationOutcome::NoReply;
    if (ServicePages::saysCaptchaWrong(reply))
        return ConfirmationOutcome::CaptchaWrong;
    // Any status below 300 whose reply is neither the login page nor a wrong-captcha notice counts
    // as placed.
    return ConfirmationOutcome::Placed;
}

bool writeConfirmationFile(const QString& reply) {
    // This returns writeTextLine's result, so false means the reply was not saved.
    return WholeFile::writeTextLine(ProgramFolder::file(QStringLiteral("confirm.txt")), reply);
}
