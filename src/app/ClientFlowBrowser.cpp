// ClientFlow::browser(), in a library of its own that only the tests link: the cast needs the
// browser's type information (the undefined-behaviour sanitizer checks it), which lives in the
// browser's window code, and the program itself never links that code (it opens it as a plugin).

#include "app/ClientFlow.h"
#include "browser/BrowserController.h"
#include "browser/BrowserWindow.h"

BrowserController* ClientFlow::browser() const {
    return static_cast<BrowserController*>(siteBrowser());
}
