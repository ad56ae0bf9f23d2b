#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <functional>

#include <sys/socket.h>

// A web server at the level of bytes, on its own thread, for what the simulated service cannot
// send: it records each request exactly as it arrived and answers with whatever bytes a test
// scripts, including bytes that are no HTTP, replies that stop half-way or never end, and
// connections closed at any point. Being on its own thread, it also answers while the window
// thread is blocked in a synchronous fetch.
class RawServer : public QObject {
    Q_OBJECT
public:
    // What to do with one request.
    struct Answer {
        QByteArray bytes;     // sent at once
        bool close = false;   // then close the connection
        bool reset = false;   // then reset it (RST)
        bool hold = false;    // then keep it open, sending nothing more
        bool endless = false; // then send blanks for as long as the client reads
        bool silent = false;  // send nothing at all (bytes ignored), keep the connection
    };
    // Called on the server's thread with the request's index (from 0, over all connections), the
    // index of its connection, and its raw bytes (head and body).
    using Script = std::function<Answer(int request, int connection, const QByteArray& raw)>;

    explicit RawServer(Script script) : m_script(std::move(script)) {
        moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(this, &RawServer::listen, Qt::BlockingQueuedConnection);
    }
    ~RawServer() override {
        QMetaObject::invokeMethod(this, &RawServer::shutDown, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QList<QByteArray> requests() const {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }
    int connections() const {
        QMutexLocker lock(&m_mutex);
        return m_connections;
    }
    qint64 bytesSent() const {
        QMutexLocker lock(&m_mutex);
        return m_bytesSent;
    }

    // A whole reply with a Content-Length.
    static QByteArray reply(int status, const QByteArray& body, const QByteArray& extraHeaders = {}) {
        return "HTTP/1.1 " + QByteArray::number(status) +
               " Status\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
    }

private:
    void listen() {
        m_server = new QTcpServer(this);
        m_server->listen(QHostAddress::LocalHost, 0);
        m_port = m_server->serverPort();
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection()) {
                int index = 0;
                {
                    QMutexLocker lock(&m_mutex);
                    index = m_connections++;
                }
                auto* pending = new QByteArray;
                connect(socket, &QObject::destroyed, this, [pending] { delete pending; });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, this,
                        [this, socket, pending, index] { takeBytes(socket, pending, index); });
            }
        });
    }

    void shutDown() {
        const QList<QTcpSocket*> sockets = findChildren<QTcpSocket*>();
        for (QTcpSocket* s : sockets)
            s->abort();
        delete m_server;
        m_server = nullptr;
    }

    // Whole requests out of the connection's bytes: a head, then Content-Length bytes of body.
    void takeBytes(QTcpSocket* socket, QByteArray* pending, int connection) {
        *pending += socket->readAll();
        for (;;) {
            const qsizetype headEnd = pending->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            qsizetype length = 0;
            for (const QByteArray& line : pending->left(headEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            const qsizetype total = headEnd + 4 + length;
            if (pending->size() < total)
                return;
            const QByteArray raw = pending->left(total);
            pending->remove(0, total);
            int index = 0;
            {
                QMutexLocker lock(&m_mutex);
                index = int(m_requests.size());
                m_requests.append(raw);
            }
            answer(socket, m_script(index, connection, raw));
        }
    }

    void answer(QTcpSocket* socket, const Answer& a) {
        if (a.silent)
            return;
        send(socket, a.bytes);
        socket->flush();
        if (a.reset) {
            // SO_LINGER with a zero time: the close sends RST instead of FIN.
            const linger hard{1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            socket->abort();
        } else if (a.close) {
            socket->disconnectFromHost();
        } else if (a.endless) {
            const QByteArray piece(64 * 1024, ' ');
            auto pump = [this, socket, piece] {
                if (socket->bytesToWrite() < 256 * 1024)
                    send(socket, piece);
            };
            connect(socket, &QTcpSocket::bytesWritten, this, pump);
            pump();
        }
    }

    void send(QTcpSocket* socket, const QByteArray& bytes) {
        if (bytes.isEmpty())
            return;
        socket->write(bytes);
        QMutexLocker lock(&m_mutex);
        m_bytesSent += bytes.size();
    }

    Script m_script;
    QThread m_thread;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    QList<QByteArray> m_requests;
    int m_connections = 0;
    qint64 m_bytesSent = 0;
};
