#include "browser/BrowserWindow.h"
#include "ui_BrowserWindow.h"

#include "browser/BrowserLayout.h"
#include "browser/BrowserPage.h"
#include "browser/InputBlocker.h"

#include <QCloseEvent>
#include <QDialog>
#include <QResizeEvent>
#include <QWebEngineView>

BrowserWindow::BrowserWindow(QWebEngineProfile* profile, const QUrl& address, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::BrowserWindow) {
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // The page lives with the view; it is set before anything asks the view for one, so that
    // no page of the default profile is ever made.
    m_ui->web->setPage(new BrowserPage(profile, m_ui->web));

    // The window's load. An empty address stands for a page still to come (the controller loads it
    // once the session's cookies are in the browser): a blank page meanwhile, so that the browser's
    // drawing surface exists before the window is first shown. Made later, it would make the
    // window anew, in front of the windows shown after it.
    navigate(address.isEmpty() ? QUrl(QStringLiteral("about:blank")) : address);
    layoutBrowser();
    rmouse();
}

BrowserWindow::~BrowserWindow() = default;

QWebEngineView* BrowserWindow::view() const {
    return m_ui->web;
}

void BrowserWindow::navigate(const QUrl& address) {
    m_ui->web->setUrl(address);
}

void BrowserWindow::layoutBrowser() {
    if (const std::optional<QRect> geometry = BrowserLayout::size(frameGeometry().size()))
        m_ui->web->setGeometry(*geometry);
}

void BrowserWindow::rmouse() {
    InputBlocker::installOnApplication();
}

void BrowserWindow::closeEvent(QCloseEvent* event) {
    auto* page = qobject_cast<BrowserPage*>(m_ui->web->page());
    if (page && page->hasOpenDialog()) {
        setAttribute(Qt::WA_DeleteOnClose, false);
        // Queued: the page's call returns first, then the window (and the page with it) goes,
        // unless it was shown again meanwhile.
        connect(
            page, &BrowserPage::dialogsEnded, this,
            [this] {
                if (!isVisible())
                    deleteLater();
                else
                    setAttribute(Qt::WA_DeleteOnClose);
            },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        for (QDialog* dialog : findChildren<QDialog*>()) {
            if (dialog->isVisible())
                dialog->reject();
        }
    }
    QWidget::closeEvent(event);
}

void BrowserWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutBrowser();
}
