// The client's exchanges that matter most, with the service at a distance instead of on
// loopback: the warm-up, the login (its captcha download and its post) and the order captcha
// (its download and the confirmation), each under every switch of SimDistance, over HTTPS as the
// real service is: 60 ms round trip with jitter, a second to set up each connection, a TLS
// handshake a second late, a proxy that answers CONNECT after 200 ms, tinyproxy from Debian.
// A proxy that refuses or never answers gives a message naming the proxy within the time-out.

#include "booking/OrderCaptchaDialog.h"
#include "channel/SiteChannel.h"
#include "config/ConfigWindow.h"
#include "login/LoginWindow.h"
#include "settings/ProgramFolder.h"
#include "settings/StationListConverter.h"
#include "settings/TripSettings.h"
#include "support/BookingTestEnv.h"
#include "support/ServiceAtDistance.h"
#include "support/SimRecords.h"
#include "support/WidgetLookup.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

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
// The silence limit the windows are given here: nothing back for this long is told.
constexpr int kSilenceMs = 1500;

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

// Types one letter into a box every 100 ms, from the window thread's event loop: the letters
// arrive only while the window takes input.
class TypingProbe {
public:
    explicit TypingProbe(QLineEdit* box) : m_box(box) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QTest::keyClick(m_box, Qt::Key_A);
            ++m_typed;
        });
        m_timer.start(100);
    }
    // Stops typing; whether every letter typed is in the box.
    bool allArrived() {
        m_timer.stop();
        return m_box->text().endsWith(QString(m_typed, u'a'));
    }
    int typed() const { return m_typed; }

private:
    QLineEdit* m_box;
    QTimer m_timer;
    int m_typed = 0;
};

bool isJpeg(const QByteArray& bytes) {
    return bytes.startsWith("\xFF\xD8") && bytes.size() > 100;
}

// The service fixture at that distance, over HTTPS as the real service is.
ServiceFixtureOptions atDistance(const QString& distance) {
    ServiceFixtureOptions options;
    options.distance = settingsFrom(distance);
    options.https = true;
    return options;
}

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
        ServiceFixture s(atDistance(distance));
        QVERIFY(s.ready());
        ConfigWindowOptions options;
        options.warmUpTimeoutMs = kTimeoutMs;
        ConfigWindow window(&s.session, options);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(button(&window, "Command2")->isEnabled(), kStepMs);
        // The warm-up runs beside the window.
        QTRY_VERIFY_WITH_TIMEOUT(!s.session.isWarmingUp(), kStepMs);
        QCOMPARE(requestsFor(s.sim, QStringLiteral("/otsweb/passCodeAction.do")).size(), 1);
        QVERIFY(!sessionIdOf(s.session).isEmpty());
        QVERIFY(s.sim.sessionIds().contains(sessionIdOf(s.session)));
        QVERIFY(s.recorder.messages().isEmpty());
    }

    void login_data() { addDistanceRows(); }
    // The login window's first captcha comes in and shows; the post with its code logs in.
    void login() {
        QFETCH(QString, distance);
        ServiceFixture s(atDistance(distance));
        QVERIFY(s.ready());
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
        Env env(atDistance(distance));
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
        ServiceFixture s(atDistance(QStringLiteral("tinyproxy-login")));
        QVERIFY(s.ready());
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

    // A proxy that cannot reach the service (tinyproxy answers 500): the message names the proxy,
    // the service and what the proxy said.
    void proxyCannotReachTheService() {
        if (!SimTinyproxy::isInstalled())
            QSKIP("tinyproxy is not installed (scripts/install-deps.sh)");
        ServiceFixture s(atDistance(QStringLiteral("tinyproxy")));
        QVERIFY(s.ready());
        const QString url = s.at.baseUrl(s.sim) + QLatin1String(LoginExchange::kCaptchaAddress);
        s.sim.stop();
        SiteChannel channel(&s.session, kTimeoutMs);
        QVERIFY(channel.get(url));
        channel.waitIdle();
        QCOMPARE(channel.httpStatus(), 0);
        const QString error = channel.errorString();
        QVERIFY2(error.contains(s.at.distance.proxyAddress()) &&
                     error.contains(QStringLiteral("无法接通服务器 ") + QLatin1String(SimService::kTestHostName)) &&
                     error.contains(QStringLiteral("HTTP 500")),
                 qPrintable(error));
    }

    // Through a proxy that wants a login (tinyproxy): it asks once, and every later connection,
    // of the channels as of the blocking requests, gives the login with its first CONNECT. Each
    // request here goes on a new connection: one connection to the proxy each, not two.
    void proxyLoginSentAtOnce() {
        if (!SimTinyproxy::isInstalled())
            QSKIP("tinyproxy is not installed (scripts/install-deps.sh)");
        ServiceFixture s(atDistance(QStringLiteral("tinyproxy-login")));
        QVERIFY(s.ready());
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

    // The login window's captcha, on a network that answers nothing or slowly: the window takes
    // input all the while, shows a busy cursor and says what it waits for. Nothing at all back (a
    // proxy that never answers CONNECT): told within the silence limit, naming the proxy. A service
    // that answers slowly or not at all once connected gets the whole deadline.
    void silentNetworkLoginWindow_data() {
        QTest::addColumn<QString>("distance");
        QTest::addColumn<int>("replyDelayMs"); // -1: the service never answers
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("imageComes");
        QTest::addColumn<QString>("told"); // in the message; empty: no message
        QTest::addColumn<int>("notBeforeMs");
        QTest::addColumn<int>("byMs");
        QTest::newRow("proxy never answering CONNECT")
            << QStringLiteral("silent-proxy") << 0 << 60000 << false << QStringLiteral("没有任何回复") << 1500
            << kSilenceMs + kSlackMs;
        QTest::newRow("service never answering") << QStringLiteral("latency=30,jitter=10") << -1 << 4000 << false
                                                 << QStringLiteral("操作超时") << 4000 << 4000 + kSlackMs;
        QTest::newRow("service answering slowly")
            << QStringLiteral("latency=30,jitter=10") << 3000 << 20000 << true << QString() << 3000 << 3000 + kSlackMs;
    }
    void silentNetworkLoginWindow() {
        QFETCH(QString, distance);
        QFETCH(int, replyDelayMs);
        QFETCH(int, timeoutMs);
        QFETCH(bool, imageComes);
        QFETCH(QString, told);
        QFETCH(int, notBeforeMs);
        QFETCH(int, byMs);
        ServiceFixture s(atDistance(distance));
        QVERIFY(s.ready());
        const QString captcha = QStringLiteral("/otsweb/passCodeAction.do");
        if (replyDelayMs < 0)
            s.sim.setFault(captcha, SimFault::noAnswer());
        else if (replyDelayMs > 0)
            s.sim.setFault(captcha, SimFault::delay(replyDelayMs));
        LoginWindowOptions options;
        options.captchaTimeoutMs = timeoutMs;
        options.captchaSilenceMs = kSilenceMs;
        options.firstCaptchaDelayMs = 10;
        LoginWindow window(&s.session, options);
        // From before the download starts: the wait measured can only be longer than the window's.
        QElapsedTimer clock;
        clock.start();
        window.show();
        QTRY_VERIFY(window.isLoadingPic());
        QCOMPARE(window.cursor().shape(), Qt::BusyCursor);
        const auto* waitLine = control<QLabel>(&window, "captchaWait");
        QVERIFY(waitLine->isVisible());
        QCOMPARE(waitLine->text(), QStringLiteral("正在下载验证码……"));
        QVERIFY(!button(&window, "Command1")->isEnabled());

        TypingProbe probe(box(&window, "Text1"));
        QTRY_VERIFY_WITH_TIMEOUT(!window.isLoadingPic(), byMs + kSlackMs);
        const qint64 waited = clock.elapsed();
        QVERIFY2(probe.allArrived(), qPrintable(box(&window, "Text1")->text()));
        QVERIFY2(probe.typed() >= int(waited / 100 / 3), qPrintable(QString::number(probe.typed())));
        QVERIFY2(waited >= notBeforeMs - 100 && waited <= byMs, qPrintable(QString::number(waited)));

        QCOMPARE(window.cursor().shape(), Qt::ArrowCursor);
        QVERIFY(!waitLine->isVisible());
        QVERIFY(button(&window, "Command1")->isEnabled());
        QCOMPARE(isJpeg(fileBytes(ProgramFolder::file(QStringLiteral("code.jpg")))), imageComes);
        if (told.isEmpty()) {
            QVERIFY(s.recorder.messages().isEmpty());
        } else {
            QCOMPARE(s.recorder.messages().size(), 1);
            QCOMPARE(s.recorder.messages()[0].title, QStringLiteral("错误 "));
            QVERIFY2(s.recorder.messages()[0].text.contains(told), qPrintable(s.recorder.messages()[0].text));
            if (!s.at.distance.proxyAddress().isEmpty())
                QVERIFY(s.recorder.messages()[0].text.contains(s.at.distance.proxyAddress()));
        }
    }

    // The configuration window's warm-up through a proxy that never answers: the window takes
    // input at once, and "前去订票" goes on to the login, whose captcha waits for the warm-up
    // (saying so) and is told within seconds.
    void silentNetworkConfigWindow() {
        ServiceFixture s(atDistance(QStringLiteral("silent-proxy")));
        QVERIFY(s.ready());
        QFile stations(stationPath());
        QVERIFY(stations.open(QIODevice::WriteOnly));
        stations.write(StationListConverter::toIni(StationListConverter::parse(s.sim.stationListScript())));
        stations.close();
        writeSetting(QStringLiteral("qsz"), QStringLiteral("北京南"));
        writeSetting(QStringLiteral("zdz"), QStringLiteral("上海虹桥"));
        writeSetting(QStringLiteral("ccrq"), QStringLiteral("2030-03-12"));
        writeSetting(QStringLiteral("ccr"), QStringLiteral("张三"));
        writeSetting(QStringLiteral("sfz"), QStringLiteral("110101199001011237"));
        writeSetting(QStringLiteral("sjh"), QStringLiteral("13800000000"));
        writeSetting(QStringLiteral("cc"),
                     QStringLiteral(R"({"id":"24000000G10B","value":"G1","start_time":"09:00"})"));
        ConfigWindowOptions options;
        options.warmUpTimeoutMs = 60000;
        options.warmUpSilenceMs = kSilenceMs;
        ConfigWindow window(&s.session, options);
        QSignalSpy proceeded(&window, &ConfigWindow::proceedToLogin);
        window.show();
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY(button(&window, "Command2")->isEnabled());
        QVERIFY(s.session.isWarmingUp());
        TypingProbe probe(box(&window, "ccr"));
        QTRY_VERIFY(probe.typed() >= 3);
        QVERIFY(probe.allArrived());
        QVERIFY(s.session.isWarmingUp());
        box(&window, "ccr")->setText(QStringLiteral("张三"));
        QTest::mouseClick(button(&window, "Command2"), Qt::LeftButton);
        QCOMPARE(proceeded.count(), 1);
        QVERIFY(s.session.isWarmingUp());
        QVERIFY2(clock.elapsed() < kSilenceMs, qPrintable(QString::number(clock.elapsed())));

        LoginWindowOptions loginOptions;
        loginOptions.captchaTimeoutMs = 60000;
        loginOptions.captchaSilenceMs = kSilenceMs;
        loginOptions.firstCaptchaDelayMs = 10;
        LoginWindow login(&s.session, loginOptions);
        login.show();
        QTRY_VERIFY(login.isLoadingPic());
        QCOMPARE(control<QLabel>(&login, "captchaWait")->text(), QStringLiteral("正在等待与服务器建立会话……"));
        QCOMPARE(login.cursor().shape(), Qt::BusyCursor);
        TypingProbe loginProbe(box(&login, "Text1"));
        // The warm-up gives up after the silence limit, the captcha after its own.
        QTRY_VERIFY_WITH_TIMEOUT(!login.isLoadingPic(), 2 * kSilenceMs + kSlackMs);
        QVERIFY(loginProbe.allArrived());
        QVERIFY(loginProbe.typed() >= 10);
        QVERIFY(!s.session.isWarmingUp());
        // "配置保存成功!", then the silent proxy.
        QVERIFY2(s.recorder.messages().size() == 2, qPrintable(s.recorder.texts().join(u'|')));
        QVERIFY2(s.recorder.messages()[1].text.contains(s.at.distance.proxyAddress()),
                 qPrintable(s.recorder.messages()[1].text));
        QVERIFY(s.sim.requests().isEmpty());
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
        ServiceFixture s(atDistance(distance));
        QVERIFY(s.ready());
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
