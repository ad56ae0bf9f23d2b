#include "browser/BrowserPlugin.h"

#include "browser/BrowserController.h"
#include "browser/BrowserWindow.h"
#include "browser/PageDialogBoxes.h"
#include "browser/PageDialogs.h"

SiteBrowser* BrowserPlugin::create(SiteSession* session, std::function<QString()> mainPageAddress) {
    // The plugin holds its own copy of the page dialogs' presenter slot: the program's message
    // boxes are installed in it, as the program installs them in its own.
    static PageDialogBoxes boxes;
    static bool installed = false;
    if (!installed) {
        installed = true;
        if (PageDialogPresenter* previous = PageDialogs::setPresenter(&boxes))
            PageDialogs::setPresenter(previous); // one was there already: it stays
    }
    return new BrowserController(session, nullptr, std::move(mainPageAddress));
}
