// The booking's alerts, recorded, at the four moments (tickets, the order captcha window, the
// order placed, a booking that gave up or failed) with the train, date and seat class; the order
// captcha window taking the keyboard at every opening; and the payment countdown with an injected
// clock: its text at 15:00, 5:00 and 0:00, its two reminders, the button's address as the service
// received it, and "重新再来" ending it; the pushes through Apprise of a booking that gives up or
// fails, by mail and at an HTTP target of the test's own, and a push that cannot go as one line in
// the activity log.

#include "booking/BookingEngine.h"
#include "booking/BookingWindow.h"
#include "booking/OrderCaptchaDialog.h"
#include "booking/PaymentCountdown.h"
#include "channel/SiteChannel.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"
#include "support/BookingTestEnv.h"
#include "support/PushTargets.h"
#include "support/WidgetLookup.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace BookingTest;

namespace {

const QString kTrip = QStringLiteral("G1 北京南→上海虹桥 2030-03-15 硬座(包含无座)");
const QByteArray kNoTokenPage = QStringLiteral("<html><body>系统忙，请稍后再试！</body></html>").toUtf8();

// A clock the test moves by hand.
struct HandClock {
    // The clock starts at a fixed instant and moves only when the test adds to ms, so countdown
    // texts and reminders never depend on real time.
    qint64 ms = QDateTime(QDate(2030, 3, 10), QTime(10, 0)).toMSecsSinceEpoch();
    // The lambda captures this, so the HandClock must outlive the window or countdown that holds
    // the reader. Each call reads ms at that moment, so a later += is seen at the next tick.
    std::function<qint64()> reader() {
        return [this] {
            return ms;
        };
    }
};

// Clicks "Command1" and waits up to 5 s for the order captcha dialog. It returns false on timeout,
// which callers wrap in QVERIFY.
bool bookUntilCaptcha(BookingWindow* window) {
    QTest::mouseClick(button(window, "Command1"), Qt::LeftButton);
    return QTest::qWaitFor([window] { return dialogShown(window); }, 5000);
}

// The box is cleared first because keyClicks appends to any leftover text. The dialog closes both
// when the order is placed and when the service refuses the confirmation, so a true result only
// means the dialog closed, not that an order exists.
bool confirm(BookingWindow* window, const QString& code) {
    OrderCaptchaDialog* dialog = window->captchaDialog();
    QLineEdit* box = control<QLineEdit>(dialog, "Text1");
    box->clear();
    QTest::keyClicks(box, code);
    QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
    return QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, 5000);
}

} // namespace

// Each slot builds its own Env, so no state is shared between slots. Each *_data slot supplies
// rows that the slot of the same name reads with QFETCH.
class TestBookingAlerts : public QObject {
    Q_OBJECT

private slots:
    void alertsOfABooking();
    void captchaWindowTakesTheKeyboard();
    void alertWhenGivingUp();
    void alertWhenConfirmationFails();
    void countdownAfterPlaced();
    void restartEndsCountdown();
    void reminderOnceEach_data();
    void reminderOnceEach();
    void pushesWhenTheBookingEnds_data();
    void pushesWhenTheBookingEnds();
    void pushTroubleIsOneLogLine_data();
    void pushTroubleIsOneLogLine();
};

// The successful path gives three alerts in order, each body starting with kTrip and "：". The
// window and dialog texts are checked to be unchanged by the alerts.
void TestBookingAlerts::alertsOfABooking() {
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow();
    QVERIFY(bookUntilCaptcha(window.get()));
    // Each alert comes after the step it tells of: the order request was sent before the first.
    QCOMPARE(env.alerts.kinds(), QList<AlertKind>({AlertKind::TicketsFound, AlertKind::CaptchaWindow}));
    // The right order code is asked of the simulated service for this session, so the confirmation
    // succeeds and exactly one order is recorded.
    QVERIFY(confirm(window.get(), env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order)));

    QCOMPARE(env.alerts.kinds(),
             QList<AlertKind>({AlertKind::TicketsFound, AlertKind::CaptchaWindow, AlertKind::OrderPlaced}));
    QCOMPARE(env.alerts.titles(),
             QStringList({QStringLiteral("有票啦！"), QStringLiteral("请输入验证码"), QStringLiteral("订到了！")}));
    for (const Alert& alert : env.alerts.alerts())
        QVERIFY2(alert.body.startsWith(kTrip + QStringLiteral("：")), qPrintable(alert.body));
    // Index 1 is the CaptchaWindow alert, given the kinds order TicketsFound, CaptchaWindow,
    // OrderPlaced asserted just before.
    QCOMPARE(env.alerts.alerts()[1].body, kTrip + QStringLiteral("：就差一步，30秒内填写完！"));
    QCOMPARE(env.sim.orders().size(), 1);
    // The windows' own texts are as they were.
    QCOMPARE(window->status(), QStringLiteral("订到了！"));
    QCOMPARE(window->captchaDialog()->windowTitle(), QStringLiteral("距离订票成功还剩一步！！！30秒内填写完！"));
    // The recorder stays empty on this path, as the push tests also require.
    QVERIFY(env.recorder.messages().isEmpty());
}

void TestBookingAlerts::captchaWindowTakesTheKeyboard() {
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow();
    QVERIFY(bookUntilCaptcha(window.get()));
    OrderCaptchaDialog* dialog = window->captchaDialog();
    QLineEdit* box = control<QLineEdit>(dialog, "Text1");
    QCOMPARE(dialog->focusWidget(), box);

    // The user refreshes the image while the confirmation waits and leaves the keyboard on "确定".
    // The service's answer (a page of the placed order) takes half a second to come.
    const QByteArray placed = QStringLiteral("<html><body>您的车票预订成功</body></html>").toUtf8();
    // The canned success page is throttled so the confirmation is still pending while the test
    // refreshes the picture and moves the focus. Without the delay, the dialog could close before
    // those clicks land.
    env.sim.setFault(kConfirmPath,
                     SimFault::canned(200, placed, "text/html;charset=UTF-8").throttled(int(placed.size()) * 2));
    // Any code does here, since the canned reply answers the confirmation whatever was typed.
    QTest::keyClicks(box, QStringLiteral("zzzz"));
    QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
    QTest::mouseClick(control<QLabel>(dialog, "Label4"), Qt::LeftButton);
    QPushButton* ok = button(dialog, "OKButton");
    // The picture refresh must not leave "确定" disabled, or the focus could not be put on it below.
    QVERIFY(ok->isEnabled());
    ok->setFocus();
    QCOMPARE(dialog->focusWidget(), ok);
    // This waits for the throttled reply to arrive and close the dialog.
    QTRY_VERIFY(!dialog->isVisible());
    // Faults are cleared so the reopening below meets the normal simulated service.
    env.sim.clearFaults();

    // The next opening gives the keyboard to the code box all the same.
    QTest::mouseClick(button(window.get(), "Command2"), Qt::LeftButton);
    // Reopening counts as a second opening, which the count of two CaptchaWindow alerts at the end
    // confirms.
    QTRY_VERIFY(dialog->isVisible());
    QVERIFY(ok->isEnabled());
    // The focus returns to the code box even though "确定" held it when the dialog closed.
    QCOMPARE(dialog->focusWidget(), box);
    QCOMPARE(env.alerts.kinds().count(AlertKind::CaptchaWindow), 2);
}

void TestBookingAlerts::alertWhenGivingUp() {
    Env env;
    QVERIFY(env.ready());
    // The page is served as a 200 reply to the order request. The booking then ends with the title
    // "token失败" instead of reaching the captcha window.
    env.sim.setFault(kOrderFault, SimFault::canned(200, kNoTokenPage, "text/html;charset=UTF-8"));
    const auto window = env.openWindow();
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    // "Command1" being enabled again marks the end of the attempt; the timeout is up to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(button(window.get(), "Command1")->isEnabled(), 10000);
    // There is no CaptchaWindow alert, because the captcha window is never reached on this path.
    QCOMPARE(env.alerts.kinds(), QList<AlertKind>({AlertKind::TicketsFound, AlertKind::BookingFailed}));
    QCOMPARE(env.alerts.alerts().last().title, QStringLiteral("token失败"));
    QVERIFY(env.alerts.alerts().last().body.startsWith(kTrip));
}

void TestBookingAlerts::alertWhenConfirmationFails() {
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow();
    QVERIFY(bookUntilCaptcha(window.get()));
    // The service refuses the confirmation (a 5xx would leave the outcome unknown).
    env.sim.setFault(kConfirmPath, SimFault::status(400));
    // The typed code is irrelevant because the 400 fault answers the confirmation. confirm still
    // returns true because the dialog closes on refusal.
    QVERIFY(confirm(window.get(), QStringLiteral("abcd")));
    QCOMPARE(window->status(), QStringLiteral("出错了！"));
    QCOMPARE(env.alerts.kinds().last(), AlertKind::BookingFailed);
    QCOMPARE(env.alerts.titles().last(), QStringLiteral("出错了！"));
    // A failed confirmation leaves neither the pay frame shown nor the countdown running.
    QVERIFY(!control<QWidget>(window.get(), "payFrame")->isVisible());
    QVERIFY(!window->paymentCountdown()->isRunning());
}

void TestBookingAlerts::countdownAfterPlaced() {
    Env env;
    QVERIFY(env.ready());
    HandClock clock;
    BookingWindowOptions options = fastOptions();
    options.now = clock.reader();
    // A 20 ms tick lets each QTRY see the label change soon after the clock moves.
    options.countdownTickMs = 20;
    const auto window = env.openWindow(options);
    // The pay button emits its address through pageRequested, so the test can fetch that address
    // itself.
    QSignalSpy opened(window.get(), &BookingWindow::pageRequested);
    QLabel* left = control<QLabel>(window.get(), "payCountdown");
    QWidget* frame = control<QWidget>(window.get(), "payFrame");
    QVERIFY(!frame->isVisible());

    QVERIFY(bookUntilCaptcha(window.get()));
    QVERIFY(confirm(window.get(), env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order)));
    QVERIFY(frame->isVisible());
    QCOMPARE(left->text(), QStringLiteral("付款剩余时间 15:00"));
    // Alerts are cleared so the checks below see only the payment reminders.
    env.alerts.clear();

    // 15:00 minus 9:59.5 leaves 5:00.5, shown as 05:01, so a part second counts up. No reminder is
    // due yet, which puts the reminder at exactly 05:00.
    clock.ms += 10 * 60 * 1000 - 500;
    QTRY_COMPARE(left->text(), QStringLiteral("付款剩余时间 05:01"));
    QVERIFY(env.alerts.alerts().isEmpty());
    // The last half second reaches 05:00, and the first reminder follows.
    clock.ms += 500;
    QTRY_COMPARE(left->text(), QStringLiteral("付款剩余时间 05:00"));
    QTRY_COMPARE(env.alerts.titles(), QStringList({QStringLiteral("还剩5分钟付款")}));
    QCOMPARE(env.alerts.alerts().first().kind, AlertKind::PaymentReminder);
    QVERIFY(env.alerts.alerts().first().body.startsWith(kTrip));

    // Four more minutes leave 01:00, which gives the second reminder.
    clock.ms += 4 * 60 * 1000;
    QTRY_COMPARE(left->text(), QStringLiteral("付款剩余时间 01:00"));
    QTRY_COMPARE(env.alerts.titles(), QStringList({QStringLiteral("还剩5分钟付款"), QStringLiteral("还剩1分钟付款")}));

    // At 00:00 the countdown stops without a third alert; the size check stays at 2.
    clock.ms += 60 * 1000;
    QTRY_COMPARE(left->text(), QStringLiteral("付款剩余时间 00:00"));
    QTRY_VERIFY(!window->paymentCountdown()->isRunning());
    QCOMPARE(env.alerts.alerts().size(), 2);

    // "去付款": the service's page of unpaid orders, fetched on the session as the browser would.
    QTest::mouseClick(button(window.get(), "payButton"), Qt::LeftButton);
    // One click gives exactly one emission.
    QCOMPARE(opened.count(), 1);
    const QString url = opened.first().at(0).toString();
    QCOMPARE(url, env.sim.baseUrl() +
                      QStringLiteral("/otsweb/order/myOrderAction.do?method=queryMyOrderNotComplete&leftmenu=Y"));
    // The address is fetched on env.session, so the simulator sees the same session id and answers
    // with the unpaid orders, including the placed order's number.
    const QString page = QString::fromUtf8(fetchBytes(&env.session, url, 5000));
    const SimRequest received = env.sim.requests().last();
    QCOMPARE(received.method, QStringLiteral("GET"));
    QCOMPARE(received.path, QStringLiteral("/otsweb/order/myOrderAction.do"));
    QCOMPARE(received.query, QByteArray("method=queryMyOrderNotComplete&leftmenu=Y"));
    QCOMPARE(received.sessionId, env.sessionId());
    QVERIFY(page.contains(env.sim.orders().first().number));
}

void TestBookingAlerts::restartEndsCountdown() {
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow();
    QVERIFY(bookUntilCaptcha(window.get()));
    QVERIFY(confirm(window.get(), env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order)));
    QVERIFY(window->paymentCountdown()->isRunning());
    QPushButton* start = button(window.get(), "Command1");
    QCOMPARE(start->text(), QStringLiteral("重新再来"));
    // Status is read right after the click with no wait, so "重新再来" must stop the countdown, hide
    // the frame and set the polling status synchronously.
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(!window->paymentCountdown()->isRunning());
    QVERIFY(!control<QWidget>(window.get(), "payFrame")->isVisible());
    QCOMPARE(window->status(), QStringLiteral("正在轮询"));
}

void TestBookingAlerts::reminderOnceEach_data() {
    QTest::addColumn<QList<int>>("steps"); // seconds the clock moves before each tick
    QTest::addColumn<QList<int>>("reminders");
    // This row's steps total 900 s: 600 leaves 5:00 and reminds 5; 239 more leaves 1:00 and
    // reminds 1; the single seconds and the 58 step cross no threshold.
    QTest::newRow("one step at a time") << QList<int>{600, 1, 239, 1, 58, 1} << QList<int>{5, 1};
    // 850 s leaves 0:50 in one tick, past both thresholds, and only the nearer one (1) is
    // reported.
    QTest::newRow("both passed at once: the nearer") << QList<int>{850} << QList<int>{1};
    // Jumping straight to 0:00 gives no reminder at all.
    QTest::newRow("past the end: none") << QList<int>{900} << QList<int>{};
    // 599 s leaves 5:01, still before the first threshold.
    QTest::newRow("not yet") << QList<int>{599} << QList<int>{};
}

void TestBookingAlerts::reminderOnceEach() {
    QFETCH(QList<int>, steps);
    QFETCH(QList<int>, reminders);
    HandClock clock;
    PaymentCountdown countdown(clock.reader(), 5);
    QSignalSpy reminded(&countdown, &PaymentCountdown::reminder);
    QSignalSpy changed(&countdown, &PaymentCountdown::changed);
    countdown.start();
    QCOMPARE(countdown.text(), QStringLiteral("15:00"));
    // Each step waits for a new changed emission after moving the clock, so every step is seen by
    // at least one tick before the next move.
    for (const int seconds : steps) {
        clock.ms += seconds * 1000;
        const qsizetype before = changed.count();
        QTRY_VERIFY(changed.count() > before);
    }
    QList<int> got;
    // The first argument of each reminder emission is collected and compared with the row's list.
    for (const QList<QVariant>& args : reminded)
        got.append(args.at(0).toInt());
    QCOMPARE(got, reminders);
}

void TestBookingAlerts::pushesWhenTheBookingEnds_data() {
    QTest::addColumn<bool>("gaveUp"); // else the confirmation fails
    QTest::addColumn<QString>("title");
    QTest::newRow("gave up") << true << QStringLiteral("token失败");
    QTest::newRow("failed") << false << QStringLiteral("出错了！");
}

// A booking that gives up or fails reaches mail and the HTTP target once, and the activity log
// says each push went out; no message box.
void TestBookingAlerts::pushesWhenTheBookingEnds() {
    QFETCH(bool, gaveUp);
    QFETCH(QString, title);
    Env env;
    QVERIFY(env.ready());
    MailSink mail;
    // MailSink needs a local SMTP helper. The message says what to install rather than failing
    // silently.
    QVERIFY2(mail.ready(), "python3-aiosmtpd is needed (scripts/install-deps.sh installs it)");
    JsonHook hook;
    AppriseHome home;
    // The Apprise configuration lists both the mail and HTTP targets, so each push should reach
    // both of them.
    QVERIFY(hook.ready() && home.configure({mail.url(), hook.url()}));
    // Pushing is switched on through the program's ini file before the window opens.
    QVERIFY(IniFile::write(QStringLiteral("提醒"), QStringLiteral("推送"), QStringLiteral("1"), configPath()));
    BookingWindowOptions options = fastOptions();
    options.push.environment = home.environment();
    options.push.timeoutMs = kPushWaitMs;
    const auto window = env.openWindow(options);

    // Every alert goes out as a push, not just the final one. The captcha alert is only expected
    // on the failing-confirmation path, which reaches the captcha window.
    QStringList expected{QStringLiteral("有票啦！")};
    if (gaveUp) {
        env.sim.setFault(kOrderFault, SimFault::canned(200, kNoTokenPage, "text/html;charset=UTF-8"));
        QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(button(window.get(), "Command1")->isEnabled(), 10000);
    } else {
        QVERIFY(bookUntilCaptcha(window.get()));
        env.sim.setFault(kConfirmPath, SimFault::status(400));
        QVERIFY(confirm(window.get(), QStringLiteral("abcd")));
        expected << QStringLiteral("请输入验证码");
    }
    QCOMPARE(window->status(), title);
    expected << title;
    QTRY_COMPARE_WITH_TIMEOUT(mail.messages().size(), expected.size(), kPushWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(hook.messages().size(), expected.size(), kPushWaitMs);
    // Titles are compared as sets, so the order in which pushes arrive is not asserted, only which
    // ones came.
    for (const QList<PushMessage>& messages : {mail.messages(), hook.messages()}) {
        QStringList titles;
        for (const PushMessage& m : messages)
            titles.append(m.title);
        QCOMPARE(QSet<QString>(titles.begin(), titles.end()), QSet<QString>(expected.begin(), expected.end()));
    }
    // The final push is found by its title, and both rows expect the same body.
    const PushMessage last = *std::find_if(hook.messages().cbegin(), hook.messages().cend(),
                                           [&title](const PushMessage& m) { return m.title == title; });
    QCOMPARE(last.body, kTrip + QStringLiteral("：这次没有订到，可以再按开始"));
    // The activity log gets one "已推送" line for each expected push, and each may arrive later,
    // within kPushWaitMs.
    for (const QString& t : expected)
        QTRY_VERIFY_WITH_TIMEOUT(activityTexts(window.get()).contains(QStringLiteral("已推送「%1」").arg(t)),
                                 kPushWaitMs);
    QVERIFY(env.recorder.messages().isEmpty());
}

void TestBookingAlerts::pushTroubleIsOneLogLine_data() {
    QTest::addColumn<bool>("installed"); // else no apprise; installed, with no configuration
    // The "no apprise" row points program at a file that does not exist. The other row relies on
    // apprise being found, with AppriseHome holding no services.
    QTest::addColumn<QString>("line");
    QTest::newRow("no apprise") << false
                                << QStringLiteral("推送没有发出：找不到 apprise 命令（请安装 Debian 软件包 apprise）");
    QTest::newRow("no services")
        << true
        << QStringLiteral(
               "推送没有发出：Apprise 的配置里没有服务（在 ~/.config/apprise/apprise 里每行写一个服务地址）");
}

// Three alerts that cannot be pushed: one line in the activity log, no message box, the booking as ever.
void TestBookingAlerts::pushTroubleIsOneLogLine() {
    QFETCH(bool, installed);
    QFETCH(QString, line);
    Env env;
    QVERIFY(env.ready());
    AppriseHome home;
    QVERIFY(IniFile::write(QStringLiteral("提醒"), QStringLiteral("推送"), QStringLiteral("1"), configPath()));
    BookingWindowOptions options = fastOptions();
    options.push.environment = home.environment();
    options.push.timeoutMs = kPushWaitMs;
    if (!installed)
        options.push.program = env.file(QStringLiteral("no-such-apprise"));
    const auto window = env.openWindow(options);
    // A successful booking raises three alerts, so finished is awaited three times before the log
    // is counted.
    QSignalSpy finished(window->pushAlerts(), &AppriseAlerts::finished);
    QVERIFY(bookUntilCaptcha(window.get()));
    QVERIFY(confirm(window.get(), env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order)));
    QCOMPARE(window->status(), QStringLiteral("订到了！"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, kPushWaitMs);
    // Three failed pushes still leave the line once. The filter on "推送" checks that no other push
    // line was written.
    QCOMPARE(activityTexts(window.get()).count(line), 1);
    QCOMPARE(activityTexts(window.get()).filter(QStringLiteral("推送")).size(), 1);
    QVERIFY(env.recorder.messages().isEmpty());
}

// QTEST_MAIN creates the application object the widget tests need. The moc include supplies the
// Q_OBJECT code of this file's class.
QTEST_MAIN(TestBookingAlerts)
#include "test_booking_alerts.moc"
