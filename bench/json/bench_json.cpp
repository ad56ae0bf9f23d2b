// Reading a train-list reply: the lenient JSON reader against nlohmann::json and RapidJSON.
//
// The reply is strict JSON as the service sends it: an array of about sixty train objects, about
// 10 KiB of UTF-8 with Chinese station names. The reader should be no slower than nlohmann::json.
// After the runs a summary gives each time and the ratios of ours to the other two.

#include "json/JsonValue.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <unistd.h>

namespace {

struct Station {
    const char* name;
    const char* code;
};

const Station kStations[] = {{"北京南", "VNP"}, {"上海虹桥", "AOH"}, {"南京南", "NKH"}, {"济南西", "JGK"},
                             {"天津南", "TIP"}, {"徐州东", "UUH"},   {"蚌埠南", "BMH"}, {"苏州北", "OHH"},
                             {"上海", "SHH"},   {"北京", "BJP"},     {"无锡东", "WGH"}, {"常州北", "ESH"}};

// About 10 KiB of train-list reply, members in the service's (alphabetical) order.
QByteArray trainListReply() {
    QByteArray reply = "[";
    const char* kinds = "GDTKZ";
    for (int i = 0; reply.size() < 10 * 1024 - 170; ++i) {
        const Station& from = kStations[i % 12];
        const Station& to = kStations[(i * 5 + 3) % 12]; // never the same as from: 4i + 3 is odd
        const char kind = kinds[i % 5];
        const int number = 1 + (i * 37) % 1999;
        const QByteArray code = kind + QByteArray::number(number);
        // The service's train number: "2400", the code padded to six, "0" and a letter (24000000G10B).
        const QByteArray id = "2400" + code.rightJustified(6, '0') + (i % 2 ? "0B" : "0C");
        const QByteArray start = QByteArray::number(6 + i % 17).rightJustified(2, '0') + ':' +
                                 QByteArray::number((i * 7) % 60).rightJustified(2, '0');
        const QByteArray end = QByteArray::number((11 + i) % 24).rightJustified(2, '0') + ':' +
                               QByteArray::number((i * 13) % 60).rightJustified(2, '0');
        if (i > 0)
            reply += ',';
        reply += "{\"end_station_name\":\"" + QByteArray(to.name) + "\",\"end_time\":\"" + end + "\",\"id\":\"" + id +
                 "\",\"start_station_name\":\"" + QByteArray(from.name) + "\",\"start_time\":\"" + start +
                 "\",\"value\":\"" + code + "\"}";
    }
    reply += ']';
    return reply;
}

const QByteArray& replyBytes() {
    static const QByteArray bytes = trainListReply();
    return bytes;
}

const QString& replyText() {
    static const QString text = QString::fromUtf8(replyBytes());
    return text;
}

const std::string& replyString() {
    static const std::string text = replyBytes().toStdString();
    return text;
}

int trainCount() {
    return int(nlohmann::json::parse(replyString()).size());
}

void parseJsonText(benchmark::State& state) {
    const QString& text = replyText();
    for (auto _ : state) {
        JsonValue v = parseJson(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * replyBytes().size());
}
BENCHMARK(parseJsonText)->Unit(benchmark::kNanosecond);

void parseJsonFromUtf8(benchmark::State& state) {
    const QByteArray& bytes = replyBytes();
    for (auto _ : state) {
        JsonValue v = parseJson(QString::fromUtf8(bytes));
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(parseJsonFromUtf8)->Unit(benchmark::kNanosecond);

void nlohmannParse(benchmark::State& state) {
    const std::string& text = replyString();
    for (auto _ : state) {
        nlohmann::json v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(nlohmannParse)->Unit(benchmark::kNanosecond);

void rapidjsonParse(benchmark::State& state) {
    const std::string& text = replyString();
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(rapidjsonParse)->Unit(benchmark::kNanosecond);

// Prints the usual table and keeps each benchmark's real time per iteration (the median when
// repetitions are asked for) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, as the library's own reporter does.
    SummaryReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration && !m_fromMedian.count(name))
                m_times[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_times[name] = run.GetAdjustedRealTime();
                m_fromMedian[name] = true;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printSummary() const {
        std::printf("\nSummary (%lld bytes, %d trains; real time per parse, ns)\n", qlonglong(replyBytes().size()),
                    trainCount());
        for (const auto& [name, time] : m_times)
            std::printf("  %-20s %12.0f\n", name.c_str(), time);
        const auto ours = m_times.find("parseJsonText");
        const auto oursUtf8 = m_times.find("parseJsonFromUtf8");
        const auto nlohmann = m_times.find("nlohmannParse");
        const auto rapid = m_times.find("rapidjsonParse");
        if (ours != m_times.end() && nlohmann != m_times.end() && rapid != m_times.end()) {
            std::printf("  parseJson / nlohmann          %6.2f\n", ours->second / nlohmann->second);
            std::printf("  parseJson / rapidjson         %6.2f\n", ours->second / rapid->second);
        }
        if (oursUtf8 != m_times.end() && nlohmann != m_times.end() && rapid != m_times.end()) {
            std::printf("  fromUtf8+parseJson / nlohmann %6.2f\n", oursUtf8->second / nlohmann->second);
            std::printf("  fromUtf8+parseJson / rapidjson%6.2f\n", oursUtf8->second / rapid->second);
        }
    }

private:
    std::map<std::string, double> m_times;
    std::map<std::string, bool> m_fromMedian;
};

// The three readers must see the same list before their times mean anything.
bool sameList() {
    const JsonValue ours = parseJson(replyText());
    if (!jsonErrorText().isEmpty() || !ours.isArray())
        return false;
    rapidjson::Document rapid;
    rapid.Parse(replyString().c_str());
    if (rapid.HasParseError() || !rapid.IsArray() || int(rapid.Size()) != ours.Count() || ours.Count() != trainCount())
        return false;
    const nlohmann::json theirs = nlohmann::json::parse(replyString());
    for (int i = 1; i <= ours.Count(); ++i) {
        const JsonValue train = ours.Item(i);
        if (train.Count() != 6)
            return false;
        for (const auto& [key, value] : theirs[std::size_t(i - 1)].items()) {
            if (train.Item(QString::fromStdString(key)).toText().toStdString() != value.get<std::string>())
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (!sameList()) {
        std::fprintf(stderr, "the readers disagree about the train list\n");
        return EXIT_FAILURE;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return EXIT_FAILURE;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
