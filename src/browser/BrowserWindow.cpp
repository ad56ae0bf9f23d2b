#include "BrowserWindow.h"
#include "ui_BrowserWindow.h"

#include "BrowserLayout.h"
#include "BrowserPage.h"
#include "InputBlocker.h"

#include <QResizeEvent>
#include <QWebEngineView>

BrowserWindow::BrowserWindow(QWebEngineProfile* profile, const QUrl& address, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::BrowserWindow) {
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // The page lives with the view; it is set before anything asks the view for one, so that
    // no page of the default profile is ever made.
    m_ui->web->setPage(new BrowserPage(profile, m_ui->web));

    // The window's load. An empty address loads nothing yet (the controller loads the page once
    // the session's cookies are in the browser).
    if (!address.isEmpty())
        navigate(address);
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

void BrowserWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutBrowser();
}
