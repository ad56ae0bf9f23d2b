// Time from the start of a left-ticket query to the text the decision reads, for a short and
// a very long reply that the simulated service sends at a throttled rate. The channel reads
// the first 1024 bytes only, so the long reply must cost about as much as the short one.

#include "channel/SiteChannel.h"
#include "channel/SiteSession.h"
#include "sim/SimService.h"

#include <QCoreApplication>
#include <QThread>

#include <benchmark/benchmark.h>

#include <iostream>
#include <map>

namespace {

const QString kPath = QStringLiteral("/otsweb/order/querySingleAction.do");
constexpr int kBytesPerSecond = 1024 * 1024;

QByteArray leftTicketReply(int size) {
    const QByteArray line =
        QStringLiteral("0,<span id='id_24000000G10B'>G1</span>,北京南<br>09:00,上海虹桥<br>13:48,04:48,--,--,--,--,--,"
                       "--,12,--,有,3,--,<a onclick=javascript:getSelected('G1#04:48#09:00#24000000G10B#VNP#AOH#13:"
                       "48#北京南#上海虹桥#O*****0000M*****0000')>预订</a>\n")
            .toUtf8();
    QByteArray reply;
    while (reply.size() < size)
        reply += line;
    reply.truncate(size);
    return reply;
}

void leftTicketDecisionText(benchmark::State& state) {
    const int size = int(state.range(0));
    SimService sim;
    if (!sim.start()) {
        state.SkipWithError("the simulated service did not start");
        return;
    }
    sim.setFault(kPath,
                 SimFault::canned(200, leftTicketReply(size), "text/html;charset=UTF-8").throttled(kBytesPerSecond));
    SiteSession session;
    SiteChannel channel(&session, 10000, 1024);
    const QString url = sim.baseUrl() + kPath + QStringLiteral("?method=queryLeftTicket");
    for (auto _ : state) {
        channel.get(url);
        channel.waitIdle();
        const QString text = channel.readChunk(1024);
        if (text.isEmpty())
            state.SkipWithError("no reply");
        benchmark::DoNotOptimize(text);
        // Polls come seconds apart: let the service finish with the previous connection (a throttled
        // reply holds one of its threads until its next piece fails) before timing the next query.
        state.PauseTiming();
        QThread::msleep(60);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetLabel(std::to_string(size) + " bytes at 1 MiB/s");
}

BENCHMARK(leftTicketDecisionText)
    ->Arg(1024)
    ->Arg(1024 * 1024)
    ->Iterations(60)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Prints the usual table and keeps each run's real time, for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                times[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto small = reporter.times.find("leftTicketDecisionText/1024");
    const auto large = reporter.times.find("leftTicketDecisionText/1048576");
    if (small != reporter.times.end() && large != reporter.times.end()) {
        std::cout << "median, 1 KiB reply: " << small->second << " ms, 1 MiB reply: " << large->second << " ms, ratio "
                  << large->second / small->second << " (goal: at most 1.2)" << std::endl;
    }
    return 0;
}
