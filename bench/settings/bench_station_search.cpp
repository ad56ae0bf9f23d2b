// The lookup behind the station boxes' list, run at every keystroke: the service's whole
// published list (about 2,750 stations, from the shared reference data) made into station_name.ini
// as the tool makes it, read back, and searched for what a user types on the way to a station.
// A keystroke must cost well under one frame (16 ms); the goal is a few milliseconds at most.

#include "settings/StationListConverter.h"
#include "settings/StationSearch.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

QString g_tablePath;

const StationSearch& table() {
    static const StationSearch search = StationSearch::fromFile(g_tablePath);
    return search;
}

// Each keystroke of a few typings: initials, pinyin, Chinese, a telecode and one that matches
// nothing (the whole table is scanned).
const char* const kTyped[] = {"s",        "sh",       "shh", "shhq", "b",      "bj",  "bjn",
                              "beijingn", "shanghai", "上",  "上海", "上海虹", "AOH", "zzzz"};

void BM_Keystroke(benchmark::State& state) {
    const QString typed = QString::fromUtf8(kTyped[state.range(0)]);
    const StationSearch& search = table();
    for (auto _ : state) {
        auto matches = search.find(typed);
        benchmark::DoNotOptimize(matches);
    }
    state.SetLabel(kTyped[state.range(0)]);
}
BENCHMARK(BM_Keystroke)->DenseRange(0, int(std::size(kTyped)) - 1)->Unit(benchmark::kMicrosecond);

// Reading station_name.ini for the list: at the first keystroke, and after the file changed.
void BM_LoadTable(benchmark::State& state) {
    for (auto _ : state) {
        const StationSearch search = StationSearch::fromFile(g_tablePath);
        benchmark::DoNotOptimize(search.size());
    }
}
BENCHMARK(BM_LoadTable)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QFile list(QStringLiteral(TICKET_SHARED_DATA "/station_name.js"));
    if (!list.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", TICKET_SHARED_DATA "/station_name.js");
        return 1;
    }
    const auto stations = StationListConverter::parse(QString::fromUtf8(list.readAll()));
    QTemporaryDir dir;
    g_tablePath = dir.filePath(QStringLiteral("station_name.ini"));
    QFile ini(g_tablePath);
    if (!dir.isValid() || !ini.open(QIODevice::WriteOnly) || ini.write(StationListConverter::toIni(stations)) <= 0) {
        std::fprintf(stderr, "cannot write the station table\n");
        return 1;
    }
    ini.close();
    std::printf("stations in the table: %d\n", table().size());

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
