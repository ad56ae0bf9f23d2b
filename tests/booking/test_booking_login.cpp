// A login that the service loses in the middle of a booking (a restart of the service, a page
// that answers with the login form): the booking window finds it in the keep-alive's and the
// order request's replies, never calls it fine, says "登录已失效", raises the alert and offers
// "重新登录"; after the new login the booking goes on where it was.

#include "booking/BookingEngine.h"
#include "booking/BookingWindow.h"
#include "booking/OrderCaptchaDialog.h"
#include "channel/SiteChannel.h"
#include "support/BookingTestEnv.h"
#include "support/WidgetLookup.h"

#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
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

// Where a page of the table below is met.
enum Where { KeepAlive, Order, Confirmation };
// What the service answers there: the page itself, or a redirect the client does not follow.
enum Answer {
    Page,
    HttpToLogin,   // from https to the login address over http
    HttpElsewhere, // from https to the main page over http
    HopsToLogin,   // past the limit of hops, the last one to the login address
    HopsElsewhere, // past the limit of hops, the last one to the main page
};

const QString kLoginAddress = QStringLiteral("/otsweb/loginAction.do?method=init");
const QString kMainAddress = QStringLiteral("/otsweb/main.jsp");
const QString kHopPath = QStringLiteral("/otsweb/hop.do");

// The service's login page as a browser gets it: the form posting to the login action, the
// password input, the captcha.
const QByteArray kLoginPage = QStringLiteral(R"(<!DOCTYPE html>
<html><head><meta http-equiv="Content-Type" content="text/html; charset=UTF-8">
<title>中国铁路客户服务中心--用户登录</title>
<link href="/otsweb/css/style.css" rel="stylesheet" type="text/css">
<script type="text/javascript">var isLogin=false; var ctx = '/otsweb/';</script></head>
<body><div class="top"><a href="/otsweb/main.jsp">首页</a> | <a href="/otsweb/register.do">注册</a></div>
<form name="loginForm" id="loginForm" method="post" action="/otsweb/loginAction.do?method=login">
<input type="hidden" name="loginRand" id="loginRand" value="745">
<ul><li>登录名：<input type="text" name="loginUser.user_name" id="UserName" maxlength="30"></li>
<li>密　码：<input type="password" name="user.password" id="password" maxlength="30"></li>
<li>验证码：<input type="text" name="randCode" id="randCode" maxlength="4">
<img id="img_rrand_code" src="/otsweb/passCodeAction.do?rand=lrand"></li></ul>
<input type="button" id="subLink" value="登录"></form>
<div class="footer">版权所有 铁道部信息技术中心　中国铁道科学研究院</div></body></html>)")
                                  .toUtf8();

// A page of the logged-in user: the name shown in the login form's field (hidden), a way out,
// the login action named by a script.
const QByteArray kPassengerPage = QStringLiteral(R"(<!DOCTYPE html>
<html><head><meta http-equiv="Content-Type" content="text/html; charset=UTF-8"><title>常用联系人</title>
<script type="text/javascript">
var isLogin= true;
var u_name = 'demo';
function relogin() { $("#loginForm").attr("action", "/otsweb/loginAction.do?method=login").submit(); }
</script></head>
<body><div class="top">demo，您好！ <a href="/otsweb/loginAction.do?method=logout">退出</a></div>
<form name="queryForm" method="post" action="/otsweb/passengerAction.do?method=queryPagePassenger">
<input type="hidden" name="loginUser.user_name" value="demo">
<table id="passengers"><tr><th>姓名</th><th>证件号码</th></tr><tr><td>张三</td><td>1101**********1234</td></tr></table>
</form></body></html>)")
                                      .toUtf8();

struct TablePage {
    const char* name;
    Answer answer;
    QByteArray page;
    bool lost;
};

QList<TablePage> tablePages() {
    return {
        {"the service's login page", Page, kLoginPage, true},
        {"a login form posting to the whole address", Page,
         QStringLiteral("<html><body><h3>用户登录</h3><FORM METHOD=post "
                        "ACTION='https://dynamic.12306.cn/otsweb/loginAction.do?method=login'>"
                        "登录名 <input name=loginUser.user_name> 密码 <input type=password name=pwd>"
                        "</FORM></body></html>")
             .toUtf8(),
         true},
        {"a login box of the password input alone", Page,
         QStringLiteral("<html><body><div id=\"loginBox\"><form id=\"f\" onsubmit=\"return doLogin(this)\">"
                        "<input type=\"text\" id=\"UserName\"><input type=\"password\" name=\"user.password\">"
                        "</form></div></body></html>")
             .toUtf8(),
         true},
        {"a short notice: 请先登录, then the login page", Page,
         QStringLiteral("<html><head><script type=\"text/javascript\">alert('您还没有登录，请先登录！');"
                        "window.top.location.href = '/otsweb/loginAction.do?method=init';</script></head>"
                        "<body></body></html>")
             .toUtf8(),
         true},
        {"a short notice after a restart: 请登录", Page,
         QStringLiteral("<html><head><title>提示</title></head><body><div class=\"tips\">会话已失效，请登录。"
                        "</div></body></html>")
             .toUtf8(),
         true},
        {"redirected to http, to the login address", HttpToLogin, {}, true},
        {"too many hops, the last to the login address", HopsToLogin, {}, true},

        {"the user's page, the name in a hidden field", Page, kPassengerPage, false},
        {"the name in a read-only field", Page,
         QStringLiteral("<html><body><form action=\"/otsweb/order/confirmPassengerAction.do\">登录名："
                        "<input type=\"text\" name=\"loginUser.user_name\" value=\"demo\" readonly=\"readonly\">"
                        "</form></body></html>")
             .toUtf8(),
         false},
        {"the field named in data- attributes and a script", Page,
         QStringLiteral("<html><body><div id=\"user\" data-field=\"loginUser.user_name\" data-user=\"demo\">demo"
                        "</div><script>var box = $(\"input[name='loginUser.user_name']\"); var pw = "
                        "'<input type=\"password\" name=\"user.password\">';</script></body></html>")
             .toUtf8(),
         false},
        {"a short logged-in page with a hidden prompt to log in", Page,
         QStringLiteral("<html><head><script>var isLogin= true;</script></head><body><div>demo</div>"
                        "<span id=\"loginTip\" style=\"display:none\">请登录</span></body></html>")
             .toUtf8(),
         false},
        {"a full page whose help says 请登录", Page,
         kPassengerPage + QStringLiteral("<div class=\"help\">%1如需为他人订票，请登录其本人账号。</div>")
                              .arg(QString(420, u'。'))
                              .toUtf8()
                              .replace("var isLogin= true;", ""),
         false},
        {"redirected to http, to the main page", HttpElsewhere, {}, false},
        {"too many hops, the last to the main page", HopsElsewhere, {}, false},
    };
}

// The service answers at path as the row says. The hops: path, then /otsweb/hop.do?n=1 to n=5, each
// a redirect to the next; the fifth one, which the client does not follow, to the target.
void answerAt(Env& env, const QString& path, Answer answer, const QByteArray& page) {
    const auto redirect = [](const QString& to) {
        return SimFault::status(302).withHeader("Location", to.toUtf8());
    };
    const auto hop = [](int n) {
        return kHopPath + QStringLiteral("?n=%1").arg(n);
    };
    QString http = env.baseUrl();
    http.replace(QStringLiteral("https://"), QStringLiteral("http://"));
    switch (answer) {
    case Page:
        env.sim.setFault(path, SimFault::canned(200, page, kHtml));
        return;
    case HttpToLogin:
    case HttpElsewhere:
        env.sim.setFault(path, redirect(http + (answer == HttpToLogin ? kLoginAddress : kMainAddress)));
        return;
    case HopsToLogin:
    case HopsElsewhere:
        env.sim.setFault(path, redirect(hop(1)));
        for (int n = 1; n < 5; ++n)
            env.sim.setFault(hop(n), redirect(hop(n + 1)));
        env.sim.setFault(hop(5), redirect(answer == HopsToLogin ? kLoginAddress : kMainAddress));
        return;
    }
}

} // namespace

class TestBookingLogin : public QObject {
    Q_OBJECT

private slots:
    void loginPagesRecognised_data();
    void loginPagesRecognised();
    void keepAliveFindsLoginGone_data();
    void keepAliveFindsLoginGone();
    void restartMidPollThenNewLogin();
    void keepAliveSentBeforeTheNewLogin();
    void orderRequestMeetsLoginPage();
    void confirmationMeetsLoginPage();
    void newLoginWithNothingToTakeUp_data();
    void newLoginWithNothingToTakeUp();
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

void TestBookingLogin::loginPagesRecognised_data() {
    QTest::addColumn<int>("where");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("lost");
    const struct {
        Where where;
        const char* name;
    } places[] = {{KeepAlive, "keep-alive"}, {Order, "order"}, {Confirmation, "confirmation"}};
    for (const auto& place : places) {
        for (const TablePage& row : tablePages()) {
            QTest::addRow("%s: %s", place.name, row.name)
                << int(place.where) << int(row.answer) << row.page << row.lost;
        }
    }
}

// Realistic pages both ways, as the keep-alive's, the order request's and the confirmation's
// replies: the login page and what stands for it is a lost login ("登录已失效", the poll stops, a
// new login is asked for); a logged-in page is none, whatever it says of the login form's fields.
// A false alarm stops the poll at the presale as surely as a missed one loses the booking.
void TestBookingLogin::loginPagesRecognised() {
    QFETCH(int, where);
    QFETCH(int, answer);
    QFETCH(QByteArray, page);
    QFETCH(bool, lost);
    EnvOptions options;
    // A redirect from https to http is one the client does not follow.
    options.https = answer == HttpToLogin || answer == HttpElsewhere;
    Env env(options);
    QVERIFY(env.ready());
    const Answer how = Answer(answer);

    if (where == KeepAlive) {
        answerAt(env, kKeepAlivePath, how, page);
        const auto window = env.openWindow(keepAliveOptions(50));
        if (lost) {
            QTRY_COMPARE(window->status(), QStringLiteral("登录已失效"));
            QVERIFY(window->engine()->isLoginLost());
            QVERIFY(button(window.get(), "reloginButton")->isVisible());
            QCOMPARE(lastActivity(window.get(), QStringLiteral("保持登录")), kLostLine);
            return;
        }
        QTRY_VERIFY(env.keepAlives().size() >= 3 &&
                    activityTexts(window.get()).filter(QRegularExpression(QStringLiteral("^保持登录"))).size() >= 3);
        QCOMPARE(window->status(), QStringLiteral("准备就绪"));
        QVERIFY(!window->engine()->isLoginLost());
        QVERIFY(!button(window.get(), "reloginButton")->isVisible());
        QVERIFY(activityTexts(window.get()).filter(QStringLiteral("登录已失效")).isEmpty());
        QVERIFY(env.alerts.kinds().isEmpty());
        return;
    }

    if (where == Order) {
        answerAt(env, BookingTest::kOrderFault, how, page);
        const auto window = env.openWindow();
        QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
        if (lost) {
            QTRY_COMPARE(window->status(), QStringLiteral("登录已失效"));
            QCOMPARE(
                lastActivity(window.get(), QStringLiteral("订单请求")),
                QStringLiteral("订单请求第1次：登录已失效——服务转到了登录页；请按「重新登录」，登录后接着提交订单"));
            QCOMPARE(env.orderRequests().size(), 1);
            QVERIFY(window->engine()->isLoginLost());
            QVERIFY(!window->engine()->isPolling());
            return;
        }
        // No token in the page: every attempt is made, and none is taken for a lost login.
        QTRY_VERIFY_WITH_TIMEOUT(window->engine()->startEnabled(), 20000);
        QCOMPARE(window->status(), QStringLiteral("token失败"));
        QCOMPARE(env.orderRequests().size(), 10);
        QVERIFY(!window->engine()->isLoginLost());
        QVERIFY(!button(window.get(), "reloginButton")->isVisible());
        return;
    }

    answerAt(env, kConfirmPath, how, page);
    const auto window = env.openWindow();
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QTRY_VERIFY(dialogShown(window.get()));
    OrderCaptchaDialog* dialog = window->captchaDialog();
    QSignalSpy finished(dialog, &OrderCaptchaDialog::confirmationFinished);
    QTRY_VERIFY(button(dialog, "OKButton")->isEnabled());
    QTest::keyClicks(control<QLineEdit>(dialog, "Text1"),
                     env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order));
    QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
    QTRY_COMPARE(finished.count(), 1);
    const auto outcome = finished.first().first().value<ConfirmationOutcome>();
    QCOMPARE(env.confirmations().size(), 1);
    if (lost) {
        QCOMPARE(outcome, ConfirmationOutcome::LoginLost);
        QCOMPARE(window->status(), QStringLiteral("出错了！"));
        QVERIFY(button(window.get(), "reloginButton")->isVisible());
        return;
    }
    QVERIFY(outcome != ConfirmationOutcome::LoginLost);
    QVERIFY(!button(window.get(), "reloginButton")->isVisible());
    QVERIFY(!activityTexts(window.get()).filter(QStringLiteral("登录已失效")).size());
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

// A keep-alive sent while the login was lost and answered with the login page only after the new
// login tells of the session that was lost: the booking goes on in the new one, without asking
// for yet another login.
void TestBookingLogin::keepAliveSentBeforeTheNewLogin() {
    Env env;
    QVERIFY(env.ready());
    // The login page, sent slowly enough (about 2 s) that the next keep-alive is still on its way
    // when the new login is made.
    const QByteArray loginPage = "<html><body><form action=\"/otsweb/loginAction.do?method=login\" method=\"post\">"
                                 "<input name=\"loginUser.user_name\"><input type=\"password\" "
                                 "name=\"user.password\"></form></body></html>";
    env.sim.setFault(kKeepAlivePath, SimFault::canned(200, loginPage, kHtml).throttled(loginPage.size() / 2).times(2));
    BookingWindowOptions options = keepAliveOptions(50);
    options.keepAliveTimeoutMs = 20000;
    const auto window = env.openWindow(options);
    QTRY_COMPARE_WITH_TIMEOUT(window->status(), QStringLiteral("登录已失效"), 10000);
    QTRY_COMPARE(env.keepAlives().size(), 2); // the second one is on its way
    QVERIFY(env.login());
    window->loginRestored();
    QVERIFY(!window->engine()->isLoginLost());

    // The second keep-alive's login page arrives, then a third keep-alive goes out and is answered.
    QTRY_VERIFY_WITH_TIMEOUT(env.keepAlives().size() >= 3, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(lastActivity(window.get(), QStringLiteral("保持登录")), QStringLiteral("保持登录：正常"),
                              10000);
    QVERIFY(!window->engine()->isLoginLost());
    QCOMPARE(env.alerts.kinds().count(AlertKind::LoginLost), 1);
    QVERIFY(!button(window.get(), "reloginButton")->isVisible());
    QCOMPARE(window->status(), QStringLiteral("准备就绪"));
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

void TestBookingLogin::newLoginWithNothingToTakeUp_data() {
    QTest::addColumn<int>("stage"); // 0 before "开始订票", 1 the order captcha waiting, 2 after a mistyped code
    QTest::addColumn<QString>("status");
    QTest::newRow("nothing begun") << 0 << QStringLiteral("准备就绪");
    QTest::newRow("the order captcha window waiting for the code") << 1 << QStringLiteral("有票啦！");
    QTest::newRow("the order captcha window after a mistyped code") << 2 << QStringLiteral("验证码输入有误");
}

// The login is lost and given again while the booking has nothing of its own to take up (no poll,
// no order attempt): the status goes back to what it read before the loss, never keeps saying
// "登录已失效" under a login that works.
void TestBookingLogin::newLoginWithNothingToTakeUp() {
    QFETCH(int, stage);
    QFETCH(QString, status);
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow(keepAliveOptions(50));
    if (stage >= 1) {
        QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
        QTRY_VERIFY(dialogShown(window.get()));
    }
    if (stage == 2) {
        OrderCaptchaDialog* dialog = window->captchaDialog();
        QTest::keyClicks(control<QLineEdit>(dialog, "Text1"), QStringLiteral("X9X9"));
        QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
        QTRY_COMPARE(window->status(), QStringLiteral("验证码输入有误"));
    }
    QCOMPARE(window->status(), status);
    env.sim.forgetSessions();
    QTRY_COMPARE(window->status(), QStringLiteral("登录已失效"));
    QVERIFY(button(window.get(), "reloginButton")->isVisible());

    QVERIFY(env.login());
    window->loginRestored();
    QCOMPARE(window->status(), status);
    QVERIFY(!window->engine()->isLoginLost());
    QVERIFY(!button(window.get(), "reloginButton")->isVisible());
    QCOMPARE(dialogShown(window.get()), stage >= 1);
}

QTEST_MAIN(TestBookingLogin)
#include "test_booking_login.moc"
