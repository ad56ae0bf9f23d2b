#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

// An HTTPS server at the level of bytes, on its own thread, for how a TLS connection ends, which
// neither Qt nor the simulated service lets a test choose: each connection gets the same reply,
// then the TLS session and the TCP connection end as the test says. Being on its own thread, it
// also answers while the window thread is blocked in a synchronous fetch.
class TlsRawServer {
public:
    enum class End {
        CloseNotifyThenClose, // close_notify, then the TCP connection closed: a proper end
        CloseNotifyKeepOpen,  // close_notify, the TCP connection left open until the client closes it
        CloseWithoutNotify,   // the TCP connection closed with no close_notify
    };

    TlsRawServer(const QString& certFile, const QString& keyFile, QByteArray reply, End end)
        : m_reply(std::move(reply)), m_end(end) {
        m_context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(m_context, certFile.toLocal8Bit().constData());
        SSL_CTX_use_PrivateKey_file(m_context, keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~TlsRawServer() {
        m_stop = true;
        m_thread.join();
        for (const Held& held : m_held) {
            SSL_free(held.ssl);
            ::close(held.fd);
        }
        ::close(m_listener);
        SSL_CTX_free(m_context);
    }
    TlsRawServer(const TlsRawServer&) = delete;
    TlsRawServer& operator=(const TlsRawServer&) = delete;

    QString baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    // The heads of the requests answered so far.
    QList<QByteArray> requests() const {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }

private:
    struct Held {
        int fd;
        SSL* ssl;
    };

    void run() {
        while (!m_stop) {
            pollfd ready{m_listener, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd >= 0)
                serve(fd);
        }
    }

    void serve(int fd) {
        const timeval patience{5, 0}; // a client that never finishes its handshake holds nothing up for long
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        SSL* ssl = SSL_new(m_context);
        SSL_set_fd(ssl, fd);
        QByteArray head;
        if (SSL_accept(ssl) == 1) {
            char buffer[4096];
            while (!head.contains("\r\n\r\n")) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                head.append(buffer, n);
            }
        }
        if (!head.contains("\r\n\r\n")) {
            SSL_free(ssl);
            ::close(fd);
            return;
        }
        {
            QMutexLocker lock(&m_mutex);
            m_requests.append(head.left(head.indexOf("\r\n\r\n")));
        }
        SSL_write(ssl, m_reply.constData(), int(m_reply.size()));
        switch (m_end) {
        case End::CloseNotifyThenClose:
            SSL_shutdown(ssl);
            break;
        case End::CloseNotifyKeepOpen:
            SSL_shutdown(ssl);
            m_held.push_back({fd, ssl});
            return;
        case End::CloseWithoutNotify:
            break;
        }
        SSL_free(ssl);
        ::close(fd);
    }

    QByteArray m_reply;
    End m_end;
    SSL_CTX* m_context = nullptr;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::vector<Held> m_held;
    mutable QMutex m_mutex;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};
