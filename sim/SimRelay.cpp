#include "sim/SimRelay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kReadSize = 64 * 1024;
// A side is not read on while this much waits to be delivered to the other: a 100 MiB reply
// flows through in pieces instead of piling up in the relay.
constexpr size_t kQueueLimit = 4 * 1024 * 1024;
// While the accept queue is plugged, the drop counter is looked at this often.
constexpr int kDropCheckMs = 5;
// A dropped SYN comes again after about a second; one that never comes does not keep the door open.
constexpr milliseconds kUnpluggedAtMost(1500);

enum class Kind { Data, End, Reset };

struct Chunk {
    Clock::time_point due;
    Kind kind;
    std::string bytes;
};

// One direction of a connection.
struct Pipe {
    int from = -1;
    int to = -1;
    std::deque<Chunk> queue;
    size_t queued = 0;
    size_t written = 0; // of the head chunk
    Clock::time_point lastDue;
    bool readEnded = false;
    bool delivered = false; // its end has been passed on
    bool holdFirst = false; // the next chunk is the first of the service's handshake
};

struct Connection {
    int client = -1;
    int upstream = -1;
    Pipe up;   // client -> service
    Pipe down; // service -> client
    bool dead = false;
    int resetSide = -1; // the side to reset when it ends
};

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void setNoDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Closes so that the peer gets a reset instead of an orderly end.
void closeWithReset(int fd) {
    const linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

sockaddr_in loopback(quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int localPort(int fd, bool peer) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
                       : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return r == 0 ? ntohs(a.sin_port) : -1;
}

// How many SYNs the listening socket has dropped, its accept queue being full (the socket's own
// drop count, SO_MEMINFO; Linux 4.6 on); -1 when it cannot be read.
long long listenDrops(int fd) {
    quint32 info[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &len) != 0 || len <= SK_MEMINFO_DROPS * sizeof(quint32))
        return -1;
    return info[SK_MEMINFO_DROPS];
}

} // namespace

struct SimRelay::Private {
    Settings settings;
    quint16 targetPort = 0;
    quint16 port = 0;
    int listenFd = -1;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::list<Connection> connections; // the thread's own
    std::mt19937 random{std::random_device{}()};

    // Slow connection set-up.
    int plugFd = -1;
    long long overflowsSeen = 0;
    int awaitedRetries = 0;
    Clock::time_point unpluggedSince;
    bool plugNext = true; // the next connection takes the slow way

    bool drawSlow() { return settings.slowConnectPercent >= 100 || int(random() % 100) < settings.slowConnectPercent; }

    void run();
    Clock::time_point dueFor(Pipe& pipe, Clock::time_point now);
    void push(Pipe& pipe, Kind kind, std::string bytes = {});
    void readInto(Connection& c, Pipe& pipe);
    void pump(Connection& c, Pipe& pipe, Clock::time_point now);
    void accept(int fd);
    void serve(int client);
    void plug();
    void watchDrops();
    void closeConnection(Connection& c);
};

Clock::time_point SimRelay::Private::dueFor(Pipe& pipe, Clock::time_point now) {
    int ms = settings.oneWayLatencyMs;
    if (settings.jitterMs > 0)
        ms += std::uniform_int_distribution<int>(-settings.jitterMs, settings.jitterMs)(random);
    Clock::time_point due = now + milliseconds(std::max(ms, 0));
    if (pipe.holdFirst) {
        due += milliseconds(settings.tlsHoldMs);
        pipe.holdFirst = false;
    }
    due = std::max(due, pipe.lastDue);
    pipe.lastDue = due;
    return due;
}

void SimRelay::Private::push(Pipe& pipe, Kind kind, std::string bytes) {
    pipe.queued += bytes.size();
    pipe.queue.push_back({dueFor(pipe, Clock::now()), kind, std::move(bytes)});
}

void SimRelay::Private::readInto(Connection& c, Pipe& pipe) {
    std::string buf(kReadSize, '\0');
    const ssize_t n = ::recv(pipe.from, buf.data(), buf.size(), 0);
    if (n > 0) {
        buf.resize(size_t(n));
        push(pipe, Kind::Data, std::move(buf));
    } else if (n == 0) {
        pipe.readEnded = true;
        push(pipe, Kind::End);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        pipe.readEnded = true;
        push(pipe, Kind::Reset);
    }
    (void)c;
}

void SimRelay::Private::pump(Connection& c, Pipe& pipe, Clock::time_point now) {
    while (!c.dead && !pipe.queue.empty() && pipe.queue.front().due <= now) {
        Chunk& head = pipe.queue.front();
        if (head.kind == Kind::Data) {
            const ssize_t n =
                ::send(pipe.to, head.bytes.data() + pipe.written, head.bytes.size() - pipe.written, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    return;
                // The receiving side is gone: the sending side is told the same way.
                c.dead = true;
                c.resetSide = pipe.from;
                return;
            }
            pipe.written += size_t(n);
            if (pipe.written < head.bytes.size())
                return;
            pipe.queued -= head.bytes.size();
        } else if (head.kind == Kind::End) {
            ::shutdown(pipe.to, SHUT_WR);
            pipe.delivered = true;
        } else {
            c.dead = true;
            c.resetSide = pipe.to;
        }
        pipe.written = 0;
        pipe.queue.pop_front();
    }
    if (c.up.delivered && c.down.delivered)
        c.dead = true;
}

void SimRelay::Private::closeConnection(Connection& c) {
    for (const int fd : {c.client, c.upstream}) {
        if (fd == c.resetSide)
            closeWithReset(fd);
        else
            ::close(fd);
    }
}

void SimRelay::Private::serve(int client) {
    setNonBlocking(client);
    setNoDelay(client);
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in target = loopback(targetPort);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (upstream >= 0)
            ::close(upstream);
        closeWithReset(client);
        return;
    }
    setNonBlocking(upstream);
    setNoDelay(upstream);
    Connection& c = connections.emplace_back();
    c.client = client;
    c.upstream = upstream;
    c.up.from = client;
    c.up.to = upstream;
    c.down.from = upstream;
    c.down.to = client;
    c.down.holdFirst = settings.tlsHoldMs > 0;
}

// Fills the accept queue (one place, the listen backlog being 0) with a connection of our own.
void SimRelay::Private::plug() {
    plugFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_in self = loopback(port);
    if (plugFd >= 0)
        ::connect(plugFd, reinterpret_cast<const sockaddr*>(&self), sizeof self);
    awaitedRetries = 0;
}

void SimRelay::Private::accept(int fd) {
    if (plugFd >= 0 && localPort(fd, true) == localPort(plugFd, false)) {
        ::close(fd);
        ::close(plugFd);
        plugFd = -1;
        unpluggedSince = Clock::now();
        return;
    }
    serve(fd);
    if (settings.slowConnect)
        plugNext = drawSlow();
}

// A SYN was dropped at the full queue: room is made (the plug taken out, or whoever is in the
// queue served) so that its retry gets in; the queue is plugged again once the retries are in.
void SimRelay::Private::watchDrops() {
    const long long count = listenDrops(listenFd);
    if (count > overflowsSeen) {
        awaitedRetries += int(count - overflowsSeen);
        overflowsSeen = count;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            accept(fd);
    }
}

void SimRelay::Private::run() {
    std::vector<pollfd> fds;
    std::vector<std::pair<Connection*, Pipe*>> owners; // per fds entry after the first two
    while (!stopping) {
        Clock::time_point now = Clock::now();
        if (settings.slowConnect) {
            watchDrops();
            if (plugFd < 0 && plugNext && (awaitedRetries <= 0 || now - unpluggedSince > kUnpluggedAtMost))
                plug();
        }
        for (Connection& c : connections) {
            pump(c, c.up, now);
            pump(c, c.down, now);
        }
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->dead) {
                closeConnection(*it);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }

        fds.clear();
        owners.clear();
        fds.push_back({wakeFd, POLLIN, 0});
        const bool accepting = !settings.slowConnect || plugFd < 0;
        fds.push_back({accepting ? listenFd : -1, POLLIN, 0});
        Clock::time_point wake = now + std::chrono::seconds(1);
        for (Connection& c : connections) {
            for (Pipe* pipe : {&c.up, &c.down}) {
                // Reading this pipe's source.
                if (!pipe->readEnded && pipe->queued < kQueueLimit) {
                    fds.push_back({pipe->from, POLLIN, 0});
                    owners.emplace_back(&c, pipe);
                }
                if (!pipe->queue.empty()) {
                    if (pipe->queue.front().due <= now) {
                        fds.push_back({pipe->to, POLLOUT, 0});
                        owners.emplace_back(&c, nullptr);
                    } else {
                        wake = std::min(wake, pipe->queue.front().due);
                    }
                }
            }
        }
        int timeoutMs = int(std::chrono::ceil<milliseconds>(wake - now).count());
        if (settings.slowConnect && plugFd >= 0)
            timeoutMs = std::min(timeoutMs, kDropCheckMs);
        if (::poll(fds.data(), fds.size(), std::max(timeoutMs, 0)) < 0 && errno != EINTR)
            break;
        if (fds[0].revents) {
            eventfd_t value = 0;
            ::eventfd_read(wakeFd, &value);
        }
        if (fds[1].revents & POLLIN) {
            int fd = -1;
            while ((fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
                accept(fd);
                if (settings.slowConnect) {
                    awaitedRetries = std::max(0, awaitedRetries - 1);
                    if (plugNext && awaitedRetries == 0)
                        break;
                }
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            auto [c, pipe] = owners[i - 2];
            if (pipe && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !c->dead)
                readInto(*c, *pipe);
        }
    }
}

SimRelay::SimRelay() : d(std::make_unique<Private>()) {}

SimRelay::~SimRelay() {
    stop();
}

bool SimRelay::start(quint16 targetPort, const Settings& settings, quint16 port) {
    if (isRunning())
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in at = loopback(port);
    // Backlog 0: the accept queue holds a single connection, which the plug takes.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(fd, settings.slowConnect ? 0 : 128) != 0) {
        ::close(fd);
        return false;
    }
    d->settings = settings;
    d->settings.jitterMs = std::clamp(settings.jitterMs, 0, settings.oneWayLatencyMs);
    d->targetPort = targetPort;
    d->listenFd = fd;
    d->port = quint16(localPort(fd, false));
    d->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d->stopping = false;
    d->overflowsSeen = listenDrops(fd);
    d->random.seed(settings.seed != 0 ? settings.seed : std::random_device{}());
    d->plugNext = !settings.slowConnect || d->drawSlow();
    d->awaitedRetries = 0;
    if (settings.slowConnect && d->plugNext)
        d->plug();
    d->thread = std::thread([this] { d->run(); });
    return true;
}

void SimRelay::stop() {
    if (!isRunning())
        return;
    d->stopping = true;
    ::eventfd_write(d->wakeFd, 1);
    d->thread.join();
    for (Connection& c : d->connections) {
        ::close(c.client);
        ::close(c.upstream);
    }
    d->connections.clear();
    if (d->plugFd >= 0)
        ::close(d->plugFd);
    d->plugFd = -1;
    ::close(d->listenFd);
    ::close(d->wakeFd);
    d->listenFd = -1;
    d->wakeFd = -1;
    d->port = 0;
}

bool SimRelay::isRunning() const {
    return d->listenFd >= 0;
}

quint16 SimRelay::port() const {
    return d->port;
}
