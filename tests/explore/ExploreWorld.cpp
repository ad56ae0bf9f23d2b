/*
 * Builds the explorer's three trains from one base train, each index overriding its id, code,
 * times and ticket detail and zeroing all seats. The lookups, the JSON and the candidate helpers
 * all call train() afresh, so every caller sees the same fixed values. Seat-class helpers map a
 * class number to a name or a seats field. Candidate helpers turn a choice number into train
 * indexes, then into codes or a JSON array.
 */
#include "explore/ExploreWorld.h"

#include "support/BookingTestEnv.h"

namespace ExploreWorld {

SimTrain train(int index) {
    SimTrain t = BookingTest::g1Train();
    static const char* const ids[] = {"24000000G10B", "24000000G30B", "24000000G50B"};
    static const char* const codes[] = {"G1", "G3", "G5"};
    static const char* const starts[] = {"09:00", "10:00", "11:00"};
    static const char* const arrivals[] = {"13:48", "15:30", "16:20"};
    static const char* const durations[] = {"04:48", "05:30", "05:20"};
    static const char* const details[] = {"O*****0001M*****0001", "O*****0003M*****0003", "O*****0005M*****0005"};
    // Out-of-range indexes clamp, so train(7) gives G5 and train(-1) gives G1.
    const int i = qBound(0, index, kTrains - 1);
    t.id = QLatin1String(ids[i]);
    t.code = QLatin1String(codes[i]);
    t.startTime = QLatin1String(starts[i]);
    t.arriveTime = QLatin1String(arrivals[i]);
    t.duration = QLatin1String(durations[i]);
    t.ticketDetail = QLatin1String(details[i]);
    // All three classes start at "0", so no train shows tickets until a step sets a cell.
    t.seats = {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")};
    return t;
}

QString trainCode(int index) {
    return train(index).code;
}

// The loop rebuilds each train to compare; it returns the first match.
int trainIndexById(const QString& id) {
    for (int i = 0; i < kTrains; ++i) {
        if (train(i).id == id)
            return i;
    }
    return -1;
}

int trainIndexByCode(const QString& code) {
    for (int i = 0; i < kTrains; ++i) {
        if (train(i).code == code)
            return i;
    }
    return -1;
}

QString trainJson(int index) {
    const SimTrain t = train(index);
    return QStringLiteral(R"({"id":"%1","value":"%2","start_time":"%3"})").arg(t.id, t.code, t.startTime);
}

QString seatClassName(int seatClass) {
    static const char16_t* const names[] = {u"硬卧", u"硬座", u"无座"};
    return QString::fromUtf16(names[qBound(0, seatClass, kSeatClasses - 1)]);
}

// Class 0 is hard sleeper and 1 is hard seat; every other value, -1 included, writes no seat.
void setSeat(SimSeats& seats, int seatClass, const QString& cell) {
    (seatClass == 0 ? seats.hardSleeper : seatClass == 1 ? seats.hardSeat : seats.noSeat) = cell;
}

QString seatCell(const SimSeats& seats, int seatClass) {
    return seatClass == 0 ? seats.hardSleeper : seatClass == 1 ? seats.hardSeat : seats.noSeat;
}

bool cellHasTickets(const QString& cell) {
    bool number = false;
    // "3" counts as tickets; "0", "-2" and non-numbers such as "无" do not.
    const int count = cell.toInt(&number);
    return cell == u"有" || (number && count > 0);
}

QList<int> candidateIndexes(int choice) {
    switch (choice) {
    case 1:
        return {1};
    case 2:
        return {1, 2};
    case 3:
        return {2, 1};
    case 4:
        return {0, 2};
    default:
        return {};
    }
}

QStringList candidateChoice(int choice) {
    QStringList codes;
    for (int i : candidateIndexes(choice))
        codes.append(trainCode(i));
    return codes;
}

QString candidateText(int choice) {
    QStringList objects;
    for (int i : candidateIndexes(choice))
        objects.append(trainJson(i));
    // Choice 0 or an unknown choice gives an empty string, not "[]".
    return objects.isEmpty() ? QString() : u'[' + objects.join(u',') + u']';
}

} // namespace ExploreWorld
