#pragma once

#include "sim/SimTypes.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The simulated ticketing service: the addresses under /otsweb that the client talks to, served
// over HTTP or HTTPS on 127.0.0.1, with sessions by cookie, captcha images, accounts, trains with
// a presale moment, the order token, and faults on demand. Tests run it in-process; sim_server
// runs it as a program for the demo.
//
//   SimService service;
//   service.addAccount("demo", "demo1234");
//   service.addTrain(train);
//   service.start();                        // any free port
//   ... point the client at service.baseUrl() ...
//   service.captchaCode(service.lastSessionId(), SimService::CaptchaKind::Login);
//   service.requests();                     // what the client sent, byte for byte
//
// The server answers on its own threads; every public function may be called from any thread.
// Signals are emitted on the server's threads (connect with a context object to have them queued).
// Inside: what the service knows, and the one lock that guards it, in SimServiceState.h; the
// handlers of its addresses, one file per area, in SimHandlers.h; how replies and faults go out
// in SimDelivery.h.
//
// Addresses (all others: 404 with a small page):
//   GET  /otsweb/passCodeAction.do?rand=lrand[&number]   login captcha, image/jpeg
//   GET  /otsweb/passCodeAction.do?rand=randp[&number]   order captcha
//   POST /otsweb/loginAction.do?method=login
//   POST /otsweb/order/querySingleAction.do?method=queryststrainall     train list, JSON
//   GET  /otsweb/order/querySingleAction.do?method=queryLeftTicket&...  left tickets, or "-1"
//   POST /otsweb/order/querySingleAction.do?method=submutOrderRequest   page with the token
//   POST /otsweb/order/confirmPassengerAction.do?method=confirmPassengerInfoSingle
//   GET  /otsweb/passengerAction.do?method=queryPagePassenger           keep-alive page
//   GET  /otsweb/main.jsp, /otsweb/order/myOrderAction.do (its target=_blank link)
//   GET  /otsweb/order/myOrderAction.do?method=queryMyOrderNotComplete&leftmenu=Y   unpaid orders
//   POST /otsweb/order/myOrderAction.do?method=cancelMyOrderNotComplete   cancels one (sequence_no)
//   GET  /otsweb/js/common/station_name.js
// Replies are UTF-8. Bodies go out exactly as built, never compressed (a fault may send a gzip
// body of its own, SimFault::withHeader()). Every reply carries a Date header (IMF-fixdate, e.g.
// "Sun, 13 Dec 2026 08:00:05 GMT") read from the service clock the moment its head is written:
// its second turns over exactly when the clock's does, never cached, never rounded.
//
// The service clock is the system clock plus an offset that a test sets (setClockOffsetMs()).
// The presale moments of the trains, the time a request was received, an order's placing and
// its payment deadline are all on the service clock.
//
// Rules the service checks, as the real one does:
// - Session: a request without a known JSESSIONID cookie opens a new session and gets
//   "Set-Cookie: JSESSIONID=...; Path=/" (and a load-balancer cookie, BIGipServerotsweb).
// - Captcha: every image request draws a new code for the session, replacing the previous one
//   (login and order captcha each in their own slot). A code is good for one attempt only and is
//   compared without regard to letter case.
// - Forms and queries are read as the servlet container reads them (SimForm.h): split at "&"
//   and at the first "=", percent-escapes and "+" decoded, the bytes read as GBK; only the
//   confirmation's body is read as UTF-8. A field with a malformed escape ("%zz", a lone "%")
//   is dropped, as Tomcat drops it. Unencoded GBK values read exactly as sent.
// - Login: captcha first ("请输入正确的验证码"), then account and password ("密码输入错误" or
//   "登录名不存在"); success marks the session logged in and replies "var isLogin= true".
// - Passenger page, order request, confirmation: need a logged-in session; a
//   session that is unknown or not logged in is redirected (302) to the login page
//   (/otsweb/loginAction.do?method=init: the form posting to loginAction.do?method=login,
//   with "loginUser.user_name" and the password input "user.password"). The left-ticket
//   query answers such a session "-1", as for a train it does not know. The train list needs
//   no login. forgetSessions() is a restart: every session is gone, orders stay.
// - The order request issues a fresh token; the confirmation checks the order captcha, then the
//   token (which it consumes whether it matches or not), then places the order. A wrong captcha
//   leaves the token for another try, unless setWrongCaptchaSpendsToken(true). The order keeps
//   the fields of the order request that issued the token.
// - Unpaid orders: the session's placed orders whose payment deadline (placed + 15 minutes,
//   service clock) has not passed and that were not cancelled, each with number, train code,
//   date, passenger and deadline, and a cancel button that asks confirm() first and tells the
//   outcome in an alert(); without a login the page asking to log in. Cancelling takes the order
//   number (sequence_no) of an unpaid order of the session and answers in plain text. Other methods of myOrderAction.do
//   (or none) give the page of every order of the logged-in account.
class SimService : public QObject {
    Q_OBJECT
public:
    enum class CaptchaKind { Login, Order };
    Q_ENUM(CaptchaKind)

    explicit SimService(QObject* parent = nullptr);
    ~SimService() override; // stops

    // --- running ---

    // Listens on 127.0.0.1:port (0: any free port), over HTTPS when tls is given.
    // False when already running, when the port cannot be had or the certificate not loaded.
    bool start(quint16 port = 0, std::optional<SimTls> tls = {});
    // Ends every connection (held ones included) and waits for the server's threads; returns
    // within a fraction of a second. Data, sessions and records stay for a later start().
    void stop();
    bool isRunning() const;
    quint16 port() const;
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"; empty while stopped.
    QString baseUrl() const;

    // A name that is not a loopback literal, for tests that reach the service through a proxy
    // (proxies are bypassed for loopback addresses): the proxy resolves it to 127.0.0.1 (SimDistance).
    static constexpr char kTestHostName[] = "ticket-sim.test";

    // Makes, with the openssl program, a certificate authority and a server certificate signed
    // by it, valid for IP 127.0.0.1, DNS localhost and DNS kTestHostName, as PEM files in folder (created if needed):
    // ca.pem, server.pem and server.key. Trust caFile in the client and start() with the other two.
    static bool makeTestCertificates(const QString& folder, QString* caFile, QString* certFile, QString* keyFile,
                                     QString* error = nullptr);
    // The same with the server certificate's names chosen: the subject's common name, and its
    // subject alternative names as openssl writes them ("DNS:localhost", "IP:127.0.0.1"; none: the
    // certificate has no such extension). For tests of how the client checks names.
    static bool makeTestCertificates(const QString& folder, const QString& commonName,
                                     const QStringList& alternativeNames, QString* caFile, QString* certFile,
                                     QString* keyFile, QString* error = nullptr);

    // --- clock ---

    // The service clock runs ms milliseconds ahead of the system clock (behind when negative);
    // 0 from the start. Takes effect at once, also for requests under way.
    void setClockOffsetMs(qint64 ms);
    qint64 clockOffsetMs() const;
    // The service clock's time now, in local time.
    QDateTime serviceNow() const;
    // A moment as an HTTP date (IMF-fixdate, RFC 7231): "Sun, 13 Dec 2026 08:00:05 GMT". The
    // milliseconds are dropped, never rounded.
    static QByteArray httpDate(const QDateTime& time);
    // "/otsweb/order/myOrderAction.do?method=queryMyOrderNotComplete&leftmenu=Y"
    static QString unpaidOrdersPath();

    // --- data ---

    void addAccount(const QString& user, const QString& password);
    // Ten stations are there from the start (北京南 VNP, 上海虹桥 AOH, 广州南 IZQ, 深圳北 IOQ,
    // 武汉 WHN, 南京南 NKH, 杭州东 HGH, 西安北 EAY, 郑州东 ZAF, 长沙南 CWQ). A name or telecode
    // already there is replaced.
    void addStation(const QString& name, const QString& telecode, const QString& pinyin, const QString& initials = {});
    QList<SimStation> stations() const;
    // The name of the station with that telecode, or "".
    QString stationName(const QString& telecode) const;
    // The station list as the service publishes it (/otsweb/js/common/station_name.js).
    QString stationListScript() const;

    // A train with the id of one already there replaces it.
    void addTrain(const SimTrain& train);
    void clearTrains();
    QList<SimTrain> trains() const;
    // Sets the presale moment of the train with that id, a moment of the service clock; false
    // when there is none.
    bool setOpensAt(const QString& trainId, const QDateTime& opensAt);
    // For the demo: the next left-ticket query fixes the presale moment of every train at
    // that query's time (service clock) plus ms.
    void setPresaleOpensAfterFirstQuery(int ms);

    // --- state and records ---

    // Every request so far, in the order they arrived, each recorded before any fault applied.
    QList<SimRequest> requests() const;
    void clearRequests();
    // The code of the session's current captcha of that kind; "" when there is none (never drawn,
    // or used up by an attempt).
    QString captchaCode(const QString& sessionId, CaptchaKind kind) const;
    // The session that served the latest request (opened for it, perhaps); "" before any.
    // Requests whose reply a fault replaced were served by no session.
    QString lastSessionId() const;
    QStringList sessionIds() const;
    // The session's current order token; "" when there is none or it was consumed.
    QString currentToken(const QString& sessionId) const;
    bool isLoggedIn(const QString& sessionId) const;
    // The account the session is logged in with, or "".
    QString loggedInUser(const QString& sessionId) const;
    QList<SimOrder> orders() const;
    // A restart of the service: every session (login, captcha, token) is forgotten; the data,
    // the orders and the records stay. The next request of a client opens a new session.
    void forgetSessions();
    // Whether a confirmation refused for a wrong captcha also spends the session's token (a
    // service that checks the token first). Off from the start: the token survives for another try.
    void setWrongCaptchaSpendsToken(bool spends);

    // --- misbehaving ---

    // From now on the requests for path (no query, e.g. "/otsweb/loginAction.do") meet the fault.
    // A path followed by "?a=b&..." narrows the fault to requests whose query holds each of those
    // raw pairs; the most specific matching fault wins. SimFault::times(n) limits it to n requests.
    void setFault(const QString& path, const SimFault& fault);
    void clearFault(const QString& path);
    void clearFaults();
    // A schedule of faults: asked, for every request that no fault set above meets, which fault
    // it meets (None: none). It runs on the server's threads, several at once, so it guards its
    // own state; it may call this service's functions (forgetSessions(), setOpensAt(), ...). An
    // empty function (the default) ends the schedule.
    using FaultSchedule = std::function<SimFault(const SimRequest& request)>;
    void setFaultSchedule(FaultSchedule schedule);

signals:
    void requestRecorded(const SimRequest& request);
    // A captcha image was drawn; the simulator's console shows the code.
    void captchaIssued(const QString& sessionId, SimService::CaptchaKind kind, const QString& code);
    void loginAttempted(const QString& sessionId, const QString& user, bool success);
    void orderPlaced(const SimOrder& order);

private:
    struct Private;
    friend struct Private;
    std::unique_ptr<Private> d;
};
