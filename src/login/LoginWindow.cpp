#include "login/LoginWindow.h"
#include "ui_LoginWindow.h"

#include "messages/Messages.h"
#include "messages/SongFont.h"
#include "settings/ServiceSettings.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QUrl>

LoginWindow::LoginWindow(SiteSession* session, LoginWindowOptions options, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::LoginWindow), m_flow(new LoginFlow(session, options, this)) {
    substituteSongFont();
    m_ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    m_ui->Label5->setText(m_ui->Label5->text() + QUrl(serviceHomeUrl()).host() + QStringLiteral("注册。"));

    m_ui->captchaWait->hide();
    m_ui->Label4->installEventFilter(this);
    m_ui->Label6->installEventFilter(this);

    connect(m_ui->Command1, &QPushButton::clicked, this, &LoginWindow::clickLogin);
    connect(m_ui->Command2, &QPushButton::clicked, this, &LoginWindow::browserRequested);
    connect(m_ui->Command3, &QPushButton::clicked, this, [this] {
        hide();
        emit backToConfig();
    });

    connect(m_flow, &LoginFlow::loginEnabledChanged, m_ui->Command1, &QWidget::setEnabled);
    connect(m_flow, &LoginFlow::textEnabledChanged, this, &LoginWindow::enableText);
    connect(m_flow, &LoginFlow::retryCountShown, this,
            [this](int count) { m_ui->cslb->setText(QString::number(count)); });
    connect(m_flow, &LoginFlow::codeCleared, m_ui->Text3, &QLineEdit::clear);
    connect(m_flow, &LoginFlow::captchaWaitChanged, this, &LoginWindow::showCaptchaWait);
    connect(m_flow, &LoginFlow::captchaImage, this, &LoginWindow::showCaptcha);
    connect(m_flow, &LoginFlow::messageWanted, this,
            [](const Message& message) { Messages::show(message.text, message.title, message.icon); });
    connect(m_flow, &LoginFlow::loggedIn, this, [this] {
        hide();
        emit loggedIn();
    });
}

LoginWindow::~LoginWindow() = default;

// The window's load, at its first showing: the flow loads (Timer1 runs, the count starts at 0),
// the window is centred.
void LoginWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_flow->isLoaded())
        return;
    m_flow->load();
    if (const QScreen* s = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
    raise();
    activateWindow();
}

void LoginWindow::showForNewLogin() {
    const bool loaded = m_flow->isLoaded();
    m_flow->beginNewLogin();
    show();
    raise();
    activateWindow();
    // The first showing loads the window (Timer1 brings the captcha); a later one starts afresh,
    // from the event loop, once the window is up.
    if (loaded) {
        QTimer::singleShot(0, this, [this] {
            if (!m_flow->isClosing() && isVisible())
                m_flow->backToReady();
        });
    }
}

// While the download runs, the window says what it waits for and shows a busy cursor; it takes
// input all the while.
void LoginWindow::showCaptchaWait(const QString& text) {
    m_ui->captchaWait->setText(text);
    m_ui->captchaWait->setVisible(!text.isEmpty());
    if (text.isEmpty())
        unsetCursor();
    else
        setCursor(Qt::BusyCursor);
}

// The picture is made from the bytes themselves: QPixmap::load() caches by the file's name, time
// in whole seconds and size, and would show the image before when a new one of the same size came
// within the same second.
void LoginWindow::showCaptcha(const QByteArray& image) {
    QPixmap picture;
    if (picture.loadFromData(image))
        m_ui->Picture1->setPixmap(picture);
}

void LoginWindow::clickLogin() {
    m_flow->startLogin(m_ui->Text1->text(), m_ui->Text2->text(), m_ui->Text3->text());
}

void LoginWindow::enableText(bool flag) {
    m_ui->Text1->setEnabled(flag);
    m_ui->Text2->setEnabled(flag);
    m_ui->Text3->setEnabled(flag);
}

void LoginWindow::openMainPage() {
    QDesktopServices::openUrl(QUrl(serviceDynamicBase() + QLatin1String(LoginExchange::kMainPageAddress)));
}

void LoginWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (!m_closeEnds) {
        // A new login given up: the window only goes, the program and its booking stay.
        m_flow->dismiss();
        emit dismissed();
        return;
    }
    m_flow->close();
    emit closed();
}

// Enter presses "登陆", and only while it is enabled.
void LoginWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (m_ui->Command1->isEnabled())
            m_ui->Command1->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool LoginWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->Label4 || watched == m_ui->Label6) {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (watched == m_ui->Label4)
                m_flow->loadPic();
            else
                openMainPage();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
