#pragma once

#include "browser/SiteBrowser.h"

#include <QObject>

// The browser plugin's entry: makes the site browser (a BrowserController) for the window flow.
// Built as the module libticket_browser.so, which alone links the web engine.
class BrowserPlugin : public QObject, public SiteBrowserFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SiteBrowserFactory_iid)
    Q_INTERFACES(SiteBrowserFactory)
public:
    SiteBrowser* create(SiteSession* session, std::function<QString()> mainPageAddress) override;
};
