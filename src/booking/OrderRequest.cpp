#include "OrderRequest.h"

#include "PercentEncoding.h"
#include "ProgramFolder.h"
#include "RideDate.h"
#include "SelectedTrain.h"
#include "StationTable.h"
#include "TextMatch.h"
#include "TripSettings.h"
#include "WholeFile.h"

void initDingPiao(OrderContext& order, const SeatSettings& seats, const QDate& today) {
    const JsonValue train = SelectedTrain::get();
    if (train.isObject())
        order.trainId = train.Item(QStringLiteral("id")).toText();
    order.rideDate = readSetting(QStringLiteral("ccrq"));
    order.fromStationName = readSetting(QStringLiteral("qsz"));
    order.toStationName = readSetting(QStringLiteral("zdz"));
    order.fromTelecode = stationCode(order.fromStationName);
    order.toTelecode = stationCode(order.toStationName);
    order.queryDate = RideDate::toText(today);
    order.duration = seats.durationCell;
    if (train.isObject())
        order.startTime = train.Item(QStringLiteral("start_time")).toText();
    order.encodedToStationName = percentEncodeUtf8(order.toStationName);
    order.mobileNo = readSetting(QStringLiteral("sjh"));
    order.encodedFromStationName = percentEncodeUtf8(order.fromStationName);
    order.idCardNo = readSetting(QStringLiteral("sfz"));
    order.encodedPassengerName = percentEncodeUtf8(readSetting(QStringLiteral("ccr")));
    const QString seatCode = QString::number(seats.seatCode);
    order.passengerTickets = seatCode + QStringLiteral(",1,") + order.encodedPassengerName + QStringLiteral(",1,") +
                             order.idCardNo + u',' + order.mobileNo + QStringLiteral(",N");
    order.passengerSeat = seatCode;
}

QString orderRequestBody(const OrderContext& o) {
    return QStringLiteral("station_train_code=") + o.trainId + QStringLiteral("&train_date=") + o.rideDate +
           QStringLiteral("&seattype_num=") + QStringLiteral("&from_station_telecode=") + o.fromTelecode +
           QStringLiteral("&to_station_telecode=") + o.toTelecode + QStringLiteral("&include_student=0") +
           QStringLiteral("&from_station_telecode_name=") + o.fromStationName +
           QStringLiteral("&to_station_telecode_name=") + o.toStationName + QStringLiteral("&round_train_date=") +
           o.queryDate + QStringLiteral("&round_start_time_str=00:00--24:00") + QStringLiteral("&single_round_type=1") +
           QStringLiteral("&train_pass_type=QB") + QStringLiteral("&train_class_arr=QB#D#Z#T#K#QT#") +
           QStringLiteral("&start_time_str=00:00--24:00") + QStringLiteral("&lishi=") + o.duration +
           QStringLiteral("&train_start_time=") + o.startTime + QStringLiteral("&trainno=") + o.trainNumber +
           QStringLiteral("&arrive_time=") + o.arriveTime + QStringLiteral("&from_station_name=") +
           o.detailFromStation + QStringLiteral("&to_station_name=") + o.detailToStation +
           QStringLiteral("&ypInfoDetail=") + o.ticketDetail;
}

QString extractToken(const QString& reply) {
    QString match = firstMatch(reply, QStringLiteral("(org.apache.struts.taglib.html.TOKEN\" value\\S\"\\w+\")"));
    match.remove(QStringLiteral("org.apache.struts.taglib.html.TOKEN\" value="));
    match.remove(u'"');
    return match;
}

QString orderReplyFileName(const QString& kind, int attempt) {
    return kind + QString::number(attempt) + QStringLiteral(".txt");
}

bool writeDataFile(int attempt, const QString& reply) {
    return WholeFile::writeTextLine(ProgramFolder::file(orderReplyFileName(QStringLiteral("data"), attempt)), reply);
}

bool writeErrorFile(int attempt, const QString& reply) {
    return WholeFile::writeTextLine(ProgramFolder::file(orderReplyFileName(QStringLiteral("error"), attempt)), reply);
}
