#pragma once

#include "browser/PageDialogs.h"

#include <QWebEnginePage>

// The page of the site browser: a page that asks for a new window (a link with target=_blank,
// window.open) is shown in place instead. The page's own dialogs (alert, confirm, prompt, and the
// question before leaving a page that asks for it) are shown as dialogs of the browser window
// through PageDialogs, and the page gets the user's answer; its script errors and other console
// messages stay silent. Nothing of the page is logged.
//
// The page waits inside its call for a dialog's answer (the window thread runs its events
// meanwhile), so it must outlive the dialog: hasOpenDialog() says when one is up, and
// dialogsEnded() comes once the last has been answered, from inside that call; anything that
// would destroy the page is to be done after it, queued.
class BrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit BrowserPage(QWebEngineProfile* profile, QObject* parent = nullptr);

    bool hasOpenDialog() const { return m_openDialogs > 0; }

signals:
    void dialogsEnded();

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
    // Asks through PageDialogs, counting the dialog as open until it is answered.
    PageDialogAnswer ask(const PageDialog& dialog);

    int m_openDialogs = 0;
};
