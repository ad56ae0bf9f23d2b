// The login window driven as a user would, offscreen, against the simulated service over real
// HTTP, with every message recorded.

#include "channel/ProgramClosing.h"
#include "channel/SiteChannel.h"
#include "channel/SiteSession.h"
#include "login/LoginWindow.h"
#include "messages/Messages.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"
#include "sim/SimService.h"
#include "support/ControlTable.h"
#include "support/ProcessState.h"
#include "support/SameSizeImages.h"
#include "support/ServiceFixture.h"
#include "support/SimRecords.h"
#include "support/UrlCatcher.h"
#include "support/WidgetLookup.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// The account's user name and password are taken by reference from TestAccount, and success shows
// the simulated service accepts them. The two paths are both where faults are set on the service
// and the keys that recorded requests are counted by.
const QString& kUser = TestAccount::kUser;
const QString& kPassword = TestAccount::kPassword;
const QString kLoginPath = QStringLiteral("/otsweb/loginAction.do");
const QString kCaptchaPath = QStringLiteral("/otsweb/passCodeAction.do");

// The service fixture with the home address in config.ini; the window opened with short time-outs.
class Env : public ServiceFixture {
public:
    // The fixture is usable only if the base fixture is ready and the home address was written to
    // config.ini. Every test checks ready() with QVERIFY before anything else, so a setup failure
    // stops the test before any window is built.
    Env() {
        m_ready =
            ServiceFixture::ready() && IniFile::write(QStringLiteral("服务"), QStringLiteral("home"),
                                                      QStringLiteral("https://www.example.cn/index"), configPath());
    }
    bool ready() const { return m_ready; }

    // Without pauses between the automatic reposts unless the test gives them.
    std::unique_ptr<LoginWindow> open(int postTimeoutMs = 5000, int firstRepostPauseMs = 0,
                                      int longestRepostPauseMs = 0) {
        // The captcha time-out is fixed at 5000 ms, the same limit fillIn waits for "登陆". The wait
        // before the first captcha is kept at 10 ms. The post time-out and both repost pauses come
        // from the caller, so a test that needs a pause window asks for it.
        LoginWindowOptions options;
        options.postTimeoutMs = postTimeoutMs;
        options.captchaTimeoutMs = 5000;
        options.firstCaptchaDelayMs = 10;
        options.firstRepostPauseMs = firstRepostPauseMs;
        options.longestRepostPauseMs = longestRepostPauseMs;
        // The window is shown at once, because showing is what starts Timer1 and the load. Each
        // test declares the returned pointer after its Env, so the window is destroyed before the
        // fixture and its session.
        auto window = std::make_unique<LoginWindow>(&session, options);
        window->show();
        return window;
    }

    // Both counts are the requests the simulated service recorded on that path. A post the service
    // never answers, as in closeDuringPost, still counts once it has been received.
    int loginPosts() const { return int(requestsFor(kLoginPath).size()); }
    int captchaFetches() const { return int(requestsFor(kCaptchaPath).size()); }

private:
    bool m_ready = false;
};

// control<QLabel> finds a label by object name. inet1 returns the window's child named Inet1, or
// null if there is none; windowFrame checks that it exists.
QString labelText(QWidget* w, const char* name) {
    return control<QLabel>(w, name)->text();
}
SiteChannel* inet1(QWidget* w) {
    return w->findChild<SiteChannel*>(QStringLiteral("Inet1"));
}

// Waits for the first captcha ("登陆" enabled), then types the three values.
bool fillIn(Env& env, QWidget* window, const QString& user, const QString& password, QString code = {}) {
    // "登陆" turning enabled marks the first captcha's arrival. A false return lets the caller fail
    // through QVERIFY rather than type into a window that is not ready.
    if (!QTest::qWaitFor([&] { return button(window, "Command1")->isEnabled(); }, 5000))
        return false;
    // Only a null code takes the service's current captcha, and a default QString{} is null. An
    // explicit empty string would type nothing, and "XXXX" forces a wrong code.
    if (code.isNull())
        code = env.captchaCode();
    // keyClicks sends real key events, so each box receives the text as typed input rather than
    // through setText.
    QTest::keyClicks(box(window, "Text1"), user);
    QTest::keyClicks(box(window, "Text2"), password);
    QTest::keyClicks(box(window, "Text3"), code);
    return true;
}

// The click is a real left-button mouse event on Command1. It therefore does nothing while the
// button is disabled.
void clickLogin(QWidget* window) {
    QTest::mouseClick(button(window, "Command1"), Qt::LeftButton);
}

} // namespace

// Every test slot builds its own Env. Faults, recorded requests and messages therefore never carry
// from one test to the next.
class TestLoginWindow : public QObject {
    Q_OBJECT
private slots:
    // The process state is reset before each test, as well as after it.
    void init() { resetProcessState(); }
    // A test may have closed the program.
    void cleanup() { resetProcessState(); }

    // Each row names a control, the class it must be and its starting text. Picture1 and the three
    // boxes start empty, and cslb starts at "0".
    void controls_data() {
        ControlTable::addColumns();
        QTest::newRow("Label7") << "Label7"
                                << "QLabel"
                                << "重试次数：";
        QTest::newRow("cslb") << "cslb"
                              << "QLabel"
                              << "0";
        QTest::newRow("Label9") << "Label9"
                                << "QLabel"
                                << "次";
        QTest::newRow("Label1") << "Label1"
                                << "QLabel"
                                << "用户名：";
        QTest::newRow("Label6") << "Label6"
                                << "QLabel"
                                << "没有帐号?";
        QTest::newRow("Label2") << "Label2"
                                << "QLabel"
                                << "密　码：";
        QTest::newRow("Label3") << "Label3"
                                << "QLabel"
                                << "验证码：";
        QTest::newRow("Label4") << "Label4"
                                << "QLabel"
                                << "刷新";
        QTest::newRow("Picture1") << "Picture1"
                                  << "QLabel"
                                  << "";
        QTest::newRow("Label5") << "Label5"
                                << "QLabel"
                                << "本程序依赖12306官网账号，如果没有账号请到www.example.cn注册。";
        QTest::newRow("Text1") << "Text1"
                               << "QLineEdit"
                               << "";
        QTest::newRow("Text2") << "Text2"
                               << "QLineEdit"
                               << "";
        QTest::newRow("Text3") << "Text3"
                               << "QLineEdit"
                               << "";
        QTest::newRow("Command1") << "Command1"
                                  << "QPushButton"
                                  << "登陆";
        QTest::newRow("Command2") << "Command2"
                                  << "QPushButton"
                                  << "官网";
        QTest::newRow("Command3") << "Command3"
                                  << "QPushButton"
                                  << "返回配置";
    }
    // The window is never shown here, so the load has not run and the texts are the ones the
    // window is built with.
    void controls() {
        Env env;
        QVERIFY(env.ready());
        LoginWindow window(&env.session);
        CHECK_CONTROL_ROW(&window);
    }

    void windowFrame() {
        Env env;
        QVERIFY(env.ready());
        // The window is built without options here, so the Inet1 time-out checked below is the
        // window's default.
        LoginWindow window(&env.session);
        QCOMPARE(window.objectName(), QStringLiteral("Form1"));
        QCOMPARE(window.windowTitle(), QStringLiteral("火车自动订票系统登陆"));
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window.windowFlags() & Qt::WindowCloseButtonHint);
        QCOMPARE(box(&window, "Text2")->echoMode(), QLineEdit::Password);
        QVERIFY(!button(&window, "Command1")->isEnabled());
        QVERIFY(button(&window, "Command1")->isDefault());
        for (const char* link : {"Label4", "Label6"}) {
            QVERIFY(control<QLabel>(&window, link)->font().underline());
            QCOMPARE(control<QLabel>(&window, link)->cursor().shape(), Qt::PointingHandCursor);
        }
        auto* timer = window.findChild<QTimer*>(QStringLiteral("Timer1"));
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 1000);
        QVERIFY(!timer->isActive()); // the load switches it on, at the first showing
        QVERIFY(inet1(&window));
        QCOMPARE(inet1(&window)->timeoutMs(), 60000);
        window.show();
        QVERIFY(timer->isActive());
        // Positions are compared only once the window is exposed, so the layout has been applied
        // before any x and y are read.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The three buttons side by side, left to right, below the captcha row.
        const int y = button(&window, "Command1")->y();
        QCOMPARE(button(&window, "Command2")->y(), y);
        QCOMPARE(button(&window, "Command3")->y(), y);
        QVERIFY(button(&window, "Command1")->x() < button(&window, "Command2")->x());
        QVERIFY(button(&window, "Command2")->x() < button(&window, "Command3")->x());
        QVERIFY(box(&window, "Text1")->y() < box(&window, "Text2")->y());
        QVERIFY(box(&window, "Text2")->y() < box(&window, "Text3")->y());
        QVERIFY(box(&window, "Text3")->y() < y);
        // Centred on the screen.
        const QPoint centre = window.screen()->availableGeometry().center();
        // The Manhattan distance allows up to 2 pixels of rounding in total across both axes. For
        // example, a window 1 pixel off horizontally and 1 pixel off vertically still passes.
        QVERIFY((window.frameGeometry().center() - centre).manhattanLength() <= 2);
    }

    // The first captcha, once in, is the picture shown (the one code.jpg holds); "登陆" enabled.
    // (When and how it is fetched: test_login_flow.)
    void firstCaptchaShown() {
        Env env;
        QVERIFY(env.ready());
        LoginWindow window(&env.session);
        window.show();
        QVERIFY(!button(&window, "Command1")->isEnabled());
        // Before the first captcha arrives, the picture label holds no pixmap.
        QVERIFY(control<QLabel>(&window, "Picture1")->pixmap().isNull());
        QTRY_VERIFY_WITH_TIMEOUT(button(&window, "Command1")->isEnabled(), 5000);
        // Exactly one captcha fetch is made for the first showing.
        QCOMPARE(env.captchaFetches(), 1);
        // The shown picture is compared with the bytes now in code.jpg, decoded the same way by
        // pictureOf. This proves the label shows that file's image, not just some image.
        QFile code(ProgramFolder::file("code.jpg"));
        QVERIFY(code.open(QIODevice::ReadOnly));
        const QByteArray image = code.readAll();
        QVERIFY(!pictureOf(image).isNull());
        QCOMPARE(control<QLabel>(&window, "Picture1")->pixmap().toImage(), pictureOf(image));
        QVERIFY(env.recorder.messages().isEmpty());
    }

    // Enter does nothing before the captcha has come, and presses "登陆" once it is enabled.
    void enterPressesLoginOnlyWhenEnabled() {
        Env env;
        QVERIFY(env.ready());
        // The 300 ms delay on the captcha keeps "登陆" disabled long enough for the Return below to
        // reach the window while nothing can be posted.
        env.sim.setFault(kCaptchaPath, SimFault::delay(300));
        const auto window = env.open();
        QTest::keyClick(box(window.get(), "Text1"), Qt::Key_Return);
        QTRY_VERIFY(button(window.get(), "Command1")->isEnabled());
        // The Return pressed before the captcha posted nothing and started no run.
        QCOMPARE(env.loginPosts(), 0);
        QCOMPARE(window->retryCount(), 0);
        QSignalSpy loggedIn(window.get(), &LoginWindow::loggedIn);
        QTest::keyClicks(box(window.get(), "Text1"), kUser);
        QTest::keyClicks(box(window.get(), "Text2"), kPassword);
        QTest::keyClicks(box(window.get(), "Text3"), env.captchaCode());
        // Enter is used here where Return was used before, so both keys are covered: Return while
        // disabled, Enter once enabled.
        QTest::keyClick(box(window.get(), "Text3"), Qt::Key_Enter);
        QTRY_COMPARE(loggedIn.count(), 1);
        QCOMPARE(env.loginPosts(), 1);
    }

    // Logged in: the window hides itself, its boxes and "登陆" still disabled, the count at "0".
    // (The post, the reply's file and the bodies: test_login_flow.)
    void success() {
        Env env;
        QVERIFY(env.ready());
        const auto window = env.open();
        QSignalSpy loggedIn(window.get(), &LoginWindow::loggedIn);
        QVERIFY(fillIn(env, window.get(), kUser, kPassword));
        // The code is read before the click, since the boxes are disabled afterwards. It is then
        // compared with the posted form body.
        const QString code = box(window.get(), "Text3")->text();
        clickLogin(window.get());
        QTRY_COMPARE(loggedIn.count(), 1);
        QVERIFY(!window->isVisible());
        // The service itself counts this session as logged in, not just the window's signal.
        QVERIFY(env.sim.isLoggedIn(env.sessionId()));
        // The form carried what the boxes held.
        QCOMPARE(env.requestsFor(kLoginPath).constLast().body,
                 "loginUser.user_name=demo&nameErrorFocus=&user.password=demo1234&passwordErrorFocus=&randCode=" +
                     code.toLatin1() + "&randErrorFocus=");
        // The boxes and "登陆" stay disabled; nothing shows the window again.
        QVERIFY(!box(window.get(), "Text1")->isEnabled());
        // None of the three boxes, nor "登陆", is enabled after success.
        QVERIFY(!box(window.get(), "Text2")->isEnabled());
        QVERIFY(!box(window.get(), "Text3")->isEnabled());
        QVERIFY(!button(window.get(), "Command1")->isEnabled());
        // The count stays at "0" because the first post succeeded, so there were no reposts to
        // show.
        QCOMPARE(labelText(window.get(), "cslb"), QStringLiteral("0"));
        QVERIFY(env.recorder.messages().isEmpty());
    }

    // The captcha-wrong reply: message, count back to 0, code box emptied, boxes enabled, new captcha.
    void captchaWrong() {
        // With "XXXX" as the code, the third post reaches the service's real handler and gets the
        // captcha-wrong reply.
        Env env;
        QVERIFY(env.ready());
        // Two busy pages first, so that the count has something to go back from.
        env.sim.setFault(kLoginPath, SimFault::canned(200, "<html>busy</html>", "text/html").times(2));
        const auto window = env.open();
        QSignalSpy loggedIn(window.get(), &LoginWindow::loggedIn);
        QVERIFY(fillIn(env, window.get(), kUser, kPassword, QStringLiteral("XXXX")));
        clickLogin(window.get());
        // QTRY_COMPARE is used because the message comes only after the three replies. The message
        // carries no title.
        QTRY_COMPARE(env.recorder.texts(), QStringList{"验证码输入有误"});
        QCOMPARE(env.recorder.messages()[0].title, QString());
        QCOMPARE(env.loginPosts(), 3);
        QTRY_VERIFY(button(window.get(), "Command1")->isEnabled());
        QCOMPARE(labelText(window.get(), "cslb"), QStringLiteral("0"));
        // Both the label and retryCount go back to zero after the wrong captcha, not to the 2
        // reposts that came before it.
        QCOMPARE(window->retryCount(), 0);
        QCOMPARE(box(window.get(), "Text3")->text(), QString());
        QVERIFY(box(window.get(), "Text1")->isEnabled());
        QVERIFY(box(window.get(), "Text2")->isEnabled());
        QVERIFY(box(window.get(), "Text3")->isEnabled());
        QCOMPARE(box(window.get(), "Text1")->text(), kUser);
        // The fetch count is the first captcha plus the one fetched after the captcha-wrong reply.
        QCOMPARE(env.captchaFetches(), 2);
        QVERIFY(!env.captchaCode().isEmpty());
        QVERIFY(window->isVisible());
        QCOMPARE(loggedIn.count(), 0);
        // With the new code the login goes through; the count starts again from the first post.
        QTest::keyClicks(box(window.get(), "Text3"), env.captchaCode());
        clickLogin(window.get());
        QTRY_COMPARE(loggedIn.count(), 1);
        QCOMPARE(labelText(window.get(), "cslb"), QStringLiteral("0"));
    }

    // cslb shows the reposts so far: "0" for the first post, then "1", "2", "3"; the boxes stay
    // disabled while the reposts run. (The replies that are posted again: test_login_flow.)
    void repostsCounted() {
        // Three busy pages, then the service's real reply: four posts in all.
        Env env;
        QVERIFY(env.ready());
        env.sim.setFault(kLoginPath, SimFault::canned(200, "<html>busy</html>", "text/html").times(3));
        const auto window = env.open();
        QSignalSpy loggedIn(window.get(), &LoginWindow::loggedIn);
        QStringList shownAtEachReply;
        QList<bool> boxesEnabledAtEachReply;
        // The handler records what cslb shows and whether any box is enabled each time Inet1
        // changes state. The test expects exactly one entry per reply. Using the window as the
        // context object drops the connection when the window is destroyed.
        connect(inet1(window.get()), &SiteChannel::stateChanged, window.get(), [&] {
            shownAtEachReply.append(labelText(window.get(), "cslb"));
            boxesEnabledAtEachReply.append(box(window.get(), "Text1")->isEnabled() ||
                                           box(window.get(), "Text2")->isEnabled() ||
                                           box(window.get(), "Text3")->isEnabled());
        });
        QVERIFY(fillIn(env, window.get(), kUser, kPassword));
        clickLogin(window.get());
        QTRY_COMPARE(loggedIn.count(), 1);
        QCOMPARE(shownAtEachReply, (QStringList{"0", "1", "2", "3"}));
        QCOMPARE(boxesEnabledAtEachReply, (QList<bool>{false, false, false, false}));
        QCOMPARE(env.loginPosts(), 4);
        // retryCount ends at 4, one per post in the run. cslb, read at each reply, showed only the
        // reposts made before that reply, from "0" up to "3".
        QCOMPARE(window->retryCount(), 4);
        QVERIFY(env.recorder.messages().isEmpty());
    }

    // Closing the window while a repost waits for its pause: the pause ends nothing, nothing is posted.
    void closeDuringRepostPause() {
        // This test closes the window during a repost pause.
        Env env;
        QVERIFY(env.ready());
        // Without times(), every post gets the busy page, so a repost is always due after each
        // reply.
        env.sim.setFault(kLoginPath, SimFault::canned(200, "<html>busy</html>", "text/html"));
        // The first and the longest pause are both 300 ms, so every pause lasts exactly that long.
        const int pause = 300;
        const auto window = env.open(5000, pause, pause);
        QSignalSpy closed(window.get(), &LoginWindow::closed);
        auto* pauseTimer = window->findChild<QTimer*>(QStringLiteral("repostPause"));
        QVERIFY(pauseTimer);
        QVERIFY(fillIn(env, window.get(), kUser, kPassword));
        clickLogin(window.get());
        // The pause timer starts only after the first reply. At that point only the first post has
        // been made.
        QTRY_VERIFY(pauseTimer->isActive());
        QCOMPARE(env.loginPosts(), 1);
        window->close();
        // close() emits closed before it returns, and the pause timer is stopped by then.
        QCOMPARE(closed.count(), 1);
        QVERIFY(!pauseTimer->isActive());
        // Well past the pause, still one post.
        QVERIFY(!QTest::qWaitFor([&] { return env.loginPosts() > 1; }, 3 * pause));
        QCOMPARE(window->retryCount(), 1);
        QVERIFY(env.recorder.messages().isEmpty());
    }

    // After LoginExchange::kRepostLimit reposts without a marker the window shows why, over the
    // window as the last repost left it, then gives the boxes back with a new captcha. (Each kind
    // of last reply and its words: test_login_flow.)
    void repostBound() {
        // This test runs reposts until the bound is reached.
        Env env;
        QVERIFY(env.ready());
        // Every post gets a page whose script carries a message. The window's final words quote
        // that message.
        env.sim.setFault(kLoginPath, SimFault::canned(200,
                                                      "<html><head><title>x</title><script>var message = "
                                                      "\"系统忙，请稍后再试\";</script></head></html>",
                                                      "text/html"));
        const auto window = env.open(150);
        QSignalSpy loggedIn(window.get(), &LoginWindow::loggedIn);
        QString countAtMessage;
        bool boxesDisabledAtMessage = false;
        bool loginDisabledAtMessage = false;
        // The message is read while it shows: the count has reached the bound, the boxes are still off.
        class Watcher : public MessagePresenter {
        public:
            std::function<void(const Message&)> onMessage;
            void present(const Message& m) override { onMessage(m); }
        } watcher;
        QList<Message> shown;
        watcher.onMessage = [&](const Message& m) {
            shown.append(m);
            countAtMessage = labelText(window.get(), "cslb");
            boxesDisabledAtMessage = !box(window.get(), "Text1")->isEnabled() &&
                                     !box(window.get(), "Text2")->isEnabled() &&
                                     !box(window.get(), "Text3")->isEnabled();
            loginDisabledAtMessage = !button(window.get(), "Command1")->isEnabled();
        };
        MessagePresenter* previous = Messages::setPresenter(&watcher);
        // A password with '&' goes through the whole run, and it must still be in Text2
        // afterwards.
        const QString password = QStringLiteral("s3cret&x");
        QVERIFY(fillIn(env, window.get(), kUser, password));
        const int captchasBefore = env.captchaFetches();
        clickLogin(window.get());
        // The run is long, one post per repost up to the bound, so the wait allows 20000 ms rather
        // than the default.
        QTRY_VERIFY_WITH_TIMEOUT(shown.size() == 1, 20000);
        // "登陆" is re-enabled only after the new captcha has come, so everything checked after this
        // follows the reset.
        QTRY_VERIFY(button(window.get(), "Command1")->isEnabled());
        Messages::setPresenter(previous);

        // At the moment the message shows, cslb has reached the bound and the boxes and "登陆" are
        // still disabled.
        QCOMPARE(countAtMessage, QString::number(LoginExchange::kRepostLimit));
        QVERIFY(boxesDisabledAtMessage);
        QVERIFY(loginDisabledAtMessage);
        // QVERIFY2 prints the actual text if the prefix does not match.
        QVERIFY2(shown[0].text.startsWith(QStringLiteral(
                     "登录失败，请稍后重试。\n已连续自动重试20次，服务的回复是：“系统忙，请稍后再试”。")),
                 qPrintable(shown[0].text));
        QCOMPARE(shown[0].title, QString());
        QVERIFY(box(window.get(), "Text1")->isEnabled());
        QVERIFY(box(window.get(), "Text2")->isEnabled());
        QVERIFY(box(window.get(), "Text3")->isEnabled());
        QCOMPARE(box(window.get(), "Text3")->text(), QString());
        QCOMPARE(box(window.get(), "Text2")->text(), password);
        QCOMPARE(labelText(window.get(), "cslb"), QStringLiteral("0"));
        // One new captcha is fetched after the bound, and none during the reposts.
        QCOMPARE(env.captchaFetches(), captchasBefore + 1);
        QCOMPARE(loggedIn.count(), 0);
        QVERIFY(window->isVisible());

        // "登陆" again starts a new run.
        env.sim.clearFaults();
        QTest::keyClicks(box(window.get(), "Text3"), env.captchaCode());
        env.sim.addAccount(kUser, password);
        clickLogin(window.get());
        QTRY_COMPARE(loggedIn.count(), 1);
    }

    // Closing the window during a post ends the wait at once, and the close starts no repost.
    void closeDuringPost() {
        // This test closes the window during a post.
        Env env;
        QVERIFY(env.ready());
        // The service takes the login post and never answers it. Only the close can end the wait.
        env.sim.setFault(kLoginPath, SimFault::noAnswer());
        // The 60000 ms time-out is far above the 30000 ms checked below, so a quick return can
        // only come from the close.
        const auto window = env.open(60000);
        QSignalSpy closed(window.get(), &LoginWindow::closed);
        // As the program does: the close cuts every request short.
        connect(window.get(), &LoginWindow::closed, window.get(), [] { SiteChannel::closeAll(); });
        QVERIFY(fillIn(env, window.get(), kUser, kPassword));
        // The window is closed from inside the wait, as soon as the service has recorded the login
        // post.
        connect(&env.sim, &SimService::requestRecorded, window.get(), [&](const SimRequest& r) {
            if (r.path == kLoginPath)
                window->close();
        });
        QElapsedTimer clock;
        clock.start();
        clickLogin(window.get()); // returns once the wait is over
        // The wait ended long before the post time-out.
        QVERIFY(clock.elapsed() < 30000);
        QCOMPARE(closed.count(), 1);
        // Inet1 is no longer executing once the close has cut the request short.
        QVERIFY(!inet1(window.get())->isExecuting());
        // Posted events are flushed and processed, so a repost queued by the close would have run
        // before the counts below are read.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // One post, one count: the close added neither.
        QCOMPARE(window->retryCount(), 1);
        QCOMPARE(env.loginPosts(), 1);
        QVERIFY(env.recorder.messages().isEmpty());
    }

    // This test refreshes the captcha.
    void refreshFetchesANewCaptcha() {
        Env env;
        QVERIFY(env.ready());
        const auto window = env.open();
        QTRY_VERIFY(button(window.get(), "Command1")->isEnabled());
        // Label4 acts as a link. A left click on it starts a new captcha download.
        QTest::mouseClick(control<QLabel>(window.get(), "Label4"), Qt::LeftButton);
        // The download runs beside the window; "登陆" waits for it.
        QVERIFY(window->isLoadingPic());
        QVERIFY(!button(window.get(), "Command1")->isEnabled());
        QTRY_VERIFY(button(window.get(), "Command1")->isEnabled());
        // The fetch count is the first captcha plus the refresh.
        QCOMPARE(env.captchaFetches(), 2);
        QVERIFY(!env.captchaCode().isEmpty());
        // The new image is the one shown: logging in with its code works.
        QSignalSpy loggedIn(window.get(), &LoginWindow::loggedIn);
        QVERIFY(fillIn(env, window.get(), kUser, kPassword));
        clickLogin(window.get());
        QTRY_COMPARE(loggedIn.count(), 1);
    }

    // A new captcha of the same size as the one before, written within the same second: the
    // window shows the new picture, the one code.jpg holds.
    void refreshShowsTheNewPicture() {
        Env env;
        QVERIFY(env.ready());
        // The two images have the same byte size but decode to different pictures. A check on file
        // size or on the second the file was written cannot tell them apart.
        const auto [first, second] = sameSizeImages();
        QCOMPARE(first.size(), second.size());
        QVERIFY(pictureOf(first) != pictureOf(second));
        const auto window = env.open();
        QTRY_VERIFY(button(window.get(), "Command1")->isEnabled());
        QLabel* picture = control<QLabel>(window.get(), "Picture1");
        QLabel* refresh = control<QLabel>(window.get(), "Label4");
        const QString path = ProgramFolder::file("code.jpg");
        const auto onDisk = [&path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        bool withinOneSecond = false;
        // Both writes must fall within one wall-clock second. Each attempt first waits for a fresh
        // second and stops once a pair lands within it, with up to five attempts.
        for (int attempt = 0; attempt < 5 && !withinOneSecond; ++attempt) {
            QVERIFY(waitForFreshSecond());
            // times(1) makes only the next captcha fetch return the first image.
            env.sim.setFault(kCaptchaPath, SimFault::canned(200, first, "image/jpeg").times(1));
            QTest::mouseClick(refresh, Qt::LeftButton);
            QTRY_VERIFY(!window->isLoadingPic());
            QCOMPARE(onDisk(), first);
            QCOMPARE(picture->pixmap().toImage(), pictureOf(first));
            // changedSecond gives the second in which code.jpg was last changed. Matching seconds
            // mean the second write came within the same second as the first.
            const qint64 firstWritten = changedSecond(path);
            env.sim.setFault(kCaptchaPath, SimFault::canned(200, second, "image/jpeg").times(1));
            QTest::mouseClick(refresh, Qt::LeftButton);
            QTRY_VERIFY(!window->isLoadingPic());
            withinOneSecond = changedSecond(path) == firstWritten;
            // Whether or not the seconds matched, the file and the shown picture must both be the
            // second image.
            QCOMPARE(onDisk(), second);
            QCOMPARE(picture->pixmap().toImage(), pictureOf(second));
        }
        QVERIFY2(withinOneSecond, "the two pictures never came within one second");
    }

    // A captcha download that fails: its message box, the picture before still shown, "登陆"
    // enabled all the same. (Each kind of failure: test_login_flow.)
    void captchaFailureKeepsThePicture() {
        // This test makes a captcha download fail.
        Env env;
        QVERIFY(env.ready());
        const auto window = env.open();
        QTRY_VERIFY(button(window.get(), "Command1")->isEnabled());
        QLabel* picture = control<QLabel>(window.get(), "Picture1");
        const QImage before = picture->pixmap().toImage();
        QVERIFY(!before.isNull());
        // The service closes the connection on the next captcha request, so the refresh download
        // fails.
        env.sim.setFault(kCaptchaPath, SimFault::closeConnection());
        QTest::mouseClick(control<QLabel>(window.get(), "Label4"), Qt::LeftButton);
        // "登陆" is disabled as soon as the refresh starts, and enabled again once the failure is
        // handled.
        QVERIFY(!button(window.get(), "Command1")->isEnabled());
        QTRY_VERIFY(button(window.get(), "Command1")->isEnabled());
        QCOMPARE(env.recorder.messages().size(), 1);
        // The recorded title is compared exactly, including its trailing space.
        QCOMPARE(env.recorder.messages()[0].title, QStringLiteral("错误 "));
        QVERIFY(!env.recorder.messages()[0].text.isEmpty());
        QCOMPARE(picture->pixmap().toImage(), before);
        // After the failure, the waiting label is hidden and the window's cursor is back to the
        // arrow.
        QVERIFY(!control<QLabel>(window.get(), "captchaWait")->isVisible());
        QCOMPARE(window->cursor().shape(), Qt::ArrowCursor);
    }

    // This test clicks "没有帐号?".
    void noAccountOpensTheMainPage() {
        Env env;
        QVERIFY(env.ready());
        // The catcher takes http URLs, so the click is recorded instead of opening a browser.
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "openUrl");
        const auto window = env.open();
        QTest::mouseClick(control<QLabel>(window.get(), "Label6"), Qt::LeftButton);
        // The handler is removed before any comparison, so a failing QCOMPARE cannot leave it
        // installed for later tests.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        // The opened URL is built from the simulated service's base address, not from the home
        // address written to config.ini.
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(env.baseUrl() + QStringLiteral("/otsweb/main.jsp"))});
        QVERIFY(window->isVisible());
    }

    // Command2 only emits browserRequested, once per click, and the window stays visible.
    void browserButton() {
        Env env;
        QVERIFY(env.ready());
        const auto window = env.open();
        QSignalSpy wanted(window.get(), &LoginWindow::browserRequested);
        QTest::mouseClick(button(window.get(), "Command2"), Qt::LeftButton);
        QCOMPARE(wanted.count(), 1);
        QVERIFY(window->isVisible());
    }

    // "返回配置" hides the window; shown again it is as it was, and fetches no new captcha.
    void backToConfigKeepsTheWindow() {
        // This test hides the window with "返回配置" and shows it again.
        Env env;
        QVERIFY(env.ready());
        const auto window = env.open();
        QSignalSpy back(window.get(), &LoginWindow::backToConfig);
        QVERIFY(fillIn(env, window.get(), kUser, kPassword));
        QTest::mouseClick(button(window.get(), "Command3"), Qt::LeftButton);
        QCOMPARE(back.count(), 1);
        QVERIFY(!window->isVisible());
        // Showing the window again keeps the typed text and the enabled "登陆".
        window->show();
        QCOMPARE(box(window.get(), "Text1")->text(), kUser);
        QVERIFY(button(window.get(), "Command1")->isEnabled());
        // Timer1 is not running on the second showing.
        QVERIFY(!window->findChild<QTimer*>(QStringLiteral("Timer1"))->isActive());
        QSignalSpy loggedIn(window.get(), &LoginWindow::loggedIn);
        // The code typed before hiding is still valid, so login succeeds on this click. The
        // captcha count staying at one shows the second showing fetched none.
        clickLogin(window.get());
        QTRY_COMPARE(loggedIn.count(), 1);
        QCOMPARE(env.captchaFetches(), 1);
    }
};

// QTEST_MAIN builds a QApplication, so the widgets run offscreen in a full GUI application.
QTEST_MAIN(TestLoginWindow)
#include "test_login_window.moc"
