#pragma once

#include <QWebEnginePage>

// The page of the site browser: a page that asks for a new window (a link with target=_blank,
// window.open) is shown in place instead. The page's own dialogs (alert, confirm, prompt, and the
// question before leaving a page that asks for it) are shown as dialogs of the browser window
// through PageDialogs, and the page gets the user's answer; its script errors and other console
// messages stay silent. Nothing of the page is logged.
class BrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit BrowserPage(QWebEngineProfile* profile, QObject* parent = nullptr);

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;

private:
    // The browser window the page is shown in, for the dialogs to stand over.
    QWidget* window() const;
};
