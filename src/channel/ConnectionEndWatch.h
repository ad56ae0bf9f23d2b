#pragma once

#include "channel/HttpReplyParser.h"

#include <QAbstractSocket>
#include <QPointer>

// Tells how a connection ended, which Qt's sockets do not: they report a reset by the peer, and
// over TLS a TCP close without close_notify, as the same "remote host closed" as an orderly end.
// It holds a second descriptor of the connection, so that the connection can still be asked once
// Qt has closed its own; the connection therefore ends only when the watch is gone too.
//
//   ConnectionEndWatch watch(socket);           // while the socket is connected
//   ...                                         // Qt reports RemoteHostClosedError
//   parser.endOfStream(watch.end());
class ConnectionEndWatch {
public:
    explicit ConnectionEndWatch(QAbstractSocket* socket);
    ~ConnectionEndWatch();
    ConnectionEndWatch(const ConnectionEndWatch&) = delete;
    ConnectionEndWatch& operator=(const ConnectionEndWatch&) = delete;

    // How the connection ended, asked when the socket has reported its end: a reset; over TLS,
    // close_notify (the TLS layer reports the end while the connection is still open) or a TCP
    // close without it; orderly otherwise, and wherever the system cannot tell.
    HttpReplyParser::End end() const;

private:
    QPointer<QAbstractSocket> m_socket;
    int m_descriptor = -1; // our own descriptor of the connection
    bool m_tls = false;
};
