#pragma once

#include "channel/ProxyRules.h"

#include <QMutex>
#include <QSet>
#include <QString>

// The proxies that have asked for their login, so that later connections through them give it
// with their first CONNECT instead of being refused once and set up again. A proxy counts by its
// address and user, so a changed login is asked for afresh. Shared by the session's connection
// pool and the workers of blocking requests; safe to use from any thread.
class ProxyLoginMemory {
public:
    void remember(const ProxyServer& proxy);
    bool wantsLogin(const ProxyServer& proxy) const;

private:
    static QString keyOf(const ProxyServer& proxy);

    mutable QMutex m_mutex;
    QSet<QString> m_proxies;
};
