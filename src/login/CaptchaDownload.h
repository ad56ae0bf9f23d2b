#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class SiteChannel;
class SiteSession;

// The login captcha's download, run beside the window instead of holding it. It waits first for the
// session's warm-up, if one is still under way (the image must belong to the session that the
// warm-up opens, the one the login post carries), then for the image. Once the connection to the
// service stands, the download has its whole deadline, so a slow service is waited for; while
// nothing at all has come back (no connection, no answer from the proxy) it gives up after the
// silence limit, so that a silent network is told within seconds.
//
//   CaptchaDownload download(session, 60000, 10000);
//   connect(&download, &CaptchaDownload::finished, ...);  // the image, or why there is none
//   download.start(url);                                  // waitText() tells what it waits for
class CaptchaDownload : public QObject {
    Q_OBJECT
public:
    CaptchaDownload(SiteSession* session, int timeoutMs, int silenceMs, QObject* parent = nullptr);
    ~CaptchaDownload() override;

    // Starts a download of url; false (nothing started) while one is under way.
    bool start(const QString& url);
    bool isRunning() const { return m_phase != Phase::Idle; }
    // What the download waits for, in words for the user; empty when it waits for nothing.
    QString waitText() const;

signals:
    // What it waits for has changed (waitText()).
    void waitChanged();
    // The download has ended: the reply's bytes, whatever its HTTP status; or no bytes, error
    // saying why (certificateRefused: the service's certificate was refused).
    void finished(const QByteArray& image, const QString& error, bool certificateRefused);

private:
    enum class Phase { Idle, AwaitingSession, Downloading };

    void download();
    void onChannelState(int state);
    void setPhase(Phase phase);

    SiteSession* m_session;
    SiteChannel* m_channel;
    QString m_url;
    Phase m_phase = Phase::Idle;
    QMetaObject::Connection m_sessionWait;
};
