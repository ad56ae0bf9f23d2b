// Seat settings, the availability decision over left-ticket replies, the train detail parse,
// the order context, percent-encoding and the first-match helper.

#include "booking/AvailabilityDecision.h"
#include "booking/OrderContext.h"
#include "booking/PercentEncoding.h"
#include "booking/SeatSettings.h"
#include "booking/TextMatch.h"
#include "settings/ProgramFolder.h"
#include "settings/TripSettings.h"

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A booking entry as the service writes it into the last cell.
QString bookingEntry(const QString& detail) {
    // Wraps the detail in getSelected('…') inside an anchor, so the '#'-separated detail sits
    // between "('" and "')". The detail parse takes the text inside the parentheses and drops the
    // quotes, which is why kG1Detail comes back as kG1Fields.
    return QStringLiteral("<a onclick=javascript:getSelected('") + detail + QStringLiteral("')>预订</a>");
}

// Ten '#'-separated fields. The parse keeps field 3 as the train number, 6 as the arrival time, 7
// and 8 as the stations, 9 as the ticket detail and field 0 as the train code, so this string
// yields kG1Fields; for example, field 3 is "24000000G10B".
const QString kG1Detail =
    QStringLiteral("G1#04:48#09:00#24000000G10B#VNP#AOH#13:48#北京南#上海虹桥#O*****0000M*****0000");

// The cells of a left-ticket reply for one train: 4 the duration, 11 hard sleeper, 13 hard seat,
// 14 no seat, 16 the booking entry.
QStringList g1Cells() {
    // Seventeen cells, 0 to 16; cells 5 to 10, 12 and 15 hold "--", which shows no tickets. In
    // this base the hard sleeper cell shows "12", hard seat "有" and no seat "3".
    return {QStringLiteral("0"),
            QStringLiteral("<span id='id_24000000G10B'>G1</span>"),
            QStringLiteral("北京南<br>09:00"),
            QStringLiteral("上海虹桥<br>13:48"),
            QStringLiteral("04:48"),
            QStringLiteral("--"),
            QStringLiteral("--"),
            QStringLiteral("--"),
            QStringLiteral("--"),
            QStringLiteral("--"),
            QStringLiteral("--"),
            QStringLiteral("12"),
            QStringLiteral("--"),
            QStringLiteral("有"),
            QStringLiteral("3"),
            QStringLiteral("--"),
            bookingEntry(kG1Detail)};
}

// The G1 reply with the three availability cells replaced.
QString g1Reply(const QString& hardSleeper, const QString& hardSeat, const QString& noSeat) {
    // Works on a fresh copy of the base on each call, so one row's replacements never leak into
    // another.
    QStringList cells = g1Cells();
    cells[11] = hardSleeper;
    cells[13] = hardSeat;
    cells[14] = noSeat;
    // Joined with plain commas, because the decision reads the reply cell by cell between commas;
    // a cell that itself held a comma would shift every later column.
    return cells.join(u',');
}

// The first count cells of the G1 reply, the hard seat cell replaced.
QString g1Prefix(int count, const QString& hardSeat) {
    QStringList cells = g1Cells();
    cells[13] = hardSeat;
    // first(count) needs 0 ≤ count ≤ 17; for example, count 13 keeps cells 0 to 12, so a reply
    // read at column 13 finds no hard seat cell at all.
    return cells.first(count).join(u',');
}

// A context whose every field holds a value of its own, to see which fields a step writes.
OrderContext filledContext() {
    OrderContext c;
    // Pointers to members let one loop give each listed field a distinct value; a field left out
    // of this list keeps its default, and a write of an empty value to it would go unseen when two
    // contexts are compared.
    QString OrderContext::*const fields[] = {
        &OrderContext::trainId,
        &OrderContext::rideDate,
        &OrderContext::fromTelecode,
        &OrderContext::toTelecode,
        &OrderContext::fromStationName,
        &OrderContext::toStationName,
        &OrderContext::queryDate,
        &OrderContext::duration,
        &OrderContext::startTime,
        &OrderContext::trainNumber,
        &OrderContext::arriveTime,
        &OrderContext::detailFromStation,
        &OrderContext::detailToStation,
        &OrderContext::ticketDetail,
        &OrderContext::captchaCode,
        &OrderContext::encodedToStationName,
        &OrderContext::mobileNo,
        &OrderContext::encodedFromStationName,
        &OrderContext::idCardNo,
        &OrderContext::passengerTickets,
        &OrderContext::encodedPassengerName,
        &OrderContext::trainCode,
        &OrderContext::passengerSeat,
        &OrderContext::token,
    };
    // The position in the array fixes each value: trainNumber is tenth, so it holds "old9", and
    // trainCode, twenty-second, holds "old21", the values the parse rows expect for fields left
    // untouched.
    int i = 0;
    for (auto field : fields)
        c.*field = QStringLiteral("old%1").arg(i++);
    return c;
}

// base with the six detail fields set.
OrderContext withDetail(OrderContext base, const QStringList& detail) {
    // base is taken by value, so the caller's copy stays as it was; detail must hold at least six
    // entries, in the order trainNumber, arriveTime, from, to, ticketDetail, trainCode.
    base.trainNumber = detail[0];
    base.arriveTime = detail[1];
    base.detailFromStation = detail[2];
    base.detailToStation = detail[3];
    base.ticketDetail = detail[4];
    base.trainCode = detail[5];
    return base;
}

// The six detail fields of kG1Detail in withDetail's order, which is what a yes on the G1 reply
// must write.
const QStringList kG1Fields = {QStringLiteral("24000000G10B"),
                               QStringLiteral("13:48"),
                               QStringLiteral("北京南"),
                               QStringLiteral("上海虹桥"),
                               QStringLiteral("O*****0000M*****0000"),
                               QStringLiteral("G1")};

} // namespace

// Data-driven tests: each slot ending in _data adds named rows, and QTest runs the slot of the
// same name once per row, reading its columns with QFETCH.
class TestDecision : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and before every data row, so each row starts in a program
    // folder of its own.
    void init();
    void cleanup();

    void textAsBooleanReadsWz_data();
    void textAsBooleanReadsWz();
    void initpxFollowsSeatClass_data();
    void initpxFollowsSeatClass();
    void initpxLeavesWhatItDoesNotSet();

    void cellShowsTickets_data();
    void cellShowsTickets();
    void decideOnReply_data();
    void decideOnReply();
    void decisionAfterInitpx_data();
    void decisionAfterInitpx();
    void realisticReplyFillsDetail();
    void replyCutAt1024Bytes_data();
    void replyCutAt1024Bytes();

    void parseTrainDetail_data();
    void parseTrainDetail();

    void percentEncodeUtf8_data();
    void percentEncodeUtf8();
    void percentEncodeUtf8AgreesWithUtf8OverTheBmp();

    void firstMatch_data();
    void firstMatch();

private:
    // Writes the trip settings into the current program folder; with writeWz false the wz key is
    // left out altogether, which gives the "missing" row.
    void writeTrip(const QString& zx, const QString& wz, bool writeWz);

    // Held by pointer so that init can make a new temporary folder for every run and cleanup can
    // delete it.
    std::unique_ptr<QTemporaryDir> m_folder;
};

void TestDecision::init() {
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    // Points the settings at the temporary folder, so the settings written and the configPath
    // checked below belong to this test alone.
    ProgramFolder::set(m_folder->path());
}

void TestDecision::cleanup() {
    // The folder setting is reset first and the folder deleted after, so nothing is left pointing
    // at a removed directory.
    ProgramFolder::reset();
    m_folder.reset();
}

void TestDecision::writeTrip(const QString& zx, const QString& wz, bool writeWz) {
    // Other keys around the two that matter, as the configuration window leaves them.
    writeSetting(QStringLiteral("qsz"), QStringLiteral("北京"));
    // zx and wz are the two keys initpx reads; the qsz and ccr keys around them must not change
    // its result.
    writeSetting(QStringLiteral("zx"), zx);
    if (writeWz)
        writeSetting(QStringLiteral("wz"), wz);
    writeSetting(QStringLiteral("ccr"), QStringLiteral("张三"));
    // The file must exist after the writes, so a row that fails for want of a settings file fails
    // here rather than inside initpx.
    QVERIFY(QFile::exists(configPath()));
}

// ---- seat settings ----

void TestDecision::textAsBooleanReadsWz_data() {
    // The rows pin the reading down: a number is true unless it equals zero ("00", "0.0" and "-0"
    // included), "true" and "false" count in any letter case, and every other text is true,
    // including the empty one, "no" and "falsey".
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    QTest::newRow("one") << "1" << true;
    QTest::newRow("zero") << "0" << false;
    QTest::newRow("two is a non-zero number") << "2" << true;
    QTest::newRow("minus one") << "-1" << true;
    QTest::newRow("zero written long") << "00" << false;
    QTest::newRow("zero with fraction") << "0.0" << false;
    QTest::newRow("negative zero") << "-0" << false;
    QTest::newRow("fraction") << "0.5" << true;
    QTest::newRow("true") << "true" << true;
    QTest::newRow("TRUE") << "TRUE" << true;
    QTest::newRow("False mixed case") << "fAlSe" << false;
    QTest::newRow("FALSE") << "FALSE" << false;
    QTest::newRow("word") << "abc" << true;
    QTest::newRow("no") << "no" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("false with more") << "falsey" << true;
}

void TestDecision::textAsBooleanReadsWz() {
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(textAsBoolean(text), expected);
}

// The seat class in zx must match exactly. 硬座 gives column 13 and code 1 and sets the fallback
// from wz; 硬卧 gives column 11 and code 3 but leaves the fallback as it was. Any other text, "硬座票"
// and the empty one included, leaves column and code at 0.
void TestDecision::initpxFollowsSeatClass_data() {
    QTest::addColumn<QString>("zx");
    QTest::addColumn<QString>("wz");
    QTest::addColumn<bool>("writeWz");
    QTest::addColumn<int>("seatColumn");
    QTest::addColumn<int>("seatCode");
    QTest::addColumn<bool>("noSeatAllowed");

    QTest::newRow("硬座 wz 1") << "硬座"
                               << "1" << true << 13 << 1 << true;
    QTest::newRow("硬座 wz 0") << "硬座"
                               << "0" << true << 13 << 1 << false;
    QTest::newRow("硬座 wz 2") << "硬座"
                               << "2" << true << 13 << 1 << true;
    QTest::newRow("硬座 wz FALSE") << "硬座"
                                   << "FALSE" << true << 13 << 1 << false;
    QTest::newRow("硬座 wz True") << "硬座"
                                  << "True" << true << 13 << 1 << true;
    QTest::newRow("硬座 wz abc") << "硬座"
                                 << "abc" << true << 13 << 1 << true;
    QTest::newRow("硬座 wz empty") << "硬座"
                                   << "" << true << 13 << 1 << true;
    // A missing wz reads like empty text, so the fallback is on.
    QTest::newRow("硬座 wz missing") << "硬座"
                                     << "" << false << 13 << 1 << true;
    // A fresh SeatSettings starts with the fallback on, so 硬卧 keeps it on whatever wz says.
    QTest::newRow("硬卧 wz 0 keeps the fallback") << "硬卧"
                                                  << "0" << true << 11 << 3 << true;
    QTest::newRow("硬卧 wz FALSE keeps the fallback") << "硬卧"
                                                      << "FALSE" << true << 11 << 3 << true;
    QTest::newRow("软卧 unknown") << "软卧"
                                  << "0" << true << 0 << 0 << true;
    QTest::newRow("硬座 with a trailing word") << "硬座票"
                                               << "0" << true << 0 << 0 << true;
    QTest::newRow("zx empty") << ""
                              << "0" << true << 0 << 0 << true;
}

void TestDecision::initpxFollowsSeatClass() {
    QFETCH(QString, zx);
    QFETCH(QString, wz);
    QFETCH(bool, writeWz);
    QFETCH(int, seatColumn);
    QFETCH(int, seatCode);
    QFETCH(bool, noSeatAllowed);

    writeTrip(zx, wz, writeWz);
    SeatSettings seats;
    initpx(seats);

    QCOMPARE(seats.seatColumn, seatColumn);
    QCOMPARE(seats.seatCode, seatCode);
    QCOMPARE(seats.noSeatAllowed, noSeatAllowed);
    // initpx never writes these two: a fresh SeatSettings already holds column 14 for no seat and
    // an empty duration.
    QCOMPARE(seats.noSeatColumn, 14);
    QCOMPARE(seats.durationCell, QString());
}

void TestDecision::initpxLeavesWhatItDoesNotSet() {
    // Values unlike the defaults, so any field initpx writes shows up as changed.
    SeatSettings before;
    before.seatColumn = 7;
    before.seatCode = 9;
    before.noSeatColumn = 15;
    before.noSeatAllowed = false;
    before.durationCell = QStringLiteral("01:00");

    writeTrip(QStringLiteral("商务座"), QStringLiteral("1"), true);
    // An unknown class such as 商务座 writes nothing at all, even with wz "1".
    SeatSettings unknown = before;
    initpx(unknown);
    QCOMPARE(unknown.seatColumn, 7);
    QCOMPARE(unknown.seatCode, 9);
    QCOMPARE(unknown.noSeatColumn, 15);
    QCOMPARE(unknown.noSeatAllowed, false);
    QCOMPARE(unknown.durationCell, QStringLiteral("01:00"));

    // "硬卧" sets column and code only: wz "1" does not switch the fallback on.
    writeTrip(QStringLiteral("硬卧"), QStringLiteral("1"), true);
    SeatSettings sleeper = before;
    initpx(sleeper);
    QCOMPARE(sleeper.seatColumn, 11);
    QCOMPARE(sleeper.seatCode, 3);
    QCOMPARE(sleeper.noSeatColumn, 15);
    QCOMPARE(sleeper.noSeatAllowed, false);
    QCOMPARE(sleeper.durationCell, QStringLiteral("01:00"));
}

// ---- the decision ----

void TestDecision::cellShowsTickets_data() {
    // The rows give the rule. Any cell containing 有 shows tickets. Otherwise, exactly "0" or "--"
    // shows none, a cell under five UTF-16 units shows tickets, and one of five or more, such as
    // "12345" or the greyed 无 markup, shows none.
    QTest::addColumn<QString>("cell");
    QTest::addColumn<bool>("expected");

    QTest::newRow("有") << "有" << true;
    QTest::newRow("有 inside markup") << "<font color='#008800'>有</font>" << true;
    // Fourteen units long, but it holds 有, so the length limit does not apply.
    QTest::newRow("有 after a long text") << "还有很多很多很多很多很多很多" << true;
    QTest::newRow("count 12") << "12" << true;
    QTest::newRow("count 3") << "3" << true;
    QTest::newRow("four digits") << "1234" << true;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("--") << "--" << false;
    QTest::newRow("empty") << "" << true;
    // Only exact matches count: a blank before "0" makes a two-unit cell, which shows tickets.
    QTest::newRow("0 with a blank is not 0") << " 0" << true;
    QTest::newRow("-- with a blank is not --") << "-- " << true;
    QTest::newRow("short 无 is under five") << "无" << true;
    QTest::newRow("five characters") << "12345" << false;
    QTest::newRow("greyed 无") << "<font color='darkgray'>无</font>" << false;
    QTest::newRow("*") << "*" << true;
    // U+1F600 three times: three characters, six UTF-16 units.
    QTest::newRow("non-BMP counts units")
        << QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80") << false;
    // Length is counted in UTF-16 units. U+1F600 takes two, so three of them make six units and
    // show none, while two make four and show tickets.
    QTest::newRow("two non-BMP are four units") << QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80") << true;
}

void TestDecision::cellShowsTickets() {
    QFETCH(QString, cell);
    QFETCH(bool, expected);
    // Qualified with :: because inside the class the bare name would find this slot rather than
    // the free function.
    QCOMPARE(::cellShowsTickets(cell), expected);
}

// Columns: the reply, the seat settings fed in, the expected decision, what durationCell must hold
// afterwards, and whether the six kG1Fields values must have been written into the context.
void TestDecision::decideOnReply_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("seatColumn");
    QTest::addColumn<bool>("noSeatAllowed");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("durationCell"); // "prev" when it must stay as it was
    QTest::addColumn<bool>("detailStored");

    const QString noTickets = QStringLiteral("--");
    const QString prev = QStringLiteral("prev");
    const QString g1Duration = QStringLiteral("04:48");

    // "-1" and the empty reply are refused before any cell is read, even at column 0, where the
    // lone cell would otherwise show tickets; the duration stays "prev".
    QTest::newRow("-1") << "-1" << 13 << true << false << prev << false;
    QTest::newRow("-1 with unknown seat class") << "-1" << 0 << true << false << prev << false;
    QTest::newRow("empty") << "" << 13 << true << false << prev << false;
    QTest::newRow("empty with unknown seat class") << "" << 0 << true << false << prev << false;
    // Thirteen cells have no cell 13, so the answer is no; without a seat cell, the duration in
    // cell 4 is not stored either.
    QTest::newRow("13 cells, hard seat") << g1Prefix(13, QStringLiteral("有")) << 13 << true << false << prev << false;
    QTest::newRow("11 cells, hard sleeper")
        << g1Prefix(11, QStringLiteral("有")) << 11 << true << false << prev << false;
    // Twelve cells reach column 11. The count "12" says yes and the duration is stored, but cells
    // 14 to 16 are missing, so no detail is written.
    QTest::newRow("12 cells, hard sleeper count")
        << g1Prefix(12, QStringLiteral("有")) << 11 << false << true << g1Duration << false;
    QTest::newRow("14 cells, seat cell 有")
        << g1Prefix(14, QStringLiteral("有")) << 13 << true << true << g1Duration << false;
    // The seat cell shows none and the fallback cell 14 is absent, so the answer is no, with the
    // duration stored.
    QTest::newRow("14 cells, seat cell 0, fallback on")
        << g1Prefix(14, QStringLiteral("0")) << 13 << true << false << g1Duration << false;
    // A fifteenth cell "有" at index 14 gives the fallback a yes; no booking entry follows, so the
    // context stays unchanged.
    QTest::newRow("15 cells, fallback finds 有 in cell 14")
        << g1Prefix(14, QStringLiteral("0")) + QStringLiteral(",有") << 13 << true << true << g1Duration << false;

    // A full reply answered yes writes the six fields from the booking entry in cell 16.
    QTest::newRow("seat 有") << g1Reply(noTickets, QStringLiteral("有"), noTickets) << 13 << false << true << g1Duration
                             << true;
    QTest::newRow("seat 有 in markup") << g1Reply(noTickets, QStringLiteral("<font color='#008800'>有</font>"),
                                                  noTickets)
                                       << 13 << false << true << g1Duration << true;
    QTest::newRow("seat count") << g1Reply(noTickets, QStringLiteral("12"), noTickets) << 13 << false << true
                                << g1Duration << true;
    QTest::newRow("seat empty") << g1Reply(noTickets, QString(), noTickets) << 13 << false << true << g1Duration
                                << true;
    // With the fallback off, the "有" in cell 14 is never consulted.
    QTest::newRow("seat 0, no fallback") << g1Reply(noTickets, QStringLiteral("0"), QStringLiteral("有")) << 13 << false
                                         << false << g1Duration << false;
    QTest::newRow("seat --, no fallback")
        << g1Reply(noTickets, noTickets, QStringLiteral("有")) << 13 << false << false << g1Duration << false;
    QTest::newRow("seat greyed 无, no fallback")
        << g1Reply(noTickets, QStringLiteral("<font color='darkgray'>无</font>"), QStringLiteral("有")) << 13 << false
        << false << g1Duration << false;
    // Fallback on: cell 13 shows none, so cell 14 decides.
    QTest::newRow("seat --, fallback 有")
        << g1Reply(noTickets, noTickets, QStringLiteral("有")) << 13 << true << true << g1Duration << true;
    QTest::newRow("seat 0, fallback count")
        << g1Reply(noTickets, QStringLiteral("0"), QStringLiteral("3")) << 13 << true << true << g1Duration << true;
    QTest::newRow("seat 0, fallback 0") << g1Reply(noTickets, QStringLiteral("0"), QStringLiteral("0")) << 13 << true
                                        << false << g1Duration << false;
    QTest::newRow("seat 0, fallback greyed 无")
        << g1Reply(noTickets, QStringLiteral("0"), QStringLiteral("<font color='darkgray'>无</font>")) << 13 << true
        << false << g1Duration << false;
    // Only the column in the settings is read: 有 in cell 11 counts for column 11 and not for
    // column 13.
    QTest::newRow("hard sleeper column read, not hard seat")
        << g1Reply(QStringLiteral("有"), noTickets, noTickets) << 11 << false << true << g1Duration << true;
    QTest::newRow("hard seat column read, not hard sleeper")
        << g1Reply(QStringLiteral("有"), noTickets, noTickets) << 13 << false << false << g1Duration << false;

    // An unknown seat class leaves the column at 0, which is "0" in the service's replies.
    QTest::newRow("unknown seat class, cell 0 is 0")
        << g1Reply(QStringLiteral("有"), QStringLiteral("有"), QStringLiteral("有")) << 0 << false << false
        << g1Duration << false;
    // Column 0 on a two-cell reply: "x" shows tickets, and since there is no cell 4 the duration
    // keeps "prev".
    QTest::newRow("unknown seat class, short reply") << "x,y" << 0 << false << true << prev << false;

    // The duration cell is stored whatever the decision, and taken as it stands, a lone blank
    // included.
    QTest::newRow("no answer still stores the duration")
        << g1Reply(noTickets, noTickets, noTickets).replace(QStringLiteral("04:48"), QStringLiteral("12:34")) << 13
        << true << false << "12:34" << false;
    QTest::newRow("duration cell stored as it is")
        << g1Reply(noTickets, noTickets, noTickets).replace(QStringLiteral("04:48"), QStringLiteral(" ")) << 13 << true
        << false << " " << false;
}

void TestDecision::decideOnReply() {
    QFETCH(QString, reply);
    QFETCH(int, seatColumn);
    QFETCH(bool, noSeatAllowed);
    QFETCH(bool, expected);
    QFETCH(QString, durationCell);
    QFETCH(bool, detailStored);

    SeatSettings seats;
    seats.seatColumn = seatColumn;
    seats.noSeatAllowed = noSeatAllowed;
    // A value no reply holds, so an untouched durationCell can be told apart from a stored one.
    seats.durationCell = QStringLiteral("prev");
    const OrderContext before = filledContext();
    // before stays as the reference: the whole context is compared, so a write to any field other
    // than the six detail fields fails the row.
    OrderContext order = before;

    QCOMPARE(::decideOnReply(reply, seats, order), expected);

    QCOMPARE(seats.durationCell, durationCell);
    QCOMPARE(order, detailStored ? withDetail(before, kG1Fields) : before);
    // The decision leaves the column, the fallback column and the fallback switch alone; only
    // durationCell may change.
    QCOMPARE(seats.seatColumn, seatColumn);
    QCOMPARE(seats.noSeatColumn, 14);
    QCOMPARE(seats.noSeatAllowed, noSeatAllowed);
}

// initpx and the decision together, with the settings read from the trip that writeTrip wrote.
void TestDecision::decisionAfterInitpx_data() {
    QTest::addColumn<QString>("zx");
    QTest::addColumn<QString>("wz");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("seatCode");

    const QString none = QStringLiteral("--");
    const QString have = QStringLiteral("有");
    const QString zero = QStringLiteral("0");

    // wz "0" switches the fallback off for 硬座, so the 有 in cell 14 is never read.
    QTest::newRow("硬座 wz 0, seat 0: cell 14 not consulted") << "硬座"
                                                              << "0" << g1Reply(none, zero, have) << false << 1;
    QTest::newRow("硬座 wz 1, seat --, cell 14 有") << "硬座"
                                                    << "1" << g1Reply(none, none, have) << true << 1;
    // 硬卧 keeps the fallback on even with wz "0", so the count 3 in cell 14 answers yes after cell
    // 11 shows "0".
    QTest::newRow("硬卧 wz 0, seat 0, cell 14 count 3") << "硬卧"
                                                        << "0" << g1Reply(zero, none, QStringLiteral("3")) << true << 3;
    QTest::newRow("硬座 wz empty, fallback on") << "硬座"
                                                << "" << g1Reply(none, zero, have) << true << 1;
    QTest::newRow("硬座 wz 2, fallback on") << "硬座"
                                            << "2" << g1Reply(none, zero, have) << true << 1;
    QTest::newRow("硬座 wz FALSE, fallback off") << "硬座"
                                                 << "FALSE" << g1Reply(none, zero, have) << false << 1;
    QTest::newRow("硬座 reads cell 13") << "硬座"
                                        << "0" << g1Reply(have, have, none) << true << 1;
    QTest::newRow("硬卧 reads cell 11") << "硬卧"
                                        << "0" << g1Reply(have, none, none) << true << 3;
    // The 有 in cell 13 is ignored for 硬卧, and cell 14 shows "--", so the answer is no.
    QTest::newRow("硬卧 seat --, cell 14 --") << "硬卧"
                                              << "1" << g1Reply(none, have, none) << false << 3;
}

void TestDecision::decisionAfterInitpx() {
    QFETCH(QString, zx);
    QFETCH(QString, wz);
    QFETCH(QString, reply);
    QFETCH(bool, expected);
    QFETCH(int, seatCode);

    writeTrip(zx, wz, true);
    SeatSettings seats;
    initpx(seats);
    QCOMPARE(seats.seatCode, seatCode);

    OrderContext order;
    QCOMPARE(::decideOnReply(reply, seats, order), expected);
    // The train code is part of the detail, which is written only on a yes.
    QCOMPARE(order.trainCode, expected ? QStringLiteral("G1") : QString());
    // Cell 4 of the G1 reply is stored in every row, yes or no.
    QCOMPARE(seats.durationCell, QStringLiteral("04:48"));
}

// The reply holds the same seventeen cells as g1Cells, written out as one line.
void TestDecision::realisticReplyFillsDetail() {
    // The line as the service sends it for G1 with hard seats and three no-seat places left.
    const QString reply = QStringLiteral(
        "0,<span "
        "id='id_24000000G10B'>G1</span>,北京南<br>09:00,上海虹桥<br>13:48,04:48,--,--,--,--,--,--,12,--,有,3,--,"
        "<a onclick=javascript:getSelected('G1#04:48#09:00#24000000G10B#VNP#AOH#13:48#北京南#上海虹桥#O*****0000M*****"
        "0000')>预订</a>");

    SeatSettings seats;
    seats.seatColumn = 13;
    seats.seatCode = 1;
    OrderContext order;
    // A value the decision must keep, just as duration, trainId and passengerSeat must keep their
    // empty defaults.
    order.token = QStringLiteral("tok");

    QVERIFY(::decideOnReply(reply, seats, order));
    QCOMPARE(seats.durationCell, QStringLiteral("04:48"));
    QCOMPARE(order.trainCode, QStringLiteral("G1"));
    QCOMPARE(order.trainNumber, QStringLiteral("24000000G10B"));
    QCOMPARE(order.arriveTime, QStringLiteral("13:48"));
    QCOMPARE(order.detailFromStation, QStringLiteral("北京南"));
    QCOMPARE(order.detailToStation, QStringLiteral("上海虹桥"));
    QCOMPARE(order.ticketDetail, QStringLiteral("O*****0000M*****0000"));
    // The decision writes the detail only; the fill and the order request own the rest.
    QCOMPARE(order.token, QStringLiteral("tok"));
    // The duration goes to the seat settings' durationCell, never to the context's duration field.
    QCOMPARE(order.duration, QString());
    QCOMPARE(order.trainId, QString());
    QCOMPARE(order.passengerSeat, QString());
}

// Only the hard seat cell varies: it gives the answer, while the cut booking entry gives no
// detail.
void TestDecision::replyCutAt1024Bytes_data() {
    QTest::addColumn<QString>("hardSeat");
    QTest::addColumn<bool>("expected");

    QTest::newRow("seat 有") << "有" << true;
    QTest::newRow("seat count") << "20" << true;
    QTest::newRow("seat --") << "--" << false;
}

void TestDecision::replyCutAt1024Bytes() {
    QFETCH(QString, hardSeat);
    QFETCH(bool, expected);

    // A booking entry whose ticket detail is long enough to push ")" past the first 1024 bytes.
    QStringList cells = g1Cells();
    // The fallback cell is set to "--", so only cell 13 decides.
    cells[13] = hardSeat;
    cells[14] = QStringLiteral("--");
    // The detail's fields up to the stations, which a long run of ticket entries follows.
    QString longDetail = QStringLiteral("G1#04:48#09:00#24000000G10B#VNP#AOH#13:48#北京南#上海虹桥#");
    // Eighty pieces of ten ASCII characters, "O*****0000" to "O*****0079", add 800 bytes to the
    // detail.
    for (int i = 0; i < 80; ++i)
        longDetail += QStringLiteral("O*****%1").arg(i, 4, 10, QLatin1Char('0'));
    // The longer anchor also moves the detail further along the line.
    cells[16] = QStringLiteral("<a name='btn130_2' class='btn130_2' style='text-decoration:none;' "
                               "onclick=javascript:getSelected('") +
                longDetail + QStringLiteral("')>预&nbsp;订</a>");
    // The cut is counted in UTF-8 bytes, where each Chinese character takes three.
    const QByteArray whole = cells.join(u',').toUtf8();
    QVERIFY(whole.size() > 1024);
    // Keeps only the first 1024 bytes; the check below makes sure the cut falls before the ")"
    // that ends the detail.
    const QString reply = QString::fromUtf8(whole.first(1024));
    QVERIFY2(!reply.contains(u')'), "the cut must fall inside the detail");

    SeatSettings seats;
    seats.seatColumn = 13;
    seats.noSeatAllowed = true;
    const OrderContext before = filledContext();
    OrderContext order = before;

    // Cells 0 to 14 are whole, so the decision and the duration work as usual; with no closing
    // parenthesis, though, no detail field is written.
    QCOMPARE(::decideOnReply(reply, seats, order), expected);
    QCOMPARE(order, before);
    QCOMPARE(seats.durationCell, QStringLiteral("04:48"));
}

// ---- the train detail ----

void TestDecision::parseTrainDetail_data() {
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QStringList>("fields"); // trainNumber, arriveTime, from, to, ticketDetail, trainCode

    // The values filledContext gives trainNumber, arriveTime, the two stations, ticketDetail and
    // trainCode: positions 9 to 13 and 21 of its list.
    const QStringList unchanged = {"old9", "old10", "old11", "old12", "old13", "old21"};

    // From the text between the parentheses, split at '#', field 3 goes to trainNumber, 6 to
    // arriveTime, 7 and 8 to the stations, 9 to ticketDetail and field 0 to trainCode.
    QTest::newRow("eleven fields K1 a..j")
        << bookingEntry(QStringLiteral("K1#a#b#c#d#e#f#g#h#i#j")) << QStringList{"c", "f", "g", "h", "i", "K1"};
    QTest::newRow("ten fields, service layout") << bookingEntry(kG1Detail) << kG1Fields;
    // Fields are stored only as far as the count reaches: five fields have a field 3 but no field
    // 6. The train code, field 0, is written only when all ten fields are there.
    QTest::newRow("five fields store trainNumber only")
        << bookingEntry(QStringLiteral("K1#a#b#c#d")) << QStringList{"c", "old10", "old11", "old12", "old13", "old21"};
    QTest::newRow("seven fields store 3 and 6")
        << bookingEntry(QStringLiteral("K1#a#b#c#d#e#f")) << QStringList{"c", "f", "old11", "old12", "old13", "old21"};
    QTest::newRow("nine fields stop before ticketDetail")
        << bookingEntry(QStringLiteral("K1#a#b#c#d#e#f#g#h")) << QStringList{"c", "f", "g", "h", "old13", "old21"};
    QTest::newRow("three fields store nothing") << bookingEntry(QStringLiteral("K1#a#b")) << unchanged;
    // Nine '#' give ten empty fields, which is enough to write all six, each of them empty.
    QTest::newRow("empty fields are stored empty")
        << bookingEntry(QStringLiteral("#########")) << QStringList{"", "", "", "", "", ""};
    QTest::newRow("no parentheses") << "预订" << unchanged;
    QTest::newRow("empty cell") << "" << unchanged;
    // Without the closing parenthesis there is no detail to read.
    QTest::newRow("cut before the closing parenthesis")
        << "<a onclick=javascript:getSelected('K1#a#b#c#d#e#f#g#h#i#j" << unchanged;
    // The detail must run without blanks from "(" to ")".
    QTest::newRow("blank inside the parentheses") << "getSelected('K1#a#b#c#d#e#f#g#h#i j')" << unchanged;
    QTest::newRow("empty parentheses") << "getSelected()" << unchanged;
    // Quotes and parentheses are dropped from the whole run, so "(c)" becomes "c" and "K'1"
    // becomes "K1".
    QTest::newRow("quotes and parentheses removed everywhere")
        << "(K'1#a#b#(c)#d#e#f'#g#h#i')" << QStringList{"c", "f", "g", "h", "i", "K1"};
    // The run goes from the "(" that starts it to the last ")" before a blank, so "(z)" joins
    // field 9 as "iz", and "(q#r)" after the blank is never read.
    QTest::newRow("run ends at the last ) before a blank")
        << "x(K1#a#b#c#d#e#f#g#h#i)(z) (q#r)" << QStringList{"c", "f", "g", "h", "iz", "K1"};
    // "( x)" has a blank straight after "(", so the run starts at the next "(".
    QTest::newRow("first parenthesis without a match is passed over")
        << "f( x) g(K1#a#b#c#d#e#f#g#h#i)" << QStringList{"c", "f", "g", "h", "i", "K1"};
}

void TestDecision::parseTrainDetail() {
    QFETCH(QString, cell);
    QFETCH(QStringList, fields);

    const OrderContext before = filledContext();
    OrderContext order = before;
    ::parseTrainDetail(cell, order);
    QCOMPARE(order, withDetail(before, fields));
}

// ---- percent-encoding ----

void TestDecision::percentEncodeUtf8_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Units below 0x80 stay as they are, reserved characters and control characters included; each
    // other unit becomes its UTF-8 bytes, each written as % and two upper-case hex digits.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("ASCII unchanged") << "abc XYZ 019"
                                     << "abc XYZ 019";
    QTest::newRow("reserved characters unchanged") << "&%=+ ?#/:;,'\""
                                                   << "&%=+ ?#/:;,'\"";
    QTest::newRow("control characters unchanged") << QStringLiteral("\t\r\n\x7f") << QStringLiteral("\t\r\n\x7f");
    QTest::newRow("中") << "中"
                        << "%E4%B8%AD";
    QTest::newRow("é") << "é"
                       << "%C3%A9";
    QTest::newRow("U+0080") << QString(QChar(0x80)) << "%C2%80";
    QTest::newRow("U+07FF") << QString(QChar(0x7FF)) << "%DF%BF";
    QTest::newRow("U+0800") << QString(QChar(0x800)) << "%E0%A0%80";
    QTest::newRow("U+FFFF") << QString(QChar(0xFFFF)) << "%EF%BF%BF";
    QTest::newRow("station name") << "北京南"
                                  << "%E5%8C%97%E4%BA%AC%E5%8D%97";
    QTest::newRow("mixed") << "张三 a&b"
                           << "%E5%BC%A0%E4%B8%89 a&b";
    // A surrogate unit is encoded on its own like any other BMP value, as three bytes starting
    // with ED.
    QTest::newRow("lone high surrogate") << QString(QChar(0xD800)) << "%ED%A0%80";
    QTest::newRow("lone low surrogate") << QString(QChar(0xDFFF)) << "%ED%BF%BF";
    // U+1F600 is the pair D83D DE00 in UTF-16. Each unit gives three bytes, six in all, not the
    // four bytes F0 9F 98 80 of its UTF-8 form.
    QTest::newRow("pair encoded unit by unit") << QString::fromUtf8("\xF0\x9F\x98\x80") << "%ED%A0%BD%ED%B8%80";
}

void TestDecision::percentEncodeUtf8() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(::percentEncodeUtf8(text), expected);
}

// Checks every BMP unit except the surrogates against Qt's own UTF-8 encoder.
void TestDecision::percentEncodeUtf8AgreesWithUtf8OverTheBmp() {
    // Every unit below 0x80 stays; every other non-surrogate unit gives its UTF-8 bytes as Qt's
    // own encoder writes them, percent-encoded by QByteArray with every byte escaped.
    for (char16_t c = 0; c < 0x80; ++c)
        QCOMPARE(::percentEncodeUtf8(QString(QChar(c)) + u'x'), QString(QChar(c)) + u'x');
    // A char32_t counter keeps the loop finite: a char16_t counter could never exceed 0xFFFF, so
    // the loop would never end.
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
        // Lone surrogates are left to the data rows above.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        // A single unit with no trailing text, so the whole result is that unit's encoding.
        const QString unit(QChar(static_cast<char16_t>(c)));
        QByteArray expected;
        for (const char byte : unit.toUtf8())
            expected += '%' + QByteArray::number(static_cast<unsigned char>(byte), 16).toUpper();
        // Uses QFAIL with the code point and both strings rather than QCOMPARE, so a failure names
        // the unit among tens of thousands.
        if (::percentEncodeUtf8(unit) != QString::fromLatin1(expected))
            QFAIL(qPrintable(QStringLiteral("U+%1: %2, expected %3")
                                 .arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'))
                                 .arg(::percentEncodeUtf8(unit), QString::fromLatin1(expected))));
    }
}

// ---- first match ----

void TestDecision::firstMatch_data() {
    // The rows pin firstMatch down: it returns the whole first match, not a group, and empty text
    // when nothing matches or the pattern is invalid. It is case-sensitive, and \w matches ASCII
    // letters, digits and underscore only.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no match") << "abc"
                              << "\\d+"
                              << "";
    QTest::newRow("empty text") << ""
                                << "a"
                                << "";
    QTest::newRow("first of several") << "a1 b2 c3"
                                      << "[a-z]\\d"
                                      << "a1";
    QTest::newRow("case-sensitive, no match") << "ABC"
                                              << "abc"
                                              << "";
    QTest::newRow("case-sensitive, later lower case") << "ABC abc"
                                                      << "abc"
                                                      << "abc";
    QTest::newRow("whole match, not the group") << "x(ab)y"
                                                << "\\((a)b\\)"
                                                << "(ab)";
    // A greedy \S+ runs past the inner ")" to the last one before the blank.
    QTest::newRow("greedy run without blanks") << "(a)(b) (c)"
                                               << "(\\(\\S+\\))"
                                               << "(a)(b)";
    QTest::newRow("\\w is ASCII") << "值中文abc_1-"
                                  << "\\w+"
                                  << "abc_1";
    // \S stands for the "=" between value and its quote, and \w+ takes the token itself.
    QTest::newRow("token field") << "<input type=\"hidden\" name=\"org.apache.struts.taglib.html.TOKEN\" "
                                    "value=\"a1B2c3\">"
                                 << "(org.apache.struts.taglib.html.TOKEN\" value\\S\"\\w+\")"
                                 << "org.apache.struts.taglib.html.TOKEN\" value=\"a1B2c3\"";
    // An invalid pattern yields empty text, the same as no match.
    QTest::newRow("invalid pattern") << "(("
                                     << "("
                                     << "";
}

void TestDecision::firstMatch() {
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(QString, expected);
    QCOMPARE(::firstMatch(text, pattern), expected);
}

// Runs the tests under a core application only; nothing here needs a window.
QTEST_GUILESS_MAIN(TestDecision)
#include "test_decision.moc"
