// The client's exchanges that matter most, with the service at a distance instead of on
// loopback: the warm-up, the login (its captcha download and its post) and the order captcha
// (its download and the confirmation), each under every switch of SimDistance, over HTTPS as the
// real service is: 60 ms round trip with jitter, a second to set up each connection, a TLS
// handshake a second late, a proxy that answers CONNECT after 200 ms, tinyproxy from Debian.
// A proxy that refuses or never answers gives a message naming the proxy within the time-out.

#include "BookingTestEnv.h"
#include "ConfigWindow.h"
#include "LoginWindow.h"
#include "OrderCaptchaDialog.h"
#include "ProgramFolder.h"
#include "ServiceAtDistance.h"
#include "SimRecords.h"
#include "SiteChannel.h"
#include "WidgetLookup.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace BookingTest;

namespace {

// Time-outs that leave room for a second's set-up, a late handshake and a few round trips, yet
// end a request that would wait for ever long before the test's own limit.
constexpr int kTimeoutMs = 8000;
// How long a whole step may take at a distance on a loaded machine.
constexpr int kStepMs = 30000;
// A failure through a bad proxy: its time-out, and room on top for a loaded machine.
constexpr int kProxyTimeoutMs = 2000;
constexpr int kSlackMs = 3000;

SimDistance::Settings settingsFrom(const QString& text) {
    const auto settings = SimDistance::parse(text);
    return settings.value_or(SimDistance::Settings{});
}

// One row per switch.
void addDistanceRows() {
    QTest::addColumn<QString>("distance");
    QTest::newRow("60 ms round trip, jitter 20 ms") << QStringLiteral("latency=30,jitter=10");
    QTest::newRow("1 s connection set-up") << QStringLiteral("slow-connect");
    QTest::newRow("TLS handshake 1 s late") << QStringLiteral("tls-hold=1000");
    QTest::newRow("proxy answering CONNECT after 200 ms") << QStringLiteral("late-proxy=200");
    QTest::newRow("tinyproxy") << QStringLiteral("tinyproxy");
    QTest::newRow("tinyproxy wanting a login") << QStringLiteral("tinyproxy-login");
}

bool isJpeg(const QByteArray& bytes) {
    return bytes.startsWith("\xFF\xD8") && bytes.size() > 100;
}

// A program folder with config.ini pointing at the service at that distance, over HTTPS.
struct Setup {
    explicit Setup(const QString& distance) {
        if (!dir.isValid())
            return;
        ProgramFolder::set(dir.path());
        QString error;
        ready = at.start(sim, session, dir.path(), true, settingsFrom(distance), &error);
        if (!ready)
            qWarning("%s", qUtf8Printable(error));
        sim.addAccount(kUser, kPassword);
    }
    ~Setup() {
        at.distance.stop();
        sim.stop();
        ProgramFolder::reset();
    }

    QTemporaryDir dir;
    SimService sim;
    ServiceAtDistance at;
    SiteSession session;
    MessageRecorder recorder;
    bool ready = false;
};

} // namespace

class TestDistance : public QObject {
    Q_OBJECT

private slots:
    void init() {
        if (!SimTinyproxy::isInstalled() && QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("tinyproxy"))
            QSKIP("tinyproxy is not installed (scripts/install-deps.sh)");
    }

    void warmUp_data() { addDistanceRows(); }
    // The configuration window's warm-up at start opens the cookie session: the service's
    // session is the client's.
    void warmUp() {
        QFETCH(QString, distance);
        Setup s(distance);
        QVERIFY(s.ready);
        ConfigWindowOptions options;
        options.warmUpTimeoutMs = kTimeoutMs;
        ConfigWindow window(&s.session, options);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(button(&window, "Command2")->isEnabled(), kStepMs);
        QCOMPARE(requestsFor(s.sim, QStringLiteral("/otsweb/passCodeAction.do")).size(), 1);
        QVERIFY(!sessionIdOf(s.session).isEmpty());
        QVERIFY(s.sim.sessionIds().contains(sessionIdOf(s.session)));
        QVERIFY(s.recorder.messages().isEmpty());
    }

    void login_data() { addDistanceRows(); }
    // The login window's first captcha comes in and shows; the post with its code logs in.
    void login() {
        QFETCH(QString, distance);
        Setup s(distance);
        QVERIFY(s.ready);
        LoginWindowOptions options;
        options.postTimeoutMs = kTimeoutMs;
        options.captchaTimeoutMs = kTimeoutMs;
        options.firstCaptchaDelayMs = 10;
        LoginWindow window(&s.session, options);
        QSignalSpy loggedIn(&window, &LoginWindow::loggedIn);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(button(&window, "Command1")->isEnabled(), kStepMs);
        QVERIFY(isJpeg(fileBytes(ProgramFolder::file(QStringLiteral("code.jpg")))));
        const QString code = s.sim.captchaCode(sessionIdOf(s.session), SimService::CaptchaKind::Login);
        QVERIFY(!code.isEmpty());
        QVERIFY(s.recorder.messages().isEmpty());

        QTest::keyClicks(box(&window, "Text1"), kUser);
        QTest::keyClicks(box(&window, "Text2"), kPassword);
        QTest::keyClicks(box(&window, "Text3"), code);
        QTest::mouseClick(button(&window, "Command1"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(loggedIn.count(), 1, kStepMs);
        QVERIFY(s.sim.isLoggedIn(sessionIdOf(s.session)));
        QCOMPARE(window.retryCount(), 1);
        QVERIFY(s.recorder.messages().isEmpty());
    }

    void orderCaptcha_data() { addDistanceRows(); }
    // Tickets found, the order request's token in: the order captcha comes in, and the
    // confirmation with its code places the order.
    void orderCaptcha() {
        QFETCH(QString, distance);
        EnvOptions envOptions;
        envOptions.distance = settingsFrom(distance);
        envOptions.https = true;
        Env env(envOptions);
        QVERIFY(env.ready());
        BookingWindowOptions options = fastOptions();
        options.queryTimeoutMs = kTimeoutMs;
        options.orderTimeoutMs = kTimeoutMs;
        options.captchaTimeoutMs = kTimeoutMs;
        const auto window = env.openWindow(options);
        QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dialogShown(window.get()), kStepMs);
        OrderCaptchaDialog* dialog = window->captchaDialog();
        QTRY_VERIFY(button(dialog, "OKButton")->isEnabled());
        QCOMPARE(env.orderCaptchas().size(), 1);
        QVERIFY(isJpeg(fileBytes(env.file(QStringLiteral("code.jpg")))));
        const QString code = env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order);
        QVERIFY(!code.isEmpty());
        QVERIFY(env.recorder.messages().isEmpty());

        QTest::keyClicks(control<QLineEdit>(dialog, "Text1"), code);
        QTest::mouseClick(button(dialog, "OKButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window->status(), QStringLiteral("订到了！"), kStepMs);
        QCOMPARE(env.sim.orders().size(), 1);
        QVERIFY(env.recorder.messages().isEmpty());
    }

    void proxyLoginRefused_data() {
        QTest::addColumn<QString>("login"); // user:password@, or empty for none
        QTest::addColumn<bool>("blocking");
        QTest::addColumn<QString>("told");
        const QString refused = QStringLiteral("不接受所给的用户名和密码");
        const QString wanted = QStringLiteral("要求登录");
        QTest::newRow("wrong password, blocking request") << QStringLiteral("ticket:wrong@") << true << refused;
        QTest::newRow("wrong password, channel") << QStringLiteral("ticket:wrong@") << false << refused;
        QTest::newRow("unknown user, channel") << QStringLiteral("nobody:s3cret@") << false << refused;
        QTest::newRow("no login, blocking request") << QString() << true << wanted;
        QTest::newRow("no login, channel") << QString() << false << wanted;
    }
    // tinyproxy refuses a wrong login with 401, not 407: the message tells a refused login and
    // names the proxy; without a login, that the proxy wants one.
    void proxyLoginRefused() {
        QFETCH(QString, login);
        QFETCH(bool, blocking);
        QFETCH(QString, told);
        if (!SimTinyproxy::isInstalled())
            QSKIP("tinyproxy is not installed (scripts/install-deps.sh)");
        Setup s(QStringLiteral("tinyproxy-login"));
        QVERIFY(s.ready);
        const QString proxy = s.at.distance.proxyAddress();
        s.session.setProxyRules(
            ProxyRules::fromSettings(QStringLiteral("http://") + login + proxy, QProcessEnvironment()));
        const QString url = s.at.baseUrl(s.sim) + QLatin1String(LoginExchange::kCaptchaAddress);
        QString error;
        if (blocking) {
            QVERIFY(fetchBytes(&s.session, url, kTimeoutMs).isEmpty());
            QCOMPARE(s.recorder.messages().size(), 1);
            error = s.recorder.messages()[0].text;
        } else {
            SiteChannel channel(&s.session, kTimeoutMs);
            QSignalSpy ended(&channel, &SiteChannel::stateChanged);
            QVERIFY(channel.get(url));
            QVERIFY(ended.wait(kStepMs));
            QCOMPARE(ended.first().first().toInt(), SiteChannel::kStateError);
            QVERIFY(!channel.timedOut());
            error = channel.errorString();
        }
        QVERIFY2(error.contains(proxy) && error.contains(told), qPrintable(error));
        QVERIFY2(!error.contains(QStringLiteral("无法识别")), qPrintable(error));
        QVERIFY(s.sim.requests().isEmpty());
    }

    // Through a proxy that wants a login (tinyproxy): it asks once, and every later connection,
    // of the channels as of the blocking requests, gives the login with its first CONNECT. Each
    // request here goes on a new connection: one connection to the proxy each, not two.
    void proxyLoginSentAtOnce() {
        if (!SimTinyproxy::isInstalled())
            QSKIP("tinyproxy is not installed (scripts/install-deps.sh)");
        Setup s(QStringLiteral("tinyproxy-login"));
        QVERIFY(s.ready);
        const SimTinyproxy& proxy = s.at.distance.tinyproxy();
        const QString url = s.at.baseUrl(s.sim) + QLatin1String(LoginExchange::kCaptchaAddress);
        const int before = proxy.connectionCount();

        // The first: refused for want of the login, then given it on a second connection.
        QVERIFY(isJpeg(fetchBytes(&s.session, url, kTimeoutMs)));
        QTRY_COMPARE(proxy.connectionCount() - before, 2);

        SiteChannel channel(&s.session, kTimeoutMs);
        channel.setSendOnce(true); // a new connection for every request
        for (int i = 0; i < 3; ++i) {
            QVERIFY(channel.get(url));
            channel.waitIdle();
            QCOMPARE(channel.httpStatus(), 200);
        }
        QVERIFY(isJpeg(fetchBytes(&s.session, url, kTimeoutMs)));
        QCOMPARE(s.sim.requests().size(), 5);
        QTRY_COMPARE(proxy.connectionCount() - before, 6);
        QVERIFY(s.recorder.messages().isEmpty());
    }

    void badProxy_data() {
        QTest::addColumn<QString>("distance");
        QTest::addColumn<bool>("blocking");
        QTest::newRow("refusing, blocking request") << QStringLiteral("refusing-proxy") << true;
        QTest::newRow("refusing, channel") << QStringLiteral("refusing-proxy") << false;
        QTest::newRow("never answering CONNECT, blocking request") << QStringLiteral("silent-proxy") << true;
        QTest::newRow("never answering CONNECT, channel") << QStringLiteral("silent-proxy") << false;
    }
    // A proxy that refuses or never answers: the request fails within its time-out, and what it
    // says names the proxy (not the service, which was never reached).
    void badProxy() {
        QFETCH(QString, distance);
        QFETCH(bool, blocking);
        Setup s(distance);
        QVERIFY(s.ready);
        const QString proxy = s.at.distance.proxyAddress();
        QVERIFY(!proxy.isEmpty());
        const QString url = s.at.baseUrl(s.sim) + QLatin1String(LoginExchange::kCaptchaAddress);
        SiteChannel channel(&s.session, kProxyTimeoutMs);
        QElapsedTimer clock;
        clock.start();
        bool ok = true;
        if (blocking) {
            channel.openUrl(url, &ok);
        } else {
            QSignalSpy ended(&channel, &SiteChannel::stateChanged);
            QVERIFY(channel.get(url));
            QVERIFY(ended.wait(kProxyTimeoutMs + kSlackMs));
            ok = ended.first().first().toInt() == 12;
        }
        QVERIFY(!ok);
        QVERIFY2(clock.elapsed() <= kProxyTimeoutMs + kSlackMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(channel.errorString().contains(proxy), qPrintable(channel.errorString()));
        QVERIFY(s.sim.requests().isEmpty());
    }
};

QTEST_MAIN(TestDistance)
#include "test_distance.moc"
