#pragma once

#include "sim/SimClock.h"
#include "sim/SimForm.h"
#include "sim/SimPages.h"
#include "sim/SimService.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <mutex>

// What the simulated service knows and remembers: accounts, stations and trains, the sessions
// with their captcha codes and order tokens, the orders placed, the records of every request,
// and the fault switches. SimService owns one; its public functions and the handlers of each area
// of the service (SimHandlers.h) read and change it.
//
// The locking rule, for the whole service:
// - `mutex` guards every member of this struct except `clock` (lock-free, SimClock.h). Nothing
//   else in the service is under it: the routes are filled once, before the server starts, and
//   only read after; the running server has its own locks (SimService::start() and stop(),
//   SimStopSignal).
// - Any thread may take it: the test's or the program's thread through SimService's public
//   functions; the server's threads while recording a request, taking its fault, opening its
//   session and in the handlers. Hold it for as long as it takes to read or change these members,
//   and no longer. Functions named ...Locked expect it held by the caller.
// - Never while holding it: emit a signal of SimService (a receiver may call the service back),
//   ask the fault schedule (it may call the service), call a public function of SimService (each
//   takes the mutex itself, and std::mutex does not nest), wait, sleep, or write to a connection.
//   Copy what is needed, let go, then do those.

// One visitor's session, by its JSESSIONID cookie.
struct SimSession {
    QString user; // the logged-in account, empty when not logged in
    QString loginCaptcha;
    QString orderCaptcha;
    QString token;
    // The order request that issued the token.
    QList<SimForm::Field> orderRequestFields;
    QByteArray orderRequestBody;
};

// A fault switched on for an address (SimService::setFault()).
struct SimFaultEntry {
    QString path;
    QList<SimForm::Pair> query; // pairs a request's query must hold
    SimFault fault;
};

struct SimServiceState {
    // Ten stations, and a random start for the order numbers.
    SimServiceState();

    SimClock clock; // not under the mutex

    mutable std::mutex mutex;
    // Data.
    QMap<QString, QString> accounts; // user to password
    QList<SimStation> stations;
    QList<SimTrain> trains;
    int presaleAfterFirstQueryMs = -1; // SimService::setPresaleOpensAfterFirstQuery(); -1: off
    // Sessions and orders.
    QHash<QString, SimSession> sessions;
    QString lastSessionId;
    QList<SimOrder> orders;
    int orderSerial = 0;
    bool wrongCaptchaSpendsToken = false;
    // Records of what the client sent.
    QList<SimRequest> requests;
    // Fault switches.
    QList<SimFaultEntry> faults;
    SimService::FaultSchedule schedule;

    // Thirty-two random hexadecimal digits, as the service's session ids.
    static QString newSessionId();
    // Thirty-two random letters, digits and "_", as the order request's token.
    static QString newToken();

    QString stationNameLocked(const QString& telecode) const;
    // Station names for the pages; to be used while the mutex is held.
    SimPages::StationNames namesLocked() const;
    // A station of the same name or telecode is replaced.
    void addStationLocked(const SimStation& station);
};
