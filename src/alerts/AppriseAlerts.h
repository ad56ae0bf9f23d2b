#pragma once

#include "alerts/Alerts.h"

#include <QMetaType>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

struct AppriseOptions {
    // The command; a bare name is looked up on PATH.
    QString program = QStringLiteral("apprise");
    // A run that has not ended by then is stopped (a service that never answers, say).
    int timeoutMs = 30000;
    // The environment apprise runs in (its HOME says where apprise finds its configuration);
    // empty: the program's own.
    QProcessEnvironment environment;
    // Values that must never leave in a message (the session's cookies), asked at each alert.
    std::function<QStringList()> secrets;
};

// What came of one run of apprise.
struct AppriseResult {
    enum Outcome {
        Sent,         // every service took the message
        NotInstalled, // the command could not be started
        NoServices,   // apprise found no service to send to (no configuration, or none with the tag)
        Failed,       // a service refused the message, or apprise failed
        TimedOut,     // the run did not end in time and was stopped
    };
    Outcome outcome = Failed;
    QString title; // the message's title
    QString tag;   // the tag it went with, or ""
    int exitCode = -1;
    // What apprise said (its standard output and error), with every address cut to its scheme,
    // so that no token or password in a service's address is shown or logged.
    QString output;
    int timeoutMs = 0;

    // One plain line for the activity log.
    QString summary() const;
};

Q_DECLARE_METATYPE(AppriseResult)

class AppriseRunner;

// Pushes the booking's alerts to the user's phone or mail through Apprise: each alert runs the
// apprise command once, the alert's title and body as its arguments (never through a shell).
// Apprise reads the services from its own configuration (~/.config/apprise/apprise and its other
// default places); config.ini only switches the pushes ("提醒" / "推送=0") and may name a tag
// ("推送标签"). An alert equal to the one pushed just before it is not pushed again.
//
// The runs happen on a thread of their own, so starting a process never holds up the window
// thread: alert() only hands the message over and returns; apprise runs at a low processor
// priority, so that it takes little time from the booking. What came of each run arrives with
// finished(); logLine() gives the plain line for the activity log: one for each message sent or
// lost, and one only for a missing apprise or a configuration without services, however many
// messages meet it.
//
//   AppriseAlerts push({}, window);
//   connect(&push, &AppriseAlerts::logLine, log, &ActivityLog::note);
//   push.alert(alert);
class AppriseAlerts : public QObject, public AlertSink {
    Q_OBJECT
public:
    explicit AppriseAlerts(AppriseOptions options = {}, QObject* parent = nullptr);
    // Stops the runs still under way.
    ~AppriseAlerts() override;

    void alert(const Alert& alert) override;

    // A test message, sent whether the pushes are switched on or not; what apprise answered
    // (told at length) comes with testFinished().
    void sendTest();

    // The command's path, or "" when it is not installed.
    QString programPath() const;
    // Where apprise looks for its configuration (it reads every one of them that exists), each
    // with "~" for the home folder.
    static QStringList configLocations();
    // The one of them to make when there is none.
    static QString newConfigLocation() { return QStringLiteral("~/.config/apprise/apprise"); }
    // Those of them that exist, in full, for this environment.
    QStringList existingConfigFiles() const;
    // The configuration named by the environment instead (APPRISE_CONFIG / APPRISE_URLS), or "".
    QString configFromEnvironment() const;

signals:
    // A message handed over to apprise, at once (its title, as it will be sent).
    void sending(const QString& title);
    // What came of its run, later.
    void finished(const AppriseResult& result);
    void testFinished(const AppriseResult& result);
    void logLine(const QString& line);

private:
    void send(const Alert& alert, bool test);
    void report(const AppriseResult& result, bool test);
    QString home() const;

    AppriseOptions m_options;
    QThread m_thread;
    AppriseRunner* m_runner;
    Alert m_lastPushed;
    bool m_pushedAny = false;
    bool m_toldNotInstalled = false;
    bool m_toldNoServices = false;
};
