// A login that the service loses in the middle of a booking (a restart of the service, a page
// that answers with the login form): the booking window finds it in the keep-alive's and the
// order request's replies, never calls it fine, says "登录已失效", raises the alert and offers
// "重新登录"; after the new login the booking goes on where it was.

#include "BookingEngine.h"
#include "BookingTestEnv.h"
#include "BookingWindow.h"
#include "OrderCaptchaDialog.h"
#include "SiteChannel.h"
#include "WidgetLookup.h"

#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

using namespace BookingTest;

namespace {

const QByteArray kHtml = "text/html;charset=UTF-8";
const QString kLostLine = QStringLiteral("保持登录：登录已失效——服务转到了登录页；请按「重新登录」");
const QString kNoTrainLine = QStringLiteral("查询：服务回复 -1（没有这趟车的余票信息）");

QTimer* timer1(BookingWindow* w) {
    return w->findChild<QTimer*>(QStringLiteral("Timer1"));
}

// G1, its presale a day away: the poll goes on without finding tickets.
SimTrain closedG1() {
    SimTrain t = g1Train();
    t.seatsBeforeOpening.hardSeat = QStringLiteral("0");
    t.seatsBeforeOpening.noSeat = QStringLiteral("--");
    t.opensAt = QDateTime::currentDateTime().addDays(1);
    return t;
}

BookingWindowOptions keepAliveOptions(int intervalMs) {
    BookingWindowOptions o = fastOptions();
    o.keepAliveIntervalMs = intervalMs;
    return o;
}

} // namespace

class TestBookingLogin : public QObject {
    Q_OBJECT

private slots:
    void keepAliveFindsLoginGone_data();
    void keepAliveFindsLoginGone();
    void restartMidPollThenNewLogin();
    void orderRequestMeetsLoginPage();
    void confirmationMeetsLoginPage();
};

void TestBookingLogin::keepAliveFindsLoginGone_data() {
    QTest::addColumn<int>("how"); // 0 the service restarted, 1 the login form as the page, 2 a redirect to
                                  // the login address whose page has no form
    QTest::newRow("service restarted") << 0;
    QTest::newRow("the login form instead of the page") << 1;
    QTest::newRow("redirected to the login address") << 2;
}

// Before "开始订票": the keep-alive alone finds the login gone. The status says so, the alert
// fires once, "重新登录" shows, and no keep-alive line ever says fine.
void TestBookingLogin::keepAliveFindsLoginGone() {
    QFETCH(int, how);
    Env env;
    QVERIFY(env.ready());
    if (how == 0) {
        env.sim.forgetSessions();
    } else if (how == 1) {
        env.sim.setFault(kKeepAlivePath,
                         SimFault::canned(200,
                                          QByteArray("<html><body><form action=\"/otsweb/loginAction.do?method=login\">"
                                                     "<input name=\"loginUser.user_name\"></form></body></html>"),
                                          kHtml));
    } else {
        env.sim.setFault(kKeepAlivePath,
                         SimFault::status(302).withHeader("Location", "/otsweb/loginAction.do?method=init"));
        env.sim.setFault(QStringLiteral("/otsweb/loginAction.do"),
                         SimFault::canned(200, QByteArray("<html><body>请登录</body></html>"), kHtml));
    }
    const auto window = env.openWindow(keepAliveOptions(50));
    QPushButton* relogin = button(window.get(), "reloginButton");
    QVERIFY(!relogin->isVisible());
    QTRY_COMPARE(window->status(), QStringLiteral("登录已失效"));
    QVERIFY(relogin->isVisible());
    QCOMPARE(relogin->text(), QStringLiteral("重新登录"));
    QVERIFY(window->engine()->isLoginLost());
    QTRY_VERIFY(activityTexts(window.get()).count(kLostLine) >= 2);
    QVERIFY(!activityTexts(window.get()).contains(QStringLiteral("保持登录：正常")));
    QCOMPARE(env.alerts.kinds(), QList<AlertKind>{AlertKind::LoginLost});
    QCOMPARE(env.alerts.titles(), QStringList{QStringLiteral("登录已失效")});
    QVERIFY(env.alerts.alerts().first().body.contains(QStringLiteral("G1")));
    QVERIFY(button(window.get(), "Command1")->isEnabled());
    QVERIFY(env.recorder.messages().isEmpty());
}

// The service restarts while the poll runs, hours before the presale: the queries answer "-1"
// (told as such, the poll goes on) until the keep-alive finds the login page. The poll then
// pauses; after the new login it goes on by itself, still aligned to the presale time given,
// and books the train once it opens.
void TestBookingLogin::restartMidPollThenNewLogin() {
    Env env;
    QVERIFY(env.ready());
    env.sim.addTrain(closedG1());
    const QString firstSession = env.sessionId();
    const auto window = env.openWindow(keepAliveOptions(1500));
    const QTimeZone beijing("Asia/Shanghai");
    const QDateTime presale = env.sim.serviceNow().addDays(1).toTimeZone(beijing);
    control<QLineEdit>(window.get(), "presaleTime")->setText(presale.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QVERIFY(window->engine()->isPolling());
    const QDateTime moment = window->engine()->presaleMoment();
    QVERIFY(moment.isValid());
    QTRY_VERIFY(!lastActivity(window.get(), QStringLiteral("查询")).isEmpty());

    env.sim.forgetSessions();
    // The queries find no train, as they would for one the service does not know, and the poll goes on.
    QTRY_VERIFY(activityTexts(window.get()).contains(kNoTrainLine));
    QCOMPARE(window->status(), QStringLiteral("正在轮询"));
    QTRY_COMPARE_WITH_TIMEOUT(window->status(), QStringLiteral("登录已失效"), 5000);
    QVERIFY(!timer1(window.get())->isActive());
    QVERIFY(!button(window.get(), "Command1")->isEnabled());
    QVERIFY(button(window.get(), "reloginButton")->isVisible());
    QCOMPARE(lastActivity(window.get(), QStringLiteral("保持登录")), kLostLine);
    const qsizetype queries = env.leftTicketQueries().size();

    // The new login, as the login window makes it, in the same cookie session.
    QVERIFY(env.login());
    QVERIFY(env.sessionId() != firstSession);
    window->loginRestored();
    QCOMPARE(window->status(), QStringLiteral("正在轮询"));
    QVERIFY(window->engine()->isPolling());
    QVERIFY(window->engine()->isAligned());
    QCOMPARE(window->engine()->presaleMoment(), moment);
    QVERIFY(!button(window.get(), "reloginButton")->isVisible());
    QVERIFY(!window->engine()->isLoginLost());
    QCOMPARE(lastActivity(window.get(), QStringLiteral("重新登录")), QStringLiteral("重新登录成功：接着轮询"));
    QTRY_VERIFY(env.leftTicketQueries().size() > queries);

    // The presale opens: the booking goes through in the new session.
    QVERIFY(env.sim.setOpensAt(kTrainId, QDateTime::currentDateTime().addSecs(-1)));
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), 10000);
    OrderCaptchaDialog* dialog = window->captchaDialog();
    QTRY_VERIFY(button(dialog, "OKButton")->isEnabled());
    QTest::keyClicks(control<QLineEdit>(dialog, "Text1"),
                     env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order));
    QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
    QTRY_COMPARE(window->status(), QStringLiteral("订到了！"));
    QCOMPARE(env.sim.orders().size(), 1);
    QCOMPARE(env.sim.orders().first().sessionId, env.sessionId());
    QCOMPARE(env.alerts.kinds().count(AlertKind::LoginLost), 1);
}

// The order request meets the login page (the tickets showed, the session was gone): the attempt
// counts as failed, the next one waits for the new login instead of meeting the login page nine
// times more; after it the next attempt goes out, numbered on from the counter.
void TestBookingLogin::orderRequestMeetsLoginPage() {
    Env env;
    QVERIFY(env.ready());
    env.sim.setFault(kOrderFault, SimFault::status(302).withHeader("Location", "/otsweb/loginAction.do?method=init"));
    const auto window = env.openWindow();
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QTRY_COMPARE(window->status(), QStringLiteral("登录已失效"));
    QCOMPARE(env.orderRequests().size(), 1);
    QVERIFY(!window->engine()->isPolling());
    QVERIFY(!window->captchaDialog());
    QVERIFY(QFile::exists(env.file(QStringLiteral("data1.txt"))));
    QVERIFY(QFile::exists(env.file(QStringLiteral("error1.txt"))));
    QCOMPARE(lastActivity(window.get(), QStringLiteral("订单请求")),
             QStringLiteral("订单请求第1次：登录已失效——服务转到了登录页；请按「重新登录」，登录后接着提交订单"));
    QVERIFY(button(window.get(), "reloginButton")->isVisible());
    QVERIFY(!button(window.get(), "Command1")->isEnabled());
    QCOMPARE(env.alerts.kinds().count(AlertKind::LoginLost), 1);

    env.sim.clearFaults();
    window->loginRestored();
    QTRY_VERIFY(dialogShown(window.get()));
    QCOMPARE(env.orderRequests().size(), 2);
    QCOMPARE(window->engine()->orderAttempt(), 2);
    QVERIFY(QFile::exists(env.file(QStringLiteral("data2.txt"))));
    QCOMPARE(lastActivity(window.get(), QStringLiteral("重新登录")),
             QStringLiteral("重新登录成功：接着提交订单（第2次）"));
}

// The confirmation's reply is the login page: "出错了！" with the reason in the log, and the
// way to log in again; nothing is taken up by itself afterwards (the token died with the login).
void TestBookingLogin::confirmationMeetsLoginPage() {
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow();
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QTRY_VERIFY(dialogShown(window.get()));
    OrderCaptchaDialog* dialog = window->captchaDialog();
    QTest::keyClicks(control<QLineEdit>(dialog, "Text1"),
                     env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order));
    env.sim.forgetSessions();
    QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
    QTRY_VERIFY(!dialog->isVisible());
    QCOMPARE(window->status(), QStringLiteral("出错了！"));
    QCOMPARE(lastActivity(window.get(), QStringLiteral("确认订单")),
             QStringLiteral("确认订单失败：登录已失效——服务转到了登录页；请按「重新登录」"));
    QVERIFY(button(window.get(), "reloginButton")->isVisible());
    QVERIFY(button(window.get(), "Command1")->isEnabled());
    QVERIFY(!button(window.get(), "payButton")->isVisible());
    QCOMPARE(env.sim.orders().size(), 0);
    QVERIFY(env.alerts.kinds().contains(AlertKind::LoginLost));

    QVERIFY(env.login());
    window->loginRestored();
    QCOMPARE(window->status(), QStringLiteral("出错了！"));
    QVERIFY(!button(window.get(), "reloginButton")->isVisible());
    QVERIFY(!window->engine()->isPolling());
    QCOMPARE(env.orderRequests().size(), 1);
}

QTEST_MAIN(TestBookingLogin)
#include "test_booking_login.moc"
