// The client's windows from the start, driven as a person would (typing into the boxes,
// clicking the buttons), against the simulated service over real HTTP, messages recorded.

#include "BrowserController.h"
#include "BrowserWindow.h"
#include "ClientFlow.h"
#include "IniFile.h"
#include "Messages.h"
#include "ProgramClosing.h"
#include "ProgramFolder.h"
#include "SelectedTrain.h"
#include "SimService.h"
#include "SiteChannel.h"
#include "SiteSession.h"
#include "StationListConverter.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

namespace {

const QString kUser = QStringLiteral("demo");
const QString kPassword = QStringLiteral("pass word&1");
const QString kTripSection = QStringLiteral("购票配置");
const QString kLoginPath = QStringLiteral("/otsweb/loginAction.do");
const QString kMainPath = QStringLiteral("/otsweb/main.jsp");

// A program folder with the station table made from the service's list and config.ini pointing
// at the service, the trip stored; its own service with the account and the train; a session,
// a recorder, and the flow with short time-outs.
class Env {
public:
    Env() {
        if (!dir.isValid() || !sim.start())
            return;
        ProgramFolder::set(dir.path());
        QFile stations(stationPath());
        if (!stations.open(QIODevice::WriteOnly))
            return;
        stations.write(StationListConverter::toIni(StationListConverter::parse(sim.stationListScript())));
        stations.close();
        sim.addAccount(kUser, kPassword);
        SimTrain train;
        train.id = QStringLiteral("24000000G10B");
        train.code = QStringLiteral("G1");
        train.fromTelecode = QStringLiteral("VNP");
        train.toTelecode = QStringLiteral("AOH");
        train.startTime = QStringLiteral("09:00");
        train.arriveTime = QStringLiteral("13:48");
        train.duration = QStringLiteral("04:48");
        train.seats.hardSeat = QStringLiteral("有");
        sim.addTrain(train);
        const struct {
            const char* key;
            QString value;
        } trip[] = {
            {"qsz", QStringLiteral("北京南")},
            {"zdz", QStringLiteral("上海虹桥")},
            {"ccrq", QStringLiteral("2030-03-15")},
            {"zx", QStringLiteral("硬座")},
            {"ccr", QStringLiteral("张三")},
            {"sfz", QStringLiteral("110101199001011234")},
            {"sjh", QStringLiteral("13800138000")},
            {"wz", QStringLiteral("1")},
            {"cc", QStringLiteral(R"({"id":"24000000G10B","value":"G1","start_time":"09:00"})")},
        };
        bool written = IniFile::write(QStringLiteral("服务"), QStringLiteral("base"), sim.baseUrl(), configPath());
        for (const auto& [key, value] : trip)
            written = written && IniFile::write(kTripSection, QLatin1String(key), value, configPath());
        m_ready = written;
    }
    bool ready() const { return m_ready; }

    static ClientFlowOptions options() {
        ClientFlowOptions o;
        o.config.warmUpTimeoutMs = 5000;
        o.config.trainListTimeoutMs = 5000;
        o.config.today = [] {
            return QDate(2030, 3, 10);
        };
        o.login.postTimeoutMs = 5000;
        o.login.captchaTimeoutMs = 5000;
        o.login.firstCaptchaDelayMs = 10;
#ifdef TICKET_HAS_BOOKING_WINDOW
        o.booking.pollIntervalMs = 100;
        o.booking.queryTimeoutMs = 2000;
        o.booking.orderTimeoutMs = 5000;
        o.booking.keepAliveIntervalMs = 60000;
        o.booking.keepAliveTimeoutMs = 2000;
        o.booking.captchaTimeoutMs = 5000;
        o.booking.today = [] {
            return QDate(2030, 3, 10);
        };
#endif
        return o;
    }

    QString sessionId() const {
        for (const QNetworkCookie& c : session.cookieJar()->cookies()) {
            if (c.name() == "JSESSIONID")
                return QString::fromLatin1(c.value());
        }
        return {};
    }

    QList<SimRequest> requestsFor(const QString& path) const {
        QList<SimRequest> result;
        for (const SimRequest& r : sim.requests()) {
            if (r.path == path)
                result.append(r);
        }
        return result;
    }

    QTemporaryDir dir;
    SimService sim;
    SiteSession session;
    MessageRecorder recorder;

private:
    bool m_ready = false;
};

template <class T> T* control(QWidget* window, const char* name) {
    return window ? window->findChild<T*>(QLatin1String(name)) : nullptr;
}
QPushButton* button(QWidget* w, const char* name) {
    return control<QPushButton>(w, name);
}
QLineEdit* box(QWidget* w, const char* name) {
    return control<QLineEdit>(w, name);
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

} // namespace

class TestFlow : public QObject {
    Q_OBJECT
private slots:
    void init() { SelectedTrain::reset(); }
    void cleanup() {
        SelectedTrain::reset();
        ProgramFolder::reset();
        ProgramClosing::reset();
    }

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
#ifdef TICKET_HAS_BOOKING_WINDOW
        QVERIFY(flow.bookingWindow());
        QVERIFY(flow.bookingWindow()->isVisible());
        QCOMPARE(QApplication::activeWindow(), flow.bookingWindow());
#endif
        QVERIFY(env.recorder.texts() == QStringList{"配置保存成功!"});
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

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestFlow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_flow.moc"
