#include "channel/ConnectionEndWatch.h"

#include <QSslSocket>

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

ConnectionEndWatch::ConnectionEndWatch(QAbstractSocket* socket)
    : m_socket(socket), m_tls(qobject_cast<QSslSocket*>(socket) != nullptr) {
#if defined(Q_OS_LINUX)
    if (socket->state() == QAbstractSocket::ConnectedState && socket->socketDescriptor() >= 0)
        m_descriptor = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
#endif
}

ConnectionEndWatch::~ConnectionEndWatch() {
#if defined(Q_OS_LINUX)
    if (m_descriptor >= 0)
        ::close(m_descriptor);
#endif
}

HttpReplyParser::End ConnectionEndWatch::end() const {
#if defined(Q_OS_LINUX)
    if (m_descriptor < 0)
        return HttpReplyParser::End::Orderly;
    // Qt reads a reset as the end of the stream and forgets the error; the connection's state
    // still tells it: closed outright, where a FIN leaves it waiting for our own close.
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(m_descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE)
        return HttpReplyParser::End::Reset;
    if (!m_tls)
        return HttpReplyParser::End::Orderly;
    // Qt's TLS socket reports close_notify while its descriptor is still open, and a TCP close
    // after it has closed it: is the socket's descriptor still this connection?
    struct stat ours {};
    struct stat theirs {};
    const bool stillOpen = m_socket && m_socket->socketDescriptor() >= 0 && ::fstat(m_descriptor, &ours) == 0 &&
                           ::fstat(int(m_socket->socketDescriptor()), &theirs) == 0 && ours.st_ino == theirs.st_ino &&
                           ours.st_dev == theirs.st_dev;
    return stillOpen ? HttpReplyParser::End::Orderly : HttpReplyParser::End::NoCloseNotify;
#else
    return HttpReplyParser::End::Orderly;
#endif
}
