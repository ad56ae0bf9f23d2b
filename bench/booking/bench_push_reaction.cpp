// Reaction time of the booking against the simulated service on loopback, in the real windows:
//  - from the service's left-ticket reply that shows tickets to the service receiving the order
//    request (the decision, the fill of OrderContext from the settings files and the full
//    published station table, the body, the post), as a ratio to one loopback round trip
//    measured in the same run;
//  - from the service's reply to the order request, with its token, to the order captcha window
//    being shown.
// Both moments on the service's side are taken when it records the request it is about to
// answer; answering costs it microseconds.
//
// With --with-push the bookings take turns with the pushes through Apprise on and off (to a mail
// server and an HTTP endpoint on loopback, as the tests have them), each booking with pushes
// waiting for them to end before the next starts, as bookings minutes apart would: both figures
// are given for each, measured in the same run.

#include "BookingEngine.h"
#include "BookingTestEnv.h"
#include "BookingWindow.h"
#include "IniFile.h"
#include "OrderCaptchaDialog.h"
#include "ProgramFolder.h"
#include "PushTargets.h"
#include "SiteChannel.h"
#include "StationListConverter.h"
#include "WholeFile.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

using namespace BookingTest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 120;
// With the pushes: each booking then waits for three apprise runs, a few seconds.
constexpr int kPushRuns = 12;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// When the service saw each kind of request, and when the captcha window was shown.
struct Marks {
    std::mutex mutex;
    Clock::time_point lastQuery;
    Clock::time_point lastOrder;
    std::vector<Clock::time_point> queries; // while probing the round trip
    bool probing = false;
    Clock::time_point dialogShown;
    bool shown = false;
};

class ShowWatcher : public QObject {
public:
    explicit ShowWatcher(Marks* marks) : m_marks(marks) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("Dialog")) {
            m_marks->dialogShown = Clock::now();
            m_marks->shown = true;
        }
        return false;
    }

private:
    Marks* m_marks;
};

bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void clickLabel(QLabel* label) {
    const QPointF at(label->width() / 2.0, label->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, label->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, label->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(label, &press);
    QCoreApplication::sendEvent(label, &release);
}

struct Bench {
    explicit Bench(bool withPush) : pushing(withPush) {}
    bool pushing;
    std::unique_ptr<MailSink> mail;
    std::unique_ptr<JsonHook> hook;
    AppriseHome home;
    std::vector<double> ticketsToOrderPushing;
    std::vector<double> tokenToWindowPushing;
    Env env;
    Marks marks;
    ShowWatcher watcher{&marks};
    std::unique_ptr<BookingWindow> window;
    std::vector<double> ticketsToOrder;
    std::vector<double> tokenToWindow;
    std::vector<double> roundTrips;
    double firstOpening = 0;

    bool setUp() {
        if (!env.ready())
            return false;
        // The full published station table, as the product uses it.
        QFile list(QStringLiteral(TICKET_SHARED_DATA "/station_name.js"));
        if (!list.open(QIODevice::ReadOnly))
            return false;
        const auto stations = StationListConverter::parse(QString::fromUtf8(list.readAll()));
        if (!WholeFile::write(stationPath(), StationListConverter::toIni(stations)))
            return false;
        QObject::connect(
            &env.sim, &SimService::requestRecorded, &env.sim,
            [this](const SimRequest& r) {
                const Clock::time_point now = Clock::now();
                std::lock_guard<std::mutex> lock(marks.mutex);
                if (r.query.startsWith("method=queryLeftTicket")) {
                    marks.lastQuery = now;
                    if (marks.probing)
                        marks.queries.push_back(now);
                } else if (r.query.startsWith("method=submutOrderRequest")) {
                    marks.lastOrder = now;
                }
            },
            Qt::DirectConnection);
        qApp->installEventFilter(&watcher);
        BookingWindowOptions options = fastOptions();
        options.pollIntervalMs = 1;
        options.orderTimeoutMs = 10000;
        if (pushing) {
            mail = std::make_unique<MailSink>();
            hook = std::make_unique<JsonHook>();
            if (!mail->ready() || !hook->ready() || !home.configure({mail->url(), hook->url()})) {
                std::cerr << "no mail server or HTTP endpoint for the pushes" << std::endl;
                return false;
            }
            options.push.environment = home.environment();
            options.push.timeoutMs = kPushWaitMs;
        }
        window = env.openWindow(options);
        return true;
    }

    // Bookings in turn with the pushes off and on; after one with them, its three pushes (tickets,
    // captcha, failure) are waited for.
    bool runPushing() {
        double reaction = 0;
        double toWindow = 0;
        if (!bookOnce(&reaction, &firstOpening))
            return false;
        QSignalSpy finished(window->pushAlerts(), &AppriseAlerts::finished);
        for (int i = 0; i < 2 * kPushRuns; ++i) {
            const bool on = i % 2 == 1;
            IniFile::write(QStringLiteral("提醒"), QStringLiteral("推送"),
                           on ? QStringLiteral("1") : QStringLiteral("0"), configPath());
            finished.clear();
            if (!bookOnce(&reaction, &toWindow))
                return false;
            (on ? ticketsToOrderPushing : ticketsToOrder).push_back(reaction);
            (on ? tokenToWindowPushing : tokenToWindow).push_back(toWindow);
            if (on && !waitFor([&finished] { return finished.size() >= 3; }, kPushWaitMs)) {
                std::cerr << "the pushes did not end" << std::endl;
                return false;
            }
        }
        // A busy machine may starve a run past its time-out; the figures stand all the same.
        std::cout << "the HTTP endpoint got " << hook->messages().size() << " of " << 3 * kPushRuns << " pushes"
                  << std::endl;
        return probeRoundTrips();
    }

    // One booking from "开始订票" to the captcha window, then a confirmation (with a code the
    // service refuses) that enables "开始订票" again.
    bool bookOnce(double* reaction, double* toWindow) {
        QPushButton* start = window->findChild<QPushButton*>(QStringLiteral("Command1"));
        marks.shown = false;
        start->click();
        if (!waitFor([this] { return marks.shown; })) {
            std::cerr << "no captcha window; status " << window->status().toStdString() << std::endl;
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(marks.mutex);
            *reaction = ms(marks.lastOrder - marks.lastQuery);
            *toWindow = ms(marks.dialogShown - marks.lastOrder);
        }
        OrderCaptchaDialog* dialog = window->captchaDialog();
        // Later openings keep "确定" disabled until "刷新" brings a new image, as for a user.
        QPushButton* ok = dialog->findChild<QPushButton*>(QStringLiteral("OKButton"));
        if (!ok->isEnabled())
            clickLabel(dialog->findChild<QLabel*>(QStringLiteral("Label4")));
        dialog->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(QStringLiteral("none"));
        ok->click();
        if (!waitFor([start] { return start->isEnabled(); })) {
            std::cerr << "not enabled; status " << window->status().toStdString() << std::endl;
            return false;
        }
        return true;
    }

    bool run() {
        double reaction = 0;
        double toWindow = 0;
        // The first opening also downloads the captcha image; later ones only show the window.
        if (!bookOnce(&reaction, &firstOpening))
            return false;
        for (int i = 0; i < kRuns; ++i) {
            if (!bookOnce(&reaction, &toWindow))
                return false;
            ticketsToOrder.push_back(reaction);
            tokenToWindow.push_back(toWindow);
        }
        return probeRoundTrips();
    }

    // Left-ticket queries sent one after the other, the next as soon as the reply is in: the
    // service sees them one round trip apart.
    bool probeRoundTrips() {
        SiteChannel probe(&env.session, 10000, BookingEngine::kQueryChunk);
        const QString url = window->leftTicketQueryUrl();
        int left = kRuns + 1;
        QObject::connect(&probe, &SiteChannel::stateChanged, &probe, [&probe, &url, &left] {
            if (--left > 0)
                probe.get(url);
        });
        {
            std::lock_guard<std::mutex> lock(marks.mutex);
            marks.probing = true;
        }
        probe.get(url);
        if (!waitFor([&left] { return left <= 0; })) {
            std::cerr << "probe stuck at " << left << std::endl;
            return false;
        }
        std::lock_guard<std::mutex> lock(marks.mutex);
        for (size_t i = 1; i < marks.queries.size(); ++i)
            roundTrips.push_back(ms(marks.queries[i] - marks.queries[i - 1]));
        return !roundTrips.empty();
    }
};

Bench* g_bench = nullptr;

void report(benchmark::State& state, const std::vector<double>& samples) {
    size_t i = 0;
    for (auto _ : state) {
        state.SetIterationTime(samples[i++ % samples.size()] / 1000.0);
    }
    state.counters["median_ms"] = median(samples);
    state.counters["runs"] = double(samples.size());
}

void ticketsToOrderRequest(benchmark::State& state) {
    report(state, g_bench->ticketsToOrder);
}
void tokenToCaptchaWindow(benchmark::State& state) {
    report(state, g_bench->tokenToWindow);
}
void ticketsToOrderRequestPushing(benchmark::State& state) {
    report(state, g_bench->ticketsToOrderPushing);
}
void tokenToCaptchaWindowPushing(benchmark::State& state) {
    report(state, g_bench->tokenToWindowPushing);
}
void loopbackRoundTrip(benchmark::State& state) {
    report(state, g_bench->roundTrips);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    bool withPush = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--with-push")
            withPush = true;
        else
            args.push_back(argv[i]);
    }
    argc = int(args.size());
    argv = args.data();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Bench bench(withPush);
    if (!bench.setUp()) {
        std::cerr << "could not set up the booking" << std::endl;
        return 1;
    }
    if (!(withPush ? bench.runPushing() : bench.run())) {
        std::cerr << "the booking against the simulated service did not run through" << std::endl;
        return 1;
    }
    g_bench = &bench;
    const int runs = withPush ? kPushRuns : kRuns;
    BENCHMARK(ticketsToOrderRequest)->Iterations(runs)->UseManualTime()->Unit(benchmark::kMillisecond);
    BENCHMARK(tokenToCaptchaWindow)->Iterations(runs)->UseManualTime()->Unit(benchmark::kMillisecond);
    if (withPush) {
        BENCHMARK(ticketsToOrderRequestPushing)->Iterations(runs)->UseManualTime()->Unit(benchmark::kMillisecond);
        BENCHMARK(tokenToCaptchaWindowPushing)->Iterations(runs)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    BENCHMARK(loopbackRoundTrip)->Iterations(runs)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double reaction = median(bench.ticketsToOrder);
    const double roundTrip = median(bench.roundTrips);
    if (withPush)
        std::cout << "with pushes, median over " << kPushRuns << " runs:\n"
                  << "  left-ticket reply with tickets -> order request received: "
                  << median(bench.ticketsToOrderPushing) << " ms (without: " << reaction << " ms)\n"
                  << "  order request's reply with the token -> captcha window shown: "
                  << median(bench.tokenToWindowPushing) << " ms (without: " << median(bench.tokenToWindow) << " ms)\n";
    std::cout << "median over " << runs << " runs:\n"
              << "  left-ticket reply with tickets -> order request received: " << reaction << " ms"
              << " (goal: under 5 ms), " << reaction / roundTrip << " loopback round trips of " << roundTrip << " ms\n"
              << "  order request's reply with the token -> captcha window shown: " << median(bench.tokenToWindow)
              << " ms (goal: under 50 ms); first opening, with its captcha download: " << bench.firstOpening << " ms"
              << std::endl;
    return 0;
}
