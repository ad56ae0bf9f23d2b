#pragma once

#include <QString>

#include <memory>

// Puts a service at a distance: a listening socket on 127.0.0.1 in front of a target port that
// passes the bytes of every connection on, both ways, after holding them for a while. Loopback
// sets up a connection in microseconds and delivers in microseconds; through the relay the client
// meets what an ordinary network gives.
//
//   SimRelay relay;
//   SimRelay::Settings s;
//   s.oneWayLatencyMs = 30;                  // each direction, so 60 ms round trip
//   s.jitterMs = 10;                         // each chunk 20 to 40 ms late, never out of order
//   s.slowConnect = true;                    // a connection takes about a second to be set up
//   relay.start(service.port(), s);
//   ... point the client at relay.port() instead of service.port() ...
//
// - Latency: each chunk read from one side is written to the other at its arrival plus the
//   latency plus a random jitter, but never before the chunk read before it (order is kept). The
//   end of a side (FIN) and a reset (RST) travel the same way, behind the data.
// - Slow connection set-up: the listening socket's accept queue is kept full by connections the
//   relay makes to itself and never serves, so the kernel drops a client's SYN; the relay sees
//   the drop (its listening socket's drop count) and makes room, so the client's second SYN,
//   sent by its kernel about a second later, gets in. Linux only. With a share below 100 percent,
//   the queue is left open after a connection whose lot says the next one comes in at once;
//   a connection that meets the queue taken by another is slowed all the same.
// - Slow TLS handshake: the first bytes the service sends on a connection (its ServerHello) are
//   held this much longer.
//
// The relay runs on a thread of its own, so a client that blocks its thread still gets its bytes.
// A service that refuses the relay's connection: the client's connection is reset.
class SimRelay {
public:
    struct Settings {
        int oneWayLatencyMs = 0;
        int jitterMs = 0; // each way, at most oneWayLatencyMs
        bool slowConnect = false;
        // With slowConnect: the share of connections, in percent, that take the slow way; each
        // connection draws its own lot. 100: every one.
        int slowConnectPercent = 100;
        int tlsHoldMs = 0;
        // Seeds the draws (jitter, slow connections), so that a run can be repeated; 0: a fresh seed.
        unsigned seed = 0;
    };

    SimRelay();
    ~SimRelay(); // stops
    SimRelay(const SimRelay&) = delete;
    SimRelay& operator=(const SimRelay&) = delete;

    // Listens on 127.0.0.1:port (0: any free port) and relays to 127.0.0.1:targetPort. False when
    // already running or the port cannot be had.
    bool start(quint16 targetPort, const Settings& settings, quint16 port = 0);
    // Ends every connection (both sides closed) and the thread; the port is free again.
    void stop();
    bool isRunning() const;
    quint16 port() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
