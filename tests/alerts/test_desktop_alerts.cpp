// The desktop alerts: a notice on a private session bus to a notification service of the test's
// own, what happens without a bus, without the service, with a service that never answers, the
// sound switch in config.ini, and the chime the build makes.

#include "alerts/AlertSettings.h"
#include "alerts/DesktopAlerts.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// A private session bus for the test: dbus-daemon started with the session configuration,
// ended when the test is.
class PrivateBus {
public:
    PrivateBus() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty())
            return;
        m_daemon.setProgram(program);
        m_daemon.setArguments(
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        m_daemon.start();
        if (!m_daemon.waitForStarted(5000))
            return;
        QElapsedTimer waited;
        waited.start();
        while (!m_daemon.canReadLine() && waited.elapsed() < 5000)
            m_daemon.waitForReadyRead(100);
        m_address = QString::fromLocal8Bit(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        m_daemon.kill();
        m_daemon.waitForFinished(2000);
    }
    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

// A notification service that keeps every notice it is sent; answerLater holds each answer back
// (a service that is slow or hangs).
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notice {
        QString app;
        QString icon;
        QString summary;
        QString body;
        QVariantMap hints;
        int timeout = 0;
    };
    QList<Notice> notices;
    bool answerLater = false;
    QList<QDBusMessage> heldBack;

public slots:
    uint Notify(const QString& app, uint replacesId, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout, const QDBusMessage& message) {
        Q_UNUSED(replacesId);
        Q_UNUSED(actions);
        notices.append({app, icon, summary, body, hints, timeout});
        if (answerLater) {
            message.setDelayedReply(true);
            heldBack.append(message);
            return 0;
        }
        return uint(notices.size());
    }
};

Alert sampleAlert() {
    return {AlertKind::TicketsFound, QStringLiteral("有票啦！"),
            QStringLiteral("G1 北京南→上海虹桥 2030-03-15 硬座：正在提交订单")};
}

} // namespace

class TestDesktopAlerts : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noticeOnPrivateBus();
    void serviceNeverAnswers();
    void noServiceOnTheBus();
    void noBusAtAll();
    void soundSwitch_data();
    void soundSwitch();
    void noChimePluginLeavesTheRest();
    void chimeIsOurs();

private:
    // The bus with the test's notification service registered on it; null when it cannot be had.
    bool startService();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<NotificationService> m_service;
    QString m_connectionName;
};

void TestDesktopAlerts::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    ProgramFolder::set(m_dir->path());
}

void TestDesktopAlerts::cleanup() {
    if (!m_connectionName.isEmpty()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connectionName.clear();
    }
    m_service.reset();
    m_bus.reset();
    ProgramFolder::reset();
    m_dir.reset();
}

bool TestDesktopAlerts::startService() {
    m_bus = std::make_unique<PrivateBus>();
    if (m_bus->address().isEmpty())
        return false;
    m_connectionName = QStringLiteral("notification-service");
    QDBusConnection connection = QDBusConnection::connectToBus(m_bus->address(), m_connectionName);
    m_service = std::make_unique<NotificationService>();
    return connection.isConnected() &&
           connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), m_service.get(),
                                     QDBusConnection::ExportAllSlots) &&
           connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

void TestDesktopAlerts::noticeOnPrivateBus() {
    QVERIFY2(startService(), "dbus-daemon is needed (scripts/install-deps.sh installs it)");
    DesktopAlertsOptions options;
    options.busAddress = m_bus->address();
    DesktopAlerts alerts(options);
    QVERIFY(alerts.hasBus());
    QSignalSpy delivered(&alerts, &DesktopAlerts::delivered);

    alerts.alert(sampleAlert());
    // Nothing happens inside the call: the booking that raised it goes on at once.
    QCOMPARE(delivered.count(), 0);
    QVERIFY(m_service->notices.isEmpty());

    QTRY_COMPARE(m_service->notices.size(), 1);
    const NotificationService::Notice notice = m_service->notices.first();
    QCOMPARE(notice.summary, QStringLiteral("有票啦！"));
    QCOMPARE(notice.body, QStringLiteral("G1 北京南→上海虹桥 2030-03-15 硬座：正在提交订单"));
    QCOMPARE(notice.app, QStringLiteral("自动订票"));
    QCOMPARE(notice.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("ticket-client"));
    QCOMPARE(delivered.count(), 1);
    QVERIFY(delivered.first().at(1).toInt() & DesktopAlerts::BusNotice);
    QVERIFY(!(delivered.first().at(1).toInt() & DesktopAlerts::TrayMessage));

    // An alert that must be seen stays until it is.
    alerts.alert({AlertKind::CaptchaWindow, QStringLiteral("请输入验证码"), QStringLiteral("G1：就差一步")});
    QTRY_COMPARE(m_service->notices.size(), 2);
    QCOMPARE(m_service->notices[1].hints.value(QStringLiteral("urgency")).toInt(), 2);
    QCOMPARE(m_service->notices[0].hints.value(QStringLiteral("urgency")).toInt(), 1);
}

// A notification service that never answers holds nothing up: the event loop runs on.
void TestDesktopAlerts::serviceNeverAnswers() {
    QVERIFY2(startService(), "dbus-daemon is needed (scripts/install-deps.sh installs it)");
    m_service->answerLater = true;
    DesktopAlertsOptions options;
    options.busAddress = m_bus->address();
    DesktopAlerts alerts(options);
    QSignalSpy delivered(&alerts, &DesktopAlerts::delivered);

    for (int i = 0; i < 3; ++i)
        alerts.alert(sampleAlert());
    QTRY_COMPARE(m_service->notices.size(), 3);
    QCOMPARE(delivered.count(), 3);
    QTimer tick;
    QSignalSpy ticks(&tick, &QTimer::timeout);
    tick.start(10);
    QVERIFY(ticks.wait(1000));
    QCOMPARE(m_service->heldBack.size(), 3);
}

void TestDesktopAlerts::noServiceOnTheBus() {
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(!m_bus->address().isEmpty(), "dbus-daemon is needed (scripts/install-deps.sh installs it)");
    DesktopAlertsOptions options;
    options.busAddress = m_bus->address();
    DesktopAlerts alerts(options);
    QSignalSpy failed(&alerts, &DesktopAlerts::noticeFailed);
    QSignalSpy delivered(&alerts, &DesktopAlerts::delivered);
    alerts.alert(sampleAlert());
    QVERIFY(failed.wait(5000));
    QVERIFY(!failed.first().at(0).toString().isEmpty());
    QCOMPARE(delivered.count(), 1);
}

// No bus, no tray (offscreen), no sound device: the alert does what is left, and says so.
void TestDesktopAlerts::noBusAtAll() {
    DesktopAlertsOptions options;
    options.busAddress = QStringLiteral("unix:path=") + m_dir->filePath(QStringLiteral("no-bus"));
    DesktopAlerts alerts(options);
    QVERIFY(!alerts.hasBus());
    QSignalSpy delivered(&alerts, &DesktopAlerts::delivered);
    alerts.alert(sampleAlert());
    QVERIFY(delivered.wait(2000));
    const int channels = delivered.first().at(1).toInt();
    QVERIFY(!(channels & DesktopAlerts::BusNotice));
    QVERIFY(!(channels & DesktopAlerts::TrayMessage));
    QCOMPARE(delivered.first().at(0).value<Alert>().title, QStringLiteral("有票啦！"));
}

void TestDesktopAlerts::soundSwitch_data() {
    QTest::addColumn<QString>("value"); // "(none)": no such key
    QTest::addColumn<bool>("sound");
    QTest::newRow("no key") << QStringLiteral("(none)") << true;
    QTest::newRow("0") << QStringLiteral("0") << false;
    QTest::newRow("1") << QStringLiteral("1") << true;
    QTest::newRow("blank around 0") << QStringLiteral(" 0 ") << false;
    QTest::newRow("off") << QStringLiteral("off") << false;
    QTest::newRow("empty") << QString() << true;
}

void TestDesktopAlerts::soundSwitch() {
    QFETCH(QString, value);
    QFETCH(bool, sound);
    if (value != u"(none)")
        QVERIFY(IniFile::write(QStringLiteral("提醒"), QStringLiteral("声音"), value, configPath()));
    QCOMPARE(AlertSettings::soundEnabled(), sound);

    DesktopAlertsOptions options;
    options.busAddress = QStringLiteral("unix:path=") + m_dir->filePath(QStringLiteral("no-bus"));
    DesktopAlerts alerts(options);
    // The sound loads whether or not there is a device to play it on.
    QTRY_VERIFY(alerts.soundLoaded());
    QSignalSpy delivered(&alerts, &DesktopAlerts::delivered);
    alerts.alert(sampleAlert());
    QVERIFY(delivered.wait(2000));
    QCOMPARE(bool(delivered.first().at(1).toInt() & DesktopAlerts::Sound), sound);
}

// Without the chime plugin the alert still does the rest, silently.
void TestDesktopAlerts::noChimePluginLeavesTheRest() {
    DesktopAlertsOptions options;
    options.busAddress = QStringLiteral("unix:path=") + m_dir->filePath(QStringLiteral("no-bus"));
    options.chimePlugin = QStringLiteral("libticket_no_such_chime.so");
    QTest::ignoreMessage(QtWarningMsg, "The alerts stay silent: libticket_no_such_chime.so not found");
    DesktopAlerts alerts(options);
    QVERIFY(!alerts.soundLoaded());
    QSignalSpy delivered(&alerts, &DesktopAlerts::delivered);
    alerts.alert(sampleAlert());
    QVERIFY(delivered.wait(2000));
    QCOMPARE(delivered.first().at(1).toInt() & DesktopAlerts::Sound, 0);
}

// The chime the build makes: a short 16-bit PCM WAV, in the program's resources.
void TestDesktopAlerts::chimeIsOurs() {
    QFile file(QStringLiteral(":/alerts/chime.wav"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray wav = file.readAll();
    QVERIFY(wav.size() > 44);
    QCOMPARE(wav.left(4), QByteArray("RIFF"));
    QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
    const auto u16 = [&wav](int at) {
        return quint16(uchar(wav[at])) | quint16(uchar(wav[at + 1])) << 8;
    };
    const auto u32 = [&](int at) {
        return quint32(u16(at)) | quint32(u16(at + 2)) << 16;
    };
    QCOMPARE(u16(20), quint16(1));  // PCM
    QCOMPARE(u16(34), quint16(16)); // bits per sample
    const double seconds = double(u32(40)) / u32(28);
    QVERIFY2(seconds > 0.3 && seconds < 1.5, qPrintable(QString::number(seconds)));
    // Not silence.
    qint16 loudest = 0;
    for (int i = 44; i + 1 < wav.size(); i += 2)
        loudest = qMax<qint16>(loudest, qint16(qAbs(qint16(u16(i)))));
    QVERIFY(loudest > 8000);
}

QTEST_MAIN(TestDesktopAlerts)
#include "test_desktop_alerts.moc"
