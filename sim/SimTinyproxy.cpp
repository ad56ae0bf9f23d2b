#include "sim/SimTinyproxy.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

namespace {

const QString kTinyproxy = QStringLiteral("/usr/bin/tinyproxy");

// A port that was free a moment ago.
quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

SimTinyproxy::~SimTinyproxy() {
    stop();
}

bool SimTinyproxy::isInstalled() {
    return QFileInfo(kTinyproxy).isExecutable();
}

bool SimTinyproxy::start(const QString& hostName, QString* error) {
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (isRunning())
        return fail(QStringLiteral("tinyproxy already runs"));
    if (!isInstalled())
        return fail(QStringLiteral("tinyproxy is not installed (apt-get install tinyproxy)"));
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder"));

    QFile systemHosts(QStringLiteral("/etc/hosts"));
    QByteArray hosts = systemHosts.open(QIODevice::ReadOnly) ? systemHosts.readAll() : QByteArray();
    if (!hosts.isEmpty() && !hosts.endsWith('\n'))
        hosts += '\n';
    hosts += "127.0.0.1 " + hostName.toLatin1() + '\n';
    const QString hostsFile = m_dir.filePath(QStringLiteral("hosts"));
    const QString configFile = m_dir.filePath(QStringLiteral("tinyproxy.conf"));
    const QString logFile = m_dir.filePath(QStringLiteral("tinyproxy.log"));
    QFile::remove(logFile);

    // As root a mount namespace is enough; where root may not make one (a container without
    // CAP_SYS_ADMIN) or for an ordinary user, a user namespace comes with it.
    QList<QStringList> namespaces;
    if (::geteuid() == 0)
        namespaces.append({QStringLiteral("--mount")});
    namespaces.append({QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount")});
    for (int attempt = 0; attempt < 2 * int(namespaces.size()); ++attempt) {
        m_port = freePort();
        // No Allow and no ConnectPort lines: every client on loopback, every port.
        const QByteArray config =
            "Port " + QByteArray::number(m_port) +
            "\n"
            "Listen 127.0.0.1\n"
            "Timeout 600\n"
            "MaxClients 100\n"
            "LogLevel Connect\n"
            "LogFile \"" +
            logFile.toUtf8() +
            "\"\n"
            "DisableViaHeader Yes\n" +
            (m_user.isEmpty() ? QByteArray() : "BasicAuth " + m_user.toUtf8() + ' ' + m_password.toUtf8() + '\n');
        if (!writeFile(hostsFile, hosts) || !writeFile(configFile, config))
            return fail(QStringLiteral("cannot write tinyproxy's files in ") + m_dir.path());

        // The bind mount happens in the new namespace only; tinyproxy replaces the shell (exec),
        // so the process that is stopped is tinyproxy itself.
        QStringList args = namespaces[attempt / 2];
        args << QStringLiteral("--propagation") << QStringLiteral("private") << QStringLiteral("--")
             << QStringLiteral("/bin/sh") << QStringLiteral("-c")
             << QStringLiteral("mount --bind \"$1\" /etc/hosts && exec \"$2\" -d -c \"$3\"") << QStringLiteral("sh")
             << hostsFile << kTinyproxy << configFile;
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->setStandardOutputFile(QProcess::nullDevice());
        m_process->start(QStringLiteral("/usr/bin/unshare"), args);
        if (!m_process->waitForStarted(5000))
            return fail(QStringLiteral("cannot start unshare: ") + m_process->errorString());

        // Ready once it accepts a connection.
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            if (probe.waitForConnected(200)) {
                // Its log tells of the probe before start() returns, so that counts taken from
                // now on see only what came after.
                probe.disconnectFromHost();
                while (connectionCount() == 0 && !deadline.hasExpired())
                    QThread::msleep(10);
                return true;
            }
            QThread::msleep(20);
        }
        stop();
        if (deadline.hasExpired())
            return fail(QStringLiteral("tinyproxy did not listen within 10 s"));
        // The port was taken meanwhile, or the namespace could not be made: one more try each way.
        if (attempt == 2 * int(namespaces.size()) - 1)
            return fail(QStringLiteral("tinyproxy ended at start (unshare --mount needs root with CAP_SYS_ADMIN, "
                                       "or user namespaces)"));
    }
    return false;
}

void SimTinyproxy::stop() {
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    m_process.reset();
    m_port = 0;
}

bool SimTinyproxy::isRunning() const {
    return m_process && m_process->state() == QProcess::Running;
}

void SimTinyproxy::setLogin(const QString& user, const QString& password) {
    m_user = user;
    m_password = password;
}

QString SimTinyproxy::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

int SimTinyproxy::connectionCount() const {
    QFile log(m_dir.filePath(QStringLiteral("tinyproxy.log")));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    // One line per accepted connection: "CONNECT   <time> [pid]: Connect (file descriptor N): 127.0.0.1".
    return int(log.readAll().count("]: Connect (file descriptor "));
}
