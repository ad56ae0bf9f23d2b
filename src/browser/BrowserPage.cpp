#include "browser/BrowserPage.h"

#include "browser/PageDialogs.h"

#include <QCoreApplication>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineView>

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

// The question before leaving a page comes to javaScriptConfirm() too, in this text of the web
// engine's; it is asked in the window's own words.
namespace {
bool isLeavePageQuestion(const QString& msg) {
    return msg ==
           QCoreApplication::translate(
               "QWebEnginePage", "Are you sure you want to leave this page? Changes that you made may not be saved.");
}
} // namespace

QWidget* BrowserPage::window() const {
    QWebEngineView* view = QWebEngineView::forPage(this);
    return view ? view->window() : nullptr;
}

PageDialogAnswer BrowserPage::ask(const PageDialog& dialog) {
    ++m_openDialogs;
    const PageDialogAnswer answer = PageDialogs::ask(window(), dialog);
    if (--m_openDialogs == 0)
        emit dialogsEnded();
    return answer;
}

void BrowserPage::javaScriptAlert(const QUrl&, const QString& msg) {
    ask({PageDialog::Kind::Alert, msg, {}});
}

bool BrowserPage::javaScriptConfirm(const QUrl&, const QString& msg) {
    if (isLeavePageQuestion(msg))
        return ask({PageDialog::Kind::LeavePage, PageDialogs::leavePageQuestion(), {}}).accepted;
    return ask({PageDialog::Kind::Confirm, msg, {}}).accepted;
}

bool BrowserPage::javaScriptPrompt(const QUrl&, const QString& msg, const QString& defaultValue, QString* result) {
    const PageDialogAnswer answer = ask({PageDialog::Kind::Prompt, msg, defaultValue});
    if (answer.accepted && result)
        *result = answer.value;
    return answer.accepted;
}

// Script errors and the like: no dialog, no log.
void BrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {}
