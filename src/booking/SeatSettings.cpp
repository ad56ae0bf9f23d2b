/*
 * Reads the seat class from the trip settings into SeatSettings and maps the cell the decision
 * took to the order's seat code. initpx() fills columns and codes once from "zx", "wz" and "bxzx",
 * and seatsForOrder() copies the result, swapping in the fallback code when needed.
 */
#include "booking/SeatSettings.h"

#include "settings/TripSettings.h"

namespace {
// "zx" is compared with these exactly, so any other text leaves the load values in place.
const QString kHardSeat = QStringLiteral("硬座");
const QString kHardSleeper = QStringLiteral("硬卧");

constexpr int kHardSeatColumn = 13;
constexpr int kHardSeatCode = 1;
constexpr int kHardSleeperColumn = 11;
constexpr int kHardSleeperCode = 3;
} // namespace

bool textAsBoolean(const QString& text) {
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    bool isNumber = false;
    // Text that is no number, such as "yes", fails here and falls through to true.
    const double number = text.toDouble(&isNumber);
    if (isNumber)
        return number != 0.0;
    // Not a Boolean at all: the user gets the more permissive booking.
    return true;
}

void initpx(SeatSettings& seats) {
    const QString seatClass = readSetting(QStringLiteral("zx"));
    if (seatClass == kHardSeat) {
        seats.seatColumn = kHardSeatColumn;
        seats.seatCode = kHardSeatCode;
        seats.noSeatAllowed = textAsBoolean(readSetting(QStringLiteral("wz")));
    } else if (seatClass == kHardSleeper) {
        // No-seat places are always worth taking when no sleeper is left; "wz" is not asked.
        seats.seatColumn = kHardSleeperColumn;
        seats.seatCode = kHardSleeperCode;
        // Only the exact text "1" turns the fallback on, unlike the Boolean reading of "wz".
        if (readSetting(QStringLiteral("bxzx")) == u"1") {
            seats.fallbackColumn = kHardSeatColumn;
            seats.fallbackCode = kHardSeatCode;
        }
    }
}

SeatSettings seatsForOrder(const SeatSettings& seats, SeatTaken taken) {
    SeatSettings ordered = seats;
    // Only the code changes; the columns in the copy stay those of the configured class.
    if (taken == SeatTaken::Fallback)
        ordered.seatCode = seats.fallbackCode;
    return ordered;
}
