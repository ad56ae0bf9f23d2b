#pragma once

#include <QMap>
#include <QString>

#include <memory>

// A forward proxy for tests, of the kind every real one is: it answers CONNECT after a pause.
// It listens on 127.0.0.1, reads "CONNECT host:port HTTP/1.1", waits, connects to the host (a
// name it was given, or an IPv4 literal) and answers "HTTP/1.1 200 Connection established",
// then passes the bytes both ways until either side ends. A target it cannot reach: "502 Bad
// Gateway"; any other method: "501 Not Implemented" (requests for http addresses in absolute
// form are not forwarded: the tests go through it to an https service).
//
//   SimProxy proxy;
//   proxy.addHost("ticket-sim.test", "127.0.0.1");
//   proxy.start(200);                        // CONNECT answered 200 ms after it came in
//   ... the client's proxy: proxy.url() ...
//
// Silent: reads the CONNECT and never answers it, as a proxy that hangs. The proxy runs on
// threads of its own; its public functions are for one thread.
class SimProxy {
public:
    enum class Mode { Tunnel, Silent };

    SimProxy();
    ~SimProxy(); // stops
    SimProxy(const SimProxy&) = delete;
    SimProxy& operator=(const SimProxy&) = delete;

    // The proxy resolves this name to this IPv4 address; names it was not given are not resolved.
    void addHost(const QString& name, const QString& address);

    // Listens on 127.0.0.1:port (0: any free port). False when already running or the port
    // cannot be had.
    bool start(int connectDelayMs, Mode mode = Mode::Tunnel, quint16 port = 0);
    // Ends every connection and thread.
    void stop();
    bool isRunning() const;
    quint16 port() const;
    // "http://127.0.0.1:PORT"
    QString url() const;
    // CONNECT requests received so far.
    int connectCount() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
