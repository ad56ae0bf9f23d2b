#include "BrowserPage.h"

#include <QWebEngineNewWindowRequest>

BrowserPage::BrowserPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    // The new window is refused and its address opened here. A request without an address (a
    // script that opens an empty window to write into) leaves the page as it is.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        const QUrl address = request.requestedUrl();
        if (address.isValid() && !address.isEmpty() && address != QUrl(QStringLiteral("about:blank")))
            setUrl(address);
    });
}

QWebEnginePage* BrowserPage::createWindow(WebWindowType) {
    return nullptr; // no second window, ever: newWindowRequested has opened the address in place
}

void BrowserPage::javaScriptAlert(const QUrl&, const QString&) {}

bool BrowserPage::javaScriptConfirm(const QUrl&, const QString&) {
    return false;
}

bool BrowserPage::javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) {
    return false;
}

void BrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {}
