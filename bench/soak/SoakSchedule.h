#pragma once

#include "sim/SimTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <mutex>
#include <random>

// The soak's seeded fault schedule, on the service's side: for each left-ticket query and each
// keep-alive that reaches the service it draws, at the rates given, one fault or none, and now
// and then takes the login away (a restart of the service, or the login page in place of the
// keep-alive's page). It keeps count of what it did, so that the client's account can be held
// against it.
//
//   SoakSchedule schedule(options, [&] { sim.forgetSessions(); }, [&] { ... close the way in ... });
//   sim.setFaultSchedule([&](const SimRequest& r) { return schedule.draw(r); });
//   connect loginAttempted(success) to schedule.loginSucceeded()
//
// A lost login is taken away once at a time: no other is drawn until the client has logged in
// again, so that every one injected is one the client has to notice.
class SoakSchedule {
public:
    enum class Fault {
        ResetMidReply, // head and half the body, then a reset
        Reset,         // a reset before any byte of the reply
        Closed,        // the connection closed without a reply
        Stall,         // the reply comes after the client's deadline
        Silence,       // not a byte, until the client gives up
        Status500,
        Status502,
        Status503,
        NotHttp,        // bytes that are no HTTP
        CutShort,       // the body cut short
        Oversized,      // a body of 9 MiB (over the client's 8 MiB limit for a whole reply)
        Refused,        // the connection closed, and the way in closed for a while: refused connections
        LoginPageQuery, // the login page in place of a left-ticket reply
    };
    static constexpr int kFaultKinds = int(Fault::LoginPageQuery) + 1;
    static QString name(Fault fault);

    enum class Exchange { Query, KeepAlive, Other };
    static Exchange exchangeOf(const SimRequest& request);

    struct Options {
        quint32 seed = 1;
        double faultRate = 0.1;       // share of the exchanges that meet a fault
        double lostLoginRate = 0.002; // share of the exchanges at which the login is taken away
        int deadlineMs = 1500;        // the client's deadline for a query and a keep-alive
    };

    // restart(): the service forgets every session; closeWayIn(): new connections are refused for a while.
    SoakSchedule(const Options& options, std::function<void()> restart, std::function<void()> closeWayIn);

    // The fault the request meets (None: none). Thread-safe.
    SimFault draw(const SimRequest& request);
    // A login went through: the next lost login may be drawn.
    void loginSucceeded();
    // From now on nothing is drawn.
    void quiet();

    struct Counts {
        int requests[2] = {0, 0}; // per Exchange (Query, KeepAlive)
        int faults[2][kFaultKinds] = {};
        // Faults after which the exchange cannot have succeeded, unless the client sent the request again.
        int mustFail[2] = {0, 0};
        int lostByRestart = 0;
        int lostByLoginPage = 0;
        bool lossPending = false;
    };
    Counts counts() const;
    // The counts as one line of "name=value" pairs.
    static QByteArray describe(const Counts& counts);

private:
    Options m_options;
    std::function<void()> m_restart;
    std::function<void()> m_closeWayIn;
    mutable std::mutex m_mutex;
    std::mt19937 m_random;
    Counts m_counts;
    bool m_quiet = false;
};
