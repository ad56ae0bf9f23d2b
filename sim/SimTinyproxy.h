#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A real forward proxy from Debian (tinyproxy, /usr/bin/tinyproxy) on a free port of 127.0.0.1,
// for tests that go through a proxy as users do. It runs with a configuration of its own (no
// port restrictions; a log of its connections in its own folder) in a private mount namespace (unshare --mount) whose
// /etc/hosts adds one name for 127.0.0.1, so that it resolves a test host name that is not a loopback literal (a client
// sends loopback addresses past its proxy) while the machine's own /etc/hosts stays as it is. Needs root, or user
// namespaces for an ordinary user.
//
//   SimTinyproxy proxy;
//   if (!proxy.start(SimService::kTestHostName, &error)) QSKIP or fail with error;
//   ... the client's proxy: proxy.url(); the service at https://ticket-sim.test:PORT ...
class SimTinyproxy {
public:
    SimTinyproxy() = default;
    ~SimTinyproxy(); // stops
    SimTinyproxy(const SimTinyproxy&) = delete;
    SimTinyproxy& operator=(const SimTinyproxy&) = delete;

    // From the next start on, tinyproxy serves only clients that log in with this user and
    // password (HTTP Basic, Proxy-Authorization), CONNECT included.
    void setLogin(const QString& user, const QString& password);

    // Starts tinyproxy and waits (up to 10 s) until it accepts connections. hostName resolves to
    // 127.0.0.1 inside it. False, with the reason in error, when it cannot.
    bool start(const QString& hostName, QString* error = nullptr);
    void stop();
    bool isRunning() const;
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:PORT"
    QString url() const;

    static bool isInstalled();

    // The connections tinyproxy has accepted since it started, from its log (start()'s own probe
    // included, and told before start() returns: compare counts taken before and after): a client
    // that it refuses once for want of a login and that comes again counts twice.
    int connectionCount() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_user;
    QString m_password;
};
