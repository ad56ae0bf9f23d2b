#include "BrowserPlugin.h"

#include "BrowserController.h"
#include "BrowserWindow.h"

SiteBrowser* BrowserPlugin::create(SiteSession* session, std::function<QString()> mainPageAddress) {
    return new BrowserController(session, nullptr, std::move(mainPageAddress));
}
