// The booking's three exchanges with the service (the left-ticket query, the order request, the
// confirmation) each meet a service that is down, one that never answers, a connection reset
// before any reply, a 500 page, garbage, a truncated reply and a 100 MiB reply. Every case ends
// within the channel's time-out, in the state the booking gives for it, with no message and
// the program's settings files untouched; the activity log says what happened in its own line
// (a table per exchange: case -> line).
//
// Run again at a distance (TICKET_SIM_DISTANCE, e.g. 100 ms round trip with a second to set up
// each connection), with time-outs that leave room for the distance: the same rows, the same lines.

#include "booking/BookingAlerts.h"
#include "booking/BookingEngine.h"
#include "booking/BookingWindow.h"
#include "booking/OrderCaptchaDialog.h"
#include "booking/PaymentCountdown.h"
#include "channel/SiteChannel.h"
#include "settings/ProgramFolder.h"
#include "support/BookingTestEnv.h"
#include "support/WidgetLookup.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace BookingTest;

namespace {

enum class Fault { Down, NoAnswer, Closed, Reset, Status500, Garbage, Truncated, Huge };

const bool kAtDistance = SimDistance::fromEnvironment().has_value();
// A second to set up a connection and a round trip or two fit in the time-out at a distance.
const int kTimeoutMs = kAtDistance ? 2500 : 400;
constexpr int kPollMs = 50;
// Room for a loaded machine on top of the time-outs (and at a distance for a connection set up
// anew after each failure); far below any wait without an end.
const int kSlackMs = kAtDistance ? 8000 : 4000;
constexpr int kHugeBytes = 100 * 1024 * 1024;

const QString kPage500 = QStringLiteral("HTTP Status 500");

// A time-out as the activity log writes it: "0.4", "2.5", "3".
QString seconds(int ms) {
    return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0, 'f', 1);
}

// A page of the kind the address answers with, padded with blanks to 100 MiB. One buffer serves
// every request of the fault, so that the ten attempts of an order request do not cost the
// service ten such buffers.
QByteArray hugePage(const QString& page) {
    const QByteArray start = page.toUtf8();
    QByteArray bytes(kHugeBytes, ' ');
    bytes.replace(0, start.size(), start);
    return bytes;
}

// What each exchange's 100 MiB reply starts with: a poll that finds nothing, a passenger form
// with a token, a placed order.
const QString kNoTicketsLine =
    QStringLiteral("0,<span id='id_24000000G10B'>G1</span>,北京南<br>09:00,上海虹桥<br>13:48,"
                   "04:48,--,--,--,--,--,--,--,--,0,--,--,预订\n");
const QString kTokenPage = QStringLiteral(
    "<html><body><form><input type=\"hidden\" name=\"org.apache.struts.taglib.html.TOKEN\" value=\"a1b2c3\">");
const QString kPlacedPage = QStringLiteral("<html><body>您的车票预订成功，订单号：E123456789");

// Makes the service misbehave on the requests of one address; "down" stops it altogether.
void apply(Env& env, Fault fault, const QString& address, const QString& hugeStart = {}) {
    switch (fault) {
    case Fault::Down:
        env.at.distance.close();
        env.sim.stop();
        return;
    case Fault::NoAnswer:
        env.sim.setFault(address, SimFault::noAnswer());
        return;
    case Fault::Closed:
        env.sim.setFault(address, SimFault::closeConnection());
        return;
    case Fault::Reset:
        env.sim.setFault(address, SimFault::reset());
        return;
    case Fault::Status500:
        env.sim.setFault(address, SimFault::status(500));
        return;
    case Fault::Garbage:
        env.sim.setFault(address, SimFault::garbage());
        return;
    case Fault::Truncated:
        env.sim.setFault(address, SimFault::truncated());
        return;
    case Fault::Huge:
        env.sim.setFault(address, SimFault::canned(200, hugePage(hugeStart), "text/html;charset=UTF-8"));
        return;
    }
}

// One row per fault, with the activity log's line for it; lines in the order of the faults.
void addFaultRows(const QStringList& lines) {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("line");
    const QList<QPair<const char*, Fault>> rows{{"service down", Fault::Down},
                                                {"no answer", Fault::NoAnswer},
                                                {"closed before any reply", Fault::Closed},
                                                {"reset before any reply", Fault::Reset},
                                                {"500 page", Fault::Status500},
                                                {"garbage", Fault::Garbage},
                                                {"truncated", Fault::Truncated},
                                                {"100 MiB", Fault::Huge}};
    for (qsizetype i = 0; i < rows.size(); ++i)
        QTest::newRow(rows[i].first) << rows[i].second << lines.value(i);
}

BookingWindowOptions faultOptions() {
    BookingWindowOptions o = fastOptions();
    o.pollIntervalMs = kPollMs;
    o.queryTimeoutMs = kTimeoutMs;
    o.orderTimeoutMs = kTimeoutMs;
    return o;
}

// The settings files as they are now, to compare with later.
struct SettingsSnapshot {
    QByteArray config = fileBytes(configPath());
    QByteArray stations = fileBytes(stationPath());
    bool unchanged() const { return fileBytes(configPath()) == config && fileBytes(stationPath()) == stations; }
};

// What the service's failure leaves in a reply file: the 500 page, or nothing but the line end.
bool keptAsExpected(const QByteArray& bytes, Fault fault) {
    if (fault == Fault::Status500)
        return fromGbk(bytes).contains(kPage500) && bytes.endsWith("\r\n");
    return bytes == "\r\n";
}

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestBookingFaults : public QObject {
    Q_OBJECT

private slots:
    void leftTicketQuery_data();
    void leftTicketQuery();
    void orderRequest_data();
    void orderRequest();
    void confirmation_data();
    void confirmation();
    void confirmationIsSentOnce();
    void confirmationErrorPage_data();
    void confirmationErrorPage();
};

void TestBookingFaults::leftTicketQuery_data() {
    addFaultRows({
        QStringLiteral("查询失败：无法连接到服务器：连接被拒绝"),
        QStringLiteral("查询超时：%1秒内没有回复").arg(seconds(kTimeoutMs)),
        QStringLiteral("查询失败：服务器没有回复就断开了连接"),
        QStringLiteral("查询失败：服务器没有回复就断开了连接"),
        QStringLiteral("查询失败：服务出错（HTTP 500）"),
        QStringLiteral("查询失败：服务器的回复不是HTTP回复"),
        QStringLiteral("查询失败：回复不完整：连接在回复结束前断开"),
        // Only its first 1024 bytes are read: a reply like any other.
        QStringLiteral("查询：无票（硬座「0」，无座「--」）"),
    });
}

// A failed or useless query finds no tickets and the poll goes on without a word; once the
// service behaves again the next query finds the tickets.
void TestBookingFaults::leftTicketQuery() {
    QFETCH(Fault, fault);
    Env env;
    QVERIFY(env.ready());
    SimTrain closed = g1Train();
    closed.opensAt = QDateTime::currentDateTime().addDays(1);
    env.sim.addTrain(closed);
    const auto window = env.openWindow(faultOptions());
    const SettingsSnapshot settings;
    const quint16 port = env.sim.port();
    QSignalSpy ends(window->findChild<SiteChannel*>(QStringLiteral("ypinet")), &SiteChannel::stateChanged);

    apply(env, fault, kLeftTicketFault, kNoTicketsLine);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    constexpr int kQueries = 3;
    QTRY_VERIFY_WITH_TIMEOUT(ends.count() >= kQueries, kQueries * (kTimeoutMs + kPollMs) + kSlackMs);
    QVERIFY2(clock.elapsed() <= kQueries * (kTimeoutMs + kPollMs) + kSlackMs,
             qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(window->status(), QStringLiteral("正在轮询"));
    QVERIFY(window->findChild<QTimer*>(QStringLiteral("Timer1"))->isActive());
    QVERIFY(!button(window.get(), "Command1")->isEnabled());
    QVERIFY(!window->captchaDialog());
    QVERIFY(env.orderRequests().isEmpty());
    QFETCH(QString, line);
    QVERIFY2(line.split(u'\n').contains(lastActivity(window.get(), QStringLiteral("查询"))),
             qPrintable(lastActivity(window.get(), QStringLiteral("查询"))));

    // The service comes back and the presale opens: the poll that went on finds the tickets.
    if (fault == Fault::Down)
        QVERIFY(env.sim.start(port) && env.at.distance.open());
    env.sim.clearFaults();
    QVERIFY(env.sim.setOpensAt(kTrainId, QDateTime::currentDateTime().addSecs(-1)));
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), kTimeoutMs + kSlackMs);
    QVERIFY(env.recorder.messages().isEmpty());
    QVERIFY(settings.unchanged());
}

// The line of the tenth attempt, after "订单请求第10次：没有令牌——".
void TestBookingFaults::orderRequest_data() {
    addFaultRows({
        QStringLiteral("无法连接到服务器：连接被拒绝"),
        QStringLiteral("%1秒内没有回复").arg(seconds(kTimeoutMs)),
        QStringLiteral("服务器没有回复就断开了连接"),
        QStringLiteral("服务器没有回复就断开了连接"),
        QStringLiteral("服务出错（HTTP 500）"),
        QStringLiteral("服务器的回复不是HTTP回复"),
        QStringLiteral("回复不完整：连接在回复结束前断开"),
        QStringLiteral("回复过大（超过8388608字节）"),
    });
}

// Every attempt fails: ten attempts, each reply kept in its data and error file, "token失败" and
// the start button enabled, no captcha window.
void TestBookingFaults::orderRequest() {
    QFETCH(Fault, fault);
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow(faultOptions());
    SiteChannel* dpinet = window->findChild<SiteChannel*>(QStringLiteral("dpinet"));

    QElapsedTimer clock;
    if (fault == Fault::Down) {
        // A service that stops between the poll and the order cannot be had by address: the
        // order request goes out again by "再提交一遍" after a booking, to a service now down.
        QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), kSlackMs);
        QTest::keyClicks(control<QLineEdit>(window->captchaDialog(), "Text1"),
                         env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order));
        QTest::mouseClick(button(window->captchaDialog(), "OKButton"), Qt::LeftButton);
        QTRY_COMPARE(window->status(), QStringLiteral("订到了！"));
        apply(env, fault, kOrderFault, kTokenPage);
        clock.start();
        QTest::mouseClick(button(window.get(), "Command2"), Qt::LeftButton);
    } else {
        apply(env, fault, kOrderFault, kTokenPage);
        clock.start();
        QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    }
    const SettingsSnapshot settings;
    QTRY_VERIFY_WITH_TIMEOUT(window->engine()->orderAttempt() == 10 && !dpinet->isExecuting() &&
                                 button(window.get(), "Command1")->isEnabled(),
                             10 * kTimeoutMs + kSlackMs);
    QVERIFY2(clock.elapsed() <= 10 * kTimeoutMs + kSlackMs, qPrintable(QString::number(clock.elapsed())));

    QCOMPARE(window->status(), QStringLiteral("token失败"));
    QFETCH(QString, line);
    const QString tenth = lastActivity(window.get(), QStringLiteral("订单请求"));
    QVERIFY2(tenth.startsWith(QStringLiteral("订单请求第10次：没有令牌——")), qPrintable(tenth));
    QVERIFY2(line.split(u'\n').contains(tenth.mid(tenth.indexOf(u'—') + 2)), qPrintable(tenth));
    QCOMPARE(activityTexts(window.get()).last(), QStringLiteral("放弃：10次订单请求都没有拿到令牌"));
    QVERIFY(!window->findChild<QTimer*>(QStringLiteral("Timer1"))->isActive());
    if (fault == Fault::Down)
        QVERIFY(!window->captchaDialog()->isVisible());
    else
        QVERIFY(!window->captchaDialog());
    if (fault != Fault::Down)
        QVERIFY(env.orderRequests().size() >= 10);
    for (int n = 1; n <= 10; ++n) {
        QVERIFY(keptAsExpected(fileBytes(env.file(QStringLiteral("data%1.txt").arg(n))), fault));
        QVERIFY(keptAsExpected(fileBytes(env.file(QStringLiteral("error%1.txt").arg(n))), fault));
    }
    QVERIFY(env.recorder.messages().isEmpty());
    QVERIFY(settings.unchanged());
}

// What the log says of a confirmation that went out and whose outcome the client cannot know.
QString noReply(const QString& why) {
    return QStringLiteral("确认订单已发出，但没有收到回复（") + why +
           QStringLiteral("）：订单可能已经提交成功。再次提交之前，请先按「去付款（未完成订单）」查看未完成订单");
}
QString unknownOutcome(int status) {
    return QStringLiteral("确认订单已发出，但服务没有给出结果（服务出错（HTTP %1））：订单可能已经提交成功。"
                          "再次提交之前，请先按「去付款（未完成订单）」查看未完成订单")
        .arg(status);
}

void TestBookingFaults::confirmation_data() {
    addFaultRows({
        QStringLiteral("确认订单失败：无法连接到服务器：连接被拒绝"),
        noReply(QStringLiteral("%1秒内没有回复").arg(seconds(kTimeoutMs))),
        noReply(QStringLiteral("服务器没有回复就断开了连接")),
        noReply(QStringLiteral("服务器没有回复就断开了连接")),
        unknownOutcome(500),
        noReply(QStringLiteral("服务器的回复不是HTTP回复")),
        noReply(QStringLiteral("回复不完整：连接在回复结束前断开")),
        noReply(QStringLiteral("回复过大（超过8388608字节）")),
    });
}

// The confirmation fails: the captcha window hides, "出错了！", the start button enabled with
// its caption as it was, "再提交一遍" still hidden. A confirmation that went out without a reply
// may have placed the order: the log says so and the unpaid orders' button is offered.
// confirm.txt holds the last reply that came: a failure without one leaves it as it was.
void TestBookingFaults::confirmation() {
    QFETCH(Fault, fault);
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow(faultOptions());
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), kSlackMs);
    OrderCaptchaDialog* dialog = window->captchaDialog();
    const QString code = env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order);
    QTest::keyClicks(control<QLineEdit>(dialog, "Text1"), code);
    const QByteArray before = "<p>an earlier reply</p>\r\n";
    {
        QFile kept(env.file(QStringLiteral("confirm.txt")));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.write(before);
    }
    const SettingsSnapshot settings;

    apply(env, fault, kConfirmPath, kPlacedPage);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), kTimeoutMs + kSlackMs);
    QVERIFY2(clock.elapsed() <= kTimeoutMs + kSlackMs, qPrintable(QString::number(clock.elapsed())));

    QCOMPARE(window->status(), QStringLiteral("出错了！"));
    QFETCH(QString, line);
    QCOMPARE(activityTexts(window.get()).last(), line);
    QVERIFY(button(window.get(), "Command1")->isEnabled());
    QCOMPARE(button(window.get(), "Command1")->text(), QStringLiteral("开始订票"));
    QVERIFY(!button(window.get(), "Command2")->isVisible());
    const bool mayBePlaced = fault != Fault::Down;
    QCOMPARE(button(window.get(), "payButton")->isVisible(), mayBePlaced);
    QVERIFY(!label(window.get(), "payCountdown")->isVisible());
    QVERIFY(!window->paymentCountdown()->isRunning());
    const QByteArray kept = fileBytes(env.file(QStringLiteral("confirm.txt")));
    if (fault == Fault::Status500)
        QVERIFY(keptAsExpected(kept, fault));
    else
        QCOMPARE(kept, before);
    QVERIFY(env.recorder.messages().isEmpty());
    QVERIFY(settings.unchanged());
}

// The confirmation goes out once, on a connection of its own: a connection that closes before
// any byte of the reply (here: the service placed the order and closed) is never followed by a
// second sending. The booking cannot know the outcome and says so: "出错了！", the log tells
// to look at the unpaid orders before submitting again, and their button is there.
// confirm.txt keeps the reply before (the refusal of a mistyped code).
void TestBookingFaults::confirmationIsSentOnce() {
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow(faultOptions());
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), kSlackMs);
    OrderCaptchaDialog* dialog = window->captchaDialog();
    // A mistyped code first: its reply leaves a kept-alive connection behind and confirm.txt written.
    QTest::keyClicks(control<QLineEdit>(dialog, "Text1"), QStringLiteral("zzzz"));
    QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
    QTRY_COMPARE(env.orderCaptchas().size(), 2);
    QTRY_VERIFY(button(dialog, "OKButton")->isEnabled());
    QCOMPARE(window->status(), QStringLiteral("验证码输入有误"));
    const QByteArray refusal = fileBytes(env.file(QStringLiteral("confirm.txt")));
    QVERIFY(fromGbk(refusal).contains(QStringLiteral("请输入正确的验证码")));

    QTest::keyClicks(control<QLineEdit>(dialog, "Text1"),
                     env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order));
    env.sim.setFault(kConfirmPath, SimFault::closeAfterServing().times(1));
    QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), kTimeoutMs + kSlackMs);

    QCOMPARE(env.confirmations().size(), 2); // the mistyped one and this one, never a third
    QCOMPARE(env.sim.orders().size(), 1);
    QCOMPARE(window->status(), QStringLiteral("出错了！"));
    QCOMPARE(activityTexts(window.get()).last(),
             QStringLiteral("确认订单已发出，但没有收到回复（服务器没有回复就断开了连接）：订单可能已经提交成功。"
                            "再次提交之前，请先按「去付款（未完成订单）」查看未完成订单"));
    QVERIFY(button(window.get(), "payButton")->isVisible());
    QVERIFY(button(window.get(), "Command1")->isEnabled());
    QVERIFY(!button(window.get(), "Command2")->isVisible());
    QCOMPARE(fileBytes(env.file(QStringLiteral("confirm.txt"))), refusal);
    QCOMPARE(env.orderRequests().size(), 1);
    // The alert does not tell the user to simply start again.
    QCOMPARE(env.alerts.alerts().last().kind, AlertKind::BookingFailed);
    QCOMPARE(env.alerts.alerts().last().title, QStringLiteral("出错了！"));
    QCOMPARE(env.alerts.alerts().last().body,
             BookingAlerts::tripLine(TripSummary::read()) +
                 QStringLiteral("：确认订单没有回复，订单可能已经提交，再次提交前请先查看未完成订单"));
}

void TestBookingFaults::confirmationErrorPage_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("mayBePlaced");
    QTest::newRow("400") << 400 << QStringLiteral("确认订单失败：服务出错（HTTP 400）") << false;
    QTest::newRow("404") << 404 << QStringLiteral("确认订单失败：服务出错（HTTP 404）") << false;
    for (const int status : {500, 502, 503, 504})
        QTest::addRow("%d", status) << status << unknownOutcome(status) << true;
    // Redirected to itself until the client stops following: the page of the outcome is never read.
    QTest::newRow("302 past the hop limit")
        << 302
        << QStringLiteral("确认订单已发出，但服务没有给出结果（HTTP 302，转向的页面没有打开）：订单可能已经提交成功。"
                          "再次提交之前，请先按「去付款（未完成订单）」查看未完成订单")
        << true;
}

// An error page after the confirmation went out: the service refused the request itself (4xx),
// or the service or a gateway in front of it failed (5xx), which cannot tell whether the order was
// placed behind it. That is told as a confirmation without a reply: the same words, alert and
// advice to look at the unpaid orders before submitting again.
void TestBookingFaults::confirmationErrorPage() {
    QFETCH(int, status);
    QFETCH(QString, line);
    QFETCH(bool, mayBePlaced);
    Env env;
    QVERIFY(env.ready());
    // Room for the hops of a redirect, each on a connection that may take a second to set up.
    BookingWindowOptions options = faultOptions();
    options.orderTimeoutMs = 4 * kTimeoutMs;
    const auto window = env.openWindow(options);
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), kSlackMs);
    OrderCaptchaDialog* dialog = window->captchaDialog();
    QTest::keyClicks(control<QLineEdit>(dialog, "Text1"),
                     env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order));
    if (status / 100 == 3)
        env.sim.setFault(kConfirmPath, SimFault::canned(status, {}, "text/html")
                                           .withHeader("Location", (env.baseUrl() + kConfirmPath).toUtf8() +
                                                                       "?method=confirmPassengerInfoSingle"));
    else
        env.sim.setFault(kConfirmPath, SimFault::status(status, "<html><body><h1>Bad Gateway</h1></body></html>"));
    QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), options.orderTimeoutMs + kSlackMs);

    QCOMPARE(window->status(), QStringLiteral("出错了！"));
    QCOMPARE(lastActivity(window.get(), QStringLiteral("确认订单")), line);
    QCOMPARE(button(window.get(), "payButton")->isVisible(), mayBePlaced);
    QVERIFY(!window->paymentCountdown()->isRunning());
    QVERIFY(button(window.get(), "Command1")->isEnabled());
    // Sent once; a redirect's own requests are GETs of the address it names.
    QCOMPARE(env.confirmations().first().method, QStringLiteral("POST"));
    const Alert alert = env.alerts.alerts().last();
    QCOMPARE(alert.title, QStringLiteral("出错了！"));
    QCOMPARE(alert.body.endsWith(QStringLiteral("：确认订单没有回复，订单可能已经提交，再次提交前请先查看未完成订单")),
             mayBePlaced);
}

QTEST_MAIN(TestBookingFaults)
#include "test_booking_faults.moc"
