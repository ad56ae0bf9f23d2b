/*
 * Builds the simulated service's trains from plain strings. train() sets the fields it is given
 * and leaves the rest at SimTrain's defaults. g1() is the base that g1OnSale(), onG1Route() and
 * demo()'s first train copy and change, so a change to g1() reaches all of them.
 */
#include "sim/SimTrains.h"

namespace SimTrains {

namespace {

// Seat values are display text, copied as given: a count, "有", "--" or markup. fromUtf8() keeps
// the non-ASCII ones intact.
SimTrain train(const char* id, const char* code, const char* from, const char* to, const char* start,
               const char* arrive, const char* duration, const char* hardSleeper, const char* hardSeat,
               const char* noSeat) {
    SimTrain t;
    t.id = QString::fromUtf8(id);
    t.code = QString::fromUtf8(code);
    t.fromTelecode = QString::fromUtf8(from);
    t.toTelecode = QString::fromUtf8(to);
    t.startTime = QString::fromUtf8(start);
    t.arriveTime = QString::fromUtf8(arrive);
    t.duration = QString::fromUtf8(duration);
    t.seats.hardSleeper = QString::fromUtf8(hardSleeper);
    t.seats.hardSeat = QString::fromUtf8(hardSeat);
    t.seats.noSeat = QString::fromUtf8(noSeat);
    return t;
}

} // namespace

SimTrain g1() {
    // "--": the train has no such class, as the service shows it.
    return train("24000000G10B", "G1", "VNP", "AOH", "09:00", "13:48", "04:48", "--", "--", "--");
}

// Only the three seat classes change; the route, times and id stay G1's.
SimTrain g1OnSale() {
    SimTrain t = g1();
    t.seats.hardSleeper = QStringLiteral("12");
    t.seats.hardSeat = QStringLiteral("有");
    t.seats.noSeat = QStringLiteral("3");
    return t;
}

// Everything else comes from g1(), including its every-class "--" seats, so the caller still says
// what is on sale.
SimTrain onG1Route(const QString& id, const QString& code, const QString& startTime) {
    SimTrain t = g1();
    t.id = id;
    t.code = code;
    t.startTime = startTime;
    return t;
}

QList<SimTrain> demo() {
    // Setting the hard sleeper to "--" restates g1()'s value; only hard seat "有" and no seat "12"
    // are new.
    SimTrain first = g1();
    first.seats.hardSleeper = QStringLiteral("--");
    first.seats.hardSeat = QStringLiteral("有");
    first.seats.noSeat = QStringLiteral("12");
    // Markup the service shows in place of a count, used for G5's hard seat and G6003's no seat.
    const char* soldOut = "<font color='darkgray'>无</font>";
    // The handlers list matches in their list's order, so when the state holds this list, G1 comes
    // before G3, G5 and D311. The D311 and D312 trains run overnight: 19:34 plus 12:08 is 31:42,
    // shown as 07:42.
    return {
        // 北京南 → 上海虹桥
        first,
        train("24000000G30E", "G3", "VNP", "AOH", "14:00", "18:48", "04:48", "--", "5", "--"),
        train("24000000G50K", "G5", "VNP", "AOH", "07:00", "11:55", "04:55", "--", soldOut, "有"),
        train("240000D31106", "D311", "VNP", "AOH", "19:34", "07:42", "12:08", "有", "--", "--"),
        // 上海虹桥 → 北京南
        train("5l000000G20F", "G2", "AOH", "VNP", "09:00", "13:48", "04:48", "--", "有", "8"),
        train("5l0000D31204", "D312", "AOH", "VNP", "19:40", "07:51", "12:11", "3", "--", "--"),
        // 广州南 → 深圳北
        train("6i000G600102", "G6001", "IZQ", "IOQ", "07:00", "07:35", "00:35", "--", "有", "有"),
        train("6i000G600301", "G6003", "IZQ", "IOQ", "07:30", "08:05", "00:35", "--", "0", soldOut),
        // 武汉 → 长沙南
        train("4e000G100108", "G1001", "WHN", "CWQ", "08:10", "09:45", "01:35", "--", "有", "--"),
        // 郑州东 → 西安北
        train("4f000G65100C", "G651", "ZAF", "EAY", "10:20", "12:43", "02:23", "--", "20", "--"),
        // 南京南 → 杭州东
        train("55000G760103", "G7601", "NKH", "HGH", "06:45", "08:05", "01:20", "--", "有", "6"),
    };
}

} // namespace SimTrains
