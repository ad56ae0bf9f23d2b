#pragma once

// Real targets for the pushes through Apprise, on loopback, and a scratch home folder whose
// Apprise configuration names them:
//  - MailSink: a mail server (aiosmtpd, through smtp_sink.py beside this file) that keeps each
//    message it is sent;
//  - JsonHook: an HTTP endpoint of the test's own for Apprise's json:// target, on its own
//    thread; it answers with a status of the test's choosing, or never (a service that hangs);
//  - AppriseHome: the home folder, its ~/.config/apprise/apprise, and the environment to run
//    apprise in.
//
//   MailSink mail; JsonHook hook; AppriseHome home;
//   home.configure({mail.url(), hook.url()});
//   AppriseOptions options; options.environment = home.environment();
//   ... QTRY_COMPARE(mail.messages().size(), 1);

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#ifndef SMTP_SINK_SCRIPT
#error "SMTP_SINK_SCRIPT names tests/support/smtp_sink.py"
#endif

// How long a test waits for a push, and lets an apprise run last: python starting at a low
// priority on a busy machine with few cores can take half a minute.
constexpr int kPushWaitMs = 120000;

struct PushMessage {
    QString title;
    QString body;
    QString raw; // the whole message as it arrived (mail source, or the JSON text)
};

// The mail server: Debian's python3 with python3-aiosmtpd.
class MailSink {
public:
    MailSink() {
        const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
                                   ? QStringLiteral("/usr/bin/python3")
                                   : QStandardPaths::findExecutable(QStringLiteral("python3"));
        m_process.setProgram(python);
        m_process.setArguments({QStringLiteral(SMTP_SINK_SCRIPT)});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return;
        // The first line says the port; python and aiosmtpd take a moment to load.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("PORT "))
            m_port = line.mid(5).toUShort();
    }
    ~MailSink() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool ready() const { return m_port != 0; }
    // Apprise's address of this server, plain SMTP on loopback.
    QString url() const {
        return QStringLiteral("mailto://127.0.0.1:%1?from=client@example.com&to=me@example.com").arg(m_port);
    }
    // Every message so far, in the order received.
    QList<PushMessage> messages() {
        while (m_process.canReadLine()) {
            const QJsonObject o = QJsonDocument::fromJson(m_process.readLine()).object();
            m_messages.append({o.value(QStringLiteral("subject")).toString(),
                               o.value(QStringLiteral("body")).toString().trimmed(),
                               o.value(QStringLiteral("raw")).toString()});
        }
        return m_messages;
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QList<PushMessage> m_messages;
};

// The HTTP endpoint for json://: keeps the JSON of each post ("title", "message").
class JsonHook : public QObject {
public:
    JsonHook() {
        moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            this, [this] { listen(); }, Qt::BlockingQueuedConnection);
    }
    ~JsonHook() override {
        QMetaObject::invokeMethod(
            this,
            [this] {
                delete m_server;
                m_server = nullptr;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    bool ready() const { return m_port != 0; }
    // Apprise's address of this endpoint; query: extra parameters, "rto=60" say.
    QString url(const QString& query = {}) const {
        return QStringLiteral("json://127.0.0.1:%1/hook").arg(m_port) + (query.isEmpty() ? QString() : u'?' + query);
    }
    // The status of each answer; 0: never answer, keep the connection open.
    void setStatus(int status) {
        QMutexLocker lock(&m_mutex);
        m_status = status;
    }
    QList<PushMessage> messages() const {
        QMutexLocker lock(&m_mutex);
        return m_messages;
    }
    // Connections the client has opened and not yet closed.
    int openConnections() const {
        QMutexLocker lock(&m_mutex);
        return m_open;
    }

private:
    void listen() {
        m_server = new QTcpServer;
        QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection())
                take(socket);
        });
        if (m_server->listen(QHostAddress::LocalHost))
            m_port = m_server->serverPort();
    }

    void take(QTcpSocket* socket) {
        {
            QMutexLocker lock(&m_mutex);
            ++m_open;
        }
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            QMutexLocker lock(&m_mutex);
            --m_open;
            socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            QByteArray& buffer = m_buffers[socket];
            buffer += socket->readAll();
            const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            qsizetype length = 0;
            for (const QByteArray& line : buffer.left(headEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (buffer.size() < headEnd + 4 + length)
                return;
            const QByteArray body = buffer.mid(headEnd + 4, length);
            m_buffers.remove(socket);
            const QJsonObject o = QJsonDocument::fromJson(body).object();
            int status = 0;
            {
                QMutexLocker lock(&m_mutex);
                m_messages.append({o.value(QStringLiteral("title")).toString(),
                                   o.value(QStringLiteral("message")).toString(), QString::fromUtf8(body)});
                status = m_status;
            }
            if (status == 0)
                return;
            socket->write("HTTP/1.1 " + QByteArray::number(status) +
                          " Answer\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        });
    }

    QThread m_thread;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    mutable QMutex m_mutex;
    int m_status = 200;
    int m_open = 0;
    QList<PushMessage> m_messages;
};

// A home folder of the test's own with an Apprise configuration in it.
class AppriseHome {
public:
    bool ready() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString configFile() const { return m_dir.filePath(QStringLiteral(".config/apprise/apprise")); }
    // Writes ~/.config/apprise/apprise, one address a line ("tag=address" for a tagged one).
    bool configure(const QStringList& lines) {
        QDir().mkpath(QFileInfo(configFile()).path());
        QFile file(configFile());
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(lines.join(u'\n').toUtf8() + '\n') >= 0;
    }
    // Ours, with HOME here and no configuration given by the environment.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_dir.path());
        environment.remove(QStringLiteral("APPRISE_URLS"));
        environment.remove(QStringLiteral("APPRISE_CONFIG"));
        return environment;
    }

private:
    QTemporaryDir m_dir;
};
