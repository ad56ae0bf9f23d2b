// Memory over a long wait for a presale: the booking window polls the simulated service 10,000
// times (a 1 ms tick instead of 3 s), and the resident set is compared between poll 1,000 and
// poll 10,000. The service runs in the same process (the requests it records are dropped every
// few hundred polls), so the same count of plain left-ticket queries on a bare SiteChannel is
// measured too, in a process of its own, as the baseline of the network stack and the service.

#include "BookingEngine.h"
#include "BookingTestEnv.h"
#include "BookingWindow.h"
#include "SiteChannel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <iostream>

using namespace BookingTest;

namespace {

constexpr int kFirstMark = 1000;
constexpr int kPolls = 10000;
constexpr int kDropRecordsEvery = 250;
constexpr int kGiveUpMs = 600000;

// The resident set of this process, in bytes.
qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

struct Result {
    qint64 atFirstMark = 0;
    qint64 atEnd = 0;
    double seconds = 0;
    bool ok = false;

    double growthKiB() const { return double(atEnd - atFirstMark) / 1024; }
};

enum class Poller { BookingWindow, BareChannel };

Result pollLong(Poller poller) {
    Result result;
    Env env;
    if (!env.ready())
        return result;
    SimTrain closed = g1Train();
    closed.opensAt = QDateTime::currentDateTime().addDays(1);
    env.sim.addTrain(closed);
    BookingWindowOptions options = fastOptions();
    options.pollIntervalMs = 1;
    const auto window = env.openWindow(options);
    SiteChannel bare(&env.session, options.queryTimeoutMs, BookingEngine::kQueryChunk);
    SiteChannel* channel =
        poller == Poller::BookingWindow ? window->findChild<SiteChannel*>(QStringLiteral("ypinet")) : &bare;

    int polls = 0;
    int failed = 0;
    // The product runs in QApplication::exec(); a loop of our own keeps its rules (objects
    // deleted later are deleted once control is back in the loop).
    QEventLoop loop;
    QTimer::singleShot(kGiveUpMs, &loop, &QEventLoop::quit);
    QObject::connect(channel, &SiteChannel::stateChanged, channel, [&](int state) {
        ++polls;
        failed += state == SiteChannel::kStateComplete ? 0 : 1;
        if (polls % kDropRecordsEvery == 0)
            env.sim.clearRequests();
        if (polls == kFirstMark)
            result.atFirstMark = residentBytes();
        if (polls == kPolls) {
            result.atEnd = residentBytes();
            loop.quit();
        } else if (poller == Poller::BareChannel) {
            QTimer::singleShot(options.pollIntervalMs, &bare, [&] { bare.get(window->leftTicketQueryUrl()); });
        }
    });
    QElapsedTimer clock;
    clock.start();
    if (poller == Poller::BookingWindow)
        window->engine()->startPolling();
    else
        bare.get(window->leftTicketQueryUrl());
    loop.exec();
    result.seconds = clock.elapsed() / 1000.0;
    result.ok = polls >= kPolls && failed == 0;
    if (poller == Poller::BookingWindow)
        result.ok = result.ok && window->status() == QStringLiteral("正在轮询");
    if (failed > 0)
        std::cerr << failed << " of the polls failed" << std::endl;
    return result;
}

// Each measurement runs in a process of its own, so that neither inherits the other's heap.
constexpr char kChildArgument[] = "--measure=";

Result measureInChild(const char* program, Poller poller) {
    Result r;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QString::fromLocal8Bit(program),
                {QLatin1String(kChildArgument) +
                 (poller == Poller::BareChannel ? QStringLiteral("bare") : QStringLiteral("window"))});
    if (!child.waitForFinished(kGiveUpMs + 60000) || child.exitCode() != 0)
        return r;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 3)
        return r;
    r.atFirstMark = fields[0].toLongLong();
    r.atEnd = fields[1].toLongLong();
    r.seconds = fields[2].toDouble();
    r.ok = true;
    return r;
}

Result g_window;
Result g_bare;

void report(benchmark::State& state, const Result& r) {
    for (auto _ : state)
        state.SetIterationTime(r.seconds);
    state.counters["rss_at_1000_MiB"] = double(r.atFirstMark) / (1024 * 1024);
    state.counters["rss_at_10000_MiB"] = double(r.atEnd) / (1024 * 1024);
    state.counters["growth_KiB"] = r.growthKiB();
}

void bookingWindowPolls(benchmark::State& state) {
    report(state, g_window);
}
void bareChannelQueries(benchmark::State& state) {
    report(state, g_bare);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication app(argc, argv);
    if (argc == 2 && qstrncmp(argv[1], kChildArgument, qstrlen(kChildArgument)) == 0) {
        const bool bare = QByteArray(argv[1] + qstrlen(kChildArgument)) == "bare";
        const Result r = pollLong(bare ? Poller::BareChannel : Poller::BookingWindow);
        if (!r.ok)
            return 1;
        std::cout << r.atFirstMark << ' ' << r.atEnd << ' ' << r.seconds << std::endl;
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    g_window = measureInChild(argv[0], Poller::BookingWindow);
    g_bare = measureInChild(argv[0], Poller::BareChannel);
    if (!g_window.ok || !g_bare.ok) {
        std::cerr << "the poll against the simulated service did not run through" << std::endl;
        return 1;
    }
    BENCHMARK(bookingWindowPolls)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    BENCHMARK(bareChannelQueries)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::cout << "booking window, " << kPolls << " polls in " << g_window.seconds << " s: resident set "
              << double(g_window.atFirstMark) / (1024 * 1024) << " MiB at poll " << kFirstMark << ", "
              << double(g_window.atEnd) / (1024 * 1024) << " MiB at poll " << kPolls << ", growth "
              << g_window.growthKiB() << " KiB (goal: under 1024 KiB)\n"
              << "bare channel, the same queries, in a process of its own: growth " << g_bare.growthKiB()
              << " KiB; the booking's own share: " << g_window.growthKiB() - g_bare.growthKiB() << " KiB" << std::endl;
    return 0;
}
