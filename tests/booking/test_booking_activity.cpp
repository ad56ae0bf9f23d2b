// The booking window's activity log and status line, against the simulated service: the line
// for each kind of query reply, order attempt, confirmation and keep-alive; the status line; the
// view's last 1,000 lines; the log file beside the program, rotated at 1 MiB with one old file
// kept; and no cookie or password in either, whatever the service echoes.

#include "booking/ActivityLog.h"
#include "booking/ActivityLogFile.h"
#include "booking/ActivityText.h"
#include "booking/BookingEngine.h"
#include "booking/BookingWindow.h"
#include "booking/OrderCaptchaDialog.h"
#include "channel/SiteChannel.h"
#include "support/BookingTestEnv.h"
#include "support/WidgetLookup.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>

#include <sys/stat.h>

using namespace BookingTest;

namespace {

// Content type given to every canned reply below, so the client reads each one as a UTF-8 HTML
// page.
const QByteArray kHtml = "text/html;charset=UTF-8";
// Page with isLogin=false and a tips notice. The query rows expect its notice words after
// "回复里没有车次信息——", and the keep-alive rows expect it to count as a lost login.
const QString kLoginPage = QStringLiteral(
    "<html><head><title>登录</title><script>var isLogin=false;</script></head><body>"
    "<div class=\"tips\">您还没有登录或者离开页面的时间过长，请登录系统或者刷新页面</div></body></html>");

// Decodes the file as UTF-8 and drops empty parts, so a final newline adds no empty entry; a
// missing file gives an empty list, since fileBytes then returns an empty array.
QStringList fileLines(const QString& path) {
    return QString::fromUtf8(fileBytes(path)).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// Each test builds its own Env, so every row starts with a fresh simulated service, program folder
// and logged-in session, and no recorded request or order carries over.
class TestBookingActivity : public QObject {
    Q_OBJECT

private slots:
    void queryLines_data();
    void queryLines();
    void orderLines_data();
    void orderLines();
    void confirmationLines_data();
    void confirmationLines();
    void keepAliveLines_data();
    void keepAliveLines();
    void statusLine();
    void viewKeepsLastThousandLines();
    void logFileBesideProgram();
    void logFileRotation();
    void noCookieNoPassword();
    void serviceWords_data();
    void serviceWords();
};

// A row with an empty reply leaves the service answering from the train's own seats; any other
// reply replaces every left-ticket answer. In "nothing", the no-seat cell's font markup is
// stripped, so the line quotes 「无」.
void TestBookingActivity::queryLines_data() {
    QTest::addColumn<QByteArray>("reply"); // "": the train as the service has it
    QTest::addColumn<QString>("hardSeat");
    QTest::addColumn<QString>("noSeat");
    QTest::addColumn<QString>("line");

    const QString closed = QStringLiteral("<font color='darkgray'>无</font>");
    QTest::newRow("nothing") << QByteArray() << QStringLiteral("0") << closed
                             << QStringLiteral("查询：无票（硬座「0」，无座「无」）");
    QTest::newRow("hard seat") << QByteArray() << QStringLiteral("有") << closed
                               << QStringLiteral("查询：有票！硬座「有」");
    QTest::newRow("no seat only") << QByteArray() << QStringLiteral("0") << QStringLiteral("3")
                                  << QStringLiteral("查询：有票！无座「3」（硬座「0」）");
    QTest::newRow("-1") << QByteArray("-1") << QString() << QString()
                        << QStringLiteral("查询：服务回复 -1（没有这趟车的余票信息）");
    QTest::newRow("login page")
        << kLoginPage.toUtf8() << QString() << QString()
        << QStringLiteral("查询：回复里没有车次信息——您还没有登录或者离开页面的时间过长，请登录系统或者刷新页面");
    QTest::newRow("page of plain text") << QByteArray("<html><body>系统维护中</body></html>") << QString() << QString()
                                        << QStringLiteral("查询：回复里没有车次信息——系统维护中");
    // A single space, not an empty array: an empty reply column means no fault is set at all (see
    // queryLines), so this is how an empty-looking answer gets through.
    QTest::newRow("empty reply") << QByteArray(" ") << QString() << QString()
                                 << QStringLiteral("查询：回复里没有车次信息");
}

// Sets G1's seats from the row, optionally cans every left-ticket reply, starts polling with
// Command1, then waits for the first line starting "查询". The fault has no count, so every poll
// gets the same reply and the last such line is stable.
void TestBookingActivity::queryLines() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, hardSeat);
    QFETCH(QString, noSeat);
    QFETCH(QString, line);
    Env env;
    QVERIFY(env.ready());
    SimTrain train = g1Train();
    train.seats.hardSeat = hardSeat;
    train.seats.noSeat = noSeat;
    env.sim.addTrain(train);
    if (!reply.isEmpty())
        env.sim.setFault(kLeftTicketFault, SimFault::canned(200, reply, kHtml));
    const auto window = env.openWindow();
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QTRY_VERIFY(!lastActivity(window.get(), QStringLiteral("查询")).isEmpty());
    QCOMPARE(lastActivity(window.get(), QStringLiteral("查询")), line);
    // The first line announces polling. The 50 ms it names is the poll interval of the default
    // fastOptions() window opened above.
    QCOMPARE(activityTexts(window.get()).first(), QStringLiteral("开始轮询：每50毫秒查询一次"));
}

// An empty reply keeps the service's real order page, whose token opens the captcha window on the
// first attempt.
void TestBookingActivity::orderLines_data() {
    QTest::addColumn<QByteArray>("reply"); // "": the service's own page with its token
    QTest::addColumn<QString>("line");

    QTest::newRow("token") << QByteArray() << QStringLiteral("订单请求第1次：拿到令牌，打开验证码窗口");
    QTest::newRow("busy") << QByteArray("<html><body>系统忙，请稍后再试！</body></html>")
                          << QStringLiteral("订单请求第1次：没有令牌——服务回复「系统忙，请稍后再试！」");
    QTest::newRow("message") << QByteArray(
                                    "<html><script>var message = \"您有未完成的订单\";</script><body></body></html>")
                             << QStringLiteral("订单请求第1次：没有令牌——服务回复「您有未完成的订单」");
    // (A notice to log in is a lost login, not a message: test_booking_login.)
    QTest::newRow("a notice") << QByteArray(
                                     "<html><head><title>提示</title><script>var isLogin= true;</script></head><body>"
                                     "<div class=\"tips\">当前提交订单用户过多，请您稍后重试</div></body></html>")
                              << QStringLiteral(
                                     "订单请求第1次：没有令牌——服务回复「当前提交订单用户过多，请您稍后重试」");
    QTest::newRow("empty page") << QByteArray("\r\n") << QStringLiteral("订单请求第1次：没有令牌——服务的回复是空的");
    QTest::newRow("form without words")
        << QByteArray("<html><body><form><input type=\"hidden\" name=\"x\" value=\"1\"></form></body></html>")
        << QStringLiteral("订单请求第1次：没有令牌——回复里找不到令牌");
    // A token value containing a hyphen is not taken as a token, so this reply counts as one
    // without a token.
    QTest::newRow("token with a hyphen")
        << QByteArray("<input type=\"hidden\" name=\"org.apache.struts.taglib.html.TOKEN\" value=\"ab-12\">")
        << QStringLiteral("订单请求第1次：没有令牌——回复里找不到令牌");
}

// The canned reply is limited with times(1): only the first order attempt gets it. Later attempts
// reach the real page, take its token and open the captcha window, which is what the test waits
// for before reading the order lines.
void TestBookingActivity::orderLines() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, line);
    Env env;
    QVERIFY(env.ready());
    if (!reply.isEmpty())
        env.sim.setFault(kOrderFault, SimFault::canned(200, reply, kHtml).times(1));
    const auto window = env.openWindow();
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), 5000);
    QStringList orders;
    for (const QString& text : activityTexts(window.get())) {
        if (text.startsWith(QStringLiteral("订单请求")))
            orders.append(text);
    }
    // The row's line is checked against the first attempt only. Attempts after it may read
    // differently.
    QCOMPARE(orders.first(), line);
    // The line of the tickets comes before the order's, and the last attempt brought the token.
    QVERIFY(activityTexts(window.get()).indexOf(QStringLiteral("查询：有票！硬座「有」")) <
            activityTexts(window.get()).indexOf(orders.first()));
    QVERIFY(orders.last().endsWith(QStringLiteral("拿到令牌，打开验证码窗口")));
}

// The "placed" line holds %1 for the order number. It is filled in from the order the service
// recorded, once the confirmation has happened.
void TestBookingActivity::confirmationLines_data() {
    QTest::addColumn<bool>("rightCode");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("line");
    QTest::newRow("placed") << true << QStringLiteral("订到了！")
                            << QStringLiteral(
                                   "确认订单：服务回复「您的车票预订成功，请在15分钟内完成网上支付。 订单号：%1」");
    QTest::newRow("wrong code")
        << false << QStringLiteral("验证码输入有误")
        << QStringLiteral("确认订单：验证码输入有误——服务回复「请输入正确的验证码！」；请看新的验证码再输入一次");
}

// Opens the captcha window through a real booking and types either the code the service expects
// for this session's order captcha or "zzzz". The window must stay open after a refused code, for
// a new try, and close after a placed order.
void TestBookingActivity::confirmationLines() {
    QFETCH(bool, rightCode);
    QFETCH(QString, status);
    QFETCH(QString, line);
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow();
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), 5000);
    OrderCaptchaDialog* dialog = window->captchaDialog();
    const QString code =
        rightCode ? env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order) : QStringLiteral("zzzz");
    QTest::keyClicks(control<QLineEdit>(dialog, "Text1"), code);
    QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
    QTRY_COMPARE(window->status(), status);
    QCOMPARE(dialog->isVisible(), !rightCode);
    if (rightCode)
        line = line.arg(env.sim.orders().first().number);
    QCOMPARE(lastActivity(window.get(), QStringLiteral("确认订单")), line);
}

// Each row's code is turned into a different service fault in keepAliveLines before the window
// opens.
void TestBookingActivity::keepAliveLines_data() {
    QTest::addColumn<int>("fault"); // 0 none, 1 a 500 page, 2 a page asking to log in, 3 the service down,
                                    // 4 the service restarted (a redirect to its login page)
    QTest::addColumn<QString>("line");
    QTest::newRow("fine") << 0 << QStringLiteral("保持登录：正常");
    QTest::newRow("500 page") << 1 << QStringLiteral("保持登录失败：服务出错（HTTP 500）");
    // A short notice to log in in place of the passenger page: the login is gone.
    QTest::newRow("a page asking to log in")
        << 2 << QStringLiteral("保持登录：登录已失效——服务转到了登录页；请按「重新登录」");
    QTest::newRow("service down") << 3 << QStringLiteral("保持登录失败：无法连接到服务器：连接被拒绝");
    QTest::newRow("login lost") << 4 << QStringLiteral("保持登录：登录已失效——服务转到了登录页；请按「重新登录」");
}

// Codes 3 and 4 change the service itself rather than one path: 3 stops it, so the connection is
// refused, and 4 drops its sessions, so the passenger page redirects to login.
void TestBookingActivity::keepAliveLines() {
    QFETCH(int, fault);
    QFETCH(QString, line);
    Env env;
    QVERIFY(env.ready());
    if (fault == 1)
        env.sim.setFault(kKeepAlivePath, SimFault::status(500));
    else if (fault == 2)
        env.sim.setFault(kKeepAlivePath, SimFault::canned(200, kLoginPage.toUtf8(), kHtml));
    else if (fault == 3)
        env.sim.stop();
    else if (fault == 4)
        env.sim.forgetSessions();
    BookingWindowOptions options = fastOptions();
    // Moves the keep-alive from an hour away to 50 ms, so it runs without a booking being started.
    options.keepAliveIntervalMs = 50;
    const auto window = env.openWindow(options);
    QTRY_VERIFY(!lastActivity(window.get(), QStringLiteral("保持登录")).isEmpty());
    QCOMPARE(lastActivity(window.get(), QStringLiteral("保持登录")), line);
    // A lost login is never called fine, however often the keep-alive asks.
    if (fault == 4) {
        // Waits for at least two lost-login lines, so the check below covers repeated keep-alives,
        // not just the first.
        QTRY_VERIFY(activityTexts(window.get()).count(line) >= 2);
        QVERIFY(!activityTexts(window.get()).contains(QStringLiteral("保持登录：正常")));
    }
}

// The train opens tomorrow, so each poll finds nothing on sale and polling keeps going. The 2500
// ms interval is shown in whole seconds: it first reads "3 秒后" and then counts down.
void TestBookingActivity::statusLine() {
    Env env;
    QVERIFY(env.ready());
    SimTrain closed = g1Train();
    closed.opensAt = QDateTime::currentDateTime().addDays(1);
    env.sim.addTrain(closed);
    BookingWindowOptions options = fastOptions();
    options.pollIntervalMs = 2500;
    const auto window = env.openWindow(options);
    QLabel* status = control<QLabel>(window.get(), "statusLine");
    // Before the start button is pressed, the count is 0 and both the last reply and the next
    // query show a dash.
    QCOMPARE(status->text(), QStringLiteral("已查询 0 次　上次回复 —　下次查询 —"));

    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QTRY_COMPARE(status->text(), QStringLiteral("已查询 0 次　上次回复 —　下次查询 3 秒后"));
    QTRY_VERIFY_WITH_TIMEOUT(window->activityLog()->queries() == 1, 5000);
    // The expected text is built from the log's own time of the last reply, formatted to the
    // second as the status line shows it.
    const QString last = window->activityLog()->lastReply().toString(QStringLiteral("HH:mm:ss"));
    QTRY_COMPARE(status->text(), QStringLiteral("已查询 1 次　上次回复 %1　下次查询 3 秒后").arg(last));
    // Within 3 s of the first reply, the countdown to the next query must reach 1 s. So the line
    // is refreshed between polls, not only when a reply arrives.
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("已查询 1 次　上次回复 %1　下次查询 1 秒后").arg(last),
                              3000);
}

// Thousands of polls leave the view at its last 1,000 lines; the file keeps them all.
void TestBookingActivity::viewKeepsLastThousandLines() {
    // The lines go straight into the activity log with note(), without any service traffic.
    // Nothing else is logged, since no booking is started and the keep-alive is an hour away; this
    // keeps the file's count at exactly 1500.
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow();
    for (int i = 1; i <= 1500; ++i)
        window->activityLog()->note(QStringLiteral("第%1行").arg(i));
    const auto* view = control<QPlainTextEdit>(window.get(), "activityLog");
    QCOMPARE(view->blockCount(), 1000);
    QCOMPARE(activityTexts(window.get()).first(), QStringLiteral("第501行"));
    QCOMPARE(activityTexts(window.get()).last(), QStringLiteral("第1500行"));
    QVERIFY(view->isReadOnly());
    QCOMPARE(fileLines(env.file(QStringLiteral("booking.log"))).size(), 1500);
}

// Runs a booking up to the captcha window, then compares the file beside the program with the
// view, line for line.
void TestBookingActivity::logFileBesideProgram() {
    Env env;
    QVERIFY(env.ready());
    const auto window = env.openWindow();
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), 5000);
    QCOMPARE(window->activityLog()->filePath(), env.file(QStringLiteral("booking.log")));
    const QStringList lines = fileLines(env.file(QStringLiteral("booking.log")));
    const QStringList shown = activityTexts(window.get());
    QCOMPARE(lines.size(), shown.size());
    // The date and time to the millisecond, the round trip, the same words as the window.
    static const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  (?: {0,5}\d+ ms| {9})  (.*)$)"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = form.match(lines[i]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
        QCOMPARE(m.captured(1), shown[i]);
    }
    // The last line is the order attempt that brought the token, and it carries its round trip in
    // milliseconds.
    QVERIFY(lines.last().contains(QStringLiteral(" ms  订单请求第1次：拿到令牌")));
}

// At 1 MiB the file becomes booking.log.1, replacing the older one: never more than two files,
// each within the limit, the newest lines always kept.
void TestBookingActivity::logFileRotation() {
    ::umask(022); // the usual one: a file made with the default mode would be readable by all
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("booking.log"));
    // A log left by an earlier run, readable by all: narrowed at the first line.
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.close();
    QVERIFY(earlier.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    ActivityLogFile file(path);
    QCOMPARE(file.limit(), qint64(1024 * 1024));
    // Each line is a six-digit zero-padded counter, a space and 60 three-byte UTF-8 characters:
    // 187 bytes before its line end. The loop's estimate of 200 bytes per line is larger than
    // that.
    const QString filler(60, u'查');
    int written = 0;
    // Three times the limit: two rotations.
    while (written * 200 < 3 * 1024 * 1024) {
        QVERIFY(file.append(QStringLiteral("%1 ").arg(written, 6, 10, QChar(u'0')) + filler));
        ++written;
    }
    QVERIFY(QFileInfo(path).size() <= file.limit());
    QVERIFY(QFileInfo(file.oldPath()).size() <= file.limit());
    // The old file is filled to within one line of the limit before it rotates. So it holds more
    // than limit − 200 bytes, 200 being above the size of one line.
    QVERIFY(QFileInfo(file.oldPath()).size() > file.limit() - 200);
    QVERIFY(!QFile::exists(path + QStringLiteral(".2")));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    // The two files hold the newest lines, in order, without a gap.
    const QStringList lines = fileLines(file.oldPath()) + fileLines(path);
    // The counter starts at 0, so the newest line is numbered written − 1. Consecutive numbers
    // across the old file and then the current one show that nothing was lost at either rotation.
    QCOMPARE(lines.last().left(6).toInt(), written - 1);
    for (qsizetype i = 1; i < lines.size(); ++i)
        QCOMPARE(lines[i].left(6).toInt(), lines[i - 1].left(6).toInt() + 1);
    // The oldest lines are gone: the first kept line is past 0.
    QVERIFY(lines.first().left(6).toInt() > 0);
    // Both files are the user's alone.
    for (const QString& log : {path, file.oldPath()}) {
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(log).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0600);
    }
    // A file that cannot be written is passed over.
    ActivityLogFile nowhere(dir.filePath(QStringLiteral("no/such/folder/booking.log")));
    QVERIFY(!nowhere.append(QStringLiteral("x")));
}

// The service echoes the session's cookie and a password in its page: neither reaches the log.
void TestBookingActivity::noCookieNoPassword() {
    Env env;
    QVERIFY(env.ready());
    const QString session = env.sessionId();
    QVERIFY(session.size() >= 6);
    // The cookie's second mention would be cut off at the end of the line: masked all the same.
    const QByteArray echo = "<html><body><div class=\"error\">密码：" + kPassword.toLatin1() +
                            " user.password=" + kPassword.toLatin1() + " 会话 JSESSIONID=" + session.toLatin1() +
                            "; 凭证 " + session.toLatin1() + "</div></body></html>";
    env.sim.setFault(kOrderFault, SimFault::canned(200, echo, kHtml).times(1));
    const auto window = env.openWindow();
    QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), 5000);

    const QString first = lastActivity(window.get(), QStringLiteral("订单请求第1次"));
    // Both mentions of the session id become "***" in the order line. That includes the bare one
    // near the end of the notice.
    QVERIFY2(first.contains(QStringLiteral("会话 JSESSIONID=***; 凭证 ***」")), qPrintable(first));
    const QString shown = control<QPlainTextEdit>(window.get(), "activityLog")->toPlainText();
    const QString written = QString::fromUtf8(fileBytes(env.file(QStringLiteral("booking.log"))));
    // Checks the whole view and the whole file, not just the order line, for the session id and
    // the password.
    for (const QString& text : {shown, written}) {
        QVERIFY(!text.contains(session));
        QVERIFY(!text.contains(kPassword));
    }
}

// With wholeText false, only the page's notices count: a script message wins over notice elements,
// and the notices are joined with spaces. With wholeText true and no notice, the page's visible
// text is used, without its head and style, and with entities decoded.
void TestBookingActivity::serviceWords_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("wholeText");
    QTest::addColumn<QString>("words");
    QTest::newRow("script message first")
        << QStringLiteral("<script>var message = \"请不要重复提交！\";</script><div class=\"error\">别的话</div>")
        << false << QStringLiteral("请不要重复提交！");
    QTest::newRow("notices joined") << QStringLiteral("<div class='tips'>一</div><p class=\"x error\">二 <b>三</b></p>")
                                    << false << QStringLiteral("一 二 三");
    QTest::newRow("no notice, no words") << QStringLiteral("<div>用户 demo</div>") << false << QString();
    QTest::newRow("no notice, the text") << QStringLiteral("<head><title>T</title><style>a{}</style></head>"
                                                           "<div>用户&nbsp;demo &amp; 张三</div>")
                                         << true << QStringLiteral("用户 demo & 张三");
    QTest::newRow("order number added")
        << QStringLiteral("<div class=\"success\">预订成功</div><div>订单号：<span>E123456789</span></div>") << false
        << QStringLiteral("预订成功 订单号：E123456789");
    // 300 characters are cut to 99 with an ellipsis added, so 100 characters remain.
    QTest::newRow("long page cut") << QString(300, u'字') << true << QString(99, u'字') + QStringLiteral("…");
    // Tab, CR LF and a control character leave one space between the words and nothing at the end.
    QTest::newRow("control characters") << QStringLiteral("<div class=error>一\t二\r\n三\x01</div>") << false
                                        << QStringLiteral("一 二 三");
}

// Calls ActivityText::serviceWords directly on the row's page, without a service or a window.
void TestBookingActivity::serviceWords() {
    QFETCH(QString, page);
    QFETCH(bool, wholeText);
    QFETCH(QString, words);
    QCOMPARE(ActivityText::serviceWords(page, wholeText), words);
}

// Runs each private slot as a test, feeding the rows of each _data slot to the test of the same
// name.
QTEST_MAIN(TestBookingActivity)
#include "test_booking_activity.moc"
