#pragma once

#include "sim/SimProxy.h"
#include "sim/SimRelay.h"
#include "sim/SimTinyproxy.h"

#include <QString>

#include <memory>
#include <optional>

class SimService;

// The simulated service at a distance, for a test or the demo: a relay in front of it (latency
// with jitter, slow connection set-up, slow TLS handshake; SimRelay) and, if wanted, a forward
// proxy between the client and the relay (late: ours, answering CONNECT after a pause; tinyproxy:
// the real one from Debian; refusing: a port where nobody listens; silent: one that never answers
// CONNECT). The client is pointed at baseUrl() and, when there is one, at the proxy proxyUrl().
// Behind a proxy the service is named by SimService::kTestHostName, which the proxy resolves to
// 127.0.0.1, since clients send loopback addresses past their proxy.
//
//   SimDistance distance;
//   distance.start(service, *SimDistance::parse("latency=50,jitter=10,slow-connect,late-proxy=200"));
//   ... config.ini base = distance.baseUrl(), proxy = distance.proxyUrl() ...
//
// The settings as text (sim_server --distance, the environment variable TICKET_SIM_DISTANCE of
// the tests), comma-separated, every part optional:
//   latency=MS       one-way latency (the round trip is twice that)
//   jitter=MS        each chunk's latency varies by up to this much either way
//   slow-connect     a connection takes about a second to be set up
//   slow-connect=PCT the same for that share of the connections (each draws its lot)
//   tls-hold=MS      the service's first handshake bytes are held this much longer
//   late-proxy=MS    through our proxy, CONNECT answered after MS
//   tinyproxy        through tinyproxy
//   tinyproxy-login  through tinyproxy wanting a login (kProxyUser, kProxyPassword, in proxyUrl())
//   refusing-proxy   through a proxy whose port is closed
//   silent-proxy     through a proxy that never answers CONNECT
//   proxy-far        the relay (latency, jitter, slow set-up) stands between the client and the
//                    proxy instead of between the proxy and the service: a proxy at a distance
class SimDistance {
public:
    enum class Proxy { None, Late, Tinyproxy, TinyproxyLogin, Refusing, Silent };
    // The login of the proxy that wants one.
    static constexpr char kProxyUser[] = "ticket";
    static constexpr char kProxyPassword[] = "s3cret";
    struct Settings {
        SimRelay::Settings relay;
        Proxy proxy = Proxy::None;
        int proxyDelayMs = 0;
        bool proxyFar = false;
        bool hasRelay() const;
    };

    // The settings in text, or nothing (error says why) when the text has a part it does not know.
    static std::optional<Settings> parse(const QString& text, QString* error = nullptr);
    // TICKET_SIM_DISTANCE: nothing when unset or empty; a malformed value is reported on stderr
    // and counts as unset.
    static std::optional<Settings> fromEnvironment();
    // The settings in words, for a test's log or the demo's console.
    static QString describe(const Settings& settings);

    SimDistance();
    ~SimDistance(); // stops
    SimDistance(const SimDistance&) = delete;
    SimDistance& operator=(const SimDistance&) = delete;

    // Puts the running service at that distance. False (error says why) when a piece cannot start.
    bool start(const SimService& service, const Settings& settings, QString* error = nullptr);
    void stop();
    const Settings& settings() const { return m_settings; }

    // The service's address as the client should use it: "http(s)://HOST:PORT", the relay's port
    // (the service's own without a relay), HOST 127.0.0.1, or kTestHostName behind a proxy.
    QString baseUrl() const;
    // "http://127.0.0.1:PORT", or "" without a proxy.
    QString proxyUrl() const;
    // The forward proxy's name for messages ("127.0.0.1:PORT"), or "".
    QString proxyAddress() const;
    // tinyproxy, running when the settings ask for it: for what it has seen.
    const SimTinyproxy& tinyproxy() const { return m_tinyproxy; }

    // The way in closes (new connections refused), as for a service that is down (with proxy-far,
    // the way to the proxy); open() opens it again on the same port. Without a relay these do nothing.
    void close();
    bool open();

private:
    bool relayBeforeProxy() const;
    quint16 proxyPort() const;

    Settings m_settings;
    QString m_scheme;
    quint16 m_servicePort = 0;
    quint16 m_relayPort = 0;
    quint16 m_relayTarget = 0;
    quint16 m_refusingPort = 0;
    SimRelay m_relay;
    SimProxy m_proxy;
    SimTinyproxy m_tinyproxy;
};
