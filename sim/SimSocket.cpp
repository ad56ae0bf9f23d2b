/*
 * Reaches the server's TCP connections beneath the HTTP library by listing the process's socket
 * descriptors under /proc/self/fd and matching them by local and peer port. A descriptor found
 * this way still belongs to its owner. shutdownConnection() and resetConnection() end the
 * connection for the peer but leave the number open. waitUntilSent() lets queued bytes drain
 * before a reset. writeRaw() sends bytes directly, through TLS when a session is given, and
 * waitForHangup() polls until the peer leaves or the caller stops.
 */
#include "sim/SimSocket.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace SimSocket {

namespace {

// The address is copied into its family's struct rather than cast, and the port is converted from
// network order. Any other family, such as a Unix socket, gives -1, which makes portsOf() fail.
int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        sockaddr_in in{};
        memcpy(&in, &address, sizeof in);
        return ntohs(in.sin_port);
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        memcpy(&in6, &address, sizeof in6);
        return ntohs(in6.sin6_port);
    }
    return -1;
}

// The process's open descriptors that are sockets.
std::vector<int> openSockets() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return fds;
    // The listing includes the directory's own descriptor, which is skipped. "." and ".." are
    // skipped because strtol() parses no digit from them.
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        struct stat info {};
        if (fstat(int(fd), &info) == 0 && S_ISSOCK(info.st_mode))
            fds.push_back(int(fd));
    }
    closedir(dir);
    return fds;
}

// The ports of a connected socket: own and peer's; false when not connected.
bool portsOf(int fd, int* localPort, int* remotePort) {
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localSize = sizeof local;
    socklen_t remoteSize = sizeof remote;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0)
        return false;
    // A listening or unconnected socket has no peer and fails here, so only connected sockets
    // match.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0)
        return false;
    *localPort = portOf(local);
    *remotePort = portOf(remote);
    return *localPort >= 0 && *remotePort >= 0;
}

} // namespace

int findConnection(int localPort, int remotePort) {
    for (int fd : openSockets()) {
        int own = 0;
        int peer = 0;
        // The first descriptor whose two ports both match is returned.
        if (portsOf(fd, &own, &peer) && own == localPort && peer == remotePort)
            return fd;
    }
    return -1;
}

void shutdownConnection(int fd) {
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void resetConnection(int fd) {
    if (fd < 0)
        return;
    // With a zero linger time, closing the last reference to a socket aborts it with a reset.
    // dup3() closes it by putting a fresh socket in its place, all in one step.
    linger abort{1, 0};
    // Linger on with a time of zero seconds.
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    const int placeholder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // When no fresh socket can be made, the peer gets an orderly shutdown instead of a reset.
    if (placeholder < 0) {
        shutdownConnection(fd);
        return;
    }
    ::dup3(placeholder, fd, O_CLOEXEC);
    ::close(placeholder);
}

void waitUntilSent(int fd, int maxMs) {
    if (fd < 0)
        return;
    // The queue is checked every 5 ms, so maxMs 100 gives about 20 checks. A failing ioctl is
    // taken as nothing left to wait for.
    for (int waited = 0; waited < maxMs; waited += 5) {
        int unsent = 0;
        if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent == 0)
            return;
        ::poll(nullptr, 0, 5);
    }
}

int shutdownAll(int localPort) {
    int count = 0;
    for (int fd : openSockets()) {
        int own = 0;
        int peer = 0;
        // The listening socket itself fails portsOf(), so only accepted connections are shut down
        // and counted.
        if (portsOf(fd, &own, &peer) && own == localPort) {
            shutdownConnection(fd);
            ++count;
        }
    }
    return count;
}

bool writeRaw(int fd, const ssl_st* constSsl, const QByteArray& bytes) {
    if (fd < 0)
        return false;
    qsizetype sent = 0;
    // The connection's thread is the one running here, so nobody else writes on this TLS session.
    SSL* ssl = const_cast<SSL*>(constSsl);
    while (sent < bytes.size()) {
        const qsizetype left = bytes.size() - sent;
        if (ssl) {
            const int n = SSL_write(ssl, bytes.constData() + sent, int(left));
            if (n > 0) {
                sent += n;
                continue;
            }
            const int error = SSL_get_error(ssl, n);
            // WANT_WRITE and WANT_READ mean the socket was not ready yet, so the loop waits up to
            // 100 ms and tries again. Any other error counts as the peer being gone.
            if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
                return false;
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            // MSG_NOSIGNAL makes a vanished peer give an error instead of SIGPIPE, which would end
            // the process.
            const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(left), MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return false;
        }
    }
    return true;
}

void waitForHangup(int fd, const std::function<bool()>& stopping) {
    while (!stopping()) {
        if (fd < 0) {
            // Without a descriptor the loop only sleeps, so it ends only when stopping() says
            // true.
            usleep(50 * 1000);
            continue;
        }
        // POLLRDHUP reports that the peer shut down its writing side. POLLHUP, POLLERR and
        // POLLNVAL are reported even when not asked for. EINTR keeps the loop going, and any other
        // poll error ends it.
        pollfd p{fd, short(POLLRDHUP), 0};
        const int n = poll(&p, 1, 50);
        if (n < 0 && errno != EINTR)
            return;
        if (n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
            return;
    }
}

} // namespace SimSocket
