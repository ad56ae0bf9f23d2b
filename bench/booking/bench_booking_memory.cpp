// Memory over a long wait for a presale: the booking window polls the simulated service 10,000
// times (a 1 ms tick instead of 3 s), and the client's resident set is compared between poll
// 1,000 and poll 10,000. The service runs in a process of its own, so that only the client is
// measured; and the same count of plain left-ticket queries on a bare SiteChannel is measured
// too, in a fresh process, as the baseline of the network stack beneath the booking.
//
//   bench_booking_memory                    both measurements, each in a process of its own
//   bench_booking_memory --measure=window   one measurement (prints "rss1000 rss10000 seconds")
//   bench_booking_memory --measure=bare
//   bench_booking_memory --serve            the simulated service (prints its port and captcha codes)

#include "booking/BookingEngine.h"
#include "booking/BookingWindow.h"
#include "channel/SiteChannel.h"
#include "config/SelectedTrain.h"
#include "login/LoginExchange.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"
#include "support/BookingTestEnv.h"
#include "support/ProcessState.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <iostream>

using namespace BookingTest;

namespace {

constexpr int kFirstMark = 1000;
constexpr int kPolls = 10000;
constexpr int kGiveUpMs = 600000;
constexpr char kMeasure[] = "--measure=";
constexpr char kServe[] = "--serve";

// The resident set of this process, in bytes.
qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

// --- the service's process ---

// G1 on a presale a day away, the demo account; runs until its standard input closes.
int serve() {
    SimService sim;
    sim.addAccount(kUser, kPassword);
    SimTrain closed = g1Train();
    closed.opensAt = QDateTime::currentDateTime().addDays(1);
    sim.addTrain(closed);
    if (!sim.start())
        return 1;
    QObject::connect(
        &sim, &SimService::captchaIssued, &sim,
        [](const QString&, SimService::CaptchaKind, const QString& code) {
            std::printf("captcha %s\n", qPrintable(code));
            std::fflush(stdout);
        },
        Qt::DirectConnection);
    std::printf("port %u\n", unsigned(sim.port()));
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, qApp, [&input] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}

// --- the client's process ---

// The next line of the service's output that starts with prefix, without it; "" after timeoutMs.
QString nextLine(QProcess& service, const QByteArray& prefix, int timeoutMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        while (service.canReadLine()) {
            const QByteArray line = service.readLine().trimmed();
            if (line.startsWith(prefix))
                return QString::fromLatin1(line.mid(prefix.size()));
        }
        service.waitForReadyRead(100);
    }
    return {};
}

struct Result {
    qint64 atFirstMark = 0;
    qint64 atEnd = 0;
    double seconds = 0;
    bool ok = false;

    double growthKiB() const { return double(atEnd - atFirstMark) / 1024; }
};

enum class Poller { BookingWindow, BareChannel };

Result pollLong(const char* program, Poller poller) {
    Result result;
    QProcess service;
    service.start(QString::fromLocal8Bit(program), {QLatin1String(kServe)});
    const QString port = nextLine(service, "port ");
    if (port.isEmpty())
        return result;
    const QString base = QStringLiteral("http://127.0.0.1:") + port;

    QTemporaryDir dir;
    ProgramFolder::set(dir.path());
    IniFile::write(QStringLiteral("车站"), QStringLiteral("北京南"), QStringLiteral("bjn|北京南|VNP|beijingnan|bjn|3"),
                   stationPath());
    IniFile::write(QStringLiteral("车站"), QStringLiteral("上海虹桥"),
                   QStringLiteral("shh|上海虹桥|AOH|shanghaihongqiao|shhq|9"), stationPath());
    IniFile::write(QStringLiteral("服务"), QStringLiteral("base"), base, configPath());
    writeTrip();

    SiteSession session;
    fetchBytes(&session, base + QStringLiteral("/otsweb/passCodeAction.do?rand=lrand"), 5000);
    SiteChannel login(&session, 5000);
    login.post(base + QStringLiteral("/otsweb/loginAction.do?method=login"),
               LoginExchange::body(kUser, kPassword, nextLine(service, "captcha ")));
    login.waitIdle();
    if (!login.readAll().contains(QStringLiteral("isLogin= true")))
        return result;

    BookingWindowOptions options = fastOptions();
    options.pollIntervalMs = 1;
    BookingWindow window(&session, options);
    window.show();
    SiteChannel bare(&session, options.queryTimeoutMs, BookingEngine::kQueryChunk);
    SiteChannel* channel =
        poller == Poller::BookingWindow ? window.findChild<SiteChannel*>(QStringLiteral("ypinet")) : &bare;

    int polls = 0;
    int failed = 0;
    // The product runs in QApplication::exec(); a loop of our own keeps its rules (objects
    // deleted later are deleted once control is back in the loop).
    QEventLoop loop;
    QTimer::singleShot(kGiveUpMs, &loop, &QEventLoop::quit);
    QObject::connect(channel, &SiteChannel::stateChanged, channel, [&](int state) {
        ++polls;
        failed += state == SiteChannel::kStateComplete ? 0 : 1;
        if (polls == kFirstMark)
            result.atFirstMark = residentBytes();
        if (polls == kPolls) {
            result.atEnd = residentBytes();
            loop.quit();
        } else if (poller == Poller::BareChannel) {
            QTimer::singleShot(options.pollIntervalMs, &bare, [&] { bare.get(window.leftTicketQueryUrl()); });
        }
    });
    QElapsedTimer clock;
    clock.start();
    if (poller == Poller::BookingWindow)
        window.engine()->startPolling();
    else
        bare.get(window.leftTicketQueryUrl());
    loop.exec();
    result.seconds = clock.elapsed() / 1000.0;
    result.ok = polls >= kPolls && failed == 0;
    if (poller == Poller::BookingWindow)
        result.ok = result.ok && window.status() == QStringLiteral("正在轮询");
    if (failed > 0)
        std::cerr << failed << " of the polls failed" << std::endl;
    service.closeWriteChannel();
    service.waitForFinished(10000);
    resetProcessState();
    return result;
}

// --- the benchmark's process ---

Result measureInChild(const char* program, Poller poller) {
    Result r;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QString::fromLocal8Bit(program),
                {QLatin1String(kMeasure) +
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
    if (argc == 2 && qstrcmp(argv[1], kServe) == 0)
        return serve();
    if (argc == 2 && qstrncmp(argv[1], kMeasure, qstrlen(kMeasure)) == 0) {
        const bool bare = QByteArray(argv[1] + qstrlen(kMeasure)) == "bare";
        const Result r = pollLong(argv[0], bare ? Poller::BareChannel : Poller::BookingWindow);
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
    std::cout << "booking window, " << kPolls << " polls in " << g_window.seconds << " s: client's resident set "
              << double(g_window.atFirstMark) / (1024 * 1024) << " MiB at poll " << kFirstMark << ", "
              << double(g_window.atEnd) / (1024 * 1024) << " MiB at poll " << kPolls << ", growth "
              << g_window.growthKiB() << " KiB (goal: under 1024 KiB)\n"
              << "bare channel, the same queries, in a process of its own: growth " << g_bare.growthKiB() << " KiB"
              << std::endl;
    return 0;
}
