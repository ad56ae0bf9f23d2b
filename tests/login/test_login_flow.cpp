// The login's steps without any widget: LoginFlow driven as the login window drives it, against
// the simulated service over real HTTP (where TICKET_SIM_DISTANCE puts it: loopback when unset).
// What the flow asks the window to show (the state of "登陆" and the boxes, the count, the
// captcha picture, the messages) is read from its signals and getters.

#include "channel/SiteChannel.h"
#include "channel/SiteSession.h"
#include "login/LoginExchange.h"
#include "login/LoginFlow.h"
#include "messages/Messages.h"
#include "settings/ProgramFolder.h"
#include "sim/SimDistance.h"
#include "sim/SimService.h"
#include "support/ProcessState.h"
#include "support/ServiceFixture.h"
#include "support/SimRecords.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const QString& kUser = TestAccount::kUser;
const QString& kPassword = TestAccount::kPassword;
const QString kLoginPath = QStringLiteral("/otsweb/loginAction.do");
const QString kCaptchaPath = QStringLiteral("/otsweb/passCodeAction.do");
const QByteArray kHtml = "text/html";

// The service fixture (at the distance the environment asks for), and every message the flow asks for.
class Env : public ServiceFixture {
public:
    // A loaded flow, its first captcha 10 ms away; no pauses between the automatic reposts unless
    // the test gives them. Its messages are collected in messages.
    std::unique_ptr<LoginFlow> open(int postTimeoutMs = 5000, int firstRepostPauseMs = 0, int longestRepostPauseMs = 0,
                                    int firstCaptchaDelayMs = 10) {
        LoginFlowOptions options;
        options.postTimeoutMs = postTimeoutMs;
        options.captchaTimeoutMs = 5000;
        options.firstCaptchaDelayMs = firstCaptchaDelayMs;
        options.firstRepostPauseMs = firstRepostPauseMs;
        options.longestRepostPauseMs = longestRepostPauseMs;
        auto flow = std::make_unique<LoginFlow>(&session, options);
        QObject::connect(flow.get(), &LoginFlow::messageWanted, flow.get(),
                         [this](const Message& m) { messages.append(m); });
        flow->load();
        return flow;
    }

    int loginPosts() const { return int(requestsFor(kLoginPath).size()); }
    int captchaFetches() const { return int(requestsFor(kCaptchaPath).size()); }
    QStringList messageTexts() const {
        QStringList texts;
        for (const Message& m : messages)
            texts.append(m.text);
        return texts;
    }

    // Nothing may reach the message interface but through messageWanted(): the fixture's
    // recorder stays empty.
    QList<Message> messages;
};

SiteChannel* inet1(LoginFlow* flow) {
    return flow->findChild<SiteChannel*>(QStringLiteral("Inet1"));
}

// Waits for the captcha under way to be in ("登陆" enabled).
bool captchaIn(LoginFlow* flow) {
    return QTest::qWaitFor([flow] { return flow->loginEnabled() && !flow->isLoadingPic(); }, 10000);
}

// Waits for the first captcha, then logs in with the code the service drew into it (or the one given).
bool startLogin(Env& env, LoginFlow* flow, const QString& user, const QString& password, QString code = {}) {
    if (!captchaIn(flow))
        return false;
    if (code.isNull())
        code = env.captchaCode();
    flow->startLogin(user, password, code);
    return true;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file under the folder, for looking for the password.
QList<QByteArray> allFiles(const QString& folder) {
    QList<QByteArray> contents;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        contents.append(fileBytes(it.next()));
    return contents;
}

QList<bool> boolsOf(const QSignalSpy& spy) {
    QList<bool> values;
    for (const QList<QVariant>& args : spy)
        values.append(args.at(0).toBool());
    return values;
}

QList<int> intsOf(const QSignalSpy& spy) {
    QList<int> values;
    for (const QList<QVariant>& args : spy)
        values.append(args.at(0).toInt());
    return values;
}

} // namespace

class TestLoginFlow : public QObject {
    Q_OBJECT
private slots:
    void init() { resetProcessState(); }
    // A test may have closed the program.
    void cleanup() { resetProcessState(); }

    // One captcha, a second after the load, written to code.jpg and handed on to be shown; "登陆"
    // disabled while it comes, then enabled. A second load does nothing.
    void firstCaptchaAfterASecond() {
        Env env;
        QVERIFY(env.ready());
        LoginFlowOptions options;
        options.captchaTimeoutMs = 5000;
        LoginFlow flow(&env.session, options);
        QSignalSpy image(&flow, &LoginFlow::captchaImage);
        QSignalSpy loginEnabled(&flow, &LoginFlow::loginEnabledChanged);
        QSignalSpy waits(&flow, &LoginFlow::captchaWaitChanged);
        connect(&flow, &LoginFlow::messageWanted, &flow, [&](const Message& m) { env.messages.append(m); });
        auto* timer = flow.findChild<QTimer*>(QStringLiteral("Timer1"));
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 1000);
        QVERIFY(!timer->isActive());
        QVERIFY(!flow.isLoaded());
        QVERIFY(!flow.loginEnabled());
        QCOMPARE(inet1(&flow)->timeoutMs(), 60000);

        QElapsedTimer clock;
        clock.start();
        flow.load();
        QVERIFY(flow.isLoaded());
        QVERIFY(timer->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(flow.loginEnabled(), 5000);
        QVERIFY(clock.elapsed() >= 990);
        QVERIFY(!timer->isActive());
        QCOMPARE(env.captchaFetches(), 1);
        QCOMPARE(env.requestsFor(kCaptchaPath)[0].query, QByteArray("rand=lrand"));
        const QByteArray code = fileBytes(ProgramFolder::file("code.jpg"));
        QVERIFY(code.startsWith("\xFF\xD8")); // a JPEG
        QCOMPARE(image.count(), 1);
        QCOMPARE(image[0][0].toByteArray(), code);
        QCOMPARE(boolsOf(loginEnabled), (QList<bool>{false, true}));
        // What the download waited for, then nothing.
        QVERIFY(waits.count() >= 2);
        QCOMPARE(waits[0][0].toString(), QStringLiteral("正在下载验证码……"));
        QCOMPARE(waits.constLast()[0].toString(), QString());
        QCOMPARE(flow.captchaWaitText(), QString());
        QCOMPARE(flow.retryCount(), 0);
        QVERIFY(env.messages.isEmpty());

        flow.load();
        QVERIFY(!timer->isActive());
        QVERIFY(!QTest::qWaitFor([&] { return env.captchaFetches() > 1; }, 1100));
    }

    void success() {
        Env env;
        QVERIFY(env.ready());
        const auto flow = env.open();
        QSignalSpy loggedIn(flow.get(), &LoginFlow::loggedIn);
        QSignalSpy textEnabled(flow.get(), &LoginFlow::textEnabledChanged);
        QVERIFY(startLogin(env, flow.get(), kUser, kPassword));
        QTRY_COMPARE(loggedIn.count(), 1);
        QVERIFY(env.sim.isLoggedIn(env.sessionId()));
        QCOMPARE(env.sim.loggedInUser(env.sessionId()), kUser);
        QCOMPARE(env.loginPosts(), 1);
        // The post carried the session of the captcha, with the form's headers.
        const SimRequest post = env.requestsFor(kLoginPath).constLast();
        QCOMPARE(post.method, QStringLiteral("POST"));
        QCOMPARE(post.query, QByteArray("method=login"));
        QCOMPARE(post.sessionId, env.sessionId());
        QCOMPARE(post.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // The boxes and "登陆" stay disabled; the count shown stays at 0.
        QCOMPARE(boolsOf(textEnabled), QList<bool>{false});
        QVERIFY(!flow->textEnabled());
        QVERIFY(!flow->loginEnabled());
        QCOMPARE(flow->shownRetryCount(), 0);
        QCOMPARE(flow->retryCount(), 1);
        // login.txt: the reply in GBK, then CR LF.
        const QByteArray recorded = fileBytes(ProgramFolder::file("login.txt"));
        QVERIFY(recorded.endsWith("</html>\n\r\n"));
        QVERIFY(recorded.contains("isLogin= true"));
        QStringEncoder gbk("GBK");
        QVERIFY(recorded.contains(QByteArray(gbk.encode(QStringLiteral("欢迎您登录")))));
        QCOMPARE(flow->lastAttempt().httpStatus, 200);
        QVERIFY(!flow->lastAttempt().failed);
        QVERIFY(env.messages.isEmpty());
        QVERIFY(env.recorder.messages().isEmpty());
    }

    // The exact body as the service received it, for values a plain body would break.
    void bodyAsTheServiceReceivedIt_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("sentUser");
        QTest::addColumn<QByteArray>("sentPassword");
        QTest::newRow("plain") << kUser << "demo1234" << QByteArray("demo") << QByteArray("demo1234");
        QTest::newRow("& and a blank") << kUser << "pa&ss word" << QByteArray("demo") << QByteArray("pa%26ss%20word");
        QTest::newRow("= + %") << kUser << "a=b+c%d" << QByteArray("demo") << QByteArray("a%3Db%2Bc%25d");
        QTest::newRow("Chinese user name")
            << QStringLiteral("张三") << "x y" << QByteArray("%D5%C5%C8%FD") << QByteArray("x%20y");
    }
    void bodyAsTheServiceReceivedIt() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QByteArray, sentUser);
        QFETCH(QByteArray, sentPassword);
        Env env;
        QVERIFY(env.ready());
        env.sim.addAccount(user, password);
        const auto flow = env.open();
        QSignalSpy loggedIn(flow.get(), &LoginFlow::loggedIn);
        QVERIFY(captchaIn(flow.get()));
        const QString code = env.captchaCode();
        flow->startLogin(user, password, code);
        QTRY_COMPARE(loggedIn.count(), 1);
        QCOMPARE(env.loginPosts(), 1);
        QCOMPARE(env.requestsFor(kLoginPath)[0].body,
                 "loginUser.user_name=" + sentUser + "&nameErrorFocus=&user.password=" + sentPassword +
                     "&passwordErrorFocus=&randCode=" + code.toLatin1() + "&randErrorFocus=");
        QCOMPARE(env.sim.loggedInUser(env.sessionId()), user);
    }

    // The captcha-wrong reply: the message, the count back to 0, the code used up, the boxes
    // enabled, a new captcha and "登陆" with it.
    void captchaWrong() {
        Env env;
        QVERIFY(env.ready());
        // Two busy pages first, so that the count has something to go back from.
        env.sim.setFault(kLoginPath, SimFault::canned(200, "<html>busy</html>", kHtml).times(2));
        const auto flow = env.open();
        QSignalSpy loggedIn(flow.get(), &LoginFlow::loggedIn);
        QSignalSpy codeCleared(flow.get(), &LoginFlow::codeCleared);
        QSignalSpy shown(flow.get(), &LoginFlow::retryCountShown);
        int shownAtMessage = -1;
        connect(flow.get(), &LoginFlow::messageWanted, flow.get(), [&] { shownAtMessage = flow->shownRetryCount(); });
        QVERIFY(startLogin(env, flow.get(), kUser, kPassword, QStringLiteral("XXXX")));
        QTRY_COMPARE(env.messageTexts(), QStringList{"验证码输入有误"});
        QCOMPARE(env.messages[0].title, QString());
        QCOMPARE(env.messages[0].icon, MessageIcon::None);
        // Shown over the window as the last post left it.
        QCOMPARE(shownAtMessage, 2);
        QCOMPARE(env.loginPosts(), 3);
        QTRY_VERIFY(flow->loginEnabled());
        QCOMPARE(intsOf(shown), (QList<int>{1, 2, 0}));
        QCOMPARE(flow->shownRetryCount(), 0);
        QCOMPARE(flow->retryCount(), 0);
        QCOMPARE(codeCleared.count(), 1);
        QVERIFY(flow->textEnabled());
        QCOMPARE(env.captchaFetches(), 2);
        QVERIFY(!env.captchaCode().isEmpty());
        QCOMPARE(loggedIn.count(), 0);
        // With the new code the login goes through; the count starts again from the first post.
        flow->startLogin(kUser, kPassword, env.captchaCode());
        QTRY_COMPARE(loggedIn.count(), 1);
        QCOMPARE(flow->shownRetryCount(), 0);
        QCOMPARE(flow->retryCount(), 1);
        QCOMPARE(env.messages.size(), 1);
        QVERIFY(env.recorder.messages().isEmpty());
    }

    // Replies that end the exchange: the first post's reply is the service's answer.
    void markerReplies_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("success marker") << QByteArray("<script>var isLogin= true;</script>") << true;
        QTest::newRow("both markers count as logged in") << QByteArray("var isLogin= true; 请输入正确的验证码") << true;
        QTest::newRow("captcha marker") << QByteArray("请输入正确的验证码！") << false;
    }
    void markerReplies() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, loggedIn);
        Env env;
        QVERIFY(env.ready());
        env.sim.setFault(kLoginPath, SimFault::canned(200, reply, kHtml));
        const auto flow = env.open();
        QSignalSpy loggedInSpy(flow.get(), &LoginFlow::loggedIn);
        QSignalSpy replies(inet1(flow.get()), &SiteChannel::stateChanged);
        QVERIFY(startLogin(env, flow.get(), kUser, kPassword));
        if (loggedIn) {
            QTRY_COMPARE(loggedInSpy.count(), 1);
            QVERIFY(env.messages.isEmpty());
            QVERIFY(!flow->textEnabled());
        } else {
            QTRY_COMPARE(env.messageTexts(), QStringList{"验证码输入有误"});
            QTRY_VERIFY(flow->loginEnabled());
            QCOMPARE(loggedInSpy.count(), 0);
            QVERIFY(flow->textEnabled());
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(replies.count(), 1);
        QCOMPARE(env.loginPosts(), 1);
        // login.txt: the reply in GBK, then CR LF.
        QStringEncoder gbk("GBK");
        QCOMPARE(fileBytes(ProgramFolder::file("login.txt")),
                 QByteArray(gbk.encode(QString::fromUtf8(reply))) + "\r\n");
    }

    // Every other reply, and every failed request, is posted again by itself; once the service
    // answers as usual the login goes through.
    void repostAfter_data() {
        QTest::addColumn<SimFault>("fault");
        QTest::addColumn<bool>("failed"); // no reply at all
        QTest::newRow("success marker without its blank") << SimFault::canned(200, "var isLogin=true;", kHtml) << false;
        QTest::newRow("wrong password page")
            << SimFault::canned(200, "var message = \"密码输入错误\";", kHtml) << false;
        QTest::newRow("empty reply") << SimFault::canned(200, "", kHtml) << false;
        QTest::newRow("status 500") << SimFault::status(500) << false;
        QTest::newRow("connection closed") << SimFault::closeConnection() << true;
        QTest::newRow("garbage") << SimFault::garbage() << true;
        QTest::newRow("no answer (time-out)") << SimFault::noAnswer() << true;
    }
    void repostAfter() {
        QFETCH(SimFault, fault);
        QFETCH(bool, failed);
        Env env;
        QVERIFY(env.ready());
        env.sim.setFault(kLoginPath, fault);
        const auto flow = env.open(env.at.atDistance() ? 1000 : 300);
        QSignalSpy loggedIn(flow.get(), &LoginFlow::loggedIn);
        QSignalSpy replies(inet1(flow.get()), &SiteChannel::stateChanged);
        QList<bool> failedAtEachReply;
        // The service behaves again once the client has met the fault three times.
        connect(inet1(flow.get()), &SiteChannel::stateChanged, flow.get(), [&] {
            failedAtEachReply.append(flow->lastAttempt().failed);
            if (replies.count() == 3)
                env.sim.clearFaults();
        });
        QVERIFY(startLogin(env, flow.get(), kUser, kPassword));
        QTRY_COMPARE_WITH_TIMEOUT(loggedIn.count(), 1, 10000);
        QVERIFY(env.messages.isEmpty());
        QCOMPARE(replies.count(), 4);
        // What each reply came to is taken before anything acts on it.
        QCOMPARE(failedAtEachReply, (QList<bool>{failed, failed, failed, false}));
        QCOMPARE(flow->retryCount(), 4);
        QCOMPARE(flow->shownRetryCount(), 3);
    }

    // The count shown is the reposts so far: 0 for the first post, then 1, 2, 3.
    void repostsCounted() {
        Env env;
        QVERIFY(env.ready());
        env.sim.setFault(kLoginPath, SimFault::canned(200, "<html>busy</html>", kHtml).times(3));
        const auto flow = env.open();
        QSignalSpy loggedIn(flow.get(), &LoginFlow::loggedIn);
        QSignalSpy shown(flow.get(), &LoginFlow::retryCountShown);
        QList<int> shownAtEachReply;
        connect(inet1(flow.get()), &SiteChannel::stateChanged, flow.get(),
                [&] { shownAtEachReply.append(flow->shownRetryCount()); });
        QVERIFY(startLogin(env, flow.get(), kUser, kPassword));
        QTRY_COMPARE(loggedIn.count(), 1);
        QCOMPARE(shownAtEachReply, (QList<int>{0, 1, 2, 3}));
        QCOMPARE(intsOf(shown), (QList<int>{1, 2, 3}));
        QCOMPARE(env.loginPosts(), 4);
        QCOMPARE(flow->retryCount(), 4);
        // Every repost sends the same form.
        const QList<SimRequest> sent = env.requestsFor(kLoginPath);
        for (const SimRequest& r : sent)
            QCOMPARE(r.body, sent[0].body);
    }

    // Each repost waits a pause that doubles from one repost to the next, up to the longest; the
    // count goes on as before.
    void repostsArePaused() {
        Env env;
        QVERIFY(env.ready());
        env.sim.setFault(kLoginPath, SimFault::canned(200, "<html>busy</html>", kHtml).times(5));
        const auto flow = env.open(5000, 60, 200);
        QSignalSpy loggedIn(flow.get(), &LoginFlow::loggedIn);
        QList<int> shownAtEachReply;
        connect(inet1(flow.get()), &SiteChannel::stateChanged, flow.get(),
                [&] { shownAtEachReply.append(flow->shownRetryCount()); });
        QVERIFY(startLogin(env, flow.get(), kUser, kPassword));
        QTRY_COMPARE_WITH_TIMEOUT(loggedIn.count(), 1, 10000);
        QCOMPARE(shownAtEachReply, (QList<int>{0, 1, 2, 3, 4, 5}));
        const QList<SimRequest> posts = env.requestsFor(kLoginPath);
        QCOMPARE(posts.size(), 6);
        const QList<int> pauses{60, 120, 200, 200, 200};
        for (int i = 0; i < pauses.size(); ++i) {
            const qint64 gap = posts[i].received.msecsTo(posts[i + 1].received);
            QVERIFY2(gap >= pauses[i], qPrintable(QStringLiteral("repost %1 after %2 ms").arg(i + 1).arg(gap)));
        }
    }

    // Closed while a repost waits for its pause: the pause ends nothing, nothing is posted.
    void closeDuringRepostPause() {
        Env env;
        QVERIFY(env.ready());
        env.sim.setFault(kLoginPath, SimFault::canned(200, "<html>busy</html>", kHtml));
        const int pause = 300;
        const auto flow = env.open(5000, pause, pause);
        auto* pauseTimer = flow->findChild<QTimer*>(QStringLiteral("repostPause"));
        QVERIFY(pauseTimer);
        QVERIFY(startLogin(env, flow.get(), kUser, kPassword));
        QTRY_VERIFY(pauseTimer->isActive());
        QCOMPARE(env.loginPosts(), 1);
        flow->close();
        QVERIFY(flow->isClosing());
        QVERIFY(!pauseTimer->isActive());
        // Well past the pause, still one post; nothing else starts either.
        QVERIFY(!QTest::qWaitFor([&] { return env.loginPosts() > 1; }, 3 * pause));
        flow->loadPic();
        QVERIFY(!flow->isLoadingPic());
        flow->login();
        QCOMPARE(env.loginPosts(), 1);
        QCOMPARE(flow->retryCount(), 1);
        QVERIFY(env.messages.isEmpty());
    }

    // Dismissed while a post is under way (a new login given up): its reply, which would be posted
    // again, starts nothing; the user, back for a new login, starts afresh.
    void dismissThenNewLogin() {
        Env env;
        QVERIFY(env.ready());
        // A busy page that takes a while to come, so that the dismissal falls inside the post.
        env.sim.setFault(kLoginPath, SimFault::canned(200, "<html>busy</html>", kHtml).throttled(20));
        const int pause = 300;
        const auto flow = env.open(5000, pause, pause);
        auto* pauseTimer = flow->findChild<QTimer*>(QStringLiteral("repostPause"));
        QVERIFY(pauseTimer);
        QSignalSpy replies(inet1(flow.get()), &SiteChannel::stateChanged);
        connect(&env.sim, &SimService::requestRecorded, flow.get(), [&](const SimRequest& r) {
            if (r.path == kLoginPath)
                flow->dismiss();
        });
        QVERIFY(startLogin(env, flow.get(), kUser, kPassword));
        QTRY_COMPARE_WITH_TIMEOUT(replies.count(), 1, 5000);
        QVERIFY(!flow->isClosing());
        // Well past the pause, still one post.
        QVERIFY(!QTest::qWaitFor([&] { return env.loginPosts() > 1; }, 3 * pause));
        QVERIFY(!pauseTimer->isActive());
        QVERIFY(env.messages.isEmpty());
        disconnect(&env.sim, &SimService::requestRecorded, flow.get(), nullptr);

        env.sim.clearFaults();
        QSignalSpy codeCleared(flow.get(), &LoginFlow::codeCleared);
        flow->beginNewLogin();
        QVERIFY(!flow->loginEnabled());
        flow->backToReady();
        QCOMPARE(codeCleared.count(), 1);
        QVERIFY(flow->textEnabled());
        QCOMPARE(flow->retryCount(), 0);
        QCOMPARE(flow->shownRetryCount(), 0);
        QVERIFY(captchaIn(flow.get()));
        QCOMPARE(env.captchaFetches(), 2);
        QSignalSpy loggedIn(flow.get(), &LoginFlow::loggedIn);
        flow->startLogin(kUser, kPassword, env.captchaCode());
        QTRY_COMPARE(loggedIn.count(), 1);
        QCOMPARE(env.loginPosts(), 2);
        QVERIFY(env.messages.isEmpty());
    }

    // Each repost starts from the event loop once the reply before has been handled, not inside
    // the wait for it: the reposts of a long run all wait at the same depth of the stack.
    void repostsDoNotDeepenTheStack() {
        Env env;
        QVERIFY(env.ready());
        env.sim.setFault(kLoginPath, SimFault::canned(200, "<html>busy</html>", kHtml).times(12));
        const auto flow = env.open();
        QSignalSpy loggedIn(flow.get(), &LoginFlow::loggedIn);
        QList<quintptr> depths;
        connect(inet1(flow.get()), &SiteChannel::stateChanged, flow.get(), [&] {
            const char marker = 0;
            depths.append(reinterpret_cast<quintptr>(&marker));
        });
        QVERIFY(startLogin(env, flow.get(), kUser, kPassword));
        QTRY_COMPARE(loggedIn.count(), 1);
        QCOMPARE(depths.size(), 13);
        // The first post is started by the caller; the reposts all come from the same loop.
        const quintptr first = depths[1];
        for (int i = 2; i < depths.size(); ++i)
            QCOMPARE(depths[i], first);
    }

    // "登陆" pressed again while the post is under way: one more post counted, no second request,
    // and the one reply under way decides.
    void loginDuringAPost() {
        Env env;
        QVERIFY(env.ready());
        env.sim.setFault(kLoginPath, SimFault::delay(400));
        const auto flow = env.open();
        QSignalSpy loggedIn(flow.get(), &LoginFlow::loggedIn);
        QVERIFY(captchaIn(flow.get()));
        const QString code = env.captchaCode();
        int countAtSecondClick = -1;
        connect(&env.sim, &SimService::requestRecorded, flow.get(), [&](const SimRequest& r) {
            if (r.path == kLoginPath && countAtSecondClick < 0) {
                countAtSecondClick = flow->retryCount();
                flow->startLogin(kUser, kPassword, code); // returns once the reply is in
            }
        });
        flow->startLogin(kUser, kPassword, code);
        QTRY_COMPARE(loggedIn.count(), 1);
        QCOMPARE(countAtSecondClick, 1);
        QCOMPARE(flow->retryCount(), 2);
        QCOMPARE(flow->shownRetryCount(), 1);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(env.loginPosts(), 1);
        QCOMPARE(loggedIn.count(), 1);
    }

    // After LoginExchange::kRepostLimit reposts without a marker the flow stops, says why, gives
    // the boxes back and fetches a new captcha.
    void repostBound_data() {
        QTest::addColumn<SimFault>("fault");
        QTest::addColumn<QString>("why");
        QTest::newRow("busy page") << SimFault::canned(200,
                                                       "<html><head><title>x</title><script>var message = "
                                                       "\"系统忙，请稍后再试\";</script></head></html>",
                                                       kHtml)
                                   << QStringLiteral("服务的回复是：“系统忙，请稍后再试”。");
        QTest::newRow("status 503") << SimFault::status(503) << QStringLiteral("服务返回了错误页（HTTP 503）：“503”。");
        QTest::newRow("empty page") << SimFault::canned(200, "", kHtml) << QStringLiteral("服务返回了空白页。");
        QTest::newRow("connection closed") << SimFault::closeConnection() << QStringLiteral("请求没有成功：");
        QTest::newRow("no answer") << SimFault::noAnswer() << QStringLiteral("请求没有成功：");
    }
    void repostBound() {
        QFETCH(SimFault, fault);
        QFETCH(QString, why);
        Env env;
        QVERIFY(env.ready());
        env.sim.setFault(kLoginPath, fault);
        const auto flow = env.open(env.at.atDistance() ? 600 : 150);
        QSignalSpy loggedIn(flow.get(), &LoginFlow::loggedIn);
        QSignalSpy codeCleared(flow.get(), &LoginFlow::codeCleared);
        // The message is read while it shows: the count has reached the bound, the boxes are still off.
        int shownAtMessage = -1;
        bool textEnabledAtMessage = true;
        connect(flow.get(), &LoginFlow::messageWanted, flow.get(), [&] {
            shownAtMessage = flow->shownRetryCount();
            textEnabledAtMessage = flow->textEnabled();
        });
        const QString password = QStringLiteral("s3cret&x");
        QVERIFY(captchaIn(flow.get()));
        const int captchasBefore = env.captchaFetches();
        QSignalSpy replies(inet1(flow.get()), &SiteChannel::stateChanged);
        flow->startLogin(kUser, password, env.captchaCode());
        QTRY_VERIFY_WITH_TIMEOUT(env.messages.size() == 1, 30000);
        QTRY_VERIFY(flow->loginEnabled());

        QCOMPARE(replies.count(), 1 + LoginExchange::kRepostLimit);
        QVERIFY(env.loginPosts() >= 1 + LoginExchange::kRepostLimit);
        QCOMPARE(shownAtMessage, LoginExchange::kRepostLimit);
        QVERIFY(!textEnabledAtMessage);
        const Message& message = env.messages[0];
        QVERIFY2(message.text.startsWith(QStringLiteral("登录失败，请稍后重试。\n已连续自动重试20次，") + why),
                 qPrintable(message.text));
        QVERIFY(!message.text.contains(password));
        QCOMPARE(message.title, QString());
        QCOMPARE(message.icon, MessageIcon::None);
        QVERIFY(flow->textEnabled());
        QCOMPARE(codeCleared.count(), 1);
        QCOMPARE(flow->shownRetryCount(), 0);
        QCOMPARE(env.captchaFetches(), captchasBefore + 1);
        QCOMPARE(loggedIn.count(), 0);

        // Nothing more is posted until the user presses "登陆" again, which starts a new run.
        QVERIFY(!inet1(flow.get())->isExecuting());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(replies.count(), 1 + LoginExchange::kRepostLimit);
        QCOMPARE(flow->retryCount(), 0);
        env.sim.clearFaults();
        env.sim.addAccount(kUser, password);
        flow->startLogin(kUser, password, env.captchaCode());
        QTRY_COMPARE(loggedIn.count(), 1);
        QCOMPARE(replies.count(), 2 + LoginExchange::kRepostLimit);
        QCOMPARE(env.messages.size(), 1);
    }

    // The password reaches no file, not even when the service's page echoes it.
    void passwordNeverWritten() {
        Env env;
        QVERIFY(env.ready());
        const QString password = QStringLiteral("Pa55&<word>");
        env.sim.addAccount(kUser, password);
        const QByteArray echo = "<input type=\"password\" name=\"user.password\" value=\"Pa55&amp;&lt;word&gt;\">"
                                "<p>Pa55&<word></p><p>user.password=Pa55%26%3Cword%3E</p>";
        env.sim.setFault(kLoginPath, SimFault::canned(200, echo, kHtml).times(1));
        const auto flow = env.open();
        QSignalSpy loggedIn(flow.get(), &LoginFlow::loggedIn);
        bool sawEcho = false;
        connect(inet1(flow.get()), &SiteChannel::stateChanged, flow.get(), [&] {
            if (env.loginPosts() == 1)
                sawEcho = fileBytes(ProgramFolder::file("login.txt")).contains("******");
        });
        QVERIFY(startLogin(env, flow.get(), kUser, password));
        QTRY_COMPARE(loggedIn.count(), 1);
        QCOMPARE(env.loginPosts(), 2);
        // The echo was recorded, masked (checked when the file held that reply).
        QTRY_VERIFY(sawEcho);
        QStringEncoder gbk("GBK");
        const QList<QByteArray> forms{password.toUtf8(), QByteArray(gbk.encode(password)), "Pa55&amp;&lt;word",
                                      "Pa55%26%3Cword"};
        for (const QByteArray& content : allFiles(env.dir.path())) {
            for (const QByteArray& form : forms)
                QVERIFY(!content.contains(form));
        }
    }

    // Closed during a post, as the program closes (every request cut short): the wait ends at once
    // and nothing is posted again.
    void closeDuringPost() {
        Env env;
        QVERIFY(env.ready());
        env.sim.setFault(kLoginPath, SimFault::noAnswer());
        const auto flow = env.open(60000);
        QVERIFY(captchaIn(flow.get()));
        connect(&env.sim, &SimService::requestRecorded, flow.get(), [&](const SimRequest& r) {
            if (r.path == kLoginPath) {
                flow->close();
                SiteChannel::closeAll();
            }
        });
        QElapsedTimer clock;
        clock.start();
        flow->startLogin(kUser, kPassword, env.captchaCode()); // returns once the wait is over
        QVERIFY(clock.elapsed() < 30000);
        QVERIFY(flow->isClosing());
        QVERIFY(!inet1(flow.get())->isExecuting());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(flow->retryCount(), 1);
        QCOMPARE(env.loginPosts(), 1);
        QVERIFY(env.messages.isEmpty());
    }

    // "刷新": a new captcha, "登陆" disabled until it is in; nothing new while one is under way.
    void refreshFetchesANewCaptcha() {
        Env env;
        QVERIFY(env.ready());
        const auto flow = env.open();
        QSignalSpy image(flow.get(), &LoginFlow::captchaImage);
        QVERIFY(captchaIn(flow.get()));
        const QString firstCode = env.captchaCode();
        flow->loadPic();
        QVERIFY(flow->isLoadingPic());
        QVERIFY(!flow->loginEnabled());
        flow->loadPic();
        QVERIFY(captchaIn(flow.get()));
        QCOMPARE(env.captchaFetches(), 2);
        QCOMPARE(image.count(), 2);
        QCOMPARE(image[1][0].toByteArray(), fileBytes(ProgramFolder::file("code.jpg")));
        QVERIFY(image[1][0].toByteArray() != image[0][0].toByteArray());
        QVERIFY(!env.captchaCode().isEmpty());
        QVERIFY(env.captchaCode() != firstCode);
        // The new image is the one that counts: logging in with its code works.
        QSignalSpy loggedIn(flow.get(), &LoginFlow::loggedIn);
        flow->startLogin(kUser, kPassword, env.captchaCode());
        QTRY_COMPARE(loggedIn.count(), 1);
    }

    // A captcha download that fails: its message under "错误 ", code.jpg as it was (the picture
    // shown is what it holds, nothing before the first image), and "登陆" enabled all the same.
    void captchaDownloadFails_data() {
        QTest::addColumn<SimFault>("fault");
        QTest::newRow("connection closed") << SimFault::closeConnection();
        QTest::newRow("garbage") << SimFault::garbage();
        QTest::newRow("no answer (time-out)") << SimFault::noAnswer();
    }
    void captchaDownloadFails() {
        QFETCH(SimFault, fault);
        Env env;
        QVERIFY(env.ready());
        env.sim.setFault(kCaptchaPath, fault);
        LoginFlowOptions options;
        options.captchaTimeoutMs = 1500;
        options.firstCaptchaDelayMs = 10;
        LoginFlow flow(&env.session, options);
        connect(&flow, &LoginFlow::messageWanted, &flow, [&](const Message& m) { env.messages.append(m); });
        QSignalSpy image(&flow, &LoginFlow::captchaImage);
        bool loginEnabledAtMessage = true;
        connect(&flow, &LoginFlow::messageWanted, &flow, [&] { loginEnabledAtMessage = flow.loginEnabled(); });
        flow.load();
        // The first: nothing to show.
        QTRY_VERIFY_WITH_TIMEOUT(flow.loginEnabled(), 10000);
        QCOMPARE(env.messages.size(), 1);
        QVERIFY(!env.messages[0].text.isEmpty());
        QCOMPARE(env.messages[0].title, QStringLiteral("错误 "));
        QCOMPARE(env.messages[0].icon, MessageIcon::Information);
        QVERIFY(!loginEnabledAtMessage);
        QCOMPARE(image.count(), 1);
        QVERIFY(image[0][0].toByteArray().isEmpty());
        QVERIFY(!QFile::exists(ProgramFolder::file("code.jpg")));

        // One that comes, then one that fails: the one before stays, and is what is shown.
        env.sim.clearFaults();
        flow.loadPic();
        QVERIFY(captchaIn(&flow));
        const QByteArray first = fileBytes(ProgramFolder::file("code.jpg"));
        QVERIFY(first.startsWith("\xFF\xD8"));
        QCOMPARE(image.constLast()[0].toByteArray(), first);
        env.sim.setFault(kCaptchaPath, fault);
        flow.loadPic();
        QVERIFY(!flow.loginEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(flow.loginEnabled(), 10000);
        QCOMPARE(env.messages.size(), 2);
        QCOMPARE(env.messages[1].title, QStringLiteral("错误 "));
        QCOMPARE(image.count(), 3);
        QCOMPARE(image[2][0].toByteArray(), first);
        QCOMPARE(fileBytes(ProgramFolder::file("code.jpg")), first);
        QVERIFY(env.recorder.messages().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLoginFlow)
#include "test_login_flow.moc"
