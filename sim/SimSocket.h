#pragma once

#include <QByteArray>

#include <functional>

struct ssl_st;

// What the service needs below HTTP to misbehave: the server library keeps its connections to
// itself, so a connection is found again by its two port numbers among the process's sockets.
// Linux only (it reads /proc/self/fd).
namespace SimSocket {

// The accepted socket whose own port is localPort and whose peer's port is remotePort; -1 if none.
int findConnection(int localPort, int remotePort);

// Shuts the connection in both directions without closing the descriptor, which stays its
// owner's to close: the peer sees the connection end, and every later read or write fails.
void shutdownConnection(int fd);

// Resets the connection: the peer gets a TCP reset (RST) instead of an orderly end. The
// descriptor's number stays taken, by a socket connected to nothing, so that its owner's later
// reads, writes and close meet no other connection.
void resetConnection(int fd);

// Returns once every byte written on the connection has left this host's send queue (the peer
// has it), or after maxMs: so that a reset sent next comes behind those bytes, not instead of them.
void waitUntilSent(int fd, int maxMs);

// shutdownConnection() on every accepted connection of the listening port; returns how many.
int shutdownAll(int localPort);

// Writes bytes on the connection, through TLS when ssl is given. False when the peer is gone.
bool writeRaw(int fd, const ssl_st* ssl, const QByteArray& bytes);

// Returns once the peer has closed the connection (or it failed) or stopping() says true,
// checking every 50 ms.
void waitForHangup(int fd, const std::function<bool()>& stopping);

} // namespace SimSocket
