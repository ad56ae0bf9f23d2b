#pragma once

#include "browser/SiteBrowser.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class BrowserWindow;
class CookieBridge;
class QTimer;
class QWebEngineProfile;
class SiteSession;

// Shows the site browser window (Form4) on demand and answers whether it is visible.
//
//   BrowserController browser(&session);
//   browser.show();                 // the service's main page; made on first showing
//   browser.visible();              // for the booking window's close rule
//   browser.showUrl(address);       // another page of the service in the same window
//
// The window is made when it is first shown and destroyed when the user closes it; showing it
// again makes it anew, on the main page, and installs the input blocker again. Its browser
// profile lives in memory only (nothing of the session reaches the disk) and its cookie store is
// kept in step with the session's cookie jar for as long as the controller lives.
//
// The program reaches it through the browser plugin (SiteBrowser), which hands in the main page's
// address; without one it is mainPageAddress().
class BrowserController : public QObject, public SiteBrowser {
    Q_OBJECT
public:
    explicit BrowserController(SiteSession* session, QObject* parent = nullptr, std::function<QString()> mainPage = {});
    ~BrowserController() override;

    // Shows the window, brought to the front; a window already open loads nothing again.
    void show() override;
    // Shows the window with this address (made anew on it when closed, else sent to it).
    void showUrl(const QString& address) override;
    // True from the first showing until the user closes the window; false before and after.
    // Asking makes and shows nothing.
    bool visible() const override;
    // The window while it exists, else nullptr.
    BrowserWindow* window() const { return m_window; }
    QWidget* widget() const override;

    // ServiceDynamicBase + "/otsweb/main.jsp".
    static QString mainPageAddress();

signals:
    // A window was made (on a first showing, or anew after a close).
    void windowCreated(BrowserWindow* window);

private:
    void ensureProfile();
    void create(const QUrl& address);
    void bringForward();
    void loadPending();

    SiteSession* m_session;
    std::function<QString()> m_mainPage;
    QWebEngineProfile* m_profile = nullptr;
    CookieBridge* m_bridge = nullptr;
    QPointer<BrowserWindow> m_window;
    // A new window's first page, while it waits for the session's cookies to reach the browser.
    QPointer<QTimer> m_pendingLoad;
    QUrl m_pendingAddress;
};
