/*
 * Runs one captcha download at a time through its own SiteChannel, tracking the phases Idle,
 * AwaitingSession and Downloading. start() either waits for the session's warmUpEnded signal or
 * calls download() at once. The channel's stateChanged then ends the download and emits finished.
 * Every phase change goes through setPhase, which emits waitChanged so that waitText() can be
 * shown again.
 */
#include "login/CaptchaDownload.h"

#include "channel/SiteChannel.h"
#include "channel/SiteSession.h"

CaptchaDownload::CaptchaDownload(SiteSession* session, int timeoutMs, int silenceMs, QObject* parent)
    : QObject(parent), m_session(session), m_channel(new SiteChannel(session, timeoutMs, 0, this)) {
    m_channel->setObjectName(QStringLiteral("captchaDownload"));
    m_channel->setSilenceLimit(silenceMs);
    connect(m_channel, &SiteChannel::stateChanged, this, &CaptchaDownload::onChannelState);
}

CaptchaDownload::~CaptchaDownload() = default;

bool CaptchaDownload::start(const QString& url) {
    if (isRunning())
        return false;
    m_url = url;
    if (m_session && m_session->isWarmingUp()) {
        setPhase(Phase::AwaitingSession);
        // From the event loop: the warm-up's channel is still reporting its end when this comes.
        m_sessionWait =
            connect(m_session, &SiteSession::warmUpEnded, this, &CaptchaDownload::download, Qt::QueuedConnection);
        return true;
    }
    download();
    return true;
}

void CaptchaDownload::download() {
    // Ends the wait for warm-up, so a later warmUpEnded does not start a second download. When no
    // wait was set up, the disconnect does nothing.
    disconnect(m_sessionWait);
    setPhase(Phase::Downloading);
    if (!m_channel->get(m_url)) {
        // Refused only while the program closes: nobody waits for the image then.
        setPhase(Phase::Idle);
        // No bytes are sent, and the error stays empty unless the channel is closing.
        emit finished({}, m_channel->isClosing() ? QStringLiteral("程序正在关闭") : QString(), false);
    }
}

void CaptchaDownload::onChannelState(int state) {
    // States reported while not downloading are ignored. Once downloading, the complete state
    // gives the bytes, and any other reported state ends the download as a failure.
    if (m_phase != Phase::Downloading)
        return;
    // Idle is set before the signal so that a handler of finished can call start() again.
    setPhase(Phase::Idle);
    if (state == SiteChannel::kStateComplete) {
        const QByteArray image = m_channel->readAllBytes();
        emit finished(image, {}, false);
    } else {
        emit finished({}, m_channel->errorString(), m_channel->certificateRefused());
    }
}

QString CaptchaDownload::waitText() const {
    switch (m_phase) {
    case Phase::AwaitingSession:
        return QStringLiteral("正在等待与服务器建立会话……");
    case Phase::Downloading:
        return QStringLiteral("正在下载验证码……");
    case Phase::Idle:
        break;
    }
    return {};
}

void CaptchaDownload::setPhase(Phase phase) {
    // Setting the same phase again emits nothing.
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit waitChanged();
}
