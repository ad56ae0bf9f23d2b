// The booking window and the order captcha window driven as a user would, offscreen, against
// the simulated service over real HTTP with a logged-in session: the window's load, the poll,
// the keep-alive, the order request with its attempts and files, the confirmation, the
// resubmission and the close rule.

#include "booking/ActivityLog.h"
#include "booking/BookingEngine.h"
#include "booking/BookingWindow.h"
#include "booking/OrderCaptchaDialog.h"
#include "booking/OrderConfirmation.h"
#include "booking/OrderContext.h"
#include "booking/PaymentCountdown.h"
#include "channel/SiteChannel.h"
#include "config/SelectedTrain.h"
#include "support/BookingTestEnv.h"
#include "support/SameSizeImages.h"
#include "support/WidgetLookup.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

using namespace BookingTest;

namespace {

// Looks a timer up by objectName among all descendants of the window, including objects the engine
// owns. findChild returns nullptr when no object has the name, and callers use the result at once,
// so each name passed here has to exist.
QTimer* timer(BookingWindow* w, const char* name) {
    return w->findChild<QTimer*>(QLatin1String(name));
}
// Takes a plain QObject so the same lookup serves the booking window ("ypinet", "online") and the
// order captcha window ("zsxd"); like timer(), it yields nullptr for an unknown name.
SiteChannel* channel(QObject* w, const char* name) {
    return w->findChild<SiteChannel*>(QLatin1String(name));
}

// A reply page with no token in it, served as the order request's answer so that attempts fail. It
// is kept as UTF-8 here and turned into GBK where tenAttemptsWithoutToken compares the saved reply
// files.
const QByteArray kNoTokenPage = QStringLiteral("<html><body>系统忙，请稍后再试！</body></html>").toUtf8();

// Keeps every emission of the status signal in order, taking its first argument as text, so a
// comparison also catches a status that was repeated or dropped.
QStringList statuses(const QSignalSpy& spy) {
    QStringList texts;
    for (const QList<QVariant>& args : spy)
        texts.append(args.at(0).toString());
    return texts;
}

// G1 before its presale: no seat cell shows tickets, and the booking entry carries no detail.
SimTrain closedG1(const QDateTime& opensAt) {
    // Starts from the default G1 and gives each seat cell shown before opening a different way of
    // saying none ("--", "0" and a marked-up word), so the poll must read all three as no tickets.
    // An opensAt a day ahead keeps the poll going for the whole test; 800 ms ahead lets it open
    // mid-test.
    SimTrain t = g1Train();
    t.seatsBeforeOpening.hardSleeper = QStringLiteral("--");
    t.seatsBeforeOpening.hardSeat = QStringLiteral("0");
    t.seatsBeforeOpening.noSeat = QStringLiteral("<font color='darkgray'>无</font>");
    t.opensAt = opensAt;
    return t;
}

} // namespace

// Each slot builds its own Env, so service, login session, settings and files start fresh per test
// function and per data row. The slots fall in groups: loading, keep-alive, polling, booking with
// its captcha, order attempts, and closing.
class TestBookingWindow : public QObject {
    Q_OBJECT

private slots:
    void windowAtLoad_data();
    void windowAtLoad();
    void productTimings_data();
    void productTimings();
    void loadRunsOnceAtFirstShowing();
    void firstFocusOnStart();
    void queryAddressAsSent();
    void noTrainNoQuery();

    void keepAliveBeforeStart();
    void keepAliveDoesNotHoldUpThePoll();

    void pollUntilPresale();
    void tickWhileQueryWaitsPasses();
    void firstYesStopsPollBeforeOrder();

    void bookingFromStartToPlaced();
    void activityLogFollowsPastThePaymentRow_data();
    void activityLogFollowsPastThePaymentRow();
    void unpaidOrdersUnreadable_data();
    void unpaidOrdersUnreadable();
    void captchaCheckedByService_data();
    void captchaCheckedByService();
    void captchaWindowOpening();
    void refreshFetchesOncePerClick();
    void refreshThatFails_data();
    void refreshThatFails();
    void refreshShowsTheNewPicture();

    void tenAttemptsWithoutToken();
    void everyBookingGetsTenAttempts();
    void tokenAtThirdAttempt();
    void resubmit();

    void closeRule_data();
    void closeRule();
    void officialSiteButton();

private:
    // Presses "开始订票" and waits for the captcha window.
    static bool bookUntilCaptcha(BookingWindow* window);
    // Types the code into the captcha window and presses "确定"; waits until the window hides.
    static bool confirm(BookingWindow* window, const QString& code);
};

bool TestBookingWindow::bookUntilCaptcha(BookingWindow* window) {
    // The simulated service's default train has tickets, so the first poll answers yes, the order
    // request brings a token and the captcha window shows. With a closed train this waits the full
    // 5 seconds and returns false.
    QTest::mouseClick(button(window, "Command1"), Qt::LeftButton);
    return QTest::qWaitFor([window] { return dialogShown(window); }, 5000);
}

bool TestBookingWindow::confirm(BookingWindow* window, const QString& code) {
    // Returns false at once when no captcha window exists yet. Clearing the box first keeps text
    // left from an earlier try from going in front of the code. Only the confirmation's outcome
    // hides the window, so a refused code keeps it shown and this returns false after 5 seconds.
    OrderCaptchaDialog* dialog = window->captchaDialog();
    if (!dialog)
        return false;
    QLineEdit* box = control<QLineEdit>(dialog, "Text1");
    box->clear();
    QTest::keyClicks(box, code);
    QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
    return QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, 5000);
}

void TestBookingWindow::windowAtLoad_data() {
    // Columns: the two trip settings written before load, the seat class text the window shows,
    // and the seat column the engine derives. Only "wz" equal to "1" adds "(包含无座)", and "2" reads
    // as "0". Hard seat maps to column 13, hard sleeper to 11, and an empty class gives empty text
    // and column 0.
    QTest::addColumn<QString>("zx");
    QTest::addColumn<QString>("wz");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("seatColumn");

    QTest::newRow("hard seat, no seat too")
        << QStringLiteral("硬座") << QStringLiteral("1") << QStringLiteral("硬座(包含无座)") << 13;
    QTest::newRow("hard seat only") << QStringLiteral("硬座") << QStringLiteral("0") << QStringLiteral("硬座") << 13;
    QTest::newRow("wz 2 is no 1") << QStringLiteral("硬座") << QStringLiteral("2") << QStringLiteral("硬座") << 13;
    QTest::newRow("hard sleeper") << QStringLiteral("硬卧") << QStringLiteral("1") << QStringLiteral("硬卧") << 11;
    QTest::newRow("no seat class") << QString() << QStringLiteral("1") << QString() << 0;
}

void TestBookingWindow::windowAtLoad() {
    QFETCH(QString, zx);
    QFETCH(QString, wz);
    QFETCH(QString, shown);
    QFETCH(int, seatColumn);
    // Env must be ready (service up, session logged in) before anything else. The trip settings
    // are written before openWindow because the window reads them only when first shown.
    Env env;
    QVERIFY(env.ready());
    env.setTrip(QStringLiteral("zx"), zx);
    env.setTrip(QStringLiteral("wz"), wz);
    const auto window = env.openWindow();

    QCOMPARE(window->objectName(), QStringLiteral("Form2"));
    QCOMPARE(window->windowTitle(), QStringLiteral("自动订火车票"));
    // The window keeps a close button but offers no maximize button.
    QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(label(window.get(), "zx")->text(), shown);
    QCOMPARE(label(window.get(), "qsz")->text(), QStringLiteral("北京南"));
    QCOMPARE(label(window.get(), "zdz")->text(), QStringLiteral("上海虹桥"));
    QCOMPARE(label(window.get(), "cc")->text(), QStringLiteral("G1"));
    QCOMPARE(label(window.get(), "ccrq")->text(), kRideDate);
    QCOMPARE(label(window.get(), "Label18")->text(), QStringLiteral("成人票"));
    QCOMPARE(label(window.get(), "Label19")->text(), QStringLiteral("1"));
    QCOMPARE(label(window.get(), "ccr")->text(), QStringLiteral("张三"));
    QCOMPARE(label(window.get(), "sfz")->text(), QStringLiteral("110101199001011237"));
    QCOMPARE(label(window.get(), "sjh")->text(), QStringLiteral("13800138000"));
    QCOMPARE(label(window.get(), "Label1")->text(), QStringLiteral("准备就绪"));
    QCOMPARE(button(window.get(), "Command1")->text(), QStringLiteral("开始订票"));
    QVERIFY(button(window.get(), "Command1")->isEnabled());
    QCOMPARE(button(window.get(), "Command2")->text(), QStringLiteral("再提交一遍"));
    // The resubmit button stays hidden until an order has been placed, as bookingFromStartToPlaced
    // shows.
    QVERIFY(!button(window.get(), "Command2")->isVisible());
    QCOMPARE(button(window.get(), "Command3")->text(), QStringLiteral("官网"));
    QStringList frames;
    for (const QGroupBox* box : window->findChildren<QGroupBox*>())
        frames.append(box->title());
    QCOMPARE(frames, QStringList({QStringLiteral("以下为您将订购的信息请认真核对"), QStringLiteral("当前状态")}));
    QCOMPARE(window->engine()->seats().seatColumn, seatColumn);
    // The order request address is built on the simulated service's base URL, so it is compared
    // with the host included.
    QCOMPARE(window->orderRequestUrl(),
             env.sim.baseUrl() + QStringLiteral("/otsweb/order/querySingleAction.do?method=submutOrderRequest"));
    // Loading starts the keep-alive timer but not the poll, which runs only after "开始订票". An empty
    // recorder means no message box was raised during load.
    QVERIFY(!timer(window.get(), "Timer1")->isActive());
    QVERIFY(timer(window.get(), "onlientime")->isActive());
    QVERIFY(env.recorder.messages().isEmpty());
}

// The product's own timings: what the booking window, its engine and its order captcha window
// use when nothing overrides them, read from the timers and channels they make.
void TestBookingWindow::productTimings_data() {
    // Each row names an object the window creates, a QTimer or a SiteChannel, together with the
    // product's value: rows for timers give intervals, rows for channels give time-outs.
    QTest::addColumn<QString>("name"); // the timer's or channel's objectName
    QTest::addColumn<int>("ms");
    QTest::newRow("poll (Timer1)") << QStringLiteral("Timer1") << 3000;
    QTest::newRow("query time-out (ypinet)") << QStringLiteral("ypinet") << 10000;
    QTest::newRow("keep-alive every (onlientime)") << QStringLiteral("onlientime") << 30000;
    QTest::newRow("order time-out (dpinet)") << QStringLiteral("dpinet") << 60000;
    QTest::newRow("confirmation time-out (zsxd)") << QStringLiteral("zsxd") << 60000;
    QTest::newRow("keep-alive time-out (online)") << QStringLiteral("online") << 60000;
}

void TestBookingWindow::productTimings() {
    QFETCH(QString, name);
    QFETCH(int, ms);
    Env env;
    QVERIFY(env.ready());
    // Looks for a timer first and then a channel of that name. Returning -1 for neither makes a
    // missing object fail the comparison with a plain value instead of a null dereference.
    const auto valueIn = [&name](QObject* owner) {
        if (const auto* t = owner->findChild<QTimer*>(name))
            return t->interval();
        if (const auto* c = owner->findChild<SiteChannel*>(name))
            return c->timeoutMs();
        return -1;
    };
    // Only where the alerts go is chosen here; every timing is the window's own.
    BookingWindowOptions options;
    options.alerts = &env.alerts;
    const auto window = env.openWindow(options);
    QObject* owner = window.get();
    // "zsxd" belongs to the captcha window, which exists only once an order is in hand. Emitting
    // the engine's request with its current order makes the window create it without any polling
    // or ordering.
    if (name == QLatin1String("zsxd")) {
        // The order captcha window, as a token opens it.
        emit window->engine()->captchaWindowRequested(window->engine()->order());
        QVERIFY(window->captchaDialog());
        owner = window->captchaDialog();
    }
    QCOMPARE(valueIn(owner), ms);
    // The engine and the captcha window made without options by anyone else use the same.
    BookingEngine engine(&env.session);
    OrderCaptchaDialog dialog(&env.session, env.sim.baseUrl());
    QCOMPARE(valueIn(name == QLatin1String("zsxd") ? static_cast<QObject*>(&dialog) : &engine), ms);
}

void TestBookingWindow::loadRunsOnceAtFirstShowing() {
    Env env;
    QVERIFY(env.ready());
    // Built but not yet shown: the engine has not loaded, and the labels still hold their
    // placeholder "--".
    BookingWindow window(&env.session, fastOptions());
    QVERIFY(!window.engine()->isLoaded());
    QCOMPARE(label(&window, "qsz")->text(), QStringLiteral("--"));
    // What the settings say at the first showing counts, not at construction.
    env.setTrip(QStringLiteral("qsz"), QStringLiteral("南京南"));
    window.show();
    QCOMPARE(label(&window, "qsz")->text(), QStringLiteral("南京南"));
    const QString address = window.leftTicketQueryUrl();
    // The query address carries the telecode of the station set after construction, which shows
    // that the load read the settings at show().
    QVERIFY(address.contains(QStringLiteral("from_station_telecode=NKH&")));

    // Changing two settings and showing the window again must change nothing. The labels, the
    // query address and the seat column (13, from the default class with no-seat included) all
    // stay as the first load made them.
    env.setTrip(QStringLiteral("qsz"), QStringLiteral("北京南"));
    env.setTrip(QStringLiteral("zx"), QStringLiteral("硬卧"));
    window.hide();
    window.show();
    QCOMPARE(label(&window, "qsz")->text(), QStringLiteral("南京南"));
    QCOMPARE(label(&window, "zx")->text(), QStringLiteral("硬座(包含无座)"));
    QCOMPARE(window.leftTicketQueryUrl(), address);
    QCOMPARE(window.engine()->seats().seatColumn, 13);
}

// The window opens with "开始订票" in focus, so Enter starts the booking; the presale time is a
// Tab away (and back).
void TestBookingWindow::firstFocusOnStart() {
    // The train opens a day later, so the poll that Enter starts finds no tickets and stays in
    // "正在轮询" for the rest of the test.
    Env env;
    QVERIFY(env.ready());
    env.sim.addTrain(closedG1(QDateTime::currentDateTime().addDays(1)));
    const auto window = env.openWindow();
    // Focus is only read reliably once the window is active, hence the wait before comparing
    // focusWidget.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QPushButton* start = button(window.get(), "Command1");
    QLineEdit* presale = box(window.get(), "presaleTime");
    QCOMPARE(QApplication::focusWidget(), start);
    QTest::keyClick(start, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), presale);
    QTest::keyClick(presale, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), start);

    // Return on the focused "开始订票" acts as a click. The status changes and the button disables at
    // once, while the first query reaches the service later, hence QTRY.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(window->status(), QStringLiteral("正在轮询"));
    QVERIFY(!start->isEnabled());
    QTRY_VERIFY(!env.leftTicketQueries().isEmpty());
}

void TestBookingWindow::queryAddressAsSent() {
    Env env;
    QVERIFY(env.ready());
    env.sim.addTrain(closedG1(QDateTime::currentDateTime().addDays(1)));
    const auto window = env.openWindow();
    // In the GET query "#" goes out as %23 and ":" as %3A, unlike the order request body, where
    // both travel unencoded. The bytes the service received are compared exactly with these.
    const QByteArray query = "method=queryLeftTicket&orderRequest.train_date=2030-03-15"
                             "&orderRequest.from_station_telecode=VNP&orderRequest.to_station_telecode=AOH"
                             "&orderRequest.train_no=24000000G10B&trainPassType=QB&trainClass=Z%23&includeStudent=00"
                             "&seatTypeAndNum=&orderRequest.start_time_str=00%3A00--24%3A00";
    QCOMPARE(window->leftTicketQueryUrl(),
             env.sim.baseUrl() + QStringLiteral("/otsweb/order/querySingleAction.do?") + QString::fromLatin1(query));

    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QCOMPARE(label(window.get(), "Label1")->text(), QStringLiteral("正在轮询"));
    QVERIFY(!button(window.get(), "Command1")->isEnabled());
    QTRY_VERIFY(!env.leftTicketQueries().isEmpty());
    const SimRequest sent = env.leftTicketQueries().first();
    QCOMPARE(sent.method, QStringLiteral("GET"));
    QCOMPARE(sent.query, query);
    // The query travels in the logged-in session's cookie and carries no body.
    QCOMPARE(sent.sessionId, env.sessionId());
    QVERIFY(sent.body.isEmpty());
}

void TestBookingWindow::noTrainNoQuery() {
    Env env;
    QVERIFY(env.ready());
    // Clears the selected train before the window loads, so there is nothing to query.
    SelectedTrain::reset();
    const auto window = env.openWindow();
    QCOMPARE(label(window.get(), "cc")->text(), QStringLiteral("--"));
    QCOMPARE(window->leftTicketQueryUrl(), QString());

    // With no query address, each tick does nothing. Five ticks go by with no request and no
    // message, and the status stays "正在轮询".
    QSignalSpy ticks(timer(window.get(), "Timer1"), &QTimer::timeout);
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QTRY_VERIFY(ticks.count() >= 5);
    QVERIFY(env.leftTicketQueries().isEmpty());
    QCOMPARE(label(window.get(), "Label1")->text(), QStringLiteral("正在轮询"));
    QVERIFY(env.recorder.messages().isEmpty());
}

void TestBookingWindow::keepAliveBeforeStart() {
    Env env;
    QVERIFY(env.ready());
    BookingWindowOptions options = fastOptions();
    // The checks below allow 10 ms of timer slack on this 150 ms interval, hence 140.
    options.keepAliveIntervalMs = 150;
    const QDateTime shown = QDateTime::currentDateTime();
    const auto window = env.openWindow(options);

    QTRY_VERIFY_WITH_TIMEOUT(env.keepAlives().size() >= 3, 5000);
    const QList<SimRequest> fetches = env.keepAlives();
    // The first fetch comes a full interval after showing, not at once.
    QVERIFY(shown.msecsTo(fetches[0].received) >= 140);
    // Each fetch comes an interval after the previous one ended.
    QVERIFY(fetches[0].received.msecsTo(fetches[1].received) >= 140);
    QVERIFY(fetches[1].received.msecsTo(fetches[2].received) >= 140);
    QCOMPARE(fetches[0].method, QStringLiteral("GET"));
    QCOMPARE(fetches[0].sessionId, env.sessionId());
    // Nothing is polled before "开始订票".
    QVERIFY(env.leftTicketQueries().isEmpty());
}

// The keep-alive fetch runs beside the poll: a service slow to answer it holds up no query.
void TestBookingWindow::keepAliveDoesNotHoldUpThePoll() {
    // The train stays closed, so the poll keeps querying for the whole check.
    Env env;
    QVERIFY(env.ready());
    env.sim.addTrain(closedG1(QDateTime::currentDateTime().addDays(1)));
    // The keep-alive answer is held 3 seconds, with a 10 ms keep-alive interval and a 10 second
    // time-out, so the first fetch stays open for the whole check.
    env.sim.setFault(kKeepAlivePath, SimFault::delay(3000));
    BookingWindowOptions options = fastOptions();
    options.keepAliveIntervalMs = 10;
    options.keepAliveTimeoutMs = 10000;
    const auto window = env.openWindow(options);
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);

    QTRY_VERIFY(!env.keepAlives().isEmpty());
    const QDateTime fetchStarted = env.keepAlives().first().received;
    // Counts the queries the service received from the moment the slow keep-alive fetch arrived.
    const auto queriesSince = [&env, fetchStarted] {
        int n = 0;
        for (const SimRequest& r : env.leftTicketQueries())
            n += r.received >= fetchStarted ? 1 : 0;
        return n;
    };
    // Five queries within 2.5 s, all before the keep-alive's 3 s answer, show that the poll does
    // not wait for it.
    QTRY_VERIFY_WITH_TIMEOUT(queriesSince() >= 5, 2500);
    QVERIFY(channel(window.get(), "online")->isExecuting());
    // Only one keep-alive despite the 10 ms interval: while "online" is executing, no further
    // keep-alive fetch starts.
    QCOMPARE(env.keepAlives().size(), 1);
}

void TestBookingWindow::pollUntilPresale() {
    Env env;
    QVERIFY(env.ready());
    // Presale opens 800 ms from now. At the fast options' poll interval, at least three queries
    // must come before then (the count goes into the failure message), and the first query after
    // opening answers yes.
    const QDateTime opensAt = QDateTime::currentDateTime().addMSecs(800);
    env.sim.addTrain(closedG1(opensAt));
    const auto window = env.openWindow();
    QSignalSpy shown(window->engine(), &BookingEngine::statusChanged);

    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), 5000);

    int before = 0;
    for (const SimRequest& r : env.leftTicketQueries())
        before += r.received < opensAt ? 1 : 0;
    QVERIFY2(before >= 3, qPrintable(QString::number(before)));
    // Exactly one order request, and none before the opening time, so no order was tried while
    // tickets were closed.
    QCOMPARE(env.orderRequests().size(), 1);
    QVERIFY(env.orderRequests().first().received >= opensAt);
    // Only two statuses, polling and then "有票啦！". No attempt count appears because the token came
    // at the first attempt.
    QCOMPARE(statuses(shown), QStringList({QStringLiteral("正在轮询"), QStringLiteral("有票啦！")}));
    // A token at the first attempt leaves the status as it was.
    QCOMPARE(window->status(), QStringLiteral("有票啦！"));
    QVERIFY(!timer(window.get(), "Timer1")->isActive());
    QVERIFY(env.recorder.messages().isEmpty());
}

void TestBookingWindow::tickWhileQueryWaitsPasses() {
    Env env;
    QVERIFY(env.ready());
    env.sim.addTrain(closedG1(QDateTime::currentDateTime().addDays(1)));
    // Each query answer is held 300 ms while the poll ticks every 20 ms, so about fifteen ticks
    // fall within each query.
    env.sim.setFault(kLeftTicketFault, SimFault::delay(300));
    BookingWindowOptions options = fastOptions();
    options.pollIntervalMs = 20;
    const auto window = env.openWindow(options);
    QSignalSpy ticks(timer(window.get(), "Timer1"), &QTimer::timeout);
    // The query channel's state changes, which report the end of each query.
    QSignalSpy ends(channel(window.get(), "ypinet"), &SiteChannel::stateChanged);
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(ends.count() >= 3, 5000);
    const QList<SimRequest> queries = env.leftTicketQueries();
    // Consecutive queries arrive at least 290 ms apart (300 less slack). A tick while "ypinet" is
    // busy starts no second query and is not queued either.
    for (qsizetype i = 1; i < queries.size(); ++i)
        QVERIFY(queries[i - 1].received.msecsTo(queries[i].received) >= 290);
    // More ticks than queries shows the timer kept firing during the waits and those ticks were
    // passed over.
    QVERIFY(ticks.count() > queries.size());
    // Every state change reported is a completion, so no tick aborted the query in flight.
    for (const QList<QVariant>& args : ends)
        QCOMPARE(args.at(0).toInt(), SiteChannel::kStateComplete);
    QCOMPARE(window->status(), QStringLiteral("正在轮询"));
}

void TestBookingWindow::firstYesStopsPollBeforeOrder() {
    Env env;
    QVERIFY(env.ready());
    // The default train has tickets, so the first query answers yes. The order reply is held 500
    // ms so the poll's state can be checked while the order waits.
    env.sim.setFault(kOrderFault, SimFault::delay(500));
    BookingWindowOptions options = fastOptions();
    options.pollIntervalMs = 20;
    const auto window = env.openWindow(options);
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);

    QTRY_VERIFY(!env.orderRequests().isEmpty());
    // As soon as the order request reaches the service, the poll is stopped, the status reads
    // "有票啦！" and the start button is disabled.
    QVERIFY(!timer(window.get(), "Timer1")->isActive());
    QCOMPARE(window->status(), QStringLiteral("有票啦！"));
    QVERIFY(!button(window.get(), "Command1")->isEnabled());
    // Query count taken while the order still waits; it must not grow before the captcha window
    // shows.
    const qsizetype queries = env.leftTicketQueries().size();
    QTRY_VERIFY(dialogShown(window.get()));
    // No query while the order request waited 500 ms, with a tick every 20 ms.
    QCOMPARE(env.leftTicketQueries().size(), queries);
    QCOMPARE(env.orderRequests().size(), 1);
}

void TestBookingWindow::bookingFromStartToPlaced() {
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow();
    QVERIFY(bookUntilCaptcha(window.get()));

    // Booking up to the captcha window takes exactly one order request: a form-encoded POST in the
    // logged-in session.
    QCOMPARE(env.orderRequests().size(), 1);
    const SimRequest order = env.orderRequests().first();
    QCOMPARE(order.method, QStringLiteral("POST"));
    QCOMPARE(order.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(order.sessionId, env.sessionId());
    // Names as GBK bytes, ":" and "#" as they are.
    QCOMPARE(order.body,
             gbk(QStringLiteral(
                 "station_train_code=24000000G10B&train_date=2030-03-15&seattype_num=&from_station_telecode=VNP"
                 "&to_station_telecode=AOH&include_student=0&from_station_telecode_name=北京南"
                 "&to_station_telecode_name=上海虹桥&round_train_date=2030-03-10"
                 "&round_start_time_str=00:00--24:00&single_round_type=1&train_pass_type=QB"
                 "&train_class_arr=QB#D#Z#T#K#QT#&start_time_str=00:00--24:00&lishi=04:48&train_start_time=09:00"
                 "&trainno=24000000G10B&arrive_time=13:48&from_station_name=北京南&to_station_name=上海虹桥"
                 "&ypInfoDetail=O*****0000M*****0000")));
    // The service's current token for this session must be the one the engine stored and the one
    // the first reply file, data1.txt in GBK, holds. A reply that brings a token writes no
    // error1.txt.
    const QString token = env.sim.currentToken(env.sessionId());
    QVERIFY(!token.isEmpty());
    QCOMPARE(window->engine()->order().token, token);
    QVERIFY(fromGbk(fileBytes(env.file(QStringLiteral("data1.txt")))).contains(token));
    QVERIFY(!QFile::exists(env.file(QStringLiteral("error1.txt"))));

    // The simulated service discloses the code of the captcha it last served, so the right one can
    // be typed.
    const QString code = env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order);
    QVERIFY(!code.isEmpty());
    QVERIFY(confirm(window.get(), code));

    QCOMPARE(env.confirmations().size(), 1);
    const SimRequest confirmation = env.confirmations().first();
    QCOMPARE(confirmation.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // Compared byte for byte, so field order counts. randCode comes first, station and passenger
    // names are percent-encoded UTF-8 while ":" stays unencoded, and the token from the order
    // reply goes in near the end.
    QCOMPARE(confirmation.body,
             QByteArray("randCode=") + code.toLatin1() +
                 "&orderRequest.to_station_name=%E4%B8%8A%E6%B5%B7%E8%99%B9%E6%A1%A5"
                 "&orderRequest.train_no=24000000G10B&orderRequest.id_mode=Y&orderRequest.train_date=2030-03-15"
                 "&orderRequest.end_time=13:48&passenger_1_mobileno=13800138000&passenger_1_ticket=1"
                 "&orderRequest.bed_level_order_num=000000000000000000000000000000"
                 "&orderRequest.from_station_telecode=VNP&orderRequest.ticket_type_order_num="
                 "&orderRequest.cancel_flag=1&orderRequest.from_station_name=%E5%8C%97%E4%BA%AC%E5%8D%97"
                 "&passenger_1_cardno=110101199001011237"
                 "&textfield=%E4%B8%AD%E6%96%87%E6%88%96%E6%8B%BC%E9%9F%B3%E9%A6%96%E5%AD%97%E6%AF%8D"
                 "&passengerTickets=1,1,%E5%BC%A0%E4%B8%89,1,110101199001011237,13800138000,N"
                 "&passenger_1_cardtype=1&passenger_1_name=%E5%BC%A0%E4%B8%89&orderRequest.seat_type_code="
                 "&orderRequest.start_time=09:00&orderRequest.to_station_telecode=AOH"
                 "&orderRequest.station_train_code=G1&passenger_1_seat=1&org.apache.struts.taglib.html.TOKEN=" +
                 token.toLatin1() + "&orderRequest.reserve_flag=A&oldPassengers=&checkbox9=Y");

    // Once the order is placed, Command1 becomes "重新再来" and is enabled again, and the resubmit
    // button appears.
    QCOMPARE(window->status(), QStringLiteral("订到了！"));
    QCOMPARE(button(window.get(), "Command1")->text(), QStringLiteral("重新再来"));
    QVERIFY(button(window.get(), "Command1")->isEnabled());
    QVERIFY(button(window.get(), "Command2")->isVisible());
    // The service holds one order whose fields match the trip and passenger settings and the
    // logged-in user.
    QCOMPARE(env.sim.orders().size(), 1);
    const SimOrder placed = env.sim.orders().first();
    QCOMPARE(placed.passengerName, QStringLiteral("张三"));
    QCOMPARE(placed.fromStationName, QStringLiteral("北京南"));
    QCOMPARE(placed.toStationName, QStringLiteral("上海虹桥"));
    QCOMPARE(placed.trainCode, QStringLiteral("G1"));
    QCOMPARE(placed.trainDate, kRideDate);
    QCOMPARE(placed.seatType, QStringLiteral("1"));
    QCOMPARE(placed.user, kUser);
    // What the service said is kept beside the order reply files.
    const QByteArray kept = fileBytes(env.file(QStringLiteral("confirm.txt")));
    QVERIFY(kept.endsWith("\r\n"));
    QVERIFY(fromGbk(kept).contains(placed.number));
    QVERIFY(env.recorder.messages().isEmpty());

    // The unpaid orders, read once in the same session: the train is there on its date.
    QTRY_COMPARE(lastActivity(window.get(), QStringLiteral("核对未完成订单")),
                 QStringLiteral("核对未完成订单：列有 G1 2030-03-15，订单已在网站上"));
    // The check's outcome also shows in the "payCheck" label. A page that lists the train leaves
    // the status at "订到了！", and the page was fetched only once.
    QCOMPARE(label(window.get(), "payCheck")->text(), QStringLiteral("未完成订单里有 G1 2030-03-15"));
    QVERIFY(label(window.get(), "payCheck")->isVisible());
    const QList<SimRequest> unpaid = env.unpaidOrderPages();
    QCOMPARE(unpaid.size(), 1);
    QCOMPARE(unpaid.first().sessionId, env.sessionId());
    QCOMPARE(window->status(), QStringLiteral("订到了！"));
}

void TestBookingWindow::activityLogFollowsPastThePaymentRow_data() {
    // Whether the user has moved the log away from its end before the payment row appears.
    QTest::addColumn<bool>("scrolledUp");
    QTest::newRow("left at the end") << false;
    QTest::newRow("scrolled up to read") << true;
}

// The activity log shows its newest line as lines come, also after the payment row has appeared
// above it and taken some of its height; a user who has scrolled up to read keeps the place.
void TestBookingWindow::activityLogFollowsPastThePaymentRow() {
    QFETCH(bool, scrolledUp);
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow();
    // Forty lines give the log a scroll bar, and a log that follows sits at the bar's maximum
    // after them.
    auto* log = control<QPlainTextEdit>(window.get(), "activityLog");
    QScrollBar* bar = log->verticalScrollBar();
    for (int i = 1; i <= 40; ++i)
        window->activityLog()->note(QStringLiteral("第%1行").arg(i));
    QTRY_VERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    int readAt = -1;
    if (scrolledUp) {
        // Moves up one page, as a user reading back would, and records the position that must be
        // kept.
        bar->triggerAction(QAbstractSlider::SliderPageStepSub); // as a click above the scroll bar's handle
        readAt = bar->value();
        QVERIFY(readAt < bar->maximum());
    }
    // The viewport height before the payment row shows, so the check below can confirm the row
    // took room from the log.
    const int heightBefore = log->viewport()->height();

    QVERIFY(bookUntilCaptcha(window.get()));
    QVERIFY(confirm(window.get(), env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order)));
    QCOMPARE(window->status(), QStringLiteral("订到了！"));
    QVERIFY(window->findChild<QWidget*>(QStringLiteral("payFrame"))->isVisible());
    QTRY_VERIFY(!lastActivity(window.get(), QStringLiteral("核对未完成订单")).isEmpty());
    QVERIFY(log->viewport()->height() < heightBefore); // the payment row took some of the log's room
    for (int i = 1; i <= 20; ++i)
        window->activityLog()->note(QStringLiteral("之后第%1行").arg(i));

    // The last line counts as in sight when the bottom of its cursor rectangle lies within the
    // viewport. A scroll bar at its maximum alone would not show that the final line is visible
    // after the viewport shrank.
    const QTextCursor last(log->document()->lastBlock());
    const bool lastLineInSight = log->cursorRect(last).bottom() <= log->viewport()->rect().bottom();
    if (scrolledUp) {
        // A user who scrolled up keeps the exact position through the booking and the twenty new
        // lines.
        QCOMPARE(bar->value(), readAt);
        QVERIFY(!lastLineInSight);
        // Back at the end, the log follows again.
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        window->activityLog()->note(QStringLiteral("最后一行"));
    }
    // In both rows the log ends at its maximum with the last line in sight, so it follows even
    // after the payment row took height.
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(log->cursorRect(QTextCursor(log->document()->lastBlock())).bottom() <= log->viewport()->rect().bottom());
    QVERIFY(log->document()->lastBlock().text().endsWith(scrolledUp ? QStringLiteral("最后一行")
                                                                    : QStringLiteral("之后第20行")));
}

// The check of the unpaid orders after "订到了！". A page that cannot be read says so and points to
// the button, and "订到了！" stays: the check tells nothing about the order. A page read while
// logged in that does not list the train says so in the status and an alert, and the countdown
// stops. The login page there is a lost login, and the check is made again after the new login.
void TestBookingWindow::unpaidOrdersUnreadable_data() {
    // Each row gives the failure served for the unpaid orders page, the activity-log line and
    // "payCheck" text expected, the status after the check, and whether the payment countdown
    // keeps running.
    QTest::addColumn<int>("fault"); // 0 a 500 page, 1 no answer, 2 a page without the train, 3 the login page
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("countingDown");
    // A server error or a missing answer says nothing about the order, so the status stays "订到了！"
    // and the countdown runs.
    QTest::newRow("500 page") << 0
                              << QStringLiteral("核对未完成订单：没能打开未完成订单（服务出错（HTTP 500）），"
                                                "请按「去付款（未完成订单）」自己查看")
                              << QStringLiteral("没能核对未完成订单（服务出错（HTTP 500）），请按右边的按钮查看")
                              << QStringLiteral("订到了！") << true;
    QTest::newRow("no answer") << 1
                               << QStringLiteral("核对未完成订单：没能打开未完成订单（1秒内没有回复），"
                                                 "请按「去付款（未完成订单）」自己查看")
                               << QStringLiteral("没能核对未完成订单（1秒内没有回复），请按右边的按钮查看")
                               << QStringLiteral("订到了！") << true;
    // A table whose only row has another train code: the window reports the train not found, the
    // status becomes "未找到订单！" and the countdown stops.
    QTest::newRow("another train") << 2
                                   << QStringLiteral("核对未完成订单：没有找到 G1 2030-03-15——订单可能没有成功，"
                                                     "请按「去付款（未完成订单）」自己查看")
                                   << QStringLiteral(
                                          "未完成订单里没有找到 G1 2030-03-15，订单可能没有成功，请按右边的按钮查看")
                                   << QStringLiteral("未找到订单！") << false;
    // The login page is read as a lost login rather than a missing order, so the countdown keeps
    // running.
    QTest::newRow("login page") << 3
                                << QStringLiteral("核对未完成订单：登录已失效，看不到未完成订单；"
                                                  "请按「去付款（未完成订单）」自己查看")
                                << QStringLiteral("登录已失效，没能核对未完成订单：重新登录后会再核对")
                                << QStringLiteral("登录已失效") << true;
}

void TestBookingWindow::unpaidOrdersUnreadable() {
    QFETCH(int, fault);
    QFETCH(QString, line);
    QFETCH(QString, shown);
    QFETCH(QString, status);
    QFETCH(bool, countingDown);
    Env env;
    QVERIFY(env.ready());
    const QString path = QStringLiteral("/otsweb/order/myOrderAction.do");
    // A page with a login form action and a password field, which the check must take as the login
    // page.
    const QByteArray loginPage = QStringLiteral("<html><body><form action=\"/otsweb/loginAction.do?method=login\" "
                                                "method=\"post\"><input name=\"loginUser.user_name\">"
                                                "<input type=\"password\" name=\"user.password\"></form>"
                                                "</body></html>")
                                     .toUtf8();
    // The chosen reply is served at the unpaid orders page. The login page is served only once
    // (times(1)), so the check repeated after the new login gets the service's real page.
    if (fault == 0)
        env.sim.setFault(path, SimFault::status(500));
    else if (fault == 1)
        env.sim.setFault(path, SimFault::noAnswer());
    else if (fault == 2)
        env.sim.setFault(path, SimFault::canned(200,
                                                QStringLiteral("<table><tr><td>E000000001</td><td>G10</td>"
                                                               "<td>2030-03-15</td></tr></table>")
                                                    .toUtf8(),
                                                "text/html;charset=UTF-8"));
    else
        env.sim.setFault(path, SimFault::canned(200, loginPage, "text/html;charset=UTF-8").times(1));
    const auto window = env.openWindow();
    QVERIFY(bookUntilCaptcha(window.get()));
    QVERIFY(confirm(window.get(), env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order)));
    QTRY_COMPARE(lastActivity(window.get(), QStringLiteral("核对未完成订单")), line);
    QCOMPARE(label(window.get(), "payCheck")->text(), shown);
    QCOMPARE(window->status(), status);
    // The countdown label is visible exactly while the countdown runs; the pay button shows in
    // every row.
    QCOMPARE(window->paymentCountdown()->isRunning(), countingDown);
    QCOMPARE(label(window.get(), "payCountdown")->isVisible(), countingDown);
    QVERIFY(button(window.get(), "payButton")->isVisible());
    // The page is fetched once per booking, however it fails, and no message box is raised for it.
    QCOMPARE(env.unpaidOrderPages().size(), 1);
    QVERIFY(env.recorder.messages().isEmpty());
    // For rows 2 and 3 the last alert is titled with the new status. For rows 0 and 1 the latest
    // alert is still the one for "订到了！".
    QCOMPARE(env.alerts.alerts().last().title, fault >= 2 ? status : QStringLiteral("订到了！"));
    if (fault != 3)
        return;
    // After the new login the check is made again, and this time reads the page.
    QVERIFY(button(window.get(), "reloginButton")->isVisible());
    QVERIFY(env.login());
    window->loginRestored();
    QTRY_COMPARE(label(window.get(), "payCheck")->text(), QStringLiteral("未完成订单里有 G1 2030-03-15"));
    QCOMPARE(env.unpaidOrderPages().size(), 2);
    QCOMPARE(window->status(), QStringLiteral("订到了！"));
    QVERIFY(window->paymentCountdown()->isRunning());
}

void TestBookingWindow::captchaCheckedByService_data() {
    QTest::addColumn<QString>("typed");      // the first code typed; "right": the code of the image shown
    QTest::addColumn<bool>("tokenSpent");    // the service spends the token on a wrong code
    QTest::addColumn<QString>("retryWords"); // what the service says to the right code that follows

    // In the wrong-code and empty-box rows the token is kept, so the retry is placed and its reply
    // carries "订单号". In the last row the token is spent, so the retry draws "请不要重复提交".
    QTest::newRow("right code") << QStringLiteral("right") << false << QString();
    QTest::newRow("wrong code") << QStringLiteral("zzzz") << false << QStringLiteral("订单号");
    QTest::newRow("empty box") << QString() << false << QStringLiteral("订单号");
    QTest::newRow("wrong code, token spent") << QStringLiteral("zzzz") << true << QStringLiteral("请不要重复提交");
}

// A code the service refuses ("请输入正确的验证码") is another try within the same booking: the
// window stays, says so and shows a new picture; the next code goes with the same token. Where
// the service keeps the token the order is placed; where it spent it, the reply (a refusal on an
// ordinary page) still reads "订到了！", and the unpaid orders, read at once, say plainly that
// the train is not there.
void TestBookingWindow::captchaCheckedByService() {
    QFETCH(QString, typed);
    QFETCH(bool, tokenSpent);
    QFETCH(QString, retryWords);
    Env env;
    QVERIFY(env.ready());
    // Whether the simulated service gives up the order's token on a wrong code.
    env.sim.setWrongCaptchaSpendsToken(tokenSpent);
    const auto window = env.openWindow();
    QVERIFY(bookUntilCaptcha(window.get()));
    OrderCaptchaDialog* dialog = window->captchaDialog();
    // The code of the first picture is read before anything is typed. The "right" row sends that
    // code; the others send the row's own text, which may be empty.
    const QString first = env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order);
    const QString code = typed == u"right" ? first : typed;
    const QImage firstImage = label(dialog, "Picture1")->pixmap().toImage();
    QLineEdit* box = control<QLineEdit>(dialog, "Text1");
    QTest::keyClicks(box, code);
    QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
    QTRY_COMPARE(env.confirmations().size(), 1);
    // The first confirmation sends exactly what was typed as randCode, and an empty value for the
    // empty box.
    QVERIFY(env.confirmations().first().body.startsWith(QByteArray("randCode=") + code.toLatin1() +
                                                        "&orderRequest.to_station_name="));
    if (typed == u"right") {
        QTRY_COMPARE(window->status(), QStringLiteral("订到了！"));
        QVERIFY(!dialog->isVisible());
        QCOMPARE(env.sim.orders().size(), 1);
        return;
    }

    // Refused: another try, with a new picture, in the same booking.
    QTRY_COMPARE(env.orderCaptchas().size(), 2);
    QTRY_VERIFY(button(dialog, "OKButton")->isEnabled());
    QCOMPARE(window->status(), QStringLiteral("验证码输入有误"));
    QVERIFY(dialog->isVisible());
    QVERIFY(label(dialog, "codeNotice")->isVisible());
    // The box is emptied and keeps the focus, so the next code can be typed at once.
    QVERIFY(box->text().isEmpty());
    QCOMPARE(dialog->focusWidget(), box);
    const QString second = env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order);
    QVERIFY(!second.isEmpty());
    // Pictures are compared only when the codes differ, since the service may serve the same code
    // again and with it the same picture.
    if (second != first)
        QVERIFY(label(dialog, "Picture1")->pixmap().toImage() != firstImage);
    // Still the same booking: start stays disabled, resubmit stays hidden, the service has no
    // order, and confirm.txt holds the refusal.
    QVERIFY(!button(window.get(), "Command1")->isEnabled());
    QVERIFY(!button(window.get(), "Command2")->isVisible());
    QCOMPARE(env.sim.orders().size(), 0);
    QVERIFY(fromGbk(fileBytes(env.file(QStringLiteral("confirm.txt")))).contains(QStringLiteral("请输入正确的验证码")));
    QCOMPARE(lastActivity(window.get(), QStringLiteral("确认订单")),
             QStringLiteral("确认订单：验证码输入有误——服务回复「请输入正确的验证码！」；请看新的验证码再输入一次"));

    // The right code goes with the same token: two confirmations, but still only one order
    // request.
    QVERIFY(confirm(window.get(), second));
    QCOMPARE(env.confirmations().size(), 2);
    QCOMPARE(env.orderRequests().size(), 1);
    QCOMPARE(window->status(), QStringLiteral("订到了！"));
    QVERIFY(!label(dialog, "codeNotice")->isVisible());
    QVERIFY(fromGbk(fileBytes(env.file(QStringLiteral("confirm.txt")))).contains(retryWords));
    // With the token spent the service places nothing, yet the window shows "订到了！". Only the
    // unpaid orders check then reports that the train is missing.
    QCOMPARE(env.sim.orders().size(), tokenSpent ? 0 : 1);
    QLabel* check = label(window.get(), "payCheck");
    if (tokenSpent) {
        QTRY_COMPARE(check->text(),
                     QStringLiteral("未完成订单里没有找到 G1 2030-03-15，订单可能没有成功，请按右边的按钮查看"));
        QCOMPARE(lastActivity(window.get(), QStringLiteral("核对未完成订单")),
                 QStringLiteral(
                     "核对未完成订单：没有找到 G1 2030-03-15——订单可能没有成功，请按「去付款（未完成订单）」自己查看"));
    } else {
        QTRY_COMPARE(check->text(), QStringLiteral("未完成订单里有 G1 2030-03-15"));
    }
}

void TestBookingWindow::captchaWindowOpening() {
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow();
    QVERIFY(bookUntilCaptcha(window.get()));
    OrderCaptchaDialog* dialog = window->captchaDialog();

    QCOMPARE(dialog->objectName(), QStringLiteral("Dialog"));
    // The window is always on top and has no close, minimize or maximize button, which leaves
    // typing the code and "确定" as the only way on.
    QCOMPARE(dialog->windowTitle(), QStringLiteral("距离订票成功还剩一步！！！30秒内填写完！"));
    const Qt::WindowFlags flags = dialog->windowFlags();
    QVERIFY(flags & Qt::WindowStaysOnTopHint);
    QVERIFY(!(flags & Qt::WindowCloseButtonHint));
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QCOMPARE(label(dialog, "Label1")->text(), QStringLiteral("不做正确性验证！"));
    QCOMPARE(label(dialog, "Label2")->text(), QStringLiteral("请确保填写正确！"));
    QCOMPARE(label(dialog, "Label3")->text(), QStringLiteral("看不清就刷新！↓"));
    QCOMPARE(label(dialog, "Label4")->text(), QStringLiteral("刷新"));
    QCOMPARE(label(dialog, "Label5")->text(), QStringLiteral("就差一步！！！"));
    QCOMPARE(button(dialog, "OKButton")->text(), QStringLiteral("确定"));
    QVERIFY(button(dialog, "OKButton")->isEnabled());
    QLineEdit* box = control<QLineEdit>(dialog, "Text1");
    QVERIFY(box->text().isEmpty());
    QCOMPARE(dialog->focusWidget(), box);
    // The confirmation channel exists from the moment the window opens.
    QVERIFY(channel(dialog, "zsxd"));

    // A fresh image from the service, kept in code.jpg and shown.
    QCOMPARE(env.orderCaptchas().size(), 1);
    // One captcha fetch at opening, sent with the query the window uses for the order captcha and
    // compared as bytes.
    QCOMPARE(env.orderCaptchas().first().query, QByteArray("rand=randp&0.16342190623387365"));
    const QImage onDisk(env.file(QStringLiteral("code.jpg")));
    QVERIFY(!onDisk.isNull());
    // The file's picture is converted to RGB32 so that both images share one format for the
    // comparison with the shown pixmap.
    QCOMPARE(label(dialog, "Picture1")->pixmap().toImage(), onDisk.convertToFormat(QImage::Format_RGB32));

    // Only the confirmation's outcome hides the window.
    QTest::keyClick(box, Qt::Key_Escape);
    QVERIFY(dialog->isVisible());
}

void TestBookingWindow::refreshFetchesOncePerClick() {
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow();
    QVERIFY(bookUntilCaptcha(window.get()));
    OrderCaptchaDialog* dialog = window->captchaDialog();
    QLineEdit* box = control<QLineEdit>(dialog, "Text1");
    // Text typed before refreshing, which each refresh must clear.
    QTest::keyClicks(box, QStringLiteral("abcd"));

    // The count is read without waiting, so each refresh's download has finished by the time the
    // click returns. One fetch at opening plus one per click gives 3.
    QTest::mouseClick(label(dialog, "Label4"), Qt::LeftButton);
    QTest::mouseClick(label(dialog, "Label4"), Qt::LeftButton);
    QCOMPARE(env.orderCaptchas().size(), 3);
    QVERIFY(!dialog->isRefreshing());
    QVERIFY(box->text().isEmpty());
    QVERIFY(button(dialog, "OKButton")->isEnabled());
    // The image of the last click is the one the service checks.
    const QString code = env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order);
    QVERIFY(confirm(window.get(), code));
    QCOMPARE(env.sim.orders().size(), 1);
}

void TestBookingWindow::refreshThatFails_data() {
    QTest::addColumn<bool>("down"); // else: the service never answers

    // Stopping the service refuses the connection; the other row never answers, so the fetch runs
    // into the captcha time-out.
    QTest::newRow("service down") << true;
    QTest::newRow("no answer") << false;
}

// The message of the failed download, the earlier picture kept, the code box emptied and "确定"
// enabled all the same.
void TestBookingWindow::refreshThatFails() {
    QFETCH(bool, down);
    Env env;
    QVERIFY(env.ready());
    BookingWindowOptions options = fastOptions();
    // A 300 ms captcha time-out keeps the no-answer row short.
    options.captchaTimeoutMs = 300;
    const auto window = env.openWindow(options);
    QVERIFY(bookUntilCaptcha(window.get()));
    OrderCaptchaDialog* dialog = window->captchaDialog();
    // The first order is confirmed with the right code so that the resubmit button shows.
    QTest::keyClicks(control<QLineEdit>(dialog, "Text1"),
                     env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order));
    QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
    QTRY_VERIFY(!dialog->isVisible());
    // The second order's window, with its own picture, and a code typed.
    QTest::mouseClick(button(window.get(), "Command2"), Qt::LeftButton);
    // Resubmitting opens the same captcha window again, now for a new order.
    QTRY_VERIFY(dialog->isVisible());
    // What code.jpg and the label hold before the failed refresh, so the checks can confirm both
    // are kept.
    const QByteArray earlier = fileBytes(env.file(QStringLiteral("code.jpg")));
    const QImage shown = label(dialog, "Picture1")->pixmap().toImage();
    QTest::keyClicks(control<QLineEdit>(dialog, "Text1"), QStringLiteral("abcd"));

    // "down" stops the service so the refresh cannot connect. Otherwise the captcha path never
    // answers, and the 300 ms time-out ends the fetch.
    if (down)
        env.sim.stop();
    else
        env.sim.setFault(kCaptchaPath, SimFault::noAnswer());
    // The refresh ends, failure included, before the click returns, so the checks below need no
    // wait.
    QTest::mouseClick(label(dialog, "Label4"), Qt::LeftButton);

    // The failure's description under the channel's title.
    QCOMPARE(env.recorder.messages().size(), 1);
    QCOMPARE(env.recorder.messages().first().title, QStringLiteral("错误 "));
    QVERIFY(!env.recorder.messages().first().text.isEmpty());
    QCOMPARE(fileBytes(env.file(QStringLiteral("code.jpg"))), earlier);
    QCOMPARE(label(dialog, "Picture1")->pixmap().toImage(), shown);
    QVERIFY(control<QLineEdit>(dialog, "Text1")->text().isEmpty());
    QVERIFY(button(dialog, "OKButton")->isEnabled());
    QVERIFY(!dialog->isRefreshing());
}

// A new captcha of the same size as the one before, written within the same second: the window
// shows the new picture, the one code.jpg holds.
void TestBookingWindow::refreshShowsTheNewPicture() {
    Env env;
    QVERIFY(env.ready());
    // Two JPEG byte arrays of one size holding different pictures. pictureOf decodes one into the
    // image the label should show.
    const auto [first, second] = sameSizeImages();
    QCOMPARE(first.size(), second.size());
    QVERIFY(pictureOf(first) != pictureOf(second));
    const auto window = env.openWindow();
    QVERIFY(bookUntilCaptcha(window.get()));
    OrderCaptchaDialog* dialog = window->captchaDialog();
    QLabel* picture = label(dialog, "Picture1");
    const QString path = env.file(QStringLiteral("code.jpg"));
    // The case wanted is two writes of code.jpg with equal size within one second. A refresh that
    // judged the file by its size and modified time would miss the change there.
    bool withinOneSecond = false;
    // Up to five rounds. waitForFreshSecond starts each round at the beginning of a second, and
    // withinOneSecond is set once both writes show the same changed second.
    for (int attempt = 0; attempt < 5 && !withinOneSecond; ++attempt) {
        QVERIFY(waitForFreshSecond());
        // Each canned reply serves one fetch only, so the two clicks get the first image and then
        // the second.
        env.sim.setFault(kCaptchaPath, SimFault::canned(200, first, "image/jpeg").times(1));
        QTest::mouseClick(label(dialog, "Label4"), Qt::LeftButton);
        QCOMPARE(fileBytes(path), first);
        QCOMPARE(picture->pixmap().toImage(), pictureOf(first));
        const qint64 firstWritten = changedSecond(path);
        env.sim.setFault(kCaptchaPath, SimFault::canned(200, second, "image/jpeg").times(1));
        QTest::mouseClick(label(dialog, "Label4"), Qt::LeftButton);
        withinOneSecond = changedSecond(path) == firstWritten;
        // Whether or not the round fell within one second, the file and the picture must hold the
        // second image.
        QCOMPARE(fileBytes(path), second);
        QCOMPARE(picture->pixmap().toImage(), pictureOf(second));
    }
    QVERIFY2(withinOneSecond, "the two pictures never came within one second");
}

void TestBookingWindow::tenAttemptsWithoutToken() {
    Env env;
    QVERIFY(env.ready());
    // Every order reply is the page without a token.
    env.sim.setFault(kOrderFault, SimFault::canned(200, kNoTokenPage, "text/html;charset=UTF-8"));
    const auto window = env.openWindow();
    QSignalSpy shown(window->engine(), &BookingEngine::statusChanged);
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);

    // The engine has given up once the start button is enabled again, after ten order requests.
    QTRY_VERIFY_WITH_TIMEOUT(button(window.get(), "Command1")->isEnabled(), 10000);
    QCOMPARE(env.orderRequests().size(), 10);
    // Expected trace: polling and yes; then, after each of the first nine failed attempts,
    // "token失败" followed by "尝试n次" for n from 1 to 9; then "token失败" twice after the tenth. That
    // makes 22 statuses in all.
    QStringList expected{QStringLiteral("正在轮询"), QStringLiteral("有票啦！")};
    for (int n = 1; n <= 9; ++n)
        expected << QStringLiteral("token失败") << QStringLiteral("尝试%1次").arg(n);
    expected << QStringLiteral("token失败") << QStringLiteral("token失败");
    QCOMPARE(statuses(shown), expected);
    QCOMPARE(button(window.get(), "Command1")->text(), QStringLiteral("开始订票"));
    // Each reply is kept twice, in dataN.txt and errorN.txt for N from 1 to 10, as GBK text with
    // CRLF added. No eleventh file is written.
    const QByteArray kept = gbk(QString::fromUtf8(kNoTokenPage)) + "\r\n";
    for (int n = 1; n <= 10; ++n) {
        QCOMPARE(fileBytes(env.file(QStringLiteral("data%1.txt").arg(n))), kept);
        QCOMPARE(fileBytes(env.file(QStringLiteral("error%1.txt").arg(n))), kept);
    }
    QVERIFY(!QFile::exists(env.file(QStringLiteral("data11.txt"))));
    // Giving up opens no captcha window, stops the poll and raises no message box.
    QVERIFY(!window->captchaDialog());
    QVERIFY(!timer(window.get(), "Timer1")->isActive());
    QVERIFY(env.recorder.messages().isEmpty());
}

// A booking that gave up does not use up the attempts of the next one.
void TestBookingWindow::everyBookingGetsTenAttempts() {
    Env env;
    QVERIFY(env.ready());
    // 19 token-less replies. The first booking uses ten and stops; the second gets nine more, and
    // its tenth request reaches the normal reply with a token.
    env.sim.setFault(kOrderFault, SimFault::canned(200, kNoTokenPage, "text/html;charset=UTF-8").times(19));
    const auto window = env.openWindow();
    QPushButton* start = button(window.get(), "Command1");
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 10000);
    QCOMPARE(env.orderRequests().size(), 10);
    QCOMPARE(window->status(), QStringLiteral("token失败"));

    // The second booking: nine more failures, then the tenth attempt brings a token.
    QFile::remove(env.file(QStringLiteral("data1.txt")));
    QSignalSpy shown(window->engine(), &BookingEngine::statusChanged);
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), 10000);
    // 20 order requests in all. The token at the tenth attempt leaves the status at "尝试9次", and
    // the attempt counter reads 10 for this booking rather than 20.
    QCOMPARE(env.orderRequests().size(), 20);
    QVERIFY(statuses(shown).contains(QStringLiteral("尝试1次")));
    QCOMPARE(window->status(), QStringLiteral("尝试9次"));
    QCOMPARE(window->engine()->orderAttempt(), 10);
    // data1.txt was removed before this booking, so its return shows the second booking numbers
    // its reply files from 1 again; data10.txt holds the token.
    QVERIFY(QFile::exists(env.file(QStringLiteral("data1.txt"))));
    QVERIFY(fromGbk(fileBytes(env.file(QStringLiteral("data10.txt")))).contains(window->engine()->order().token));
}

void TestBookingWindow::tokenAtThirdAttempt() {
    Env env;
    QVERIFY(env.ready());
    // Two token-less replies and then a normal one, so three order requests.
    env.sim.setFault(kOrderFault, SimFault::canned(200, kNoTokenPage, "text/html;charset=UTF-8").times(2));
    const auto window = env.openWindow();
    QVERIFY(bookUntilCaptcha(window.get()));

    QCOMPARE(env.orderRequests().size(), 3);
    // The status from the second failure stays, since success at the third attempt does not change
    // it.
    QCOMPARE(window->status(), QStringLiteral("尝试2次"));
    for (int n = 1; n <= 3; ++n)
        QVERIFY(QFile::exists(env.file(QStringLiteral("data%1.txt").arg(n))));
    // Each failed attempt writes errorN.txt beside dataN.txt. The third reply brought a token and
    // wrote only data3.txt.
    QVERIFY(QFile::exists(env.file(QStringLiteral("error1.txt"))));
    QVERIFY(QFile::exists(env.file(QStringLiteral("error2.txt"))));
    QVERIFY(!QFile::exists(env.file(QStringLiteral("error3.txt"))));
    const QString token = env.sim.currentToken(env.sessionId());
    QVERIFY(!token.isEmpty());
    QCOMPARE(window->engine()->order().token, token);
    QVERIFY(fromGbk(fileBytes(env.file(QStringLiteral("data3.txt")))).contains(token));
    // Start stays disabled while the captcha window waits for a code.
    QVERIFY(!button(window.get(), "Command1")->isEnabled());
}

void TestBookingWindow::resubmit() {
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow();
    QVERIFY(bookUntilCaptcha(window.get()));
    const QString firstCode = env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order);
    QVERIFY(confirm(window.get(), firstCode));
    QCOMPARE(env.sim.orders().size(), 1);
    // The captcha window object is kept after hiding and is reused by the resubmission.
    OrderCaptchaDialog* dialog = window->captchaDialog();
    const QImage firstImage = label(dialog, "Picture1")->pixmap().toImage();
    const qsizetype queries = env.leftTicketQueries().size();

    // Resubmitting sends a new order request straight away, with no left-ticket query. The attempt
    // counter goes back to 1, and the button hides as soon as it is clicked.
    QTest::mouseClick(button(window.get(), "Command2"), Qt::LeftButton);
    QVERIFY(!button(window.get(), "Command2")->isVisible());
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(env.orderRequests().size(), 2);
    QCOMPARE(env.leftTicketQueries().size(), queries);
    QCOMPARE(window->engine()->orderAttempt(), 1);
    // A new order (a new token): a new picture, the code box empty with the focus, "确定" enabled,
    // so that the code can be typed at once.
    QCOMPARE(env.orderCaptchas().size(), 2);
    const QString secondCode = env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order);
    if (secondCode != firstCode)
        QVERIFY(label(dialog, "Picture1")->pixmap().toImage() != firstImage);
    QLineEdit* box = control<QLineEdit>(dialog, "Text1");
    QVERIFY(box->text().isEmpty());
    QCOMPARE(dialog->focusWidget(), box);
    QVERIFY(button(dialog, "OKButton")->isEnabled());
    // The new order's token differs from the one the first placed order was sent with, read from
    // the fields the service recorded.
    QVERIFY(dialog->order().token !=
            env.sim.orders().first().fields.value(QStringLiteral("org.apache.struts.taglib.html.TOKEN")));

    QTest::keyClicks(box, secondCode);
    // Return in the code box confirms, as "确定" would.
    QTest::keyClick(box, Qt::Key_Return);
    QTRY_COMPARE(env.sim.orders().size(), 2);
    // The button comes back once the confirmation's reply has been read.
    QTRY_VERIFY(button(window.get(), "Command2")->isVisible());
    QCOMPARE(window->status(), QStringLiteral("订到了！"));
}

void TestBookingWindow::closeRule_data() {
    // A false askBrowser leaves browserVisible unset, as before any browser window exists.
    QTest::addColumn<bool>("askBrowser");
    QTest::addColumn<bool>("browserVisible");
    QTest::addColumn<bool>("closes");

    QTest::newRow("no browser window yet") << false << false << true;
    QTest::newRow("browser window visible") << true << true << false;
    QTest::newRow("browser window closed") << true << false << true;
}

void TestBookingWindow::closeRule() {
    QFETCH(bool, askBrowser);
    QFETCH(bool, browserVisible);
    QFETCH(bool, closes);
    Env env;
    QVERIFY(env.ready());
    // A closed train keeps the poll running after "开始订票", so the timers' state tells whether
    // closing stopped them.
    env.sim.addTrain(closedG1(QDateTime::currentDateTime().addDays(1)));
    BookingWindowOptions options = fastOptions();
    if (askBrowser) {
        // The window asks this callback whether the browser window is shown; only a visible one
        // makes it refuse to close.
        options.browserVisible = [browserVisible] {
            return browserVisible;
        };
    }
    const auto window = env.openWindow(options);
    QSignalSpy quit(window.get(), &BookingWindow::quitRequested);
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);

    // close() returns whether the close was accepted. An accepted close hides the window, emits
    // quitRequested once and stops the poll and keep-alive timers; a refused one leaves everything
    // running.
    QCOMPARE(window->close(), closes);
    QCOMPARE(window->isVisible(), !closes);
    QCOMPARE(quit.count(), closes ? 1 : 0);
    QCOMPARE(timer(window.get(), "Timer1")->isActive(), !closes);
    QCOMPARE(timer(window.get(), "onlientime")->isActive(), !closes);
}

void TestBookingWindow::officialSiteButton() {
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow();
    // "官网" emits browserRequested exactly once per click.
    QSignalSpy browser(window.get(), &BookingWindow::browserRequested);
    QTest::mouseClick(button(window.get(), "Command3"), Qt::LeftButton);
    QCOMPARE(browser.count(), 1);
}

// QTEST_MAIN supplies main(), which creates the application object and runs each private slot,
// with its data rows, in declaration order.
QTEST_MAIN(TestBookingWindow)
#include "test_booking_window.moc"
