/*
 * Builds the service's addresses by putting fixed paths after the dynamic site's base, and builds
 * the left-ticket query of a train from the trip settings. trainNo reads a train object's "id".
 * getTrainNo and the one-argument buildLeftTicketQueryUrl apply it to SelectedTrain::get(). The
 * two-argument form reads the ride date and both station telecodes only once that id is found.
 */
#include "booking/BookingAddresses.h"

#include "config/SelectedTrain.h"
#include "settings/StationTable.h"
#include "settings/TripSettings.h"

namespace BookingAddresses {

QString leftTicketQuery(const QString& base, const QString& rideDate, const QString& fromTelecode,
                        const QString& toTelecode, const QString& trainNo) {
    // The values are joined in by plain concatenation; only the fixed tail carries
    // percent-escapes.
    return base + QStringLiteral("/otsweb/order/querySingleAction.do?method=queryLeftTicket&orderRequest.train_date=") +
           rideDate + QStringLiteral("&orderRequest.from_station_telecode=") + fromTelecode +
           QStringLiteral("&orderRequest.to_station_telecode=") + toTelecode +
           QStringLiteral("&orderRequest.train_no=") + trainNo +
           QStringLiteral("&trainPassType=QB&trainClass=Z%23&includeStudent=00&seatTypeAndNum="
                          "&orderRequest.start_time_str=00%3A00--24%3A00");
}

QString orderRequest(const QString& base) {
    return base + QStringLiteral("/otsweb/order/querySingleAction.do?method=submutOrderRequest");
}

QString keepAlive(const QString& base) {
    return base + QStringLiteral("/otsweb/passengerAction.do?method=queryPagePassenger");
}

QString orderCaptcha(const QString& base) {
    return base + QStringLiteral("/otsweb/passCodeAction.do?rand=randp&0.16342190623387365");
}

QString confirmation(const QString& base) {
    return base + QStringLiteral("/otsweb/order/confirmPassengerAction.do?method=confirmPassengerInfoSingle");
}

QString unpaidOrders(const QString& base) {
    return base + QStringLiteral("/otsweb/order/myOrderAction.do?method=queryMyOrderNotComplete&leftmenu=Y");
}

} // namespace BookingAddresses

namespace {

// Gives nothing for a value that is not an object, or for an object whose "id" item isNone();
// otherwise it gives the id as text.
std::optional<QString> trainNo(const JsonValue& train) {
    if (!train.isObject())
        return std::nullopt;
    const JsonValue id = train.Item(QStringLiteral("id"));
    if (id.isNone())
        return std::nullopt;
    return id.toText();
}

} // namespace

std::optional<QString> getTrainNo() {
    return trainNo(SelectedTrain::get());
}

QString buildLeftTicketQueryUrl(const QString& base) {
    return buildLeftTicketQueryUrl(base, SelectedTrain::get());
}

QString buildLeftTicketQueryUrl(const QString& base, const JsonValue& train) {
    // Every piece first: the address is built in one step or not at all.
    const std::optional<QString> no = trainNo(train);
    // Without an id the settings are not read and the address is the empty string, which
    // tickTimer1 takes to mean that no query is sent.
    if (!no)
        return {};
    return BookingAddresses::leftTicketQuery(base, readSetting(QStringLiteral("ccrq")),
                                             stationCode(readSetting(QStringLiteral("qsz"))),
                                             stationCode(readSetting(QStringLiteral("zdz"))), *no);
}
