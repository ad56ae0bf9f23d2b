#include "BookingWindow.h"
#include "ui_BookingWindow.h"

#include "BookingEngine.h"
#include "OrderCaptchaDialog.h"
#include "TripSummary.h"

#include <QCloseEvent>
#include <QScreen>

namespace {

BookingEngineOptions engineOptions(const BookingWindowOptions& o) {
    BookingEngineOptions e;
    e.pollIntervalMs = o.pollIntervalMs;
    e.queryTimeoutMs = o.queryTimeoutMs;
    e.orderTimeoutMs = o.orderTimeoutMs;
    e.keepAliveIntervalMs = o.keepAliveIntervalMs;
    e.keepAliveTimeoutMs = o.keepAliveTimeoutMs;
    e.today = o.today;
    return e;
}

} // namespace

BookingWindow::BookingWindow(SiteSession* session, BookingWindowOptions options, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::BookingWindow), m_session(session), m_options(std::move(options)),
      m_engine(new BookingEngine(session, engineOptions(m_options), this)) {
    m_ui->setupUi(this);
    // Resizable, without a maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    m_ui->Command2->hide();

    connect(m_ui->Command1, &QPushButton::clicked, m_engine, &BookingEngine::startPolling);
    connect(m_ui->Command2, &QPushButton::clicked, m_engine, &BookingEngine::resubmit);
    connect(m_ui->Command3, &QPushButton::clicked, this, &BookingWindow::browserRequested);

    connect(m_engine, &BookingEngine::statusChanged, m_ui->Label1, &QLabel::setText);
    connect(m_engine, &BookingEngine::startButtonChanged, this, [this](bool enabled, const QString& caption) {
        m_ui->Command1->setText(caption);
        m_ui->Command1->setEnabled(enabled);
    });
    connect(m_engine, &BookingEngine::resubmitVisibleChanged, m_ui->Command2, &QWidget::setVisible);
    connect(m_engine, &BookingEngine::captchaWindowRequested, this, &BookingWindow::openCaptchaWindow);
}

BookingWindow::~BookingWindow() {
    // The engine goes first: no reply may reach a window half taken apart.
    delete m_engine;
    m_engine = nullptr;
}

QString BookingWindow::status() const {
    return m_ui->Label1->text();
}

QString BookingWindow::leftTicketQueryUrl() const {
    return m_engine->leftTicketQueryUrl();
}

QString BookingWindow::orderRequestUrl() const {
    return m_engine->orderRequestUrl();
}

void BookingWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_loaded)
        return;
    m_loaded = true;
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
    load();
}

// The window's load: the counter and the seat settings are the engine's, the summary is ours.
void BookingWindow::load() {
    qrxx();
    m_engine->load();
}

void BookingWindow::qrxx() {
    const TripSummary trip = TripSummary::read();
    m_ui->qsz->setText(trip.qsz);
    m_ui->zdz->setText(trip.zdz);
    m_ui->ccrq->setText(trip.ccrq);
    m_ui->zx->setText(trip.zx);
    m_ui->ccr->setText(trip.ccr);
    m_ui->sfz->setText(trip.sfz);
    m_ui->sjh->setText(trip.sjh);
    if (trip.cc)
        m_ui->cc->setText(*trip.cc);
}

void BookingWindow::openCaptchaWindow() {
    if (!m_dialog) {
        OrderCaptchaOptions options;
        options.confirmationTimeoutMs = m_options.orderTimeoutMs;
        options.captchaTimeoutMs = m_options.captchaTimeoutMs;
        m_dialog = std::make_unique<OrderCaptchaDialog>(m_session, m_engine->serviceBase(), options);
        connect(m_dialog.get(), &OrderCaptchaDialog::confirmationFinished, m_engine,
                &BookingEngine::finishConfirmation);
    }
    m_dialog->showForOrder();
}

void BookingWindow::closeEvent(QCloseEvent* event) {
    if (m_options.browserVisible && m_options.browserVisible()) {
        event->ignore();
        return;
    }
    event->accept();
    m_engine->shutDown();
    if (m_dialog)
        m_dialog->hide();
    emit quitRequested();
}
