#pragma once

#include <QByteArray>
#include <QObject>

class QAbstractSocket;
class HttpReplyParser;
struct HttpAddress;

// What an HttpExchange needs from the session it runs in: connections to the service, and the
// session's cookies and clock. The window thread's session (SiteSession) keeps connections alive
// between requests; a blocking request's worker thread opens one of its own for each request.
//
// Every call comes from the thread the host lives in, the exchange's thread.
class ExchangeHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A connection to the address's origin, ready or still connecting. *reused tells whether it
    // has carried a request before (and may have been closed by the service meanwhile). The
    // exchange owns it until it releases it.
    virtual QAbstractSocket* takeConnection(const HttpAddress& address, bool* reused) = 0;
    // A connection that has carried no request yet.
    virtual QAbstractSocket* openConnection(const HttpAddress& address) = 0;
    // The exchange is done with the connection: kept for the next request when reusable, else closed.
    virtual void releaseConnection(const HttpAddress& address, QAbstractSocket* socket, bool reusable) = 0;
    // The next request to the address will need a new connection: one may be opened now.
    virtual void prepareConnection(const HttpAddress& address) = 0;

    // The "Cookie" value for a request to the address; empty: no Cookie header.
    virtual QByteArray cookieHeaderFor(const HttpAddress& address) = 0;
    // A reply's head has come in: its cookies, and its Date for the service's clock. sentCookies is
    // the Cookie value the request carried.
    virtual void takeHead(const HttpAddress& address, const HttpReplyParser& head, const QByteArray& sentCookies,
                          qint64 sentAtMs, qint64 headAtMs) = 0;
};
