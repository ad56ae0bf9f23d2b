// libFuzzer target for the availability decision: decideOnReply over any reply text, with seat
// settings taken from the input, checked against the decision written out plainly: the reply split
// at every comma, the cells looked up by index, the train detail found by a scan for the first
// "(" ... ")" without blanks.
//
// Input layout (FuzzedDataProvider): the seat column, the no-seat column, whether no-seat tickets
// count, the duration cell held before, then the rest as the reply (UTF-8).

#include "FuzzSupport.h"
#include "booking/AvailabilityDecision.h"

#include <QStringList>

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>

namespace {

int column(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
        return INT_MIN;
    case 1:
        return INT_MAX;
    default:
        return input.ConsumeIntegralInRange<int>(-2, 24);
    }
}

bool showsTickets(const QString& cell) {
    return cell.contains(u'有') || (cell != QLatin1String("--") && cell != QLatin1String("0") && cell.size() < 5);
}

// Blanks as the regular expression's \s knows them without Unicode properties.
bool isRegexBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// The first "(", then at least one character and a ")", with no blank between: the leftmost start
// and, from there, the longest such run.
QString firstDetail(const QString& cell) {
    for (qsizetype open = cell.indexOf(u'('); open >= 0; open = cell.indexOf(u'(', open + 1)) {
        qsizetype end = open + 1;
        while (end < cell.size() && !isRegexBlank(cell[end]))
            ++end;
        const qsizetype close = cell.lastIndexOf(u')', end - 1);
        if (close >= open + 2)
            return cell.mid(open, close - open + 1);
    }
    return {};
}

void storeDetail(const QString& cell, OrderContext& order) {
    QString detail = firstDetail(cell);
    if (detail.isEmpty())
        return;
    detail.remove(u'(').remove(u')').remove(u'\'');
    const QStringList fields = detail.split(u'#');
    QString* const targets[] = {&order.trainNumber,     &order.arriveTime,   &order.detailFromStation,
                                &order.detailToStation, &order.ticketDetail, &order.trainCode};
    const int indexes[] = {3, 6, 7, 8, 9, 0};
    for (int i = 0; i < 6; ++i) {
        if (indexes[i] >= fields.size())
            return;
        *targets[i] = fields[indexes[i]];
    }
}

bool plainDecision(const QString& reply, SeatSettings& seats, OrderContext& order) {
    if (reply == QLatin1String("-1"))
        return false;
    const QStringList cells = reply.isEmpty() ? QStringList() : reply.split(u',');
    const qsizetype n = cells.size();
    if (seats.seatColumn >= n)
        return false;
    if (4 < n)
        seats.durationCell = cells[4];
    const auto shows = [&](int c) {
        return c >= 0 && c < n && showsTickets(cells[c]);
    };
    if (!shows(seats.seatColumn) && !(seats.noSeatAllowed && shows(seats.noSeatColumn)))
        return false;
    storeDetail(cells.last(), order);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    SeatSettings seats;
    seats.seatColumn = column(input);
    seats.noSeatColumn = column(input);
    seats.noSeatAllowed = input.ConsumeBool();
    seats.durationCell = QString::fromStdString(input.ConsumeRandomLengthString(8));
    const QString reply = QString::fromStdString(input.ConsumeRemainingBytesAsString());

    OrderContext order;
    order.trainNumber = QStringLiteral("before-3");
    order.arriveTime = QStringLiteral("before-6");
    order.trainCode = QStringLiteral("before-0");
    order.token = QStringLiteral("token");
    SeatSettings expectedSeats = seats;
    OrderContext expectedOrder = order;

    const bool decided = decideOnReply(reply, seats, order);
    const bool expected = plainDecision(reply, expectedSeats, expectedOrder);
    const QString detail = QStringLiteral("seat %1 no-seat %2 allowed %3 reply %4")
                               .arg(seats.seatColumn)
                               .arg(seats.noSeatColumn)
                               .arg(seats.noSeatAllowed)
                               .arg(Fuzz::visible(reply.left(400)));
    Fuzz::check(decided == expected, "decision differs", detail);
    Fuzz::check(seats.durationCell == expectedSeats.durationCell, "duration cell differs",
                Fuzz::visible(seats.durationCell) + u' ' + Fuzz::visible(expectedSeats.durationCell) + u'\n' + detail);
    Fuzz::check(order == expectedOrder, "order context differs",
                Fuzz::visible(order.trainNumber) + u' ' + Fuzz::visible(expectedOrder.trainNumber) + u'\n' + detail);
    return 0;
}
