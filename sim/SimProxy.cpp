/*
 * Runs the test proxy: a listening socket on loopback, an acceptor thread that polls it and starts
 * one thread per client, and client threads that read the request head, answer CONNECT (or 501),
 * pause, connect upstream and relay bytes. Every wait polls or sleeps in slices of kStopCheckMs,
 * so setting the shared stopping flag lets each thread finish by itself. stop() joins the acceptor
 * before the client threads and closes sockets only after all joins. The client list and each
 * client's upstream descriptor are shared between threads and written under the mutex.
 */
#include "sim/SimProxy.h"

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The longest any wait runs before the stopping flag is read again.
constexpr int kStopCheckMs = 20;
// Checked before each read, so a head without a blank line ends the connection once it passes this
// size, at most one 4096-byte read beyond it.
constexpr size_t kHeadLimit = 16 * 1024;

// Loops over partial sends; EINTR retries, any other error or a zero return gives false.
// MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE.
bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool sendText(int fd, const std::string& text) {
    return sendAll(fd, text.data(), text.size());
}

} // namespace

// The clients sit in a std::list so the pointer each thread holds stays valid while more entries
// are appended.
struct SimProxy::Private {
    struct Client {
        int fd = -1;
        int upstream = -1;
        std::thread thread;
    };

    QMap<QString, QString> hosts;
    int connectDelayMs = 0;
    Mode mode = Mode::Tunnel;
    int listenFd = -1;
    quint16 port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> connects{0};
    std::thread acceptor;
    std::mutex mutex;
    std::list<Client> clients;

    void acceptLoop();
    void serve(Client* client);
    // Waits for fd to be readable, checking for the stop; false when stopping.
    bool waitReadable(int fd, int timeoutMs = -1);
    bool sleepMs(int ms);
    void tunnel(int a, int b);
};

// With a timeout, left shrinks by each slice: 50 ms polls 20, 20, then 10 and returns false. A
// failed poll also uses up its slice. With timeoutMs 0 it polls once without waiting.
bool SimProxy::Private::waitReadable(int fd, int timeoutMs) {
    auto left = timeoutMs;
    while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        const int slice = timeoutMs < 0 ? kStopCheckMs : std::min(left, kStopCheckMs);
        const int r = ::poll(&p, 1, slice);
        if (r > 0)
            return true;
        if (timeoutMs >= 0 && (left -= slice) <= 0)
            return false;
    }
    return false;
}

// Returns true after the full pause, false as soon as stopping is set; a pause of 0 returns at
// once.
bool SimProxy::Private::sleepMs(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - std::chrono::steady_clock::now(), std::chrono::milliseconds(kStopCheckMs)));
    return !stopping;
}

// Relays until both directions have ended. A side whose recv gives 0 is dropped from the poll (a
// negative fd is ignored) and the other socket's write half is shut, so that peer sees the end. A
// failed send or a read error ends the whole tunnel.
void SimProxy::Private::tunnel(int a, int b) {
    char buf[64 * 1024];
    bool aOpen = true;
    bool bOpen = true;
    while (!stopping && (aOpen || bOpen)) {
        pollfd p[2] = {{aOpen ? a : -1, POLLIN, 0}, {bOpen ? b : -1, POLLIN, 0}};
        if (::poll(p, 2, kStopCheckMs) < 0 && errno != EINTR)
            return;
        for (int i = 0; i < 2; ++i) {
            if (!p[i].revents)
                continue;
            const int from = i == 0 ? a : b;
            const int to = i == 0 ? b : a;
            const ssize_t n = ::recv(from, buf, sizeof buf, 0);
            if (n > 0) {
                if (!sendAll(to, buf, size_t(n)))
                    return;
            } else if (n == 0) {
                ::shutdown(to, SHUT_WR);
                (i == 0 ? aOpen : bOpen) = false;
            } else if (errno != EINTR && errno != EAGAIN) {
                return;
            }
        }
    }
}

void SimProxy::Private::serve(Client* client) {
    const int fd = client->fd;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > kHeadLimit || !waitReadable(fd))
            return;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        head.append(buf, size_t(n));
    }
    const size_t headEnd = head.find("\r\n\r\n") + 4;
    const size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    // rfind from position 0 tests the prefix only.
    if (line.rfind("CONNECT ", 0) != 0) {
        sendText(fd, "HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    // Counted before Silent mode is checked, so CONNECTs that are never answered count as well.
    ++connects;
    if (mode == Mode::Silent) {
        // Holds the connection until the client gives up.
        while (waitReadable(fd)) {
            if (::recv(fd, buf, sizeof buf, 0) <= 0)
                return;
        }
        return;
    }
    // "CONNECT example:8443 HTTP/1.1" gives target "example:8443", host "example", port 8443; a
    // target without a colon takes port 443.
    const size_t targetEnd = line.find(' ', 8);
    const std::string target = line.substr(8, targetEnd == std::string::npos ? std::string::npos : targetEnd - 8);
    const size_t colon = target.rfind(':');
    const QString host = QString::fromStdString(target.substr(0, colon));
    const int targetPort = colon == std::string::npos ? 443 : std::atoi(target.c_str() + colon + 1);
    if (!sleepMs(connectDelayMs))
        return;

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(targetPort));
    // A name addHost was not given is passed on as it stands and must then be an IPv4 literal, or
    // inet_pton fails and the client gets 502.
    const QString address = hosts.value(host, host);
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (upstream < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Recorded so that the thread's cleanup and stop() also shut down and close the upstream
        // socket.
        client->upstream = upstream;
    }
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &to.sin_addr) != 1 ||
        ::connect(upstream, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        sendText(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    // Nagle is turned off on both sides so small writes pass through without being held back.
    const int one = 1;
    ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!sendText(fd, "HTTP/1.1 200 Connection established\r\n\r\n"))
        return;
    // Bytes the client sent right behind its CONNECT belong to the tunnel.
    if (head.size() > headEnd && !sendAll(upstream, head.data() + headEnd, head.size() - headEnd))
        return;
    tunnel(fd, upstream);
}

void SimProxy::Private::acceptLoop() {
    while (waitReadable(listenFd)) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // The lock is held until the thread is stored; the thread's cleanup takes the same lock,
        // so it cannot run before the entry is complete. The cleanup only shuts sockets down; they
        // are closed in stop().
        std::lock_guard<std::mutex> lock(mutex);
        Client& c = clients.emplace_back();
        c.fd = fd;
        Client* client = &c;
        c.thread = std::thread([this, client] {
            serve(client);
            std::lock_guard<std::mutex> lock(mutex);
            ::shutdown(client->fd, SHUT_RDWR);
            if (client->upstream >= 0)
                ::shutdown(client->upstream, SHUT_RDWR);
        });
    }
}

SimProxy::SimProxy() : d(std::make_unique<Private>()) {}

SimProxy::~SimProxy() {
    stop();
}

void SimProxy::addHost(const QString& name, const QString& address) {
    d->hosts.insert(name, address);
}

// Port 0 lets the kernel choose; getsockname reads the chosen port back into at.
bool SimProxy::start(int connectDelayMs, Mode mode, quint16 port) {
    if (isRunning())
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
        ::close(fd);
        return false;
    }
    d->connectDelayMs = connectDelayMs;
    d->mode = mode;
    d->listenFd = fd;
    d->port = ntohs(at.sin_port);
    // Cleared here because a previous stop() left it set, which would end the new acceptor at
    // once.
    d->stopping = false;
    d->connects = 0;
    d->acceptor = std::thread([this] { d->acceptLoop(); });
    return true;
}

void SimProxy::stop() {
    if (!isRunning())
        return;
    d->stopping = true;
    // The acceptor is joined first so no client is appended while the list is walked.
    d->acceptor.join();
    for (Private::Client& c : d->clients)
        c.thread.join();
    for (Private::Client& c : d->clients) {
        ::close(c.fd);
        if (c.upstream >= 0)
            ::close(c.upstream);
    }
    d->clients.clear();
    ::close(d->listenFd);
    d->listenFd = -1;
    d->port = 0;
}

bool SimProxy::isRunning() const {
    return d->listenFd >= 0;
}

quint16 SimProxy::port() const {
    return d->port;
}

QString SimProxy::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(d->port);
}

int SimProxy::connectCount() const {
    return d->connects;
}
