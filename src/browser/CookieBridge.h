#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>

class QWebEngineCookieStore;
class SessionCookieJar;

// Keeps the embedded browser's cookie store and the client's cookie jar in step, both ways, so
// that the one cookie session covers the channels and the browser: a cookie the service sets on
// a channel's reply goes into the browser's store, and one that a page sets (by a reply or by a
// script) goes into the jar and rides along with the next channel request.
//
// A change that comes back from the other side as an echo of one made here is recognised (same
// name, domain, path and value) and not passed on again, so nothing goes round in circles.
class CookieBridge : public QObject {
    Q_OBJECT
public:
    // Copies every cookie of the jar into the store, then follows both.
    CookieBridge(SessionCookieJar* jar, QWebEngineCookieStore* store, QObject* parent = nullptr);

    // True once the store has confirmed every cookie handed to it so far.
    bool inStep() const { return m_unconfirmed.isEmpty(); }

signals:
    // The store has confirmed every cookie handed to it (see inStep()).
    void storeInStep();

private:
    void jarAdded(const QNetworkCookie& cookie);
    void jarRemoved(const QNetworkCookie& cookie);
    void storeAdded(const QNetworkCookie& cookie);
    void storeRemoved(const QNetworkCookie& cookie);
    void setInStore(const QNetworkCookie& cookie);
    bool jarHolds(const QNetworkCookie& cookie) const;
    void confirm(const QNetworkCookie& cookie);

    SessionCookieJar* m_jar;
    QPointer<QWebEngineCookieStore> m_store;
    // The store's cookies as last reported by it or handed to it.
    QList<QNetworkCookie> m_storeCookies;
    // Cookies handed to the store that it has not yet reported back.
    QList<QNetworkCookie> m_unconfirmed;
    // Set while the bridge itself changes the jar, so that the jar's report is not sent back.
    bool m_changingJar = false;
};
