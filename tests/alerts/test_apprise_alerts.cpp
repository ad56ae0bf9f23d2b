// The pushes through Apprise, with the real apprise command against real targets on loopback: a
// mail server and an HTTP endpoint of the test's own, named in an Apprise configuration in a
// scratch home folder. Each moment arrives once with its text; the switch and the tag in
// config.ini; a hanging target stopped and logged; a missing apprise and a configuration without
// services logged once; a failing service logged without its address; nothing secret in a
// message; the "提醒设置" window and its "发送测试".

#include "alerts/AlertSettings.h"
#include "alerts/AlertSettingsWindow.h"
#include "alerts/AppriseAlerts.h"
#include "booking/BookingAlerts.h"
#include "messages/QtTranslations.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"
#include "support/PushTargets.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <memory>

namespace {

TripSummary g1Trip() {
    TripSummary trip;
    trip.qsz = QStringLiteral("北京南");
    trip.zdz = QStringLiteral("上海虹桥");
    trip.ccrq = QStringLiteral("2030-03-15");
    trip.zx = QStringLiteral("硬座");
    trip.cc = QStringLiteral("G1");
    return trip;
}

const QString kCookie = QStringLiteral("A1B2C3D4E5F6SESSION");

QStringList titles(const QList<PushMessage>& messages) {
    QStringList result;
    for (const PushMessage& m : messages)
        result.append(m.title);
    return result;
}

} // namespace

class TestAppriseAlerts : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void eachMomentArrivesOnce_data();
    void eachMomentArrivesOnce();
    void switchedOff();
    void tagRoutes();
    void hangingTargetIsStopped();
    void missingAppriseToldOnce();
    void noServicesToldOnce_data();
    void noServicesToldOnce();
    void failingServiceTold();
    void secretsNeverLeave();
    void settingsWindow();
    void settingsWindowInChinese();

private:
    // Pushes through the scratch home's configuration.
    std::unique_ptr<AppriseAlerts> makePush(int timeoutMs = kPushWaitMs, const QString& program = {});
    void setConfig(const QString& key, const QString& value);

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<MailSink> m_mail;
    std::unique_ptr<JsonHook> m_hook;
    std::unique_ptr<AppriseHome> m_home;
};

void TestAppriseAlerts::init() {
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    ProgramFolder::set(m_folder->path());
    m_mail = std::make_unique<MailSink>();
    QVERIFY2(m_mail->ready(), "python3-aiosmtpd is needed (scripts/install-deps.sh installs it)");
    m_hook = std::make_unique<JsonHook>();
    QVERIFY(m_hook->ready());
    m_home = std::make_unique<AppriseHome>();
    QVERIFY(m_home->ready());
    QVERIFY(m_home->configure({m_mail->url(), m_hook->url()}));
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("apprise")).isEmpty(),
             "apprise is needed (scripts/install-deps.sh installs it)");
}

void TestAppriseAlerts::cleanup() {
    m_home.reset();
    m_hook.reset();
    m_mail.reset();
    ProgramFolder::reset();
    m_folder.reset();
}

std::unique_ptr<AppriseAlerts> TestAppriseAlerts::makePush(int timeoutMs, const QString& program) {
    AppriseOptions options;
    options.environment = m_home->environment();
    options.timeoutMs = timeoutMs;
    options.secrets = [] {
        return QStringList{kCookie};
    };
    if (!program.isEmpty())
        options.program = program;
    return std::make_unique<AppriseAlerts>(options);
}

void TestAppriseAlerts::setConfig(const QString& key, const QString& value) {
    QVERIFY(IniFile::write(AlertSettings::kSection, key, value, configPath()));
}

void TestAppriseAlerts::eachMomentArrivesOnce_data() {
    QTest::addColumn<Alert>("alert");
    const TripSummary trip = g1Trip();
    QTest::newRow("tickets found") << BookingAlerts::ticketsFound(trip);
    QTest::newRow("order captcha waiting") << BookingAlerts::captchaWindow(trip);
    QTest::newRow("order placed") << BookingAlerts::orderPlaced(
        trip, BookingAlerts::paymentDeadline(
                  QDateTime(QDate(2030, 3, 10), QTime(2, 15), QTimeZone::utc()).toMSecsSinceEpoch(), true));
    QTest::newRow("5 minutes to pay") << BookingAlerts::paymentReminder(trip, 5);
    QTest::newRow("1 minute to pay") << BookingAlerts::paymentReminder(trip, 1);
    QTest::newRow("gave up") << BookingAlerts::failed(trip, QStringLiteral("token失败"));
    QTest::newRow("failed") << BookingAlerts::failed(trip, QStringLiteral("出错了！"));
    QTest::newRow("login lost") << Alert{AlertKind::LoginLost, QStringLiteral("登录已失效"),
                                         QStringLiteral("G1 北京南→上海虹桥 2030-03-15 硬座：请重新登录")};
}

// Raised twice in a row, the moment arrives once by mail and once at the HTTP endpoint, with its
// title and body; the activity log has one line for it.
void TestAppriseAlerts::eachMomentArrivesOnce() {
    QFETCH(Alert, alert);
    const auto push = makePush();
    QSignalSpy lines(push.get(), &AppriseAlerts::logLine);
    QSignalSpy sending(push.get(), &AppriseAlerts::sending);
    QSignalSpy finished(push.get(), &AppriseAlerts::finished);
    push->alert(alert);
    push->alert(alert);
    QCOMPARE(sending.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kPushWaitMs);
    QCOMPARE(m_hook->messages().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_mail->messages().size(), 1, 5000);
    const PushMessage http = m_hook->messages().first();
    const PushMessage mail = m_mail->messages().first();
    QCOMPARE(http.title, alert.title);
    QCOMPARE(http.body, alert.body);
    QCOMPARE(mail.title, alert.title);
    QCOMPARE(mail.body, alert.body);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().at(0).toString(), QStringLiteral("已推送「%1」").arg(alert.title));

    // The same moment again, once another came between: it is a new occasion and goes out.
    push->alert({AlertKind::TicketsFound, QStringLiteral("其间"), QStringLiteral("另一条")});
    push->alert(alert);
    QCOMPARE(sending.size(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, kPushWaitMs);
    QCOMPARE(m_hook->messages().size(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(m_mail->messages().size(), 3, 5000);
    QCOMPARE(titles(m_hook->messages()).count(alert.title), 2);
}

void TestAppriseAlerts::switchedOff() {
    const auto push = makePush();
    setConfig(AlertSettings::kPushKey, QStringLiteral("0"));
    QSignalSpy finished(push.get(), &AppriseAlerts::finished);
    push->alert({AlertKind::TicketsFound, QStringLiteral("关着"), QStringLiteral("不该送出")});
    // On again: the first message to arrive is the one sent after.
    setConfig(AlertSettings::kPushKey, QStringLiteral("1"));
    push->alert({AlertKind::TicketsFound, QStringLiteral("开着"), QStringLiteral("送出")});
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kPushWaitMs);
    QCOMPARE(titles(m_hook->messages()), QStringList{QStringLiteral("开着")});
    QCOMPARE(titles(m_mail->messages()), QStringList{QStringLiteral("开着")});
}

// "推送标签": only the services with that tag get the messages.
void TestAppriseAlerts::tagRoutes() {
    QVERIFY(m_home->configure({m_mail->url(), QStringLiteral("phone=") + m_hook->url()}));
    setConfig(AlertSettings::kPushTagKey, QStringLiteral("phone"));
    const auto push = makePush();
    QSignalSpy finished(push.get(), &AppriseAlerts::finished);
    push->alert({AlertKind::OrderPlaced, QStringLiteral("订到了！"), QStringLiteral("只发手机")});
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kPushWaitMs);
    QCOMPARE(finished.first().at(0).value<AppriseResult>().outcome, AppriseResult::Sent);
    QCOMPARE(titles(m_hook->messages()), QStringList{QStringLiteral("订到了！")});
    QVERIFY(m_mail->messages().isEmpty());
}

// A service that never answers: the run is stopped at the time-out, the connection goes with it,
// and the log says so once.
void TestAppriseAlerts::hangingTargetIsStopped() {
    QVERIFY(m_home->configure({m_hook->url(QStringLiteral("rto=300"))}));
    m_hook->setStatus(0);
    // Long enough for python to start and post even on a busy machine.
    const auto push = makePush(10000);
    QSignalSpy lines(push.get(), &AppriseAlerts::logLine);
    QSignalSpy finished(push.get(), &AppriseAlerts::finished);
    QElapsedTimer clock;
    clock.start();
    push->alert({AlertKind::CaptchaWindow, QStringLiteral("请输入验证码"), QStringLiteral("挂住")});
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kPushWaitMs);
    QVERIFY(clock.elapsed() >= 10000);
    const auto result = finished.first().at(0).value<AppriseResult>();
    QCOMPARE(result.outcome, AppriseResult::TimedOut);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().at(0).toString(),
             QStringLiteral("推送「请输入验证码」没有送到：apprise 10 秒没有结束，已停止"));
    // The post that hung: its connection ended with the run.
    QCOMPARE(m_hook->messages().size(), 1);
    QTRY_COMPARE(m_hook->openConnections(), 0);
}

void TestAppriseAlerts::missingAppriseToldOnce() {
    const auto push = makePush(kPushWaitMs, m_folder->filePath(QStringLiteral("no-such-apprise")));
    QSignalSpy lines(push.get(), &AppriseAlerts::logLine);
    QSignalSpy finished(push.get(), &AppriseAlerts::finished);
    for (const QString& title : {QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三")})
        push->alert({AlertKind::TicketsFound, title, QStringLiteral("正文")});
    QTRY_COMPARE(finished.size(), 3);
    for (const QList<QVariant>& args : finished)
        QCOMPARE(args.at(0).value<AppriseResult>().outcome, AppriseResult::NotInstalled);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().at(0).toString(),
             QStringLiteral("推送没有发出：找不到 apprise 命令（请安装 Debian 软件包 apprise）"));
    QVERIFY(push->programPath().isEmpty());
}

void TestAppriseAlerts::noServicesToldOnce_data() {
    QTest::addColumn<QStringList>("config"); // empty: no file at all
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("line");
    QTest::newRow("no configuration")
        << QStringList() << QString()
        << QStringLiteral(
               "推送没有发出：Apprise 的配置里没有服务（在 ~/.config/apprise/apprise 里每行写一个服务地址）");
    QTest::newRow("only a comment")
        << QStringList{QStringLiteral("# nothing yet")} << QString()
        << QStringLiteral(
               "推送没有发出：Apprise 的配置里没有服务（在 ~/.config/apprise/apprise 里每行写一个服务地址）");
    QTest::newRow("no service with the tag")
        << QStringList{QStringLiteral("mail=mailto://127.0.0.1:9?from=a@example.com&to=b@example.com")}
        << QStringLiteral("phone") << QStringLiteral("推送没有发出：Apprise 的配置里没有标签为「phone」的服务");
}

void TestAppriseAlerts::noServicesToldOnce() {
    QFETCH(QStringList, config);
    QFETCH(QString, tag);
    QFETCH(QString, line);
    if (config.isEmpty())
        QVERIFY(QFile::remove(m_home->configFile()));
    else
        QVERIFY(m_home->configure(config));
    setConfig(AlertSettings::kPushTagKey, tag);
    const auto push = makePush();
    QSignalSpy lines(push.get(), &AppriseAlerts::logLine);
    QSignalSpy finished(push.get(), &AppriseAlerts::finished);
    push->alert({AlertKind::TicketsFound, QStringLiteral("有票啦！"), QStringLiteral("一")});
    push->alert({AlertKind::CaptchaWindow, QStringLiteral("请输入验证码"), QStringLiteral("二")});
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kPushWaitMs);
    for (const QList<QVariant>& args : finished)
        QCOMPARE(args.at(0).value<AppriseResult>().outcome, AppriseResult::NoServices);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().at(0).toString(), line);
}

// The HTTP endpoint refuses; the mail goes all the same. One line for each message, naming the
// trouble but not the service's address, which may carry its password.
void TestAppriseAlerts::failingServiceTold() {
    const QString password = QStringLiteral("hookPassw0rd");
    // Apprise names a line it cannot read, with most of its password masked: none of it is shown.
    const QString withPassword =
        m_hook->url().replace(QStringLiteral("json://"), QStringLiteral("json://user:") + password + u'@');
    QVERIFY(m_home->configure({m_mail->url(), withPassword,
                               QStringLiteral("nosuch://someone:") + password + QStringLiteral("@example.com/")}));
    m_hook->setStatus(500);
    const auto push = makePush();
    QSignalSpy lines(push.get(), &AppriseAlerts::logLine);
    QSignalSpy finished(push.get(), &AppriseAlerts::finished);
    push->alert({AlertKind::TicketsFound, QStringLiteral("有票啦！"), QStringLiteral("一")});
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kPushWaitMs);
    push->alert({AlertKind::CaptchaWindow, QStringLiteral("请输入验证码"), QStringLiteral("二")});
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kPushWaitMs);
    QCOMPARE(titles(m_mail->messages()), QStringList({QStringLiteral("有票啦！"), QStringLiteral("请输入验证码")}));
    QCOMPARE(lines.size(), 2);
    for (const QList<QVariant>& args : lines) {
        const QString line = args.at(0).toString();
        QVERIFY2(line.contains(QStringLiteral("没有全部送到：")) && line.contains(u"500"), qPrintable(line));
        QVERIFY(!line.contains(password));
    }
    for (const QList<QVariant>& args : finished) {
        const auto result = args.at(0).value<AppriseResult>();
        QCOMPARE(result.outcome, AppriseResult::Failed);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.output.contains(QStringLiteral("nosuch://…")), qPrintable(result.output));
        QVERIFY2(!result.output.contains(QStringLiteral("someone")), qPrintable(result.output));
    }
}

// A cookie value never leaves, wherever it might have got into a message.
void TestAppriseAlerts::secretsNeverLeave() {
    const auto push = makePush();
    QSignalSpy finished(push.get(), &AppriseAlerts::finished);
    push->alert({AlertKind::LoginLost, QStringLiteral("登录已失效"), QStringLiteral("会话 ") + kCookie + u'。'});
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kPushWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_mail->messages().size(), 1, kPushWaitMs);
    QCOMPARE(m_hook->messages().first().body, QStringLiteral("会话 ***。"));
    QCOMPARE(m_mail->messages().first().body, QStringLiteral("会话 ***。"));
    QVERIFY(!m_hook->messages().first().raw.contains(kCookie));
    QVERIFY(!m_mail->messages().first().raw.contains(kCookie));
}

// "提醒设置": the configuration's place, the command, the switch; "发送测试" shows Apprise's answer.
void TestAppriseAlerts::settingsWindow() {
    const auto push = makePush();
    AlertSettingsWindow window(push.get());
    window.show();
    auto* place = window.findChild<QLabel*>(QStringLiteral("configPlace"));
    auto* state = window.findChild<QLabel*>(QStringLiteral("appriseState"));
    auto* pushState = window.findChild<QLabel*>(QStringLiteral("pushState"));
    auto* send = window.findChild<QPushButton*>(QStringLiteral("sendTest"));
    auto* answer = window.findChild<QPlainTextEdit*>(QStringLiteral("testAnswer"));
    auto* outcome = window.findChild<QLabel*>(QStringLiteral("testOutcome"));
    QVERIFY(place && state && pushState && send && answer && outcome);
    QCOMPARE(place->text(), m_home->configFile());
    QCOMPARE(state->text(), QStringLiteral("已安装：") + QStandardPaths::findExecutable(QStringLiteral("apprise")));
    QVERIFY2(pushState->text().startsWith(QStringLiteral("开")), qPrintable(pushState->text()));

    QTest::mouseClick(send, Qt::LeftButton);
    QVERIFY(!send->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), kPushWaitMs);
    QCOMPARE(outcome->text(), QStringLiteral("已送出"));
    QVERIFY2(answer->toPlainText().contains(QStringLiteral("Sent Email notification")),
             qPrintable(answer->toPlainText()));
    QVERIFY(answer->toPlainText().contains(QStringLiteral("Sent JSON POST notification")));
    QVERIFY(answer->toPlainText().contains(QStringLiteral("退出码 0")));
    QVERIFY(!answer->toPlainText().contains(QStringLiteral("127.0.0.1:")));
    QCOMPARE(titles(m_hook->messages()), QStringList{QStringLiteral("自动订票：测试推送")});

    // No configuration, pushes off: the window says so, and the test tells what went wrong.
    QVERIFY(QFile::remove(m_home->configFile()));
    setConfig(AlertSettings::kPushKey, QStringLiteral("0"));
    window.refresh();
    QCOMPARE(place->text(), QStringLiteral("还没有。新建 ~/.config/apprise/apprise，每行写一个服务地址"));
    QCOMPARE(pushState->text(), QStringLiteral("关（config.ini 里 [提醒] 推送=0）"));
    QTest::mouseClick(send, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), kPushWaitMs);
    QVERIFY2(outcome->text().contains(QStringLiteral("没有服务")), qPrintable(outcome->text()));
    QVERIFY(answer->toPlainText().contains(QStringLiteral("退出码 1")));
}

// With Qt's translations loaded, the window's Qt-made button reads as on a Chinese desktop.
void TestAppriseAlerts::settingsWindowInChinese() {
    QVERIFY2(QtTranslations::installChinese(), "Qt's Chinese translations (qt6-translations-l10n) are not installed");
    const auto push = makePush();
    AlertSettingsWindow window(push.get());
    window.show();
    auto* buttons = window.findChild<QDialogButtonBox*>();
    QVERIFY(buttons && buttons->button(QDialogButtonBox::Close));
    QCOMPARE(buttons->button(QDialogButtonBox::Close)->text(), QStringLiteral("关闭"));
}

QTEST_MAIN(TestAppriseAlerts)
#include "test_apprise_alerts.moc"
