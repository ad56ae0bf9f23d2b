#pragma once

#include <QScopedPointer>
#include <QUrl>
#include <QWidget>

class QWebEngineProfile;
class QWebEngineView;

namespace Ui {
class BrowserWindow;
}

// Form4, the site browser window: the service's pages in an embedded browser (`web`), inside
// the client's cookie session. New windows open in place; the page's own dialogs are the
// window's (BrowserPage).
//
// Construction is the window's load: `web` is sent to the address, laid out by the size rule
// (BrowserLayout), and rmouse() takes the context menu away in every window of the application
// for good. The window is destroyed when closed. Made and shown by BrowserController.
class BrowserWindow : public QWidget {
    Q_OBJECT
public:
    // profile must outlive the window. An empty address shows a blank page until navigate().
    BrowserWindow(QWebEngineProfile* profile, const QUrl& address, QWidget* parent = nullptr);
    ~BrowserWindow() override;

    QWebEngineView* view() const;
    // Shows the address in the window's browser.
    void navigate(const QUrl& address);

    // Lays the browser out by the size rule of BrowserLayout for the window's outer size.
    void layoutBrowser();
    // Installs a new InputBlocker on the application: right-button presses and the context-menu
    // key do nothing in any window from now on.
    static void rmouse();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Closing while a page's dialog is up (the program ending, say) declines the dialog and
    // destroys the window only once the page's call for it has returned.
    void closeEvent(QCloseEvent* event) override;

private:
    const QScopedPointer<Ui::BrowserWindow> m_ui;
};
