#include "login/LoginFlow.h"

#include "channel/SiteChannel.h"
#include "files/WholeFile.h"
#include "login/CaptchaDownload.h"
#include "settings/ProgramFolder.h"
#include "settings/ServiceSettings.h"

#include <QPointer>
#include <QTimer>

namespace {

constexpr qint16 kRetryCountMax = 32767;

QString captchaPath() {
    return ProgramFolder::file(QStringLiteral("code.jpg"));
}

} // namespace

LoginFlow::LoginFlow(SiteSession* session, LoginFlowOptions options, QObject* parent)
    : QObject(parent), m_options(options), m_timer1(new QTimer(this)), m_repostPause(new QTimer(this)),
      m_inet1(new SiteChannel(session, options.postTimeoutMs, 0, this)),
      m_captcha(new CaptchaDownload(session, options.captchaTimeoutMs, options.captchaSilenceMs, this)) {
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setTimerType(Qt::PreciseTimer);
    m_timer1->setInterval(m_options.firstCaptchaDelayMs);
    m_repostPause->setObjectName(QStringLiteral("repostPause"));
    m_repostPause->setSingleShot(true);
    m_repostPause->setTimerType(Qt::PreciseTimer); // a coarse timer may end a pause early
    m_inet1->setObjectName(QStringLiteral("Inet1"));

    connect(m_timer1, &QTimer::timeout, this, &LoginFlow::tickTimer1);
    connect(m_repostPause, &QTimer::timeout, this, &LoginFlow::repost);
    connect(m_inet1, &SiteChannel::stateChanged, this, &LoginFlow::onInet1State);
    connect(m_captcha, &CaptchaDownload::waitChanged, this, [this] { emit captchaWaitChanged(captchaWaitText()); });
    connect(m_captcha, &CaptchaDownload::finished, this, &LoginFlow::takeCaptcha);
}

LoginFlow::~LoginFlow() = default;

void LoginFlow::load() {
    if (m_loaded)
        return;
    m_loaded = true;
    m_retryCount = 0;
    m_timer1->start();
}

void LoginFlow::tickTimer1() {
    m_timer1->stop();
    loadPic();
}

void LoginFlow::loadPic() {
    if (m_closing || m_captcha->isRunning())
        return;
    setLoginEnabled(false);
    m_captcha->start(serviceDynamicBase() + QLatin1String(LoginExchange::kCaptchaAddress));
}

bool LoginFlow::isLoadingPic() const {
    return m_captcha->isRunning();
}

QString LoginFlow::captchaWaitText() const {
    return m_captcha->waitText();
}

void LoginFlow::takeCaptcha(const QByteArray& image, const QString& error, bool certificateRefused) {
    if (m_closing || SiteChannel::isClosing())
        return; // nobody is left to read a message
    if (!error.isEmpty() &&
        !showMessage(
            {error, QStringLiteral("错误 "), certificateRefused ? MessageIcon::Warning : MessageIcon::Information, {}}))
        return;
    if (!image.isEmpty())
        WholeFile::write(captchaPath(), image);
    // When the download failed, code.jpg still holds the image before.
    emit captchaImage(image.isEmpty() ? WholeFile::read(captchaPath()) : image);
    setLoginEnabled(true);
}

void LoginFlow::startLogin(const QString& user, const QString& password, const QString& code) {
    setLoginEnabled(false);
    m_user = user;
    m_password = password;
    m_code = code;
    m_repostsInRow = 0;
    login();
}

void LoginFlow::login() {
    if (m_closing)
        return;
    m_repostQueued = false; // this post takes the place of a repost still waiting its turn
    m_repostPause->stop();
    if (m_retryCount > 0)
        showRetryCount(m_retryCount);
    if (m_retryCount < kRetryCountMax)
        ++m_retryCount;
    enableText(false);
    const QString body = LoginExchange::body(m_user, m_password, m_code);
    // Refused while the previous post is still under way (a click during it): then this waits for that one.
    m_inet1->post(serviceDynamicBase() + QLatin1String(LoginExchange::kLoginAddress), body);

    QPointer<LoginFlow> self(this);
    ++m_waitDepth;
    m_inet1->waitIdle();
    if (!self)
        return;
    --m_waitDepth;
    // A repost asked for inside this wait starts only now, from the event loop, so that a long run
    // of reposts never stacks one wait inside another; while its pause runs, the pause starts it.
    if (m_waitDepth == 0 && m_repostQueued && !m_repostPause->isActive())
        QMetaObject::invokeMethod(this, &LoginFlow::repost, Qt::QueuedConnection);
}

void LoginFlow::onInet1State(int state) {
    if (m_closing)
        return;
    if (state == SiteChannel::kStateComplete) {
        const QString text = m_inet1->readAll();
        // login.txt is a record of the reply; a page that echoes the form must not put the password on disk.
        WholeFile::writeTextLine(ProgramFolder::file(QStringLiteral("login.txt")),
                                 LoginExchange::withoutPassword(text, m_password));
        m_lastAttempt = {false, {}, m_inet1->httpStatus(), text};
        checkLogin(text);
    } else if (state == SiteChannel::kStateError) {
        m_lastAttempt = {true, m_inet1->errorString(), 0, {}};
        repostLater();
    }
}

void LoginFlow::checkLogin(const QString& text) {
    switch (LoginExchange::classify(text)) {
    case LoginExchange::Outcome::LoggedIn:
        m_repostQueued = false;
        emit loggedIn();
        return;
    case LoginExchange::Outcome::CaptchaWrong:
        if (showMessage({QStringLiteral("验证码输入有误"), {}, MessageIcon::None, {}}))
            backToReady();
        return;
    case LoginExchange::Outcome::Neither:
        repostLater();
        return;
    }
}

// The next repost comes after a pause that doubles with each repost of the run, so that a service
// that is busy or down is not hammered; the run's last word (giveUp()) needs no pause.
void LoginFlow::repostLater() {
    if (m_closing)
        return;
    m_repostQueued = true;
    const int next = m_repostsInRow + 1;
    m_repostPause->start(
        next > LoginExchange::kRepostLimit
            ? 0
            : LoginExchange::repostPauseMs(next, m_options.firstRepostPauseMs, m_options.longestRepostPauseMs));
}

void LoginFlow::repost() {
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
void LoginFlow::giveUp() {
    if (showMessage({LoginExchange::giveUpMessage(m_lastAttempt, m_password), {}, MessageIcon::None, {}}))
        backToReady();
}

void LoginFlow::backToReady() {
    enableText(true);
    m_retryCount = 0;
    showRetryCount(0);
    m_repostsInRow = 0;
    m_code.clear();
    emit codeCleared();
    loadPic(); // enables "登陆" once the new captcha is in
}

void LoginFlow::beginNewLogin() {
    m_dismissed = false;
    if (m_loaded)
        setLoginEnabled(false);
}

void LoginFlow::stopReposts() {
    m_repostQueued = false;
    m_repostPause->stop();
    m_timer1->stop();
}

void LoginFlow::close() {
    stopReposts();
    m_closing = true;
}

void LoginFlow::dismiss() {
    stopReposts();
    m_dismissed = true;
}

bool LoginFlow::showMessage(const Message& message) {
    QPointer<LoginFlow> self(this);
    emit messageWanted(message);
    return self && !m_closing;
}

void LoginFlow::setLoginEnabled(bool enabled) {
    m_loginEnabled = enabled;
    emit loginEnabledChanged(enabled);
}

void LoginFlow::enableText(bool flag) {
    m_textEnabled = flag;
    emit textEnabledChanged(flag);
}

void LoginFlow::showRetryCount(int count) {
    m_shownRetryCount = count;
    emit retryCountShown(count);
}
