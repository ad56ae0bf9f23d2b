// The availability decision on a left-ticket reply of about 1 KiB (the most the poll hands over),
// for a poll that finds nothing and for the one that finds tickets.

#include "booking/AvailabilityDecision.h"
#include "booking/OrderContext.h"
#include "booking/PercentEncoding.h"
#include "booking/SeatSettings.h"

#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

const QString kNone = QStringLiteral("<font color='darkgray'>无</font>");
const QString kHave = QStringLiteral("<font color='#008800'>有</font>");

// One train's line as the left-ticket query writes it, with markup in the name and station
// cells and a booking entry whose ticket detail lists several seat classes.
QString leftTicketReply(const QString& hardSleeper, const QString& hardSeat, const QString& noSeat) {
    QString detail = QStringLiteral("K511#13:36#21:12#240000K5110G#BXP#SHH#10:48#北京西#上海#");
    for (int i = 0; i < 25; ++i)
        detail += QStringLiteral("%1*****%2").arg(i % 4 + 1).arg(3095 + i * 17, 5, 10, QLatin1Char('0'));
    QStringList cells = {
        QStringLiteral("1"),
        QStringLiteral("<span id='id_240000K5110G' class='base_txt1' "
                       "onmouseover=javascript:onStopHover('240000K5110G#BXP#SHH') "
                       "onmouseout='onStopOut()'>K511</span>"),
        QStringLiteral("<img src='/otsweb/images/tips/first.gif'>&nbsp;&nbsp;&nbsp;&nbsp;北京西"
                       "&nbsp;&nbsp;&nbsp;&nbsp;<br>&nbsp;&nbsp;&nbsp;&nbsp;21:12"),
        QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;上海&nbsp;&nbsp;&nbsp;&nbsp;<br>"
                       "&nbsp;&nbsp;&nbsp;&nbsp;10:48"),
        QStringLiteral("13:36"),
        QStringLiteral("--"),
        QStringLiteral("--"),
        QStringLiteral("--"),
        QStringLiteral("--"),
        QStringLiteral("--"),
        QStringLiteral("<font color='darkgray'>无</font>"),
        hardSleeper,
        QStringLiteral("--"),
        hardSeat,
        noSeat,
        QStringLiteral("--"),
        QStringLiteral("<a name='btn130_2' class='btn130_2' style='text-decoration:none;' "
                       "onclick=javascript:getSelected('") +
            detail + QStringLiteral("')>预&nbsp;订</a>"),
    };
    return cells.join(u',');
}

SeatSettings hardSeatSettings(bool noSeatAllowed) {
    SeatSettings seats;
    seats.seatColumn = 13;
    seats.seatCode = 1;
    seats.noSeatAllowed = noSeatAllowed;
    return seats;
}

void runDecision(benchmark::State& state, const QString& reply, SeatSettings seats, bool expected) {
    OrderContext order;
    for (auto _ : state) {
        const bool answer = decideOnReply(reply, seats, order);
        if (answer != expected) {
            state.SkipWithError("unexpected answer");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    state.counters["reply_bytes"] = static_cast<double>(reply.toUtf8().size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * reply.toUtf8().size());
}

// No hard seat, no no-seat place: both cells are tested.
void BM_DecideNoTickets(benchmark::State& state) {
    runDecision(state, leftTicketReply(kNone, kNone, kNone), hardSeatSettings(true), false);
}
BENCHMARK(BM_DecideNoTickets);

// No hard seat and the no-seat fallback switched off: one cell test.
void BM_DecideNoTicketsNoFallback(benchmark::State& state) {
    runDecision(state, leftTicketReply(kNone, kNone, kHave), hardSeatSettings(false), false);
}
BENCHMARK(BM_DecideNoTicketsNoFallback);

// Hard seats on sale: the train detail is parsed into the order context.
void BM_DecideTickets(benchmark::State& state) {
    runDecision(state, leftTicketReply(kNone, kHave, kNone), hardSeatSettings(true), true);
}
BENCHMARK(BM_DecideTickets);

// For comparison: only splitting the same reply into a list of cells.
void BM_SplitIntoListOnly(benchmark::State& state) {
    const QString reply = leftTicketReply(kNone, kNone, kNone);
    for (auto _ : state) {
        const QStringList cells = reply.split(u',');
        benchmark::DoNotOptimize(cells.size());
    }
}
BENCHMARK(BM_SplitIntoListOnly);

// The three names of an order fill.
void BM_PercentEncodeNames(benchmark::State& state) {
    const QString names[] = {QStringLiteral("北京西"), QStringLiteral("上海虹桥"), QStringLiteral("欧阳娜娜")};
    for (auto _ : state) {
        for (const QString& name : names)
            benchmark::DoNotOptimize(percentEncodeUtf8(name));
    }
}
BENCHMARK(BM_PercentEncodeNames);

} // namespace

BENCHMARK_MAIN();
