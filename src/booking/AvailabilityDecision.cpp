#include "booking/AvailabilityDecision.h"

#include "booking/TextMatch.h"

#include <QStringList>
#include <QVarLengthArray>

#include <algorithm>
#include <utility>

namespace {

constexpr int kDurationCell = 4;
constexpr int kShortCellLength = 5;

// The cells of a reply, found in one pass. Only the start offsets of the first few cells are
// kept (as many as the decision can ask for); the others are counted, and the last one is
// remembered for the train detail.
class ReplyCells {
public:
    // Keeps the bounds of cells 0 to lastKept.
    ReplyCells(QStringView text, qsizetype lastKept) : m_text(text) {
        if (text.isEmpty())
            return; // the empty text has no cells
        m_count = 1;
        m_starts.append(0);
        for (qsizetype comma = text.indexOf(u','); comma >= 0; comma = text.indexOf(u',', comma + 1)) {
            ++m_count;
            m_lastStart = comma + 1;
            // One start more than the cells kept, so that cell lastKept knows where it ends.
            if (m_starts.size() <= lastKept + 1)
                m_starts.append(comma + 1);
        }
    }

    qsizetype count() const { return m_count; }

    // Cell index, for 0 <= index <= lastKept and index < count().
    QStringView cell(qsizetype index) const {
        const qsizetype start = m_starts[index];
        const qsizetype end = index + 1 < m_starts.size() ? m_starts[index + 1] - 1 : m_text.size();
        return m_text.sliced(start, end - start);
    }

    QStringView last() const { return m_text.sliced(m_lastStart); }

private:
    QStringView m_text;
    qsizetype m_count = 0;
    qsizetype m_lastStart = 0;
    QVarLengthArray<qsizetype, 32> m_starts;
};

} // namespace

bool cellShowsTickets(QStringView cell) {
    if (cell.contains(u'有'))
        return true;
    return cell != u"--" && cell != u"0" && cell.size() < kShortCellLength;
}

bool decideOnReply(const QString& reply, SeatSettings& seats, OrderContext& order) {
    return decideSeat(reply, seats, order) != SeatTaken::None;
}

SeatTaken decideSeat(const QString& reply, SeatSettings& seats, OrderContext& order) {
    if (reply == u"-1")
        return SeatTaken::None;

    const qsizetype lastKept = std::max({kDurationCell, seats.seatColumn, seats.noSeatColumn, seats.fallbackColumn});
    const ReplyCells cells(reply, lastKept);
    const qsizetype n = cells.count();
    if (seats.seatColumn >= n)
        return SeatTaken::None;

    if (kDurationCell < n)
        seats.durationCell = cells.cell(kDurationCell).toString();

    const auto showsTickets = [&cells, n](int column) {
        return column >= 0 && column < n && cellShowsTickets(cells.cell(column));
    };
    SeatTaken taken = SeatTaken::None;
    if (showsTickets(seats.seatColumn))
        taken = SeatTaken::Seat;
    else if (showsTickets(seats.fallbackColumn))
        taken = SeatTaken::Fallback;
    else if (seats.noSeatAllowed && showsTickets(seats.noSeatColumn))
        taken = SeatTaken::NoSeat;
    if (taken != SeatTaken::None)
        parseTrainDetail(cells.last().toString(), order);
    return taken;
}

void parseTrainDetail(const QString& cell, OrderContext& order) {
    QString detail = firstMatch(cell, QStringLiteral("(\\(\\S+\\))"));
    if (detail.isEmpty())
        return; // no detail: no fields to store
    detail.remove(u'(').remove(u')').remove(u'\'');
    const QStringList fields = detail.split(u'#');

    // In the order the fields are stored; the first missing one ends the storing.
    const std::pair<qsizetype, QString OrderContext::*> targets[] = {
        {3, &OrderContext::trainNumber},     {6, &OrderContext::arriveTime},   {7, &OrderContext::detailFromStation},
        {8, &OrderContext::detailToStation}, {9, &OrderContext::ticketDetail}, {0, &OrderContext::trainCode},
    };
    for (const auto& [index, field] : targets) {
        if (index >= fields.size())
            return;
        order.*field = fields[index];
    }
}
