// The client's windows from the start, driven as a person would (typing into the boxes,
// clicking the buttons), against the simulated service over real HTTP, messages recorded.
//
// Run again with the service at a distance (TICKET_SIM_DISTANCE, SimDistance.h): latency and
// slow connection set-up, or through a forward proxy, then over HTTPS at a name that is not a
// loopback literal (a proxy is bypassed for loopback addresses).

#include "app/ClientFlow.h"
#include "app/TerminationSignals.h"
#include "browser/BrowserController.h"
#include "browser/BrowserWindow.h"
#include "channel/ProgramClosing.h"
#include "channel/SiteChannel.h"
#include "channel/SiteSession.h"
#include "config/CandidateDialog.h"
#include "config/SelectedTrain.h"
#include "messages/Messages.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"
#include "sim/SimService.h"
#include "sim/SimTrains.h"
#include "support/ProcessState.h"
#include "support/ServiceFixture.h"
#include "support/TestTrip.h"

#include "booking/OrderCaptchaDialog.h"
#include "support/PushTargets.h"
#include "support/ServiceAtDistance.h"
#include "support/SimRecords.h"
#include "support/UserInput.h"
#include "support/WidgetLookup.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <csignal>

#include <sys/stat.h>

#include <memory>
#include <tuple>

namespace {

const QString& kUser = TestAccount::kUser;
const QString kPassword = QStringLiteral("pass word&1");
const QString kLoginPath = QStringLiteral("/otsweb/loginAction.do");
const QString kMainPath = QStringLiteral("/otsweb/main.jsp");

// The service fixture with the account's password needing the form's escapes, over HTTPS when a
// proxy stands between, G1 on sale in hard seats and the trip stored (or not); the flow with short
// time-outs.
class Env : public ServiceFixture {
public:
    enum class Trip { Stored, None };
    explicit Env(Trip stored = Trip::Stored) : ServiceFixture(fixtureOptions()) {
        if (!ServiceFixture::ready())
            return;
        SimTrain g1 = SimTrains::g1();
        g1.seats.hardSeat = QStringLiteral("有");
        sim.addTrain(g1);
        m_ready = stored == Trip::None || TestTrip::write();
    }
    bool ready() const { return m_ready; }

    static ClientFlowOptions options() {
        ClientFlowOptions o;
        o.config.warmUpTimeoutMs = 5000;
        o.config.trainListTimeoutMs = 5000;
        o.config.today = [] {
            return TestTrip::kToday;
        };
        o.login.postTimeoutMs = 5000;
        o.login.captchaTimeoutMs = 5000;
        o.login.firstCaptchaDelayMs = 10;
        o.booking.pollIntervalMs = 100;
        o.booking.queryTimeoutMs = 2000;
        o.booking.orderTimeoutMs = 5000;
        o.booking.keepAliveIntervalMs = 60000;
        o.booking.keepAliveTimeoutMs = 2000;
        o.booking.captchaTimeoutMs = 5000;
        o.booking.today = [] {
            return TestTrip::kToday;
        };
        return o;
    }

private:
    static ServiceFixtureOptions fixtureOptions() {
        ServiceFixtureOptions o;
        o.password = kPassword;
        o.https = o.distance && o.distance->proxy != SimDistance::Proxy::None;
        return o;
    }
    bool m_ready = false;
};

// The calendar's cell that shows this day of the month shown.
QModelIndex calendarCell(QAbstractItemView* view, int day) {
    for (int row = 1; row < view->model()->rowCount(); ++row) {
        for (int col = 0; col < view->model()->columnCount(); ++col) {
            const QModelIndex i = view->model()->index(row, col);
            if (i.data().toString() == QString::number(day) && (row < 5 || day > 20))
                return i;
        }
    }
    return {};
}

// From the start to the login window: "前去订票" once the warm-up is done.
bool goToLogin(Env& env, ClientFlow& flow) {
    flow.start();
    ConfigWindow* config = flow.configWindow();
    if (!QTest::qWaitFor([&] { return button(config, "Command2")->isEnabled(); }, 10000))
        return false;
    QTest::mouseClick(button(config, "Command2"), Qt::LeftButton);
    return env.recorder.texts() == QStringList{"配置保存成功!"} && !config->isVisible() && flow.loginWindow() &&
           flow.loginWindow()->isVisible();
}

// Types the account and the captcha the service drew, and presses "登陆".
bool logIn(Env& env, LoginWindow* login, const QString& password = kPassword) {
    if (!QTest::qWaitFor([&] { return button(login, "Command1")->isEnabled(); }, 10000))
        return false;
    QTest::keyClicks(box(login, "Text1"), kUser);
    QTest::keyClicks(box(login, "Text2"), password);
    QTest::keyClicks(box(login, "Text3"), env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Login));
    QTest::mouseClick(button(login, "Command1"), Qt::LeftButton);
    return true;
}

bool pageShows(QWebEnginePage* page, const QString& text) {
    return QTest::qWaitFor(
        [&] {
            bool done = false;
            QString body;
            page->runJavaScript(QStringLiteral("document.body ? document.body.innerText : ''"), [&](const QVariant& v) {
                body = v.toString();
                done = true;
            });
            return QTest::qWaitFor([&] { return done; }, 5000) && body.contains(text);
        },
        20000);
}

// The browser window's page dialog while it is up, else nullptr.
QMessageBox* pageDialogOf(ClientFlow& flow) {
    BrowserWindow* window = flow.browser()->window();
    if (!window)
        return nullptr;
    for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

// Logs in through the windows and waits for the booking window in front of the browser window
// on the user's main page.
bool toTheBooking(Env& env, ClientFlow& flow) {
    if (!goToLogin(env, flow) || !logIn(env, flow.loginWindow()))
        return false;
    return QTest::qWaitFor([&] { return flow.bookingWindow() && flow.bookingWindow()->isVisible(); }, 10000) &&
           flow.browser()->visible() &&
           pageShows(flow.browser()->window()->view()->page(), QStringLiteral("demo，您好！"));
}

} // namespace

class TestFlow : public QObject {
    Q_OBJECT
private slots:
    void init() { resetProcessState(); }
    void cleanup() { resetProcessState(); }

    void startsOnTheConfigurationWindow() {
        Env env;
        QVERIFY(env.ready());
        ClientFlow flow(&env.session, Env::options());
        QVERIFY(!flow.configWindow());
        flow.start();
        QVERIFY(flow.configWindow());
        QCOMPARE(flow.configWindow()->objectName(), QStringLiteral("Form3"));
        QVERIFY(flow.configWindow()->isVisible());
        QVERIFY(!flow.loginWindow());
        QVERIFY(!flow.browser()->visible());
        QCOMPARE(box(flow.configWindow(), "qsz")->text(), QStringLiteral("北京南"));
    }

    // "前去订票" leads to the login window; "返回配置" back, and forth again to the same login window.
    void configurationAndLoginBackAndForth() {
        Env env;
        QVERIFY(env.ready());
        ClientFlow flow(&env.session, Env::options());
        QVERIFY(goToLogin(env, flow));
        LoginWindow* login = flow.loginWindow();
        QCOMPARE(login->objectName(), QStringLiteral("Form1"));
        QTRY_VERIFY(button(login, "Command1")->isEnabled());
        QTest::keyClicks(box(login, "Text1"), kUser);
        QTest::mouseClick(button(login, "Command3"), Qt::LeftButton);
        QVERIFY(!login->isVisible());
        QVERIFY(flow.configWindow()->isVisible());
        env.recorder.clear();
        QTest::mouseClick(button(flow.configWindow(), "Command2"), Qt::LeftButton);
        QCOMPARE(flow.loginWindow(), login);
        QVERIFY(login->isVisible());
        QCOMPARE(box(login, "Text1")->text(), kUser);
        QVERIFY(!flow.isEnding());
    }

    // Login: the browser window opens on the main page of the logged-in user, then the booking
    // window in front of it; the login window is hidden.
    void loginOpensTheBrowserThenTheBooking() {
        Env env;
        QVERIFY(env.ready());
        ClientFlow flow(&env.session, Env::options());
        QVERIFY(goToLogin(env, flow));
        QVERIFY(logIn(env, flow.loginWindow()));
        QTRY_VERIFY(flow.browser()->visible());
        QVERIFY(!flow.loginWindow()->isVisible());
        BrowserWindow* browser = flow.browser()->window();
        QVERIFY(browser->isMaximized());
        QVERIFY(pageShows(browser->view()->page(), QStringLiteral("demo，您好！")));
        QVERIFY(flow.bookingWindow());
        QVERIFY(flow.bookingWindow()->isVisible());
        QTRY_COMPARE(QApplication::activeWindow(), flow.bookingWindow());
        QVERIFY(env.recorder.texts() == QStringList{"配置保存成功!"});
        QVERIFY(!flow.isEnding());
    }

    // Without the browser's plugin the login goes on to the booking all the same: the user is
    // told once that the site's window cannot be opened, and the poll runs.
    void missingBrowserPluginLeavesTheBooking() {
        Env env;
        QVERIFY(env.ready());
        ClientFlowOptions options = Env::options();
        options.browserPlugin = QStringLiteral("libticket_no_such_browser.so");
        ClientFlow flow(&env.session, options);
        QVERIFY(goToLogin(env, flow));
        QTest::ignoreMessage(QtWarningMsg, "The site browser cannot be opened: libticket_no_such_browser.so not found");
        QVERIFY(logIn(env, flow.loginWindow()));
        QTRY_VERIFY(flow.bookingWindow() && flow.bookingWindow()->isVisible());
        QVERIFY(!flow.loginWindow()->isVisible());
        QCOMPARE(env.recorder.texts(),
                 QStringList({"配置保存成功!", "无法打开官网窗口：浏览器组件没有装好。订票不受影响。"}));
        QTest::mouseClick(button(flow.bookingWindow(), "Command1"), Qt::LeftButton); // "开始订票"
        QTRY_VERIFY(!env.requestsWith(QStringLiteral("/otsweb/order/querySingleAction.do"), "method=queryLeftTicket")
                         .isEmpty());
        QVERIFY(!flow.isEnding());
    }

    // "官网" in the login window shows the browser window; closing it closes only it.
    void browserFromTheLoginWindow() {
        Env env;
        QVERIFY(env.ready());
        ClientFlow flow(&env.session, Env::options());
        QVERIFY(goToLogin(env, flow));
        QSignalSpy finished(&flow, &ClientFlow::finished);
        QTest::mouseClick(button(flow.loginWindow(), "Command2"), Qt::LeftButton);
        QVERIFY(flow.browser()->visible());
        QVERIFY(flow.browser()->window()->close());
        QVERIFY(!flow.browser()->visible());
        QVERIFY(flow.loginWindow()->isVisible());
        QCOMPARE(finished.count(), 0);
    }

    // The whole flow, as a person goes through it: the trip typed into the configuration window,
    // the train loaded and chosen, "前去订票"; the account and the captcha typed into the login
    // window, "登陆"; the browser on the user's main page and the booking window in front;
    // "开始订票", the poll until the presale opens, the order captcha typed, "确定": "订到了！".
    // Each moment reaches the user's mail and phone through Apprise, once, with nothing secret.
    void wholeFlowToAPlacedOrder() {
        Env env(Env::Trip::None);
        QVERIFY(env.ready());
        env.sim.setPresaleOpensAfterFirstQuery(250);
        MailSink mail;
        QVERIFY2(mail.ready(), "python3-aiosmtpd is needed (scripts/install-deps.sh installs it)");
        JsonHook hook;
        AppriseHome home;
        QVERIFY(hook.ready() && home.configure({mail.url(), hook.url()}));
        QVERIFY(IniFile::write(QStringLiteral("提醒"), QStringLiteral("推送"), QStringLiteral("1"), configPath()));
        ClientFlowOptions options = Env::options();
        options.booking.push.environment = home.environment();
        options.booking.push.timeoutMs = kPushWaitMs;
        // The payment countdown on a clock of the test's: 10:00:30 in Beijing.
        qint64 now = QDateTime(QDate(2030, 3, 10), QTime(2, 0, 30), QTimeZone::utc()).toMSecsSinceEpoch();
        options.booking.now = [&now] {
            return now;
        };
        options.booking.countdownTickMs = 20;
        ClientFlow flow(&env.session, options);
        QSignalSpy finished(&flow, &ClientFlow::finished);
        flow.start();

        // The trip.
        ConfigWindow* config = flow.configWindow();
        QTRY_VERIFY(button(config, "Command2")->isEnabled());
        typeChinese(box(config, "qsz"), QStringLiteral("北京南"));
        typeChinese(box(config, "zdz"), QStringLiteral("上海虹桥"));
        QTest::mouseClick(box(config, "ccrq"), Qt::LeftButton);
        auto* calendar = control<QCalendarWidget>(config, "rq");
        QVERIFY(calendar->isVisible());
        auto* days = calendar->findChild<QAbstractItemView*>();
        const QModelIndex day = calendarCell(days, 15);
        QVERIFY(day.isValid());
        QTest::mouseClick(days->viewport(), Qt::LeftButton, {}, days->visualRect(day).center());
        QCOMPARE(box(config, "ccrq")->text(), QStringLiteral("2030-03-15"));
        auto* seat = control<QComboBox>(config, "zx");
        seat->setFocus();
        QTest::keyClick(seat, Qt::Key_Down);
        QCOMPARE(seat->currentText(), QStringLiteral("硬座"));
        typeChinese(box(config, "ccr"), QStringLiteral("张三"));
        QTest::keyClicks(box(config, "sfz"), QStringLiteral("110101199001011237"));
        QTest::keyClicks(box(config, "sjh"), QStringLiteral("13800138000"));
        QTest::mouseClick(control<QLabel>(config, "Label25"), Qt::LeftButton); // "载入"
        auto* train = control<QComboBox>(config, "cc");
        QTRY_VERIFY(train->isEnabled() && train->count() == 1);
        train->setFocus();
        QTest::keyClick(train, Qt::Key_Down);
        QCOMPARE(train->currentText(), QStringLiteral("G1"));
        QTest::mouseClick(button(config, "Command2"), Qt::LeftButton); // "前去订票"
        QCOMPARE(env.recorder.texts(), QStringList{"配置保存成功!"});
        QVERIFY(!config->isVisible());

        // The login.
        LoginWindow* login = flow.loginWindow();
        QVERIFY(login && login->isVisible());
        QVERIFY(logIn(env, login));
        QTRY_VERIFY(flow.bookingWindow() && flow.bookingWindow()->isVisible());
        QVERIFY(!login->isVisible());
        QVERIFY(flow.browser()->visible());
        BookingWindow* booking = flow.bookingWindow();
        QCOMPARE(booking->objectName(), QStringLiteral("Form2"));
        QTRY_COMPARE(QApplication::activeWindow(), booking);
        QCOMPARE(control<QLabel>(booking, "cc")->text(), QStringLiteral("G1"));
        QCOMPARE(control<QLabel>(booking, "ccr")->text(), QStringLiteral("张三"));
        QVERIFY(pageShows(flow.browser()->window()->view()->page(), QStringLiteral("demo，您好！")));

        // The booking.
        QTest::mouseClick(button(booking, "Command1"), Qt::LeftButton); // "开始订票"
        QCOMPARE(control<QLabel>(booking, "Label1")->text(), QStringLiteral("正在轮询"));
        QTRY_VERIFY_WITH_TIMEOUT(booking->captchaDialog() && booking->captchaDialog()->isVisible(), 20000);
        OrderCaptchaDialog* dialog = booking->captchaDialog();
        QCOMPARE(dialog->objectName(), QStringLiteral("Dialog"));
        QTRY_VERIFY(button(dialog, "OKButton")->isEnabled());
        const QString firstCode = env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order);
        QVERIFY(!firstCode.isEmpty());
        // A mistyped code first: the service refuses it, the window stays with a new picture.
        const QString mistyped = firstCode == QLatin1String("ZZZZ") ? QStringLiteral("YYYY") : QStringLiteral("ZZZZ");
        QTest::keyClicks(box(dialog, "Text1"), mistyped);
        QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton); // "确定"
        QTRY_COMPARE_WITH_TIMEOUT(booking->status(), QStringLiteral("验证码输入有误"), 10000);
        QTRY_COMPARE(env.requestsWith(QStringLiteral("/otsweb/passCodeAction.do"), "rand=randp").size(), 2);
        QTRY_VERIFY(button(dialog, "OKButton")->isEnabled());
        QVERIFY(dialog->isVisible());
        QVERIFY(box(dialog, "Text1")->text().isEmpty());
        QVERIFY(env.sim.orders().isEmpty());
        const QString orderCode = env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order);
        QVERIFY(!orderCode.isEmpty());
        QTest::keyClicks(box(dialog, "Text1"), orderCode);
        QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton); // "确定"
        QTRY_COMPARE_WITH_TIMEOUT(booking->status(), QStringLiteral("订到了！"), 10000);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(control<QLabel>(booking, "Label1")->text(), QStringLiteral("订到了！"));

        // What the service received, in order, all in one session.
        const QString session = env.sessionId();
        QVERIFY(!session.isEmpty());
        const QList<SimRequest> warmUp =
            env.requestsWith(QStringLiteral("/otsweb/passCodeAction.do"), "rand=lrand&0.8546229439198434");
        QCOMPARE(warmUp.size(), 1);
        const QList<SimRequest> trainList =
            env.requestsWith(QStringLiteral("/otsweb/order/querySingleAction.do"), "method=queryststrainall");
        QCOMPARE(trainList.size(), 1);
        QCOMPARE(trainList[0].body, QByteArray("date=2030-03-15&fromstation=VNP&tostation=AOH&starttime=00:00--24:00"));
        const QList<SimRequest> loginPosts = env.requestsFor(kLoginPath);
        QCOMPARE(loginPosts.size(), 1);
        const QByteArray code = env.requestsFor(kLoginPath)[0].body.split('&')[4].mid(9);
        QCOMPARE(loginPosts[0].body, "loginUser.user_name=demo&nameErrorFocus=&user.password=pass%20word%261"
                                     "&passwordErrorFocus=&randCode=" +
                                         code + "&randErrorFocus=");
        const QList<SimRequest> mainPages = env.requestsFor(kMainPath);
        QCOMPARE(mainPages.size(), 1);
        QVERIFY(mainPages[0].received > loginPosts[0].received);
        const QList<SimRequest> queries =
            env.requestsWith(QStringLiteral("/otsweb/order/querySingleAction.do"), "method=queryLeftTicket");
        QVERIFY2(queries.size() >= 2, "polled before the presale opened");
        QCOMPARE(queries[0].query,
                 QByteArray("method=queryLeftTicket&orderRequest.train_date=2030-03-15"
                            "&orderRequest.from_station_telecode=VNP&orderRequest.to_station_telecode=AOH"
                            "&orderRequest.train_no=24000000G10B&trainPassType=QB&trainClass=Z%23&includeStudent=00"
                            "&seatTypeAndNum=&orderRequest.start_time_str=00%3A00--24%3A00"));
        QCOMPARE(
            env.requestsWith(QStringLiteral("/otsweb/order/querySingleAction.do"), "method=submutOrderRequest").size(),
            1);
        QCOMPARE(env.requestsWith(QStringLiteral("/otsweb/passCodeAction.do"), "rand=randp").size(), 2);
        QCOMPARE(env.requestsFor(QStringLiteral("/otsweb/order/confirmPassengerAction.do")).size(), 2);
        for (const SimRequest& r : env.sim.requests()) {
            if (r.received > warmUp[0].received && r.path != QLatin1String("/favicon.ico"))
                QCOMPARE(r.sessionId, session);
        }
        const QList<SimOrder> orders = env.sim.orders();
        QCOMPARE(orders.size(), 1);
        QCOMPARE(orders[0].user, kUser);
        QCOMPARE(orders[0].sessionId, session);
        QCOMPARE(orders[0].trainCode, QStringLiteral("G1"));
        QCOMPARE(orders[0].trainDate, QStringLiteral("2030-03-15"));
        QCOMPARE(orders[0].passengerName, QStringLiteral("张三"));
        QCOMPARE(orders[0].idCardNo, QStringLiteral("110101199001011237"));
        QCOMPARE(orders[0].fromStationName, QStringLiteral("北京南"));
        QCOMPARE(orders[0].toStationName, QStringLiteral("上海虹桥"));
        QCOMPARE(env.recorder.texts(), QStringList{"配置保存成功!"});
        QCOMPARE(finished.count(), 0);

        // The payment countdown's button opens the service's page of unpaid orders in the site
        // browser window, in the user's session: the order is there with its deadline.
        auto* pay = booking->findChild<QPushButton*>(QStringLiteral("payButton"));
        QVERIFY(pay && pay->isVisible());
        QTest::mouseClick(pay, Qt::LeftButton);
        QVERIFY(flow.browser()->visible());
        QWebEnginePage* page = flow.browser()->window()->view()->page();
        QVERIFY(pageShows(page, orders[0].number));
        // Read once by the booking's own check (which found the train), once by the browser.
        QCOMPARE(control<QLabel>(booking, "payCheck")->text(), QStringLiteral("未完成订单里有 G1 2030-03-15"));
        const QList<SimRequest> unpaid = env.requestsWith(QStringLiteral("/otsweb/order/myOrderAction.do"),
                                                          "method=queryMyOrderNotComplete&leftmenu=Y");
        QCOMPARE(unpaid.size(), 2);
        for (const SimRequest& r : unpaid)
            QCOMPARE(r.sessionId, session);

        // The pushes, by mail and at the HTTP target: tickets, the captcha, the order with its
        // deadline by the service's clock, then 5 and 1 minutes before it.
        const QString trip = QStringLiteral("G1 北京南→上海虹桥 2030-03-15 硬座(包含无座)：");
        const QStringList firstThree{QStringLiteral("有票啦！"), QStringLiteral("请输入验证码"),
                                     QStringLiteral("订到了！")};
        QTRY_COMPARE_WITH_TIMEOUT(mail.messages().size(), 3, kPushWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(hook.messages().size(), 3, kPushWaitMs);
        now += 10 * 60 * 1000;
        QTRY_COMPARE_WITH_TIMEOUT(mail.messages().size(), 4, kPushWaitMs);
        now += 4 * 60 * 1000;
        QTRY_COMPARE_WITH_TIMEOUT(mail.messages().size(), 5, kPushWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(hook.messages().size(), 5, kPushWaitMs);
        QStringList expected = firstThree;
        expected << QStringLiteral("还剩5分钟付款") << QStringLiteral("还剩1分钟付款");
        const QStringList cookies = [&env] {
            QStringList values;
            for (const QNetworkCookie& cookie : env.session.cookieJar()->cookies())
                values.append(QString::fromLatin1(cookie.value()));
            return values;
        }();
        QVERIFY(!cookies.isEmpty());
        for (const QList<PushMessage>& messages : {mail.messages(), hook.messages()}) {
            QStringList titles;
            for (const PushMessage& m : messages) {
                titles.append(m.title);
                QVERIFY2(m.body.startsWith(trip), qPrintable(m.body));
                for (const QString& secret : cookies + QStringList{kPassword, QStringLiteral("pass%20word%261")})
                    QVERIFY2(!m.raw.contains(secret) && !m.body.contains(secret), qPrintable(m.raw));
                if (m.title == QStringLiteral("订到了！"))
                    QCOMPARE(m.body, trip + QStringLiteral("请在北京时间 10:15前到网站付款，超时未付款的订单会被取消"));
            }
            // The first three may come in any order: each apprise run takes its own time.
            QCOMPARE(QSet<QString>(titles.begin(), titles.begin() + 3),
                     QSet<QString>(firstThree.begin(), firstThree.end()));
            QCOMPARE(titles.mid(3), expected.mid(3));
        }
        QCOMPARE(env.recorder.texts(), QStringList{"配置保存成功!"});
    }

    // The service restarts while the booking polls: the keep-alive finds the login page, the
    // booking window says "登录已失效" and offers "重新登录", which opens the login window over
    // it; the new login takes the poll up again, and the train, once open, is booked in the new session.
    void sessionLostMidPollThenNewLogin() {
        Env env;
        QVERIFY(env.ready());
        SimTrain train = env.sim.trains().first();
        train.seatsBeforeOpening.hardSeat = QStringLiteral("0");
        train.opensAt = QDateTime::currentDateTime().addDays(1);
        env.sim.addTrain(train);
        ClientFlowOptions options = Env::options();
        options.booking.keepAliveIntervalMs = 1000;
        ClientFlow flow(&env.session, options);
        QSignalSpy finished(&flow, &ClientFlow::finished);
        QVERIFY(goToLogin(env, flow));
        LoginWindow* login = flow.loginWindow();
        QVERIFY(logIn(env, login));
        QTRY_VERIFY(flow.bookingWindow() && flow.bookingWindow()->isVisible());
        BookingWindow* booking = flow.bookingWindow();
        QTest::mouseClick(button(booking, "Command1"), Qt::LeftButton); // "开始订票"
        QCOMPARE(booking->status(), QStringLiteral("正在轮询"));
        const QString firstSession = env.sessionId();
        QTRY_VERIFY(!env.requestsWith(QStringLiteral("/otsweb/order/querySingleAction.do"), "method=queryLeftTicket")
                         .isEmpty());

        env.sim.forgetSessions();
        QTRY_COMPARE_WITH_TIMEOUT(booking->status(), QStringLiteral("登录已失效"), 10000);
        QPushButton* relogin = button(booking, "reloginButton");
        QVERIFY(relogin->isVisible());
        QVERIFY(!login->isVisible());
        QTest::mouseClick(relogin, Qt::LeftButton); // "重新登录"
        QVERIFY(login->isVisible());
        // Closing it gives the new login up without ending the program; "重新登录" brings it back.
        QVERIFY(login->close());
        QCOMPARE(finished.count(), 0);
        QVERIFY(!flow.isEnding());
        QVERIFY(booking->isVisible());
        QVERIFY(relogin->isVisible());
        QCOMPARE(booking->status(), QStringLiteral("登录已失效"));
        QTest::mouseClick(relogin, Qt::LeftButton);
        QVERIFY(login->isVisible());
        QTRY_COMPARE(QApplication::activeWindow(), login);
        // The account stays in the boxes; a new captcha comes for the new session.
        QCOMPARE(box(login, "Text1")->text(), kUser);
        QTRY_VERIFY(button(login, "Command1")->isEnabled());
        QVERIFY(box(login, "Text3")->text().isEmpty());
        const QString newSession = env.sessionId();
        QVERIFY(newSession != firstSession);
        QTest::keyClicks(box(login, "Text3"), env.sim.captchaCode(newSession, SimService::CaptchaKind::Login));
        QTest::mouseClick(button(login, "Command1"), Qt::LeftButton); // "登陆"
        QTRY_VERIFY(!login->isVisible());
        QVERIFY(env.sim.isLoggedIn(newSession));
        QCOMPARE(flow.bookingWindow(), booking);
        QTRY_COMPARE(QApplication::activeWindow(), booking);
        QCOMPARE(booking->status(), QStringLiteral("正在轮询"));
        QVERIFY(!relogin->isVisible());

        QVERIFY(env.sim.setOpensAt(train.id, QDateTime::currentDateTime().addSecs(-1)));
        QTRY_VERIFY_WITH_TIMEOUT(booking->captchaDialog() && booking->captchaDialog()->isVisible(), 20000);
        OrderCaptchaDialog* dialog = booking->captchaDialog();
        QTRY_VERIFY(button(dialog, "OKButton")->isEnabled());
        QTest::keyClicks(box(dialog, "Text1"), env.sim.captchaCode(newSession, SimService::CaptchaKind::Order));
        QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(booking->status(), QStringLiteral("订到了！"), 10000);
        const QList<SimOrder> orders = env.sim.orders();
        QCOMPARE(orders.size(), 1);
        QCOMPARE(orders[0].sessionId, newSession);
        QCOMPARE(orders[0].user, kUser);
        QCOMPARE(env.requestsWith(kLoginPath, "method=login").size(), 2);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(env.recorder.texts(), QStringList{"配置保存成功!"});
    }

    // Two further candidates chosen in "备选…" as a person does (load, choose the first train,
    // tick two more, "确定"), then the usual way to the order: only the last candidate has
    // tickets, and the order is for it. Then a second booking in the same run ("重新再来"), won by
    // the first choice: its order is the first choice's alone, in a captcha window opened afresh.
    // Last, the login is lost, and "重新登录" → "返回配置" → "保存配置" keeps the user's first choice.
    void wholeFlowWithTwoCandidates() {
        Env env;
        QVERIFY(env.ready());
        for (const auto& [id, code, seat] :
             {std::tuple{"24000000G10B", "G1", "<font color='darkgray'>无</font>"},
              std::tuple{"24000000G30B", "G3", "0"}, std::tuple{"24000000G50B", "G5", "有"}}) {
            SimTrain t = SimTrains::onG1Route(QLatin1String(id), QLatin1String(code), QStringLiteral("09:00"));
            t.seats.hardSeat = QString::fromUtf8(seat);
            env.sim.addTrain(t);
        }
        ClientFlowOptions options = Env::options();
        options.booking.keepAliveIntervalMs = 500;
        ClientFlow flow(&env.session, options);
        flow.start();
        ConfigWindow* config = flow.configWindow();
        QTRY_VERIFY(button(config, "Command2")->isEnabled());
        QTest::mouseClick(control<QLabel>(config, "Label25"), Qt::LeftButton); // "载入"
        auto* train = control<QComboBox>(config, "cc");
        QTRY_VERIFY(train->isEnabled() && train->count() == 3);
        train->setFocus();
        QTest::keyClick(train, Qt::Key_Down);
        QCOMPARE(train->currentText(), QStringLiteral("G1"));
        QTest::mouseClick(control<QLabel>(config, "bxccLink"), Qt::LeftButton); // "备选…"
        CandidateDialog* candidates = config->candidateDialog();
        QVERIFY(candidates);
        auto* list = control<QListWidget>(candidates, "candidateList");
        QCOMPARE(list->count(), 2);
        list->setFocus();
        for (int row = 0; row < 2; ++row) {
            list->setCurrentRow(row);
            QTest::keyClick(list, Qt::Key_Space);
        }
        QTest::mouseClick(button(candidates, "okButton"), Qt::LeftButton);
        QCOMPARE(control<QLabel>(config, "bxcc")->text(), QStringLiteral("抢票顺序：G1 → G3 → G5"));
        QTest::mouseClick(button(config, "Command2"), Qt::LeftButton); // "前去订票"
        QCOMPARE(env.recorder.texts(), QStringList{"配置保存成功!"});

        QVERIFY(logIn(env, flow.loginWindow()));
        QTRY_VERIFY(flow.bookingWindow() && flow.bookingWindow()->isVisible());
        BookingWindow* booking = flow.bookingWindow();
        QCOMPARE(control<QLabel>(booking, "cc")->text(), QStringLiteral("G1 → G3 → G5"));
        QTest::mouseClick(button(booking, "Command1"), Qt::LeftButton); // "开始订票"
        QTRY_VERIFY_WITH_TIMEOUT(booking->captchaDialog() && booking->captchaDialog()->isVisible(), 20000);
        OrderCaptchaDialog* dialog = booking->captchaDialog();
        QTRY_VERIFY(button(dialog, "OKButton")->isEnabled());
        QTest::keyClicks(box(dialog, "Text1"), env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order));
        QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton); // "确定"
        QTRY_COMPARE_WITH_TIMEOUT(booking->status(), QStringLiteral("订到了！"), 10000);
        const QList<SimOrder> orders = env.sim.orders();
        QCOMPARE(orders.size(), 1);
        QCOMPARE(orders[0].trainCode, QStringLiteral("G5"));
        QCOMPARE(orders[0].trainNo, QStringLiteral("24000000G50B"));
        // Each tick asked all three trains.
        const QList<SimRequest> queries =
            env.requestsWith(QStringLiteral("/otsweb/order/querySingleAction.do"), "method=queryLeftTicket");
        QVERIFY(queries.size() >= 3);
        QCOMPARE(queries.size() % 3, 0);

        // The second booking: now the first choice has tickets, G5 none.
        for (SimTrain t : env.sim.trains()) {
            t.seats.hardSeat = t.code == u"G1" ? QStringLiteral("有") : QStringLiteral("0");
            env.sim.addTrain(t);
        }
        QLineEdit* code = box(dialog, "Text1");
        QCOMPARE(button(booking, "Command1")->text(), QStringLiteral("重新再来"));
        QTest::mouseClick(button(booking, "Command1"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 20000);
        QVERIFY(code->text().isEmpty());
        QVERIFY(button(dialog, "OKButton")->isEnabled());
        QTest::keyClicks(code, env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order));
        QTest::keyClick(code, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(env.sim.orders().size(), 2, 10000);
        const SimOrder second = env.sim.orders().at(1);
        QCOMPARE(second.trainCode, QStringLiteral("G1"));
        QCOMPARE(second.trainNo, QStringLiteral("24000000G10B"));
        QCOMPARE(second.requestFields.value(QStringLiteral("station_train_code")), QStringLiteral("24000000G10B"));
        QCOMPARE(second.requestFields.value(QStringLiteral("trainno")), QStringLiteral("24000000G10B"));

        // The login is lost; back to the configuration by the way the windows offer, and saved.
        env.sim.forgetSessions();
        QPushButton* relogin = button(booking, "reloginButton");
        QTRY_VERIFY_WITH_TIMEOUT(relogin->isVisible(), 10000);
        QTest::mouseClick(relogin, Qt::LeftButton); // "重新登录"
        LoginWindow* login = flow.loginWindow();
        QVERIFY(login->isVisible());
        QTest::mouseClick(button(login, "Command3"), Qt::LeftButton); // "返回配置"
        QTRY_VERIFY(config->isVisible());
        QCOMPARE(train->currentText(), QStringLiteral("G1"));
        QTest::mouseClick(button(config, "Command1"), Qt::LeftButton); // "保存配置"
        QCOMPARE(env.recorder.texts().last(), QStringLiteral("配置保存成功!"));
        const QString stored = IniFile::read(QStringLiteral("购票配置"), QStringLiteral("cc"), configPath());
        QVERIFY2(stored.contains(QStringLiteral("\"24000000G10B\"")), qPrintable(stored));
        QCOMPARE(control<QLabel>(config, "bxcc")->text(), QStringLiteral("抢票顺序：G1 → G3 → G5"));
    }

    // Every file the flow writes is the user's alone (0600), config.ini too when it was readable
    // by all before; so are the settings, the captcha, the replies and the activity log.
    void filesWrittenAreTheUsers() {
        ::umask(022); // the usual one: files made with the default mode would be readable by all
        Env env;
        QVERIFY(env.ready());
        QVERIFY(QFile::setPermissions(configPath(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        ClientFlow flow(&env.session, Env::options());
        QVERIFY(goToLogin(env, flow));
        QVERIFY(logIn(env, flow.loginWindow()));
        QTRY_VERIFY(flow.bookingWindow() && flow.bookingWindow()->isVisible());
        BookingWindow* booking = flow.bookingWindow();
        QTest::mouseClick(button(booking, "Command1"), Qt::LeftButton); // "开始订票"
        QTRY_VERIFY_WITH_TIMEOUT(booking->captchaDialog() && booking->captchaDialog()->isVisible(), 20000);
        OrderCaptchaDialog* dialog = booking->captchaDialog();
        QTest::keyClicks(box(dialog, "Text1"), env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order));
        QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(booking->status(), QStringLiteral("订到了！"), 10000);

        for (const char* name : {"config.ini", "code.jpg", "login.txt", "data1.txt", "confirm.txt", "booking.log"}) {
            struct stat info {};
            QVERIFY2(::stat(QFile::encodeName(ProgramFolder::file(QLatin1String(name))).constData(), &info) == 0, name);
            QVERIFY2((info.st_mode & 07777) == 0600,
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name)).arg(info.st_mode & 07777, 0, 8)));
        }
    }

    // The booking window's close: refused while the browser window is visible; once the user
    // has closed the browser window, it ends the program. "官网" brings the browser back anew.
    void bookingCloseRuleMeetsTheBrowser() {
        Env env;
        QVERIFY(env.ready());
        ClientFlow flow(&env.session, Env::options());
        QSignalSpy finished(&flow, &ClientFlow::finished);
        QVERIFY(goToLogin(env, flow));
        QVERIFY(logIn(env, flow.loginWindow()));
        QTRY_VERIFY(flow.bookingWindow() && flow.bookingWindow()->isVisible());
        BookingWindow* booking = flow.bookingWindow();
        QVERIFY(flow.browser()->visible());
        QVERIFY(!booking->close());
        QVERIFY(booking->isVisible());
        QVERIFY(flow.browser()->visible());
        QCOMPARE(finished.count(), 0);

        QPointer<BrowserWindow> first = flow.browser()->window();
        QVERIFY(pageShows(first->view()->page(), QStringLiteral("demo，您好！")));
        QCOMPARE(env.requestsFor(kMainPath).size(), 1);
        QVERIFY(first->close());
        QTRY_VERIFY(first.isNull());
        QVERIFY(!flow.browser()->visible());
        QCOMPARE(finished.count(), 0);
        QVERIFY(booking->isVisible());

        QTest::mouseClick(button(booking, "Command3"), Qt::LeftButton); // "官网"
        QVERIFY(flow.browser()->visible());
        QVERIFY(pageShows(flow.browser()->window()->view()->page(), QStringLiteral("demo，您好！")));
        QCOMPARE(env.requestsFor(kMainPath).size(), 2);
        QVERIFY(flow.browser()->window()->close());
        QTRY_VERIFY(!flow.browser()->visible());

        QVERIFY(booking->close());
        QCOMPARE(finished.count(), 1);
        QVERIFY(SiteChannel::isClosing());
    }

    void closingTheConfigurationWindowEnds() {
        Env env;
        QVERIFY(env.ready());
        ClientFlow flow(&env.session, Env::options());
        QSignalSpy finished(&flow, &ClientFlow::finished);
        flow.start();
        QTRY_VERIFY(button(flow.configWindow(), "Command2")->isEnabled());
        QVERIFY(flow.configWindow()->close());
        QCOMPARE(finished.count(), 1);
        QVERIFY(SiteChannel::isClosing());
        QVERIFY(flow.isEnding());
    }

    // A termination signal (a session logging out, Ctrl+C) ends the program as closing its window does.
    void terminationSignalEndsTheProgram() {
        Env env;
        QVERIFY(env.ready());
        ClientFlow flow(&env.session, Env::options());
        TerminationSignals termination;
        connect(&termination, &TerminationSignals::received, &flow, &ClientFlow::end);
        QSignalSpy finished(&flow, &ClientFlow::finished);
        flow.start();
        QTRY_VERIFY(button(flow.configWindow(), "Command2")->isEnabled());
        QVERIFY(::raise(SIGTERM) == 0);
        QVERIFY(SiteChannel::isClosing()); // at once, from the handler: blocking waits end
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!flow.configWindow()->isVisible());
    }

    // A page's alert in the browser window is modal to that window alone: while it is up, the
    // order captcha window takes the code and "确定" (input as the window system delivers it), the
    // confirmation goes out and the order is placed; the booking window takes input too.
    void pageAlertLeavesTheOtherWindowsLive() {
        Env env;
        QVERIFY(env.ready());
        ClientFlow flow(&env.session, Env::options());
        QVERIFY(toTheBooking(env, flow));
        BookingWindow* booking = flow.bookingWindow();
        QTest::mouseClick(button(booking, "Command1"), Qt::LeftButton); // "开始订票"
        QTRY_VERIFY_WITH_TIMEOUT(booking->captchaDialog() && booking->captchaDialog()->isVisible(), 20000);
        OrderCaptchaDialog* dialog = booking->captchaDialog();
        QTRY_VERIFY(button(dialog, "OKButton")->isEnabled());
        const QString code = env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order);
        QVERIFY(!code.isEmpty());

        // The page waits for the alert's answer inside the call that shows it, so what is done
        // while the alert is up is done from a timer; the alert is answered at the end (or
        // after a while, whatever happened), so that the page goes on.
        QPointer<QMessageBox> alert;
        QSignalSpy officialSite(booking, &BookingWindow::browserRequested);
        Qt::WindowModality modality = Qt::NonModal;
        QWidget* over = nullptr;
        QString said;
        bool done = false;
        QElapsedTimer clock;
        QTimer driver;
        driver.setInterval(20);
        connect(&driver, &QTimer::timeout, this, [&] {
            if (!alert) {
                alert = pageDialogOf(flow);
                if (!alert)
                    return;
                clock.start();
                modality = alert->windowModality();
                over = alert->parentWidget();
                said = alert->text();
                clickInWindow(button(booking, "Command3")); // "官网"
                typeIntoWindow(box(dialog, "Text1"), code);
                clickInWindow(button(dialog, "OKButton"));
                return;
            }
            if (booking->status() == QStringLiteral("订到了！") || clock.elapsed() > 8000) {
                done = true;
                driver.stop();
                clickInWindow(alert->buttons().first()); // "确定"
            }
        });
        driver.start();
        flow.browser()->window()->view()->page()->runJavaScript(QStringLiteral("alert('请在15分钟内完成支付')"));
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
        QCOMPARE(said, QStringLiteral("请在15分钟内完成支付"));
        QCOMPARE(over, flow.browser()->window());
        QCOMPARE(booking->status(), QStringLiteral("订到了！"));
        QCOMPARE(env.sim.orders().size(), 1);
        QCOMPARE(officialSite.count(), 1);
        QCOMPARE(modality, Qt::WindowModal);
        QTRY_VERIFY(!pageDialogOf(flow));
        QVERIFY(!dialog->isVisible());
        QVERIFY(flow.browser()->visible());
    }

    // The program ends (a termination signal) or the browser window is closed while a page's
    // dialog is up: the dialog goes (declined), the window goes after it, nothing crashes, and
    // the rest of the program carries on or ends as it would without the dialog.
    void endingWithAPageDialogUp_data() {
        QTest::addColumn<bool>("signal");
        QTest::newRow("termination signal") << true;
        QTest::newRow("browser window closed") << false;
    }
    void endingWithAPageDialogUp() {
        QFETCH(bool, signal);
        Env env;
        QVERIFY(env.ready());
        ClientFlow flow(&env.session, Env::options());
        TerminationSignals termination;
        connect(&termination, &TerminationSignals::received, &flow, &ClientFlow::end);
        QSignalSpy finished(&flow, &ClientFlow::finished);
        QVERIFY(toTheBooking(env, flow));
        QPointer<BrowserWindow> browser = flow.browser()->window();
        bool ended = false;
        QTimer driver;
        driver.setInterval(20);
        connect(&driver, &QTimer::timeout, this, [&] {
            if (!pageDialogOf(flow))
                return;
            driver.stop();
            ended = true;
            if (signal)
                QVERIFY(::raise(SIGTERM) == 0);
            else
                QVERIFY(browser->close());
        });
        driver.start();
        browser->view()->page()->runJavaScript(QStringLiteral("confirm('确定要取消订单吗？')"));
        QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
        QTRY_VERIFY(browser.isNull());
        QCOMPARE(finished.count(), signal ? 1 : 0);
        QVERIFY(!flow.browser()->visible());
        if (signal) {
            QVERIFY(!flow.bookingWindow()->isVisible());
            return;
        }
        // The booking goes on; the browser window opens again on the main page.
        QVERIFY(flow.bookingWindow()->isVisible());
        QTest::mouseClick(button(flow.bookingWindow(), "Command3"), Qt::LeftButton); // "官网"
        QVERIFY(flow.browser()->visible());
        QVERIFY(pageShows(flow.browser()->window()->view()->page(), QStringLiteral("demo，您好！")));
    }

    // Closing the login window during a post ends the program at once, and no repost is started.
    void closingTheLoginWindowDuringAPostEnds() {
        Env env;
        QVERIFY(env.ready());
        env.sim.setFault(kLoginPath, SimFault::noAnswer());
        ClientFlow flow(&env.session, Env::options());
        QSignalSpy finished(&flow, &ClientFlow::finished);
        QVERIFY(goToLogin(env, flow));
        LoginWindow* login = flow.loginWindow();
        connect(&env.sim, &SimService::requestRecorded, login, [&](const SimRequest& r) {
            if (r.path == kLoginPath)
                login->close();
        });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(logIn(env, login));      // the click returns once the post's wait has ended
        QVERIFY(clock.elapsed() < 4000); // before the post's time-out
        QCOMPARE(finished.count(), 1);
        QVERIFY(SiteChannel::isClosing());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(login->retryCount(), 1);
        QCOMPARE(env.requestsFor(kLoginPath).size(), 1);
        QVERIFY(!login->isVisible());
        QVERIFY(!flow.configWindow()->isVisible());
        QCOMPARE(env.recorder.texts(), QStringList{"配置保存成功!"});
    }
};

// Under AddressSanitizer: the web engine's own library deletes some of its objects with a size that
// differs from the one they were made with (inside Chromium, which is not built with the sanitizer);
// that check is off, every other one stays.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

int main(int argc, char** argv) {
    // Test machines (containers) often give /dev/shm a few megabytes only: the web engine keeps its
    // shared memory in /tmp instead.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-dev-shm-usage");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestFlow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_flow.moc"
