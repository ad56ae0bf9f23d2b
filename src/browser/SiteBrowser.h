#pragma once

#include <QString>
#include <QtPlugin>

#include <functional>

class QObject;
class QWidget;
class SiteSession;

// The site browser window (Form4) as the window flow sees it. The implementation, with the whole
// web engine under it, lives in a plugin that the flow loads the first time it needs the browser
// (SiteBrowserLoader), so that the program starts and shows its first windows without it.
class SiteBrowser {
public:
    virtual ~SiteBrowser() = default;
    // Shows the window on the service's main page (made on first showing), brought to the front.
    virtual void show() = 0;
    // Shows the window with this address.
    virtual void showUrl(const QString& address) = 0;
    // True from the first showing until the user closes the window.
    virtual bool visible() const = 0;
    // The window while it exists, else nullptr.
    virtual QWidget* widget() const = 0;
};

// What the plugin offers: a SiteBrowser for a session. mainPageAddress is asked each time the
// main page is to be shown (the plugin reads no settings of its own).
class SiteBrowserFactory {
public:
    virtual ~SiteBrowserFactory() = default;
    virtual SiteBrowser* create(SiteSession* session, std::function<QString()> mainPageAddress) = 0;
};

#define SiteBrowserFactory_iid "cn.ticket-client.SiteBrowserFactory/1"
Q_DECLARE_INTERFACE(SiteBrowserFactory, SiteBrowserFactory_iid)
