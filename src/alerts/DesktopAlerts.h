#pragma once

#include "alerts/Alerts.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class ChimePlayer;
class QSystemTrayIcon;

struct DesktopAlertsOptions {
    // The bus of the desktop's notification service. Empty: the session bus, when the desktop
    // has one (DBUS_SESSION_BUS_ADDRESS, or the user's bus under XDG_RUNTIME_DIR); none is
    // started for us.
    QString busAddress;
    // Falls back to a message from a tray icon when no notification service answers.
    bool trayFallback = true;
    // The sound: a short chime of our own, built into the program.
    QUrl sound = QUrl(QStringLiteral("qrc:/alerts/chime.wav"));
    // The plugin that plays it (ProgramPlugins).
    QString chimePlugin = QStringLiteral("libticket_chime.so");
};

// Raises an alert on the desktop, in three ways, each as far as the desktop allows:
//  - the taskbar entries of the program's windows ask for attention (QApplication::alert), unless
//    one of them is the active window;
//  - a desktop notice with the alert's title and body, through the notification service on the
//    session bus (org.freedesktop.Notifications, Notify); where there is no bus, or the call
//    fails, a message from a tray icon; where there is no tray either, nothing more;
//  - a short sound, unless config.ini turns it off ("提醒" / "声音=0"), played by the chime plugin
//    (ChimePlayer), opened when the alerts are made.
//
// alert() only queues the work; it runs from the event loop, sends the notice without waiting
// for its answer and starts the sound without waiting for it to end, so no booking step waits on
// an alert. No sound device (or no chime plugin), no bus, no tray: the alert does what is left
// and says nothing.
class DesktopAlerts : public QObject, public AlertSink {
    Q_OBJECT
public:
    // What an alert did, for delivered().
    enum Channel {
        Attention = 0x1,   // asked for attention (the windows were not active)
        BusNotice = 0x2,   // the Notify call was sent on the bus
        TrayMessage = 0x4, // the tray icon showed a message
        Sound = 0x8,       // the sound was started
    };

    explicit DesktopAlerts(DesktopAlertsOptions options = {}, QObject* parent = nullptr);
    ~DesktopAlerts() override;

    void alert(const Alert& alert) override;

    // Whether a bus is connected for notices.
    bool hasBus() const { return m_bus.isConnected(); }
    // Whether the sound is loaded and can be played (a sound device is another matter).
    bool soundLoaded() const;

signals:
    // An alert has been raised: the Channel flags of what it did.
    void delivered(const Alert& alert, int channels);
    // The notification service answered a notice with an error (the tray took over, where there is one).
    void noticeFailed(const QString& error);

private:
    void deliver(const Alert& alert);
    bool sendBusNotice(const Alert& alert);
    bool showTrayMessage(const Alert& alert);

    DesktopAlertsOptions m_options;
    QDBusConnection m_bus;
    QString m_busConnectionName;
    ChimePlayer* m_sound = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
};
