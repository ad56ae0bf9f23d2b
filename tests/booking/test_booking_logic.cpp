// The booking engine's texts, checked byte for byte against what the service expects: the
// left-ticket query address, the order request and confirmation bodies, the token, the fill of
// OrderContext, the reply files, how a confirmation's outcome is judged, and what the booking
// recognises in the service's pages (the login page, the booked train among the unpaid orders).

#include "booking/BookingAddresses.h"
#include "booking/Confirmation.h"
#include "booking/OrderContext.h"
#include "booking/OrderRequest.h"
#include "booking/PreferenceWait.h"
#include "booking/SeatSettings.h"
#include "booking/ServicePages.h"
#include "config/SelectedTrain.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"
#include "support/ProcessState.h"
#include "json/JsonValue.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Registers OrderContext with Qt's meta-type system so whole contexts can be passed through QTest
// data columns and read back with QFETCH; the type therefore has to be default-constructible and
// copyable.
Q_DECLARE_METATYPE(OrderContext)
Q_DECLARE_METATYPE(ConfirmationOutcome)

namespace {

// Every address the booking builds is expected to start with this prefix exactly as given, with no
// slash added or removed between it and the "/otsweb" path.
const QString kBase = QStringLiteral("https://example.test");
// The INI section setTrip writes into. The query address and the fill read the trip keys (ccrq,
// qsz, zdz, ccr, sfz, sjh) back from it, so a key written under another section would not reach
// them.
const QString kTripSection = QStringLiteral("购票配置");

// Expectations for what leaves the program are compared as GBK bytes. A Chinese character in a
// body must therefore come out as its GBK bytes, not as UTF-8.
QByteArray gbk(const QString& text) {
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

// A file that cannot be opened yields an empty array. That can never equal an expected reply file,
// since each of those ends in "\r\n".
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A context as a booking of G1 leaves it: fill, decision, typed code and token.
OrderContext g1Context() {
    // The fully filled G1 trip, shared by the order-request and confirmation rows so both bodies
    // are checked against the same values.
    OrderContext o;
    o.trainId = QStringLiteral("24000000G10B");
    o.rideDate = QStringLiteral("2030-03-15");
    o.fromTelecode = QStringLiteral("VNP");
    o.toTelecode = QStringLiteral("AOH");
    o.fromStationName = QStringLiteral("北京南");
    o.toStationName = QStringLiteral("上海虹桥");
    o.queryDate = QStringLiteral("2030-03-10");
    o.duration = QStringLiteral("04:48");
    o.startTime = QStringLiteral("09:00");
    // trainNumber and trainId hold the same id here, so these rows do not show which of the two
    // feeds a given key; only trainCode carries "G1".
    o.trainNumber = QStringLiteral("24000000G10B");
    o.arriveTime = QStringLiteral("13:48");
    o.detailFromStation = QStringLiteral("北京南");
    o.detailToStation = QStringLiteral("上海虹桥");
    // Copied into the order request as it stands; the booking does not interpret its content.
    o.ticketDetail = QStringLiteral("O*****0000M*****0000");
    o.captchaCode = QStringLiteral("Ab3d");
    // The encoded names are already percent-encoded, and the confirmation body inserts them
    // unchanged. That is why its expected text repeats these exact escapes.
    o.encodedToStationName = QStringLiteral("%E4%B8%8A%E6%B5%B7%E8%99%B9%E6%A1%A5");
    o.mobileNo = QStringLiteral("13800138000");
    o.encodedFromStationName = QStringLiteral("%E5%8C%97%E4%BA%AC%E5%8D%97");
    o.idCardNo = QStringLiteral("110101199001011237");
    // The seat code comes first, then the passenger's fields separated by commas. The fill test
    // shows that the first field follows SeatSettings::seatCode.
    o.passengerTickets = QStringLiteral("1,1,%E5%BC%A0%E4%B8%89,1,110101199001011237,13800138000,N");
    o.encodedPassengerName = QStringLiteral("%E5%BC%A0%E4%B8%89");
    o.trainCode = QStringLiteral("G1");
    o.passengerSeat = QStringLiteral("1");
    // Ends up as the value of org.apache.struts.taglib.html.TOKEN in the confirmation body.
    o.token = QStringLiteral("Tok_3n");
    return o;
}

// Splits at every '&' and keeps the text before the first '=' of each piece. For "a=1&b=" it gives
// ["a", "b"]; an empty body gives one empty key; a value holding '&' would add a key to the count.
QStringList keysOf(const QString& body) {
    QStringList keys;
    for (const QString& piece : body.split(u'&'))
        keys.append(piece.section(u'=', 0, 0));
    return keys;
}

} // namespace

// Each slot runs in a fresh temporary program folder with a newly written station table, and
// process state is reset on both sides. The selected train, trip keys and reply files of one test
// therefore cannot reach the next.
class TestBookingLogic : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Each *_data slot adds rows that QTest runs one by one through the slot of the same name.
    void leftTicketQueryAddress_data();
    void leftTicketQueryAddress();
    void fixedAddresses();

    void orderRequestBody_data();
    void orderRequestBody();
    void confirmationBody_data();
    void confirmationBody();

    void extractToken_data();
    void extractToken();

    void fill_data();
    void fill();
    void fillWithoutTrainKeepsTrainFields();
    void fillReadsStationTableAfresh();

    void replyFiles();

    void judgeConfirmation_data();
    void judgeConfirmation();
    void loginPage_data();
    void loginPage();
    void listsOrder_data();
    void listsOrder();

    void preferenceWait_data();
    void preferenceWait();

private:
    // Writes one trip key into the config file of the current program folder, which init has just
    // pointed at the temporary directory.
    void setTrip(const QString& key, const QString& value) { IniFile::write(kTripSection, key, value, configPath()); }
    // Held through a pointer so init can make a new directory for every test and cleanup can
    // delete it, along with the files written into it.
    std::unique_ptr<QTemporaryDir> m_folder;
};

void TestBookingLogic::init() {
    // Cleared before the folder is set, so nothing selected by an earlier test, such as a chosen
    // train, is still in effect.
    resetProcessState();
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    // Must come before stationPath(), so the table below is written inside the temporary folder.
    ProgramFolder::set(m_folder->path());
    QFile stations(stationPath());
    QVERIFY(stations.open(QIODevice::WriteOnly));
    // Written in GBK with CRLF line ends. Each value is pipe-separated with the telecode third, so
    // 北京南 gives VNP and 上海虹桥 gives AOH, while 短站 has only two fields and so no telecode.
    stations.write(gbk(QStringLiteral("[车站]\r\n北京南=bjn|北京南|VNP|beijingnan|bjn|0\r\n"
                                      "上海虹桥=shh|上海虹桥|AOH|shanghaihongqiao|shhq|1\r\n短站=dz|短站\r\n")));
    stations.close();
}

void TestBookingLogic::cleanup() {
    // Process state is cleared again before the folder and its files are deleted.
    resetProcessState();
    m_folder.reset();
}

void TestBookingLogic::leftTicketQueryAddress_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("train");
    QTest::addColumn<QString>("expected");

    // This tail never changes and is already URL-escaped, unlike the order body, which sends its
    // '#' and ':' characters raw.
    const QString tail = QStringLiteral("&trainPassType=QB&trainClass=Z%23&includeStudent=00&seatTypeAndNum=&"
                                        "orderRequest.start_time_str=00%3A00--24%3A00");
    const QString head = kBase + QStringLiteral("/otsweb/order/querySingleAction.do?method=queryLeftTicket"
                                                "&orderRequest.train_date=2030-03-15");
    // The date comes from ccrq, the telecodes from looking up qsz and zdz in the station table,
    // and train_no from the train's "id". The train's "value" does not appear in the address.
    QTest::newRow("trip as stored") << QStringLiteral("北京南")
                                    << QStringLiteral(R"({"id":"24000000G10B","value":"G1"})")
                                    << head +
                                           QStringLiteral("&orderRequest.from_station_telecode=VNP"
                                                          "&orderRequest.to_station_telecode=AOH"
                                                          "&orderRequest.train_no=24000000G10B") +
                                           tail;
    // A missing telecode leaves its key with an empty value; the rest of the address is still
    // built.
    QTest::newRow("station without a telecode")
        << QStringLiteral("短站") << QStringLiteral(R"({"id":"240000K1010A"})")
        << head +
               QStringLiteral("&orderRequest.from_station_telecode=&orderRequest.to_station_telecode=AOH"
                              "&orderRequest.train_no=240000K1010A") +
               tail;
    // With no chosen train, or one lacking an "id", no address is built at all and the result is
    // an empty string.
    QTest::newRow("no train chosen") << QStringLiteral("北京南") << QString() << QString();
    QTest::newRow("train without id") << QStringLiteral("北京南") << QStringLiteral(R"({"value":"G1"})") << QString();
}

void TestBookingLogic::leftTicketQueryAddress() {
    QFETCH(QString, from);
    QFETCH(QString, train);
    QFETCH(QString, expected);
    // ccrq and zdz are the same in every row; only the start station and the train vary.
    setTrip(QStringLiteral("ccrq"), QStringLiteral("2030-03-15"));
    setTrip(QStringLiteral("qsz"), from);
    setTrip(QStringLiteral("zdz"), QStringLiteral("上海虹桥"));
    // An empty column means no train is set, which relies on init having reset the process state.
    if (!train.isEmpty())
        SelectedTrain::set(parseJson(train));
    QCOMPARE(buildLeftTicketQueryUrl(kBase), expected);
}

// Fixed paths appended to the base. The captcha address ends with a fixed query number, pinned
// here as it stands.
void TestBookingLogic::fixedAddresses() {
    QCOMPARE(BookingAddresses::orderRequest(kBase),
             QStringLiteral("https://example.test/otsweb/order/querySingleAction.do?method=submutOrderRequest"));
    QCOMPARE(BookingAddresses::keepAlive(kBase),
             QStringLiteral("https://example.test/otsweb/passengerAction.do?method=queryPagePassenger"));
    QCOMPARE(BookingAddresses::orderCaptcha(kBase),
             QStringLiteral("https://example.test/otsweb/passCodeAction.do?rand=randp&0.16342190623387365"));
    QCOMPARE(BookingAddresses::confirmation(kBase),
             QStringLiteral(
                 "https://example.test/otsweb/order/confirmPassengerAction.do?method=confirmPassengerInfoSingle"));
}

void TestBookingLogic::orderRequestBody_data() {
    QTest::addColumn<OrderContext>("order");
    QTest::addColumn<QByteArray>("expected"); // as it leaves: GBK

    // Chinese station names are sent raw, not percent-encoded, and appear as their GBK bytes.
    // round_train_date takes the query date (2030-03-10), while train_date takes the ride date
    // (2030-03-15).
    QTest::newRow("G1") << g1Context()
                        << gbk(QStringLiteral(
                               "station_train_code=24000000G10B&train_date=2030-03-15&seattype_num="
                               "&from_station_telecode=VNP&to_station_telecode=AOH&include_student=0"
                               "&from_station_telecode_name=北京南&to_station_telecode_name=上海虹桥"
                               "&round_train_date=2030-03-10&round_start_time_str=00:00--24:00&single_round_type=1"
                               "&train_pass_type=QB&train_class_arr=QB#D#Z#T#K#QT#&start_time_str=00:00--24:00"
                               "&lishi=04:48&train_start_time=09:00&trainno=24000000G10B&arrive_time=13:48"
                               "&from_station_name=北京南&to_station_name=上海虹桥&ypInfoDetail=O*****0000M*****0000"));
    // A default context still yields all keys with empty values, and the constant fields keep
    // their values. The expectation is plain ASCII, whose GBK bytes are the same.
    QTest::newRow("empty fields keep their keys")
        << OrderContext{}
        << QByteArray("station_train_code=&train_date=&seattype_num=&from_station_telecode=&to_station_telecode="
                      "&include_student=0&from_station_telecode_name=&to_station_telecode_name=&round_train_date="
                      "&round_start_time_str=00:00--24:00&single_round_type=1&train_pass_type=QB"
                      "&train_class_arr=QB#D#Z#T#K#QT#&start_time_str=00:00--24:00&lishi=&train_start_time=&trainno="
                      "&arrive_time=&from_station_name=&to_station_name=&ypInfoDetail=");
}

void TestBookingLogic::orderRequestBody() {
    QFETCH(OrderContext, order);
    QFETCH(QByteArray, expected);
    // The leading :: reaches the free function, which the slot of the same name would otherwise
    // hide inside this member.
    const QString body = ::orderRequestBody(order);
    QCOMPARE(gbk(body), expected);
    // Pins the body at 21 fields, so a field added or removed must be reflected here as well as in
    // the expected text.
    QCOMPARE(keysOf(body).size(), 21);
}

void TestBookingLogic::confirmationBody_data() {
    QTest::addColumn<OrderContext>("order");
    QTest::addColumn<QString>("expected");

    // A fixed percent-encoded value that the body sends whatever the context holds, as the
    // empty-context row shows.
    const QString textField =
        QStringLiteral("%E4%B8%AD%E6%96%87%E6%88%96%E6%8B%BC%E9%9F%B3%E9%A6%96%E5%AD%97%E6%AF%8D");
    // Compared as QString, not GBK, because every non-ASCII value reaches this body already
    // percent-encoded from the context. end_time takes arriveTime, station_train_code takes
    // trainCode ("G1"), and seat_type_code stays empty even with passengerSeat set.
    QTest::newRow("G1") << g1Context()
                        << QStringLiteral(
                               "randCode=Ab3d&orderRequest.to_station_name=%E4%B8%8A%E6%B5%B7%E8%99%B9%E6%A1%A5"
                               "&orderRequest.train_no=24000000G10B&orderRequest.id_mode=Y"
                               "&orderRequest.train_date=2030-03-15&orderRequest.end_time=13:48"
                               "&passenger_1_mobileno=13800138000&passenger_1_ticket=1"
                               "&orderRequest.bed_level_order_num=000000000000000000000000000000"
                               "&orderRequest.from_station_telecode=VNP&orderRequest.ticket_type_order_num="
                               "&orderRequest.cancel_flag=1&orderRequest.from_station_name=%E5%8C%97%E4%BA%AC%E5%8D%97"
                               "&passenger_1_cardno=110101199001011237&textfield=") +
                               textField +
                               QStringLiteral(
                                   "&passengerTickets=1,1,%E5%BC%A0%E4%B8%89,1,110101199001011237,13800138000,N"
                                   "&passenger_1_cardtype=1&passenger_1_name=%E5%BC%A0%E4%B8%89"
                                   "&orderRequest.seat_type_code=&orderRequest.start_time=09:00"
                                   "&orderRequest.to_station_telecode=AOH&orderRequest.station_train_code=G1"
                                   "&passenger_1_seat=1&org.apache.struts.taglib.html.TOKEN=Tok_3n"
                                   "&orderRequest.reserve_flag=A&oldPassengers=&checkbox9=Y");
    // All 27 keys remain with empty values. id_mode, cancel_flag, reserve_flag, the bed-level
    // digits and the other constants are unchanged.
    QTest::newRow("empty fields keep their keys")
        << OrderContext{}
        << QStringLiteral("randCode=&orderRequest.to_station_name=&orderRequest.train_no=&orderRequest.id_mode=Y"
                          "&orderRequest.train_date=&orderRequest.end_time=&passenger_1_mobileno=&passenger_1_ticket=1"
                          "&orderRequest.bed_level_order_num=000000000000000000000000000000"
                          "&orderRequest.from_station_telecode=&orderRequest.ticket_type_order_num="
                          "&orderRequest.cancel_flag=1&orderRequest.from_station_name=&passenger_1_cardno="
                          "&textfield=") +
               textField +
               QStringLiteral("&passengerTickets=&passenger_1_cardtype=1&passenger_1_name="
                              "&orderRequest.seat_type_code=&orderRequest.start_time=&orderRequest.to_station_telecode="
                              "&orderRequest.station_train_code=&passenger_1_seat="
                              "&org.apache.struts.taglib.html.TOKEN=&orderRequest.reserve_flag=A&oldPassengers="
                              "&checkbox9=Y");
}

void TestBookingLogic::confirmationBody() {
    QFETCH(OrderContext, order);
    QFETCH(QString, expected);
    const QString body = ::confirmationBody(order);
    QCOMPARE(body, expected);
    // Pins the confirmation body at 27 fields.
    QCOMPARE(keysOf(body).size(), 27);
}

// The token is taken from the first hidden Struts token field and must consist of letters, digits
// and underscores. A value with any other character, or an empty one, gives an empty result rather
// than a partial token.
void TestBookingLogic::extractToken_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("token");

    const QString field =
        QStringLiteral("<input type=\"hidden\" name=\"org.apache.struts.taglib.html.TOKEN\" value=\"");
    QTest::newRow("letters and digits") << field + QStringLiteral("a1B2c3\">") << QStringLiteral("a1B2c3");
    QTest::newRow("underscore") << field + QStringLiteral("x_9\">") << QStringLiteral("x_9");
    QTest::newRow("hyphen") << field + QStringLiteral("ab-cd\">") << QString();
    QTest::newRow("empty value") << field + QStringLiteral("\">") << QString();
    QTest::newRow("no field") << QStringLiteral("<html>您还没有登录</html>") << QString();
    QTest::newRow("empty reply") << QString() << QString();
    // With two token fields, only the first value is returned.
    QTest::newRow("first of two") << field + QStringLiteral("first\">") + field + QStringLiteral("second\">")
                                  << QStringLiteral("first");
    // The name's dots match any character; only the exact name is stripped off the match.
    QTest::newRow("dot matches any character")
        << QStringLiteral("name=\"orgXapache.struts.taglib.html.TOKEN\" value=\"abc\"")
        << QStringLiteral("orgXapache.struts.taglib.html.TOKEN value=abc");
}

void TestBookingLogic::extractToken() {
    QFETCH(QString, reply);
    QFETCH(QString, token);
    // Again :: is needed to reach the free function hidden by this slot.
    QCOMPARE(::extractToken(reply), token);
}

// The seat code leads passengerTickets and becomes passengerSeat as decimal text; 0 is written as
// "0", not left out.
void TestBookingLogic::fill_data() {
    QTest::addColumn<int>("seatCode");
    QTest::addColumn<QString>("tickets");

    QTest::newRow("hard seat") << 1 << QStringLiteral("1,1,%E5%BC%A0%E4%B8%89,1,110101199001011237,13800138000,N");
    QTest::newRow("hard sleeper") << 3 << QStringLiteral("3,1,%E5%BC%A0%E4%B8%89,1,110101199001011237,13800138000,N");
    QTest::newRow("no seat class") << 0 << QStringLiteral("0,1,%E5%BC%A0%E4%B8%89,1,110101199001011237,13800138000,N");
}

void TestBookingLogic::fill() {
    QFETCH(int, seatCode);
    QFETCH(QString, tickets);
    setTrip(QStringLiteral("qsz"), QStringLiteral("北京南"));
    setTrip(QStringLiteral("zdz"), QStringLiteral("上海虹桥"));
    setTrip(QStringLiteral("ccrq"), QStringLiteral("2030-03-15"));
    // ccr, sfz and sjh hold the passenger's name, ID number and mobile number. The name comes back
    // percent-encoded in encodedPassengerName.
    setTrip(QStringLiteral("ccr"), QStringLiteral("张三"));
    setTrip(QStringLiteral("sfz"), QStringLiteral("110101199001011237"));
    setTrip(QStringLiteral("sjh"), QStringLiteral("13800138000"));
    // The user's first choice is another train: the order is filled from the train it is for.
    SelectedTrain::set(parseJson(QStringLiteral(R"({"id":"24000000G30B","value":"G3","start_time":"10:00"})")));
    // The train passed in, not the selected one, supplies trainId and startTime: 24000000G10B and
    // 09:00 rather than G3's values.
    const JsonValue train = parseJson(QStringLiteral(R"({"id":"24000000G10B","value":"G1","start_time":"09:00"})"));
    SeatSettings seats;
    seats.seatCode = seatCode;
    seats.durationCell = QStringLiteral("04:48");

    // These three are set beforehand to show that the fill leaves them untouched.
    OrderContext order;
    order.trainNumber = QStringLiteral("from the decision");
    order.captchaCode = QStringLiteral("typed");
    order.token = QStringLiteral("earlier");
    // The date passed here becomes queryDate in yyyy-MM-dd form, while rideDate comes from ccrq:
    // 2030-03-10 against 2030-03-15.
    initDingPiao(order, train, seats, QDate(2030, 3, 10));

    QCOMPARE(order.trainId, QStringLiteral("24000000G10B"));
    QCOMPARE(order.rideDate, QStringLiteral("2030-03-15"));
    QCOMPARE(order.fromStationName, QStringLiteral("北京南"));
    QCOMPARE(order.toStationName, QStringLiteral("上海虹桥"));
    QCOMPARE(order.fromTelecode, QStringLiteral("VNP"));
    QCOMPARE(order.toTelecode, QStringLiteral("AOH"));
    QCOMPARE(order.queryDate, QStringLiteral("2030-03-10"));
    QCOMPARE(order.duration, QStringLiteral("04:48"));
    QCOMPARE(order.startTime, QStringLiteral("09:00"));
    QCOMPARE(order.encodedToStationName, QStringLiteral("%E4%B8%8A%E6%B5%B7%E8%99%B9%E6%A1%A5"));
    QCOMPARE(order.encodedFromStationName, QStringLiteral("%E5%8C%97%E4%BA%AC%E5%8D%97"));
    QCOMPARE(order.mobileNo, QStringLiteral("13800138000"));
    QCOMPARE(order.idCardNo, QStringLiteral("110101199001011237"));
    QCOMPARE(order.encodedPassengerName, QStringLiteral("%E5%BC%A0%E4%B8%89"));
    QCOMPARE(order.passengerTickets, tickets);
    QCOMPARE(order.passengerSeat, QString::number(seatCode));
    // Not the fill's fields.
    QCOMPARE(order.trainNumber, QStringLiteral("from the decision"));
    QCOMPARE(order.captchaCode, QStringLiteral("typed"));
    QCOMPARE(order.token, QStringLiteral("earlier"));
}

// A null train leaves the train fields as they were, while the station fields are still filled
// from the trip.
void TestBookingLogic::fillWithoutTrainKeepsTrainFields() {
    setTrip(QStringLiteral("qsz"), QStringLiteral("北京南"));
    OrderContext order;
    order.trainId = QStringLiteral("kept id");
    order.startTime = QStringLiteral("kept time");
    initDingPiao(order, JsonValue(), SeatSettings{}, QDate(2030, 3, 10));
    QCOMPARE(order.trainId, QStringLiteral("kept id"));
    QCOMPARE(order.startTime, QStringLiteral("kept time"));
    QCOMPARE(order.fromStationName, QStringLiteral("北京南"));
}

// The fill runs at every yes of the poll; a station table changed in between counts.
void TestBookingLogic::fillReadsStationTableAfresh() {
    setTrip(QStringLiteral("qsz"), QStringLiteral("北京南"));
    setTrip(QStringLiteral("zdz"), QStringLiteral("上海虹桥"));
    OrderContext order;
    initDingPiao(order, JsonValue(), SeatSettings{}, QDate(2030, 3, 10));
    QCOMPARE(order.fromTelecode, QStringLiteral("VNP"));
    QCOMPARE(order.toTelecode, QStringLiteral("AOH"));

    // Same size, written at once: only the content differs.
    IniFile::write(QStringLiteral("车站"), QStringLiteral("北京南"), QStringLiteral("bjn|北京南|VNQ|beijingnan|bjn|0"),
                   stationPath());
    // The second fill sees the changed telecode, so the table is read again on each call rather
    // than kept from the first.
    initDingPiao(order, JsonValue(), SeatSettings{}, QDate(2030, 3, 10));
    QCOMPARE(order.fromTelecode, QStringLiteral("VNQ"));
    // Removing the table empties both telecodes instead of keeping the last values read.
    QVERIFY(QFile::remove(stationPath()));
    initDingPiao(order, JsonValue(), SeatSettings{}, QDate(2030, 3, 10));
    QCOMPARE(order.fromTelecode, QString());
    QCOMPARE(order.toTelecode, QString());
}

// A 5000-byte file is written first to show that writing replaces the whole content instead of
// overwriting only its start.
void TestBookingLogic::replyFiles() {
    const QString data = ProgramFolder::file(QStringLiteral("data3.txt"));
    QFile old(data);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(5000, 'x'));
    old.close();

    // The number goes into the file name: 3 gives data3.txt and 10 gives error10.txt. Each file
    // holds the text in GBK followed by "\r\n", even when the text is empty.
    QVERIFY(writeDataFile(3, QStringLiteral("<p>请登录</p>")));
    QCOMPARE(fileBytes(data), gbk(QStringLiteral("<p>请登录</p>")) + "\r\n");
    QVERIFY(writeErrorFile(10, QString()));
    QCOMPARE(fileBytes(ProgramFolder::file(QStringLiteral("error10.txt"))), QByteArray("\r\n"));
    // The confirmation reply goes to confirm.txt, a name with no number.
    QVERIFY(writeConfirmationFile(QStringLiteral("订单号")));
    QCOMPARE(fileBytes(ProgramFolder::file(QStringLiteral("confirm.txt"))), gbk(QStringLiteral("订单号")) + "\r\n");
}

// completed and sent tell whether the request finished and whether it was sent. status, reply and
// url are the HTTP status, page text and final address of a finished request.
void TestBookingLogic::judgeConfirmation_data() {
    QTest::addColumn<bool>("completed");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("url");
    QTest::addColumn<ConfirmationOutcome>("outcome");

    const QString done = QStringLiteral("<div class=\"success\">您的车票预订成功</div>");
    const QString wrongCode = QStringLiteral("<script>var message = \"请输入正确的验证码！\";</script>");
    const QString loginForm = QStringLiteral("<form action=\"/otsweb/loginAction.do?method=login\">"
                                             "<input name=\"loginUser.user_name\">"
                                             "<input type=\"password\" name=\"user.password\"></form>");
    const QString confirmUrl = kBase + QStringLiteral("/otsweb/order/confirmPassengerAction.do?method=x");
    const QString loginUrl = kBase + QStringLiteral("/otsweb/loginAction.do?method=init");
    using O = ConfirmationOutcome;

    // The status decides first: 200 goes on to the page, and 3xx gives NoReply unless the final
    // address is the login page. 4xx gives Failed and 5xx gives NoReply, whatever the page says.
    QTest::newRow("200") << true << true << 200 << done << confirmUrl << O::Placed;
    // A redirect the channel did not follow (to plain http, past the hop limit): the page that
    // tells the outcome was not read.
    QTest::newRow("302 not followed") << true << true << 302 << QString() << confirmUrl << O::NoReply;
    // Even with the success text, a 3xx status gives NoReply, since the page telling the outcome
    // was not read.
    QTest::newRow("399") << true << true << 399 << done << confirmUrl << O::NoReply;
    QTest::newRow("302 to the login page") << true << true << 302 << QString() << loginUrl << O::LoginLost;
    // A 200 page carrying neither the login form nor the wrong-code notice still counts as Placed,
    // as the spent token's page does here.
    QTest::newRow("a spent token's page")
        << true << true << 200 << QStringLiteral("请不要重复提交！") << confirmUrl << O::Placed;
    // These 4xx rows all carry the success text yet give Failed, because the status is judged
    // before the page.
    QTest::newRow("400") << true << true << 400 << done << confirmUrl << O::Failed;
    QTest::newRow("404") << true << true << 404 << done << confirmUrl << O::Failed;
    QTest::newRow("499") << true << true << 499 << done << confirmUrl << O::Failed;
    // The service or a gateway failed once the confirmation was there: the outcome is not known.
    QTest::newRow("500") << true << true << 500 << wrongCode << confirmUrl << O::NoReply;
    QTest::newRow("502") << true << true << 502 << done << confirmUrl << O::NoReply;
    QTest::newRow("503") << true << true << 503 << done << confirmUrl << O::NoReply;
    QTest::newRow("504") << true << true << 504 << QString() << confirmUrl << O::NoReply;
    // Even the login form does not turn a 5xx into LoginLost.
    QTest::newRow("599") << true << true << 599 << loginForm << confirmUrl << O::NoReply;
    // The wrong-code notice on a 200 page means the typed code was refused.
    QTest::newRow("wrong code") << true << true << 200 << wrongCode << confirmUrl << O::CaptchaWrong;
    QTest::newRow("login form") << true << true << 200 << loginForm << confirmUrl << O::LoginLost;
    QTest::newRow("login address") << true << true << 200 << QStringLiteral("<html></html>") << loginUrl
                                   << O::LoginLost;
    // The login form outranks the wrong-code words when both appear.
    QTest::newRow("login form with the wrong-code words")
        << true << true << 200 << loginForm + wrongCode << confirmUrl << O::LoginLost;
    // Without a completed request, whether it was sent decides the outcome: not sent gives Failed,
    // sent gives NoReply.
    QTest::newRow("never sent") << false << false << 0 << QString() << QString() << O::Failed;
    QTest::newRow("sent, no reply") << false << true << 0 << QString() << QString() << O::NoReply;
}

void TestBookingLogic::judgeConfirmation() {
    QFETCH(bool, completed);
    QFETCH(bool, sent);
    QFETCH(int, status);
    QFETCH(QString, reply);
    QFETCH(QString, url);
    QFETCH(ConfirmationOutcome, outcome);
    QCOMPARE(::judgeConfirmation(completed, sent, status, reply, url), outcome);
}

// A page counts as the login page in four cases: the login form's action with method=login, a
// password input named exactly user.password, a final address on loginAction.do, or a short notice
// asking to log in.
void TestBookingLogic::loginPage_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("login");
    const QString passengers = kBase + QStringLiteral("/otsweb/passengerAction.do?method=queryPagePassenger");
    QTest::newRow("passenger page") << QStringLiteral("<div class=\"user\">demo</div>") << passengers << false;
    // The login form, however its markup is written.
    QTest::newRow("login form, double quotes")
        << QStringLiteral("<form name=\"loginForm\" action=\"/otsweb/loginAction.do?method=login\"></form>")
        << passengers << true;
    // Quotes, letter case and a full address in the action do not change the result.
    QTest::newRow("login form, single quotes, whole address")
        << QStringLiteral("<FORM method='post' ACTION='https://dynamic.12306.cn/otsweb/loginAction.do?method=login'>")
        << passengers << true;
    // An escaped ampersand before method=login still counts.
    QTest::newRow("login form, unquoted, escaped ampersand")
        << QStringLiteral("<form action=loginAction.do?from=menu&amp;method=login>") << passengers << true;
    // Only method=login counts; the same action with another method does not.
    QTest::newRow("a form of another method")
        << QStringLiteral("<form action=\"/otsweb/loginAction.do?method=logout\">") << passengers << false;
    QTest::newRow("password input") << QStringLiteral(
                                           "<input type=\"password\" name=\"user.password\" id=\"password\">")
                                    << passengers << true;
    QTest::newRow("password input, single quotes")
        << QStringLiteral("<input type='password' name='user.password'/>") << passengers << true;
    // The input name has to match in full, so user.password_new does not count.
    QTest::newRow("another password input")
        << QStringLiteral("<input type=\"password\" name=\"user.password_new\">") << passengers << false;
    // Markup inside scripts and comments is not taken as the page's own form or input.
    QTest::newRow("the form written by a script only")
        << QStringLiteral("<script>var f = '<form action=\"loginAction.do?method=login\">';</script>") << passengers
        << false;
    QTest::newRow("the form in a comment only")
        << QStringLiteral("<!-- <input type=\"password\" name=\"user.password\"> -->") << passengers << false;
    // A logged-in page shows the user's name in the login form's field: no lost login.
    QTest::newRow("user-name field, hidden")
        << QStringLiteral("<input type=\"hidden\" name=\"loginUser.user_name\" value=\"demo\">") << passengers << false;
    QTest::newRow("user-name field, read-only")
        << QStringLiteral("<INPUT NAME=loginUser.user_name VALUE=demo READONLY>") << passengers << false;
    QTest::newRow("the name in a script only")
        << QStringLiteral("<script>var f = 'loginUser.user_name';</script>") << passengers << false;
    QTest::newRow("the name in a data attribute")
        << QStringLiteral("<div data-field=\"loginUser.user_name\">demo</div>") << passengers << false;
    // The final address alone is enough, whatever the page holds.
    QTest::newRow("redirected to the login address")
        << QStringLiteral("<html>busy</html>") << kBase + QStringLiteral("/otsweb/loginAction.do?method=init") << true;
    QTest::newRow("the login address without a query")
        << QString() << kBase + QStringLiteral("/otsweb/loginAction.do") << true;
    // The action name must match in full: loginActionX.do is another action.
    QTest::newRow("another action") << QString() << kBase + QStringLiteral("/otsweb/loginActionX.do") << false;
    // A short notice asking to log in, in place of the page asked for.
    QTest::newRow("short notice, 请登录") << QStringLiteral("<p>请登录</p>") << QString() << true;
    // 请先登录 in a script alert counts, even though form markup inside a script does not.
    QTest::newRow("short notice, 请先登录 in an alert")
        << QStringLiteral("<script>alert('您还没有登录，请先登录！');top.location='/otsweb/';</script>") << passengers
        << true;
    // The isLogin flag set to true marks a logged-in session, so the hidden words do not count.
    QTest::newRow("short notice of a logged-in session")
        << QStringLiteral("<script>var isLogin= true;</script><span hidden>请登录</span>") << passengers << false;
    // The same words in a page of over 500 characters are not treated as a notice.
    QTest::newRow("the words in a long page")
        << QStringLiteral("<div class=\"help\">") + QString(500, u'说') + QStringLiteral("请登录</div>") << passengers
        << false;
}

void TestBookingLogic::loginPage() {
    QFETCH(QString, page);
    QFETCH(QString, url);
    QFETCH(bool, login);
    QCOMPARE(ServicePages::isLoginPage(page, url), login);
}

// listsOrder must find the train code and the ride date in the same table row. The code has to
// fill its cell, so G10 and XG1 do not match G1.
void TestBookingLogic::listsOrder_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("date");
    QTest::addColumn<bool>("listed");
    // Builds one order row: order number, train code, ride date and passenger name, each in its
    // own cell.
    const auto row = [](const QString& code, const QString& date) {
        return QStringLiteral("<tr class=\"order\"><td>E123456789</td><td>") + code + QStringLiteral("</td><td>") +
               date + QStringLiteral("</td><td>张三</td></tr>\n");
    };
    const QString head = QStringLiteral("<table><tr><th>车次</th><th>乘车日期</th></tr>\n");
    QTest::newRow("listed") << head + row("G1", "2030-03-15") + "</table>"
                            << "G1"
                            << "2030-03-15" << true;
    QTest::newRow("among others") << head + row("D5", "2030-03-15") + row("G1", "2030-03-15") + "</table>"
                                  << "G1"
                                  << "2030-03-15" << true;
    QTest::newRow("another train") << head + row("G10", "2030-03-15") + "</table>"
                                   << "G1"
                                   << "2030-03-15" << false;
    QTest::newRow("a code inside another") << head + row("XG1", "2030-03-15") + "</table>"
                                           << "G1"
                                           << "2030-03-15" << false;
    QTest::newRow("another date") << head + row("G1", "2030-03-16") + "</table>"
                                  << "G1"
                                  << "2030-03-15" << false;
    QTest::newRow("code and date in different rows")
        << head + row("G1", "2030-03-16") + row("D5", "2030-03-15") + "</table>"
        << "G1"
        << "2030-03-15" << false;
    QTest::newRow("no orders") << QStringLiteral("<div class=\"noOrder\">您没有未完成的订单。</div>") << "G1"
                               << "2030-03-15" << false;
    // With no table rows at all, the code and date anywhere in the page's text are enough.
    QTest::newRow("a page without rows") << QStringLiteral("<div>G1 次 2030-03-15 张三</div>") << "G1"
                                         << "2030-03-15" << true;
    // An empty code never matches, even on a page that lists the train.
    QTest::newRow("no code known") << head + row("G1", "2030-03-15") + "</table>"
                                   << ""
                                   << "2030-03-15" << false;
}

void TestBookingLogic::listsOrder() {
    QFETCH(QString, page);
    QFETCH(QString, code);
    QFETCH(QString, date);
    QFETCH(bool, listed);
    QCOMPARE(ServicePages::listsOrder(page, code, date), listed);
}

using Reply = QList<qint64>; // tick, arrival (ms), round trip (ms)

// Nothing known gives the floor, and one reply gives half its round trip. Otherwise the bound is
// the widest arrival spread within one tick, plus a quarter, plus the margin. It is capped at one
// and a half times the shortest round trip and never falls below the floor.
void TestBookingLogic::preferenceWait_data() {
    QTest::addColumn<QList<Reply>>("replies");
    QTest::addColumn<qint64>("bound");
    const qint64 floor = PreferenceWait::kFloorMs;
    QTest::newRow("nothing known: the floor") << QList<Reply>{} << floor;
    QTest::newRow("one reply: half its round trip") << QList<Reply>{{1, 1000, 60}} << qint64(30);
    // Arrivals 1000, 1020 and 1010 spread 20 ms; a quarter more gives 25, and then the margin is
    // added.
    QTest::newRow("replies of one tick 20 ms apart: spread, a quarter more and the margin")
        << QList<Reply>{{1, 1000, 60}, {1, 1020, 80}, {1, 1010, 70}} << 25 + PreferenceWait::kMarginMs;
    // Tick 1 spreads 32 ms (40 with a quarter more) and tick 2 only 4 ms, so tick 1 sets the
    // bound.
    QTest::newRow("the widest tick counts")
        << QList<Reply>{{1, 1000, 60}, {1, 1032, 92}, {2, 4000, 60}, {2, 4004, 64}} << 40 + PreferenceWait::kMarginMs;
    // A 900 ms spread would give 1125, but one and a half times the shortest round trip of 50 ms
    // caps it at 75.
    QTest::newRow("never past one and a half round trips") << QList<Reply>{{1, 1000, 50}, {1, 1900, 950}} << qint64(75);
    // Spreads of 1 and 2 ms under 1 ms round trips stay below the floor, so the floor is returned.
    QTest::newRow("loopback: the floor") << QList<Reply>{{1, 1000, 1}, {1, 1001, 2}, {2, 4000, 1}, {2, 4002, 3}}
                                         << floor;
    QList<Reply> old{{1, 1000, 60}, {1, 1040, 100}};
    // Adds kTicksKept newer ticks, 3000 ms apart, each with two replies 10 ms apart. This pushes
    // tick 1 and its 40 ms spread out of the kept ticks.
    for (qint64 tick = 2; tick <= PreferenceWait::kTicksKept + 1; ++tick)
        old << Reply{tick, tick * 3000, 60} << Reply{tick, tick * 3000 + 10, 70};
    // Only the 10 ms spreads remain: a quarter more is 12.5, kept as 12 before the margin is
    // added.
    QTest::newRow("a spread of ticks long gone is forgotten") << old << 12 + PreferenceWait::kMarginMs;
}

// How long tickets of a lower-ranked train wait for the higher-ranked ones: as long as the replies
// of one tick have come apart, within the shortest round trip, never below the floor.
void TestBookingLogic::preferenceWait() {
    QFETCH(QList<Reply>, replies);
    QFETCH(qint64, bound);
    PreferenceWait wait;
    // The fields of each Reply are passed in order: tick, arrival and round trip.
    for (const Reply& r : replies)
        wait.replied(r.at(0), r.at(1), r.at(2));
    QCOMPARE(wait.boundMs(), bound);
    // reset forgets every reply, bringing the bound back to the floor.
    wait.reset();
    QCOMPARE(wait.boundMs(), qint64(PreferenceWait::kFloorMs));
}

// Runs the tests in a console application, with no GUI needed.
QTEST_GUILESS_MAIN(TestBookingLogic)
#include "test_booking_logic.moc"
