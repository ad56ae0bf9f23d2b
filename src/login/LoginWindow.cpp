#include "LoginWindow.h"
#include "ui_LoginWindow.h"

#include "CaptchaDownload.h"
#include "Messages.h"
#include "ProgramFolder.h"
#include "ServiceSettings.h"
#include "SiteChannel.h"
#include "SongFont.h"
#include "WholeFile.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QUrl>

namespace {

constexpr qint16 kRetryCountMax = 32767;

QString captchaPath() {
    return ProgramFolder::file(QStringLiteral("code.jpg"));
}

} // namespace

LoginWindow::LoginWindow(SiteSession* session, LoginWindowOptions options, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::LoginWindow), m_session(session), m_options(options), m_timer1(new QTimer(this)),
      m_repostPause(new QTimer(this)), m_inet1(new SiteChannel(session, options.postTimeoutMs, 0, this)),
      m_captcha(new CaptchaDownload(session, options.captchaTimeoutMs, options.captchaSilenceMs, this)) {
    substituteSongFont();
    m_ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setTimerType(Qt::PreciseTimer);
    m_timer1->setInterval(m_options.firstCaptchaDelayMs);
    m_repostPause->setObjectName(QStringLiteral("repostPause"));
    m_repostPause->setSingleShot(true);
    m_repostPause->setTimerType(Qt::PreciseTimer); // a coarse timer may end a pause early
    m_inet1->setObjectName(QStringLiteral("Inet1"));
    m_ui->Label5->setText(m_ui->Label5->text() + QUrl(serviceHomeUrl()).host() + QStringLiteral("注册。"));

    m_ui->captchaWait->hide();
    m_ui->Label4->installEventFilter(this);
    m_ui->Label6->installEventFilter(this);

    connect(m_timer1, &QTimer::timeout, this, &LoginWindow::tickTimer1);
    connect(m_repostPause, &QTimer::timeout, this, &LoginWindow::repost);
    connect(m_inet1, &SiteChannel::stateChanged, this, &LoginWindow::onInet1State);
    connect(m_captcha, &CaptchaDownload::waitChanged, this, &LoginWindow::showCaptchaWait);
    connect(m_captcha, &CaptchaDownload::finished, this, &LoginWindow::takeCaptcha);
    connect(m_ui->Command1, &QPushButton::clicked, this, &LoginWindow::clickLogin);
    connect(m_ui->Command2, &QPushButton::clicked, this, &LoginWindow::browserRequested);
    connect(m_ui->Command3, &QPushButton::clicked, this, [this] {
        hide();
        emit backToConfig();
    });
}

LoginWindow::~LoginWindow() = default;

// The window's load, at its first showing: Timer1 runs, the count starts at 0, the window is centred.
void LoginWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_loaded)
        return;
    m_loaded = true;
    m_retryCount = 0;
    m_timer1->start();
    if (const QScreen* s = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
    raise();
    activateWindow();
}

void LoginWindow::showForNewLogin() {
    const bool loaded = m_loaded;
    m_dismissed = false;
    show();
    raise();
    activateWindow();
    // The first showing loads the window (Timer1 brings the captcha); a later one starts afresh,
    // from the event loop, once the window is up.
    if (loaded) {
        m_ui->Command1->setEnabled(false);
        QTimer::singleShot(0, this, [this] {
            if (!m_closing && isVisible())
                backToReady();
        });
    }
}

void LoginWindow::tickTimer1() {
    m_timer1->stop();
    loadPic();
}

void LoginWindow::loadPic() {
    if (m_closing || m_captcha->isRunning())
        return;
    m_ui->Command1->setEnabled(false);
    m_captcha->start(serviceDynamicBase() + QLatin1String(LoginExchange::kCaptchaAddress));
}

bool LoginWindow::isLoadingPic() const {
    return m_captcha->isRunning();
}

// While the download runs, the window says what it waits for and shows a busy cursor; it takes
// input all the while.
void LoginWindow::showCaptchaWait() {
    const QString text = m_captcha->waitText();
    m_ui->captchaWait->setText(text);
    m_ui->captchaWait->setVisible(!text.isEmpty());
    if (text.isEmpty())
        unsetCursor();
    else
        setCursor(Qt::BusyCursor);
}

void LoginWindow::takeCaptcha(const QByteArray& image, const QString& error, bool certificateRefused) {
    if (m_closing || SiteChannel::isClosing())
        return; // nobody is left to read a message
    if (!error.isEmpty()) {
        QPointer<LoginWindow> self(this);
        Messages::show(error, QStringLiteral("错误 "),
                       certificateRefused ? MessageIcon::Warning : MessageIcon::Information);
        if (!self || m_closing)
            return;
    }
    if (!image.isEmpty())
        WholeFile::write(captchaPath(), image);
    // The picture is made from the bytes themselves: QPixmap::load() caches by the file's name,
    // time in whole seconds and size, and would show the image before when a new one of the same
    // size came within the same second. When the download failed, code.jpg still holds the one before.
    QPixmap picture;
    if (picture.loadFromData(image.isEmpty() ? WholeFile::read(captchaPath()) : image))
        m_ui->Picture1->setPixmap(picture);
    m_ui->Command1->setEnabled(true);
}

void LoginWindow::clickLogin() {
    m_ui->Command1->setEnabled(false);
    m_repostsInRow = 0;
    login();
}

void LoginWindow::login() {
    if (m_closing)
        return;
    m_repostQueued = false; // this post takes the place of a repost still waiting its turn
    m_repostPause->stop();
    if (m_retryCount > 0)
        showRetryCount(m_retryCount);
    if (m_retryCount < kRetryCountMax)
        ++m_retryCount;
    enableText(false);
    const QString body = LoginExchange::body(m_ui->Text1->text(), m_ui->Text2->text(), m_ui->Text3->text());
    // Refused while the previous post is still under way (a click during it): then this waits for that one.
    m_inet1->post(serviceDynamicBase() + QLatin1String(LoginExchange::kLoginAddress), body);

    QPointer<LoginWindow> self(this);
    ++m_waitDepth;
    m_inet1->waitIdle();
    if (!self)
        return;
    --m_waitDepth;
    // A repost asked for inside this wait starts only now, from the event loop, so that a long run
    // of reposts never stacks one wait inside another; while its pause runs, the pause starts it.
    if (m_waitDepth == 0 && m_repostQueued && !m_repostPause->isActive())
        QMetaObject::invokeMethod(this, &LoginWindow::repost, Qt::QueuedConnection);
}

void LoginWindow::onInet1State(int state) {
    if (m_closing)
        return;
    if (state == SiteChannel::kStateComplete) {
        const QString text = m_inet1->readAll();
        // login.txt is a record of the reply; a page that echoes the form must not put the password on disk.
        WholeFile::writeTextLine(ProgramFolder::file(QStringLiteral("login.txt")),
                                 LoginExchange::withoutPassword(text, m_ui->Text2->text()));
        m_lastAttempt = {false, {}, m_inet1->httpStatus(), text};
        checkLogin(text);
    } else if (state == SiteChannel::kStateError) {
        m_lastAttempt = {true, m_inet1->errorString(), 0, {}};
        repostLater();
    }
}

void LoginWindow::checkLogin(const QString& text) {
    switch (LoginExchange::classify(text)) {
    case LoginExchange::Outcome::LoggedIn:
        m_repostQueued = false;
        hide();
        emit loggedIn();
        return;
    case LoginExchange::Outcome::CaptchaWrong: {
        QPointer<LoginWindow> self(this);
        Messages::show(QStringLiteral("验证码输入有误"));
        if (!self || m_closing)
            return;
        backToReady();
        return;
    }
    case LoginExchange::Outcome::Neither:
        repostLater();
        return;
    }
}

// The next repost comes after a pause that doubles with each repost of the run, so that a service
// that is busy or down is not hammered; the run's last word (giveUp()) needs no pause.
void LoginWindow::repostLater() {
    if (m_closing)
        return;
    m_repostQueued = true;
    const int next = m_repostsInRow + 1;
    m_repostPause->start(
        next > LoginExchange::kRepostLimit
            ? 0
            : LoginExchange::repostPauseMs(next, m_options.firstRepostPauseMs, m_options.longestRepostPauseMs));
}

void LoginWindow::repost() {
    if (!m_repostQueued || m_closing || m_dismissed)
        return;
    if (m_waitDepth > 0)
        return; // still inside the wait of the post before: login() asks again once it is over
    m_repostQueued = false;
    if (m_repostsInRow >= LoginExchange::kRepostLimit) {
        giveUp();
        return;
    }
    ++m_repostsInRow;
    login();
}

// The reposts have found neither marker kRepostLimit times in a row: the service is busy, away, or
// refuses the account. The user is told, gets the boxes back, and a new captcha (the old code
// has been used up).
void LoginWindow::giveUp() {
    QPointer<LoginWindow> self(this);
    Messages::show(LoginExchange::giveUpMessage(m_lastAttempt, m_ui->Text2->text()));
    if (!self || m_closing)
        return;
    backToReady();
}

// Ready for the user again: the boxes enabled, the counts at 0, the code box empty and a new captcha.
void LoginWindow::backToReady() {
    enableText(true);
    m_retryCount = 0;
    showRetryCount(0);
    m_repostsInRow = 0;
    m_ui->Text3->clear();
    loadPic(); // enables "登陆" once the new captcha is in
}

void LoginWindow::enableText(bool flag) {
    m_ui->Text1->setEnabled(flag);
    m_ui->Text2->setEnabled(flag);
    m_ui->Text3->setEnabled(flag);
}

void LoginWindow::showRetryCount(int count) {
    m_ui->cslb->setText(QString::number(count));
}

void LoginWindow::openMainPage() {
    QDesktopServices::openUrl(QUrl(serviceDynamicBase() + QLatin1String(LoginExchange::kMainPageAddress)));
}

void LoginWindow::closeEvent(QCloseEvent* event) {
    m_repostQueued = false;
    m_repostPause->stop();
    m_timer1->stop();
    event->accept();
    if (!m_closeEnds) {
        // A new login given up: the window only goes, the program and its booking stay.
        m_dismissed = true;
        emit dismissed();
        return;
    }
    m_closing = true;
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
                loadPic();
            else
                openMainPage();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
