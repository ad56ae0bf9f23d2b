#include "booking/OrderCaptchaDialog.h"
#include "ui_OrderCaptchaDialog.h"

#include "booking/BookingAddresses.h"
#include "booking/OrderConfirmation.h"
#include "channel/SiteChannel.h"
#include "files/WholeFile.h"
#include "settings/ProgramFolder.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>

OrderCaptchaDialog::OrderCaptchaDialog(SiteSession* session, const QString& serviceBase, OrderCaptchaOptions options,
                                       QWidget* parent)
    : QDialog(parent), m_ui(new Ui::OrderCaptchaDialog), m_session(session), m_options(options),
      m_serviceBase(serviceBase),
      m_confirmation(new OrderConfirmation(session, m_options.confirmationTimeoutMs, this)) {
    m_ui->setupUi(this);
    // A fixed border, a caption without minimise, maximise or close box, above every other window.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    m_ui->Label4->installEventFilter(this);
    connect(m_ui->OKButton, &QPushButton::clicked, this, &OrderCaptchaDialog::okClicked);
    connect(m_confirmation, &OrderConfirmation::finished, this, &OrderCaptchaDialog::confirmationEnded);
}

OrderCaptchaDialog::~OrderCaptchaDialog() = default;

void OrderCaptchaDialog::showForOrder(const OrderContext& order) {
    const bool newOrder = order.token != m_order.token;
    m_order = order;
    if (!m_loaded) {
        m_loaded = true;
        load();
        if (const QScreen* s = screen())
            move(s->availableGeometry().center() - QPoint(sizeHint().width() / 2, sizeHint().height() / 2));
    } else if (newOrder) {
        // The service draws the picture for the order under way: the old one would be refused.
        m_ui->codeNotice->hide();
        loadOrderCaptcha();
    }
    show();
    raise();
    activateWindow();
    // The code is to be typed at once: the keyboard goes to the code box at every opening.
    m_ui->Text1->setFocus(Qt::ActiveWindowFocusReason);
}

void OrderCaptchaDialog::load() {
    m_confirmationUrl = BookingAddresses::confirmation(m_serviceBase);
    m_ui->Text1->setFocus(Qt::OtherFocusReason);
    loadOrderCaptcha();
    m_ui->OKButton->setEnabled(true);
}

// A new image into code.jpg and onto the window. The download blocks the window; when it fails
// (the channel has said so in a message) the picture shows what code.jpg held before.
void OrderCaptchaDialog::loadOrderCaptcha() {
    const QString path = ProgramFolder::file(QStringLiteral("code.jpg"));
    const QByteArray image =
        fetchBytes(m_session, BookingAddresses::orderCaptcha(m_serviceBase), m_options.captchaTimeoutMs);
    if (!image.isEmpty())
        WholeFile::write(path, image);
    // From the bytes, not QPixmap::load(path): that caches by name, time in whole seconds and size,
    // and would show the image before when a new one of the same size came within the same second.
    QPixmap picture;
    if (picture.loadFromData(image.isEmpty() ? WholeFile::read(path) : image))
        m_ui->Picture1->setPixmap(picture);
    m_ui->Text1->clear();
    m_ui->OKButton->setEnabled(true);
}

void OrderCaptchaDialog::refreshClicked() {
    if (m_captchaRefreshing)
        return;
    m_captchaRefreshing = true;
    m_ui->OKButton->setEnabled(false);
    loadOrderCaptcha();
    m_captchaRefreshing = false;
    m_ui->OKButton->setEnabled(true);
}

void OrderCaptchaDialog::okClicked() {
    // Disabled for the whole submission, so that a second click cannot post twice.
    m_ui->OKButton->setEnabled(false);
    m_ui->codeNotice->hide();
    m_order.captchaCode = m_ui->Text1->text();
    // Refused while an earlier confirmation still runs (a refresh enabled the button again meanwhile).
    m_confirmation->submit(m_confirmationUrl, confirmationBody(m_order));
}

void OrderCaptchaDialog::confirmationEnded(ConfirmationOutcome outcome) {
    if (outcome != ConfirmationOutcome::CaptchaWrong) {
        m_ui->codeNotice->hide();
        hide();
        emit confirmationFinished(outcome);
        return;
    }
    // The service refused the code and drew none new: another try on a new picture, from the
    // event loop, so that the channel's report has ended before the download blocks the window.
    m_ui->codeNotice->show();
    emit confirmationFinished(outcome);
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            return;
        refreshClicked();
        m_ui->Text1->setFocus(Qt::OtherFocusReason);
    });
}

void OrderCaptchaDialog::reject() {}

void OrderCaptchaDialog::closeEvent(QCloseEvent* event) {
    // The program's own closing (every window closed at its end) goes through.
    if (event->spontaneous())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

bool OrderCaptchaDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->Label4) {
        if (event->type() == QEvent::MouseButtonPress)
            return true;
        if (event->type() == QEvent::MouseButtonRelease) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                refreshClicked();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
