#include "alerts/AppriseAlerts.h"

#include "alerts/AlertSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <sys/resource.h>

namespace {

// What apprise prints when it has no service at all (then exit code 1, with its usage text).
const QString kNoServicesText = QStringLiteral("You must specify at least one server URL");
// Exit code 3: services are configured, but none matched (an empty file, or no service with the tag).
constexpr int kExitNoneMatched = 3;
// Secrets shorter than this are common words or numbers; masking them would blot the message.
constexpr qsizetype kShortestSecret = 6;
constexpr qsizetype kOutputKept = 8000;
constexpr int kNiceness = 10;

const QString kTestTitle = QStringLiteral("自动订票：测试推送");
const QString kTestBody = QStringLiteral("这是一条测试消息。订票时有票、下单、付款和登录失效都会这样推送给你。");

// "mailto://user:password@host" -> "mailto://…": a service's address may carry its password or token.
QString cutAddresses(QString text) {
    static const QRegularExpression address(QStringLiteral(R"(\b([A-Za-z][A-Za-z0-9+.\-]*)://[^\s'"<>]*)"));
    return text.replace(address, QStringLiteral("\\1://…"));
}

QString maskSecrets(QString text, const QStringList& secrets) {
    for (const QString& secret : secrets) {
        if (secret.size() >= kShortestSecret)
            text.replace(secret, QStringLiteral("***"));
    }
    return text;
}

// The last warning or error apprise logged ("2030-03-10 10:00:00,000 - WARNING - text"), its text only.
QString lastComplaint(const QString& output) {
    static const QRegularExpression complaint(QStringLiteral(R"( - (?:ERROR|WARNING|CRITICAL) - (.*)$)"),
                                              QRegularExpression::MultilineOption);
    QString last;
    for (auto it = complaint.globalMatch(output); it.hasNext();)
        last = it.next().captured(1).trimmed();
    return last;
}

QString expandHome(const QString& path, const QString& home) {
    return path.startsWith(u'~') ? home + path.mid(1) : path;
}

} // namespace

QString AppriseResult::summary() const {
    switch (outcome) {
    case Sent:
        return QStringLiteral("已推送「%1」").arg(title);
    case NotInstalled:
        return QStringLiteral("推送没有发出：找不到 apprise 命令（请安装 Debian 软件包 apprise）");
    case NoServices:
        if (!tag.isEmpty())
            return QStringLiteral("推送没有发出：Apprise 的配置里没有标签为「%1」的服务").arg(tag);
        return QStringLiteral(
            "推送没有发出：Apprise 的配置里没有服务（在 ~/.config/apprise/apprise 里每行写一个服务地址）");
    case Failed: {
        const QString why = lastComplaint(output);
        return QStringLiteral("推送「%1」没有全部送到：%2")
            .arg(title, why.isEmpty() ? QStringLiteral("apprise 以退出码 %1 结束").arg(exitCode) : why);
    }
    case TimedOut:
        return QStringLiteral("推送「%1」没有送到：apprise %2 秒没有结束，已停止").arg(title).arg(timeoutMs / 1000.0);
    }
    return {};
}

// Runs apprise, one process per message, on the thread it lives on. done() is called on that
// thread once per run.
class AppriseRunner : public QObject {
public:
    AppriseRunner(const AppriseOptions& options, std::function<void(const AppriseResult&, bool)> done)
        : m_program(options.program), m_timeoutMs(options.timeoutMs), m_environment(options.environment),
          m_done(std::move(done)) {}

    void run(const QString& title, const QString& body, const QString& tag, bool test) {
        auto* process = new QProcess(this);
        process->setProcessChannelMode(QProcess::MergedChannels);
        // Python starting up takes a good half second of processor time; at a low priority it
        // takes little of what the booking needs, which matters on a busy machine with few cores.
        // Not the lowest: there a busy machine would starve it past its time-out.
        process->setChildProcessModifier([] { ::setpriority(PRIO_PROCESS, 0, kNiceness); });
        if (!m_environment.isEmpty())
            process->setProcessEnvironment(m_environment);
        // "--title=…": a title or body that begins with "-" is still taken as text. Warnings
        // (-v) tell which service failed; the test also shows what was sent (-vv).
        QStringList arguments{test ? QStringLiteral("-vv") : QStringLiteral("-v"), QStringLiteral("--title=") + title,
                              QStringLiteral("--body=") + body};
        if (!tag.isEmpty())
            arguments << QStringLiteral("--tag=") + tag;

        auto result = std::make_shared<AppriseResult>();
        result->title = title;
        result->tag = tag;
        result->timeoutMs = m_timeoutMs;
        auto* timer = new QTimer(process);
        timer->setTimerType(Qt::PreciseTimer); // a coarse timer may end the run up to 5 % early
        timer->setSingleShot(true);
        auto ended = std::make_shared<bool>(false);
        const auto finish = [this, process, result, ended, timer, test] {
            if (*ended)
                return;
            *ended = true;
            timer->stop();
            QString output = QString::fromUtf8(process->readAll());
            // Without a service apprise adds its usage text, which says nothing to our user.
            const qsizetype usage = output.indexOf(QStringLiteral("Usage:"));
            if (usage >= 0)
                output.truncate(usage);
            result->output = cutAddresses(output.right(kOutputKept)).trimmed();
            process->deleteLater();
            m_done(*result, test);
        };
        connect(timer, &QTimer::timeout, process, [process, result] {
            result->outcome = AppriseResult::TimedOut;
            process->kill();
        });
        connect(process, &QProcess::errorOccurred, process, [result, finish](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return; // a crash or a kill ends with finished() as well
            result->outcome = AppriseResult::NotInstalled;
            finish();
        });
        connect(process, &QProcess::finished, process,
                [process, result, finish](int exitCode, QProcess::ExitStatus status) {
                    result->exitCode = status == QProcess::NormalExit ? exitCode : -1;
                    if (result->outcome != AppriseResult::TimedOut) {
                        const QString output = QString::fromUtf8(process->peek(process->bytesAvailable()));
                        if (status == QProcess::NormalExit && exitCode == 0)
                            result->outcome = AppriseResult::Sent;
                        else if (status == QProcess::NormalExit &&
                                 (exitCode == kExitNoneMatched || output.contains(kNoServicesText)))
                            result->outcome = AppriseResult::NoServices;
                        else
                            result->outcome = AppriseResult::Failed;
                    }
                    finish();
                });
        timer->start(m_timeoutMs);
        process->start(m_program, arguments);
        // apprise reads the body from its input when it has none; ours has one, and nothing waits there.
        process->closeWriteChannel();
    }

private:
    QString m_program;
    int m_timeoutMs;
    QProcessEnvironment m_environment;
    std::function<void(const AppriseResult&, bool)> m_done;
};

AppriseAlerts::AppriseAlerts(AppriseOptions options, QObject* parent) : QObject(parent), m_options(std::move(options)) {
    qRegisterMetaType<AppriseResult>();
    m_thread.setObjectName(QStringLiteral("apprise"));
    m_runner = new AppriseRunner(m_options, [this](const AppriseResult& result, bool test) {
        QMetaObject::invokeMethod(
            this, [this, result, test] { report(result, test); }, Qt::QueuedConnection);
    });
    m_runner->moveToThread(&m_thread);
    m_thread.start();
}

AppriseAlerts::~AppriseAlerts() {
    // The runs still under way are stopped: the program is ending.
    QMetaObject::invokeMethod(
        m_runner,
        [runner = m_runner] {
            for (QProcess* process : runner->findChildren<QProcess*>()) {
                process->kill();
                process->waitForFinished(1000);
            }
            delete runner;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void AppriseAlerts::alert(const Alert& alert) {
    if (!AlertSettings::pushEnabled())
        return;
    if (m_pushedAny && alert == m_lastPushed)
        return;
    m_lastPushed = alert;
    m_pushedAny = true;
    send(alert, false);
}

void AppriseAlerts::sendTest() {
    send({AlertKind::TicketsFound, kTestTitle, kTestBody}, true);
}

void AppriseAlerts::send(const Alert& alert, bool test) {
    const QStringList secrets = m_options.secrets ? m_options.secrets() : QStringList();
    const QString title = maskSecrets(alert.title, secrets);
    const QString body = maskSecrets(alert.body, secrets);
    const QString tag = AlertSettings::pushTag();
    emit sending(title);
    QMetaObject::invokeMethod(
        m_runner, [runner = m_runner, title, body, tag, test] { runner->run(title, body, tag, test); },
        Qt::QueuedConnection);
}

void AppriseAlerts::report(const AppriseResult& result, bool test) {
    emit finished(result);
    if (test) {
        emit testFinished(result);
        return;
    }
    // A missing command or an empty configuration is told once, not with every message it stops.
    bool tell = true;
    if (result.outcome == AppriseResult::NotInstalled) {
        tell = !m_toldNotInstalled;
        m_toldNotInstalled = true;
    } else if (result.outcome == AppriseResult::NoServices) {
        tell = !m_toldNoServices;
        m_toldNoServices = true;
    } else {
        m_toldNotInstalled = false;
        if (result.outcome == AppriseResult::Sent)
            m_toldNoServices = false;
    }
    if (tell)
        emit logLine(result.summary());
}

QString AppriseAlerts::home() const {
    const QProcessEnvironment environment =
        m_options.environment.isEmpty() ? QProcessEnvironment::systemEnvironment() : m_options.environment;
    return environment.value(QStringLiteral("HOME"), QDir::homePath());
}

QString AppriseAlerts::programPath() const {
    if (QFileInfo(m_options.program).isAbsolute())
        return QFileInfo(m_options.program).isExecutable() ? m_options.program : QString();
    return QStandardPaths::findExecutable(m_options.program);
}

QStringList AppriseAlerts::configLocations() {
    // Apprise's own list, in its order; it reads every one that exists.
    return {QStringLiteral("~/.apprise"),
            QStringLiteral("~/.apprise.yml"),
            QStringLiteral("~/.config/apprise"),
            QStringLiteral("~/.config/apprise.yml"),
            QStringLiteral("~/.apprise/apprise"),
            QStringLiteral("~/.apprise/apprise.yml"),
            QStringLiteral("~/.config/apprise/apprise"),
            QStringLiteral("~/.config/apprise/apprise.yml")};
}

QStringList AppriseAlerts::existingConfigFiles() const {
    QStringList found;
    for (const QString& location : configLocations()) {
        const QString path = expandHome(location, home());
        if (QFileInfo(path).isFile())
            found.append(path);
    }
    return found;
}

QString AppriseAlerts::configFromEnvironment() const {
    const QProcessEnvironment environment =
        m_options.environment.isEmpty() ? QProcessEnvironment::systemEnvironment() : m_options.environment;
    if (!environment.value(QStringLiteral("APPRISE_URLS")).trimmed().isEmpty())
        return QStringLiteral("APPRISE_URLS");
    const QString config = environment.value(QStringLiteral("APPRISE_CONFIG")).trimmed();
    return config.isEmpty() ? QString() : QStringLiteral("APPRISE_CONFIG=") + config;
}
