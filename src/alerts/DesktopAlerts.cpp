#include "alerts/DesktopAlerts.h"

#include "alerts/AlertSettings.h"
#include "alerts/ChimePlayer.h"
#include "messages/Messages.h"
#include "settings/ProgramPlugins.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QVariantMap>
#include <QWidget>

#include <atomic>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The address of the desktop's session bus, or "" when the desktop has none. Without this check
// the bus library would try to start a bus of its own ("autolaunch"), which outlives the program.
QString sessionBusAddress() {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return QString::fromLocal8Bit(address);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QString socket = QString::fromLocal8Bit(runtime) + QStringLiteral("/bus");
        if (QFileInfo(socket).exists())
            return QStringLiteral("unix:path=") + socket;
    }
    return {};
}

QString newConnectionName() {
    static std::atomic<int> serial{0};
    return QStringLiteral("ticket-alerts-%1").arg(++serial);
}

// Urgent alerts stay on screen until the user sees them.
bool isUrgent(AlertKind kind) {
    return kind == AlertKind::CaptchaWindow || kind == AlertKind::PaymentReminder || kind == AlertKind::OrderPlaced ||
           kind == AlertKind::LoginLost;
}

} // namespace

DesktopAlerts::DesktopAlerts(DesktopAlertsOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_bus(QString()) {
    // Everything that may take a moment (connecting to the bus, loading the sound) happens here,
    // when the window is made, so that an alert itself costs next to nothing.
    const QString address = m_options.busAddress.isEmpty() ? sessionBusAddress() : m_options.busAddress;
    if (!address.isEmpty()) {
        m_busConnectionName = newConnectionName();
        m_bus = QDBusConnection::connectToBus(address, m_busConnectionName);
    }
    if (m_options.sound.isValid()) {
        QString problem;
        if (auto* chime = qobject_cast<ChimePlayerFactory*>(ProgramPlugins::load(m_options.chimePlugin, &problem)))
            m_sound = chime->create(m_options.sound, this);
        else
            qWarning("The alerts stay silent: %s", qUtf8Printable(problem));
    }
}

DesktopAlerts::~DesktopAlerts() {
    if (!m_busConnectionName.isEmpty()) {
        m_bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(m_busConnectionName);
    }
}

bool DesktopAlerts::soundLoaded() const {
    return m_sound && m_sound->ready();
}

void DesktopAlerts::alert(const Alert& alert) {
    QMetaObject::invokeMethod(
        this, [this, alert] { deliver(alert); }, Qt::QueuedConnection);
}

void DesktopAlerts::deliver(const Alert& alert) {
    int channels = 0;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) && !QApplication::activeWindow()) {
        // The taskbar entries of the program's open windows; nothing when the user is looking
        // at one of them already.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible()) {
                QApplication::alert(window);
                channels |= Attention;
            }
        }
    }
    if (sendBusNotice(alert))
        channels |= BusNotice;
    else if (showTrayMessage(alert))
        channels |= TrayMessage;
    if (m_sound && AlertSettings::soundEnabled()) {
        // Returns at once; without a sound device the effect stays silent.
        m_sound->play();
        if (soundLoaded())
            channels |= Sound;
    }
    emit delivered(alert, channels);
}

bool DesktopAlerts::sendBusNotice(const Alert& alert) {
    if (!m_bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(isUrgent(alert.kind) ? 2 : 1));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("ticket-client"));
    call << Messages::applicationTitle() << uint(0) << QStringLiteral("ticket-client") << alert.title << alert.body
         << QStringList() << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, alert] {
        watcher->deleteLater();
        if (!watcher->isError())
            return;
        // No notification service after all: the tray tells it, where there is one.
        emit noticeFailed(watcher->error().message());
        showTrayMessage(alert);
    });
    return true;
}

bool DesktopAlerts::showTrayMessage(const Alert& alert) {
    if (!m_options.trayFallback || !qobject_cast<QApplication*>(QCoreApplication::instance()) ||
        !QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(QApplication::windowIcon(), this);
        m_tray->setToolTip(Messages::applicationTitle());
    }
    m_tray->show();
    m_tray->showMessage(alert.title, alert.body,
                        isUrgent(alert.kind) ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
    return true;
}
