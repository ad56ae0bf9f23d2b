/*
 * A mutex-guarded set of proxy keys: remember() adds one and wantsLogin() looks one up, and no
 * entry is ever removed.
 */
#include "channel/ProxyLoginMemory.h"

#include <QMutexLocker>

QString ProxyLoginMemory::keyOf(const ProxyServer& proxy) {
    return proxy.address() + u'\n' + proxy.user;
}

void ProxyLoginMemory::remember(const ProxyServer& proxy) {
    const QMutexLocker lock(&m_mutex);
    m_proxies.insert(keyOf(proxy));
}

bool ProxyLoginMemory::wantsLogin(const ProxyServer& proxy) const {
    const QMutexLocker lock(&m_mutex);
    return m_proxies.contains(keyOf(proxy));
}
