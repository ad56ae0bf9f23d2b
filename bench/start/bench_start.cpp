// How fast the client's first window comes up, and how much memory the client holds then, against
// a bare Qt window, and against the same window showing Chinese text in the client's font (what
// any window of the client costs before its own controls): the programs started alternately in
// one run under the same X server, each timed from its start to the moment its first window is
// mapped (MapNotify on the root window), its memory (resident set of the process and its
// children) read a second later.
//
//   xvfb-run -a -s "-screen 0 1280x900x24" bench_start [rounds]          (default 10 rounds)
//   xvfb-run -a -s "-screen 0 1280x900x24" bench_start --polling [seconds]
//
// The client runs from a scratch copy of its folder (config.ini pointing at a simulated service in
// this process, so that its warm-up request is answered at once). --polling instead runs the whole
// program in this process (the window flow as main() makes it, the browser plugin opened when the
// login succeeds), logs in, polls for the given time (default 20 s) and prints the memory of this
// process and all its children (the web engine's processes) while polling.

#include "app/ClientFlow.h"
#include "app/ClientStart.h"
#include "channel/SiteSession.h"
#include "messages/Messages.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"
#include "settings/StationListConverter.h"
#include "sim/SimService.h"
#include "sim/SimTrains.h"
#include "support/ServiceFixture.h"
#include "support/TestTrip.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Resident set size in KiB of a process, 0 when it is gone.
qint64 rssKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The process and all its descendants.
QList<qint64> family(qint64 root) {
    QMultiHash<qint64, qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (comm) state ppid ...": the name may hold blanks, so read after its closing parenthesis.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        children.insert(fields.value(1).toLongLong(), pid);
    }
    QList<qint64> all{root};
    for (qsizetype i = 0; i < all.size(); ++i)
        all.append(children.values(all[i]));
    return all;
}

qint64 familyRssKb(qint64 root) {
    qint64 sum = 0;
    for (const qint64 pid : family(root))
        sum += rssKb(pid);
    return sum;
}

struct Sample {
    double ms = -1;
    qint64 kb = 0;
};

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// Watches the X server for windows being mapped.
class MapWatch {
public:
    MapWatch() {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        m_ok = true;
    }
    ~MapWatch() { xcb_disconnect(m_connection); }
    bool ok() const { return m_ok; }

    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
            free(event);
    }

    // Waits for the next window to be mapped; false after timeoutMs.
    bool waitForMap(int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                free(event);
                if (mapped)
                    return true;
            }
            pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&fd, 1, 5);
        }
        return false;
    }

private:
    xcb_connection_t* m_connection = nullptr;
    bool m_ok = false;
};

Sample startOnce(MapWatch& watch, const QString& program, const QStringList& arguments = {}) {
    Sample sample;
    watch.drain();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return sample;
    if (watch.waitForMap(30000))
        sample.ms = double(clock.nsecsElapsed()) / 1e6;
    QTest::qWait(1000); // the window's first paint and the client's warm-up request
    sample.kb = familyRssKb(process.processId());
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(5000);
    return sample;
}

// A folder with a copy of the client, its station table and a config.ini pointing at sim.
bool prepareClientFolder(const QString& folder, const QString& client, SimService& sim) {
    const QString copy = folder + QStringLiteral("/ticket_client");
    if (!QFile::copy(client, copy))
        return false;
    QFile stations(folder + QStringLiteral("/station_name.ini"));
    if (!stations.open(QIODevice::WriteOnly))
        return false;
    stations.write(StationListConverter::toIni(StationListConverter::parse(sim.stationListScript())));
    stations.close();
    return IniFile::write(QStringLiteral("服务"), QStringLiteral("base"), sim.baseUrl(),
                          folder + QStringLiteral("/config.ini"));
}

int startBenchmark(int rounds) {
    MapWatch watch;
    if (!watch.ok()) {
        std::fprintf(stderr, "bench_start: no X display (run it under xvfb-run)\n");
        return 1;
    }
    SimService sim;
    QTemporaryDir dir;
    const QString bin = QCoreApplication::applicationDirPath();
    if (!sim.start() || !dir.isValid() ||
        !prepareClientFolder(dir.path(), bin + QStringLiteral("/ticket_client"), sim)) {
        std::fprintf(stderr, "bench_start: cannot set up the client's folder\n");
        return 1;
    }
    const QString client = dir.path() + QStringLiteral("/ticket_client");
    const QString bare = bin + QStringLiteral("/bench_bare_window");

    QList<double> clientMs, bareMs, textMs, clientMb, bareMb, textMb;
    std::printf("%5s  %10s %10s  %10s %10s  %10s %10s\n", "round", "client ms", "client MB", "bare ms", "bare MB",
                "text ms", "text MB");
    for (int round = 1; round <= rounds; ++round) {
        const Sample c = startOnce(watch, client);
        const Sample b = startOnce(watch, bare);
        const Sample t = startOnce(watch, bare, {QStringLiteral("--text")});
        if (c.ms < 0 || b.ms < 0 || t.ms < 0) {
            std::fprintf(stderr, "bench_start: a window did not come up\n");
            return 1;
        }
        clientMs.append(c.ms);
        bareMs.append(b.ms);
        textMs.append(t.ms);
        clientMb.append(double(c.kb) / 1024);
        bareMb.append(double(b.kb) / 1024);
        textMb.append(double(t.kb) / 1024);
        std::printf("%5d  %10.1f %10.1f  %10.1f %10.1f  %10.1f %10.1f\n", round, c.ms, double(c.kb) / 1024, b.ms,
                    double(b.kb) / 1024, t.ms, double(t.kb) / 1024);
        std::fflush(stdout);
    }
    const double tc = median(clientMs), tb = median(bareMs), tt = median(textMs);
    const double mc = median(clientMb), mb = median(bareMb), mt = median(textMb);
    std::printf("median: first window %.1f ms against a bare Qt window's %.1f ms, ratio %.2f\n", tc, tb, tc / tb);
    std::printf("median: memory %.1f MB against a bare Qt window's %.1f MB, ratio %.2f\n", mc, mb, mc / mb);
    std::printf("the bare window with Chinese text in the client's font: %.1f ms (%.2f of the bare window's), "
                "%.1f MB (%.2f); the client against it: time ratio %.2f, memory ratio %.2f\n",
                tt, tt / tb, mt, mt / mb, tc / tt, mc / mt);
    return 0;
}

// The whole program polling: the flow as main() makes it, driven through the configuration and
// login windows to the booking window's poll.
int pollingMemory(int seconds) {
    ServiceFixtureOptions options;
    options.distance.reset();
    ServiceFixture fixture(options);
    if (!fixture.ready())
        return 1;
    SimService& sim = fixture.sim;
    SimTrain train = SimTrains::g1();
    train.seats.hardSeat = QStringLiteral("0"); // never any tickets: the poll goes on
    sim.addTrain(train);
    TestTrip::write();

    ClientFlow flow(&fixture.session);
    flow.start();
    const auto find = [](QWidget* window, const char* name) {
        return window ? window->findChild<QWidget*>(QLatin1String(name)) : nullptr;
    };
    const auto waitFor = [](auto condition) {
        return QTest::qWaitFor(condition, 20000);
    };
    if (!waitFor([&] { return find(flow.configWindow(), "Command2")->isEnabled(); }))
        return 1;
    QTest::qWait(1000);
    const qint64 atConfig = familyRssKb(QCoreApplication::applicationPid());
    QTest::mouseClick(find(flow.configWindow(), "Command2"), Qt::LeftButton);
    LoginWindow* login = flow.loginWindow();
    if (!waitFor([&] { return find(login, "Command1")->isEnabled(); }))
        return 1;
    QTest::qWait(1000);
    const qint64 atLogin = familyRssKb(QCoreApplication::applicationPid());
    QTest::keyClicks(find(login, "Text1"), TestAccount::kUser);
    QTest::keyClicks(find(login, "Text2"), TestAccount::kPassword);
    QTest::keyClicks(find(login, "Text3"), sim.captchaCode(sim.lastSessionId(), SimService::CaptchaKind::Login));
    QTest::mouseClick(find(login, "Command1"), Qt::LeftButton);
    if (!waitFor([&] { return flow.bookingWindow() && flow.bookingWindow()->isVisible(); }))
        return 1;
    QTest::mouseClick(find(flow.bookingWindow(), "Command1"), Qt::LeftButton);
    QTest::qWait(seconds * 1000);
    const qint64 polling = familyRssKb(QCoreApplication::applicationPid());
    const qsizetype processes = family(QCoreApplication::applicationPid()).size();
    std::printf("memory with the configuration window: %.1f MB; with the login window: %.1f MB\n",
                double(atConfig) / 1024, double(atLogin) / 1024);
    std::printf("memory while polling (%d s, the site browser open): %.1f MB in %lld processes "
                "(this one, with the test service in it, and the web engine's)\n",
                seconds, double(polling) / 1024, static_cast<long long>(processes));
    // The browser opened from its plugin, with the OpenGL context made late, did load the main page.
    bool mainPage = false;
    for (const SimRequest& request : sim.requests())
        mainPage = mainPage || request.path == QLatin1String("/otsweb/main.jsp");
    std::printf("the site browser loaded the service's main page: %s\n", mainPage ? "yes" : "no");
    flow.end();
    return mainPage ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const bool polling = argc > 1 && QByteArray(argv[1]) == "--polling";
    if (polling)
        ClientStart::prepareApplication();
    QApplication app(argc, argv);
    if (polling)
        return pollingMemory(argc > 2 ? std::max(1, std::atoi(argv[2])) : 20);
    return startBenchmark(argc > 1 ? std::max(1, std::atoi(argv[1])) : 10);
}
