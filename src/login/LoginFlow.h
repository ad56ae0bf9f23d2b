#pragma once

#include "login/LoginExchange.h"
#include "messages/Messages.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class CaptchaDownload;
class QTimer;
class SiteChannel;
class SiteSession;

// What the login window's owner (or a test) may change about the login; the product takes the defaults.
struct LoginFlowOptions {
    // The login channel Inet1: a post that has no reply after this long fails (state 11).
    int postTimeoutMs = 60000;
    // A captcha download gives up after this long,
    int captchaTimeoutMs = 60000;
    // or after this long when nothing at all has come back (no connection, no answer from the proxy).
    int captchaSilenceMs = 10000;
    // Timer1: the first captcha is fetched this long after the load.
    int firstCaptchaDelayMs = 1000;
    // The pause before the first automatic repost of a run, doubled for each next one up to the
    // longest (LoginExchange::repostPauseMs()).
    int firstRepostPauseMs = LoginExchange::kFirstRepostPauseMs;
    int longestRepostPauseMs = LoginExchange::kLongestRepostPauseMs;
};

// The login itself, without widgets: the captcha's download, the login post on Inet1, the
// reposts with their pauses and their bound, the counts, and what the login window shows (whether
// "登陆" and the text boxes are enabled, the count in cslb, the captcha picture, the messages).
//
// The login window calls load() at its first showing, loadPic() for "刷新", startLogin() with its
// three boxes for "登陆", close() or dismiss() when it is closed; it mirrors the state signals in
// its controls and shows the messages that messageWanted() asks for (a message is shown before the
// flow goes on, so the state at that moment is the one the user sees behind it).
//
//  - Timer1 fetches the first captcha firstCaptchaDelayMs after load(). A download runs beside the
//    window (CaptchaDownload); "登陆" is disabled until it has ended. Its image goes into code.jpg
//    and is shown (captchaImage()); a failed one asks for its message and shows what code.jpg held
//    before. Either way "登陆" is enabled.
//  - login() counts the post (retryCount, at most 32767; cslb shows the count before it from the
//    second post on), disables the text boxes, posts the form it holds and waits for Inet1
//    (SiteChannel::waitIdle(): a click during the post counts one more and waits for the same
//    reply). The reply goes, the password masked, into login.txt and then to checkLogin().
//  - A reply with "isLogin= true" ends the login: loggedIn(). One with "请输入正确的验证码" asks
//    for the message "验证码输入有误" and goes back to ready (backToReady()). Any other reply, and
//    a failed request, post the same form again by themselves: each repost starts from the event
//    loop once the reply before has been handled and a pause has passed that doubles with each
//    repost of the run (repostPause); after LoginExchange::kRepostLimit reposts in a row the flow
//    asks for the message that says why (LoginExchange::giveUpMessage()) and goes back to ready.
//  - close(): the program ends; nothing starts from then on. dismiss(): the window only went; no
//    repost starts until beginNewLogin().
//
// ProgramFolder must be set first (code.jpg and login.txt are written there).
class LoginFlow : public QObject {
    Q_OBJECT
public:
    explicit LoginFlow(SiteSession* session, LoginFlowOptions options = {}, QObject* parent = nullptr);
    ~LoginFlow() override;

    // The window's load, once: the count at 0 and Timer1 on. Later calls do nothing.
    void load();
    bool isLoaded() const { return m_loaded; }
    // Starts the download of a new captcha and disables "登陆" until it has ended. Nothing new
    // while one is under way, or once closing.
    void loadPic();
    // Whether a captcha download is under way.
    bool isLoadingPic() const;
    // What the captcha download waits for, in words for the user; empty when it waits for nothing.
    QString captchaWaitText() const;
    // "登陆": disables it, starts a new run of reposts and posts the form with these values,
    // which the reposts send again.
    void startLogin(const QString& user, const QString& password, const QString& code);
    // Counts the post, disables the text boxes, posts the form held and waits for the reply.
    void login();
    // Acts on the text of a login reply.
    void checkLogin(const QString& text);
    // Ready for the user again: the text boxes enabled, the counts at 0, the code box emptied
    // (codeCleared()) and a new captcha, which enables "登陆" once it is in.
    void backToReady();
    // The user comes back for a new login after the service lost the first one: reposts may run
    // again; a loaded flow keeps "登陆" disabled until backToReady().
    void beginNewLogin();
    // The window was closed and the program ends: no request or message is started from now on.
    void close();
    // The window was closed and the program goes on: the pending repost and Timer1 stop, and no
    // repost starts until beginNewLogin().
    void dismiss();
    bool isClosing() const { return m_closing; }

    // The number of posts since the load, the last captcha-wrong reply or the last give-up.
    int retryCount() const { return m_retryCount; }
    // What cslb shows.
    int shownRetryCount() const { return m_shownRetryCount; }
    bool loginEnabled() const { return m_loginEnabled; }
    bool textEnabled() const { return m_textEnabled; }
    // What the last post came to, for the message that ends a run of reposts.
    const LoginExchange::LastAttempt& lastAttempt() const { return m_lastAttempt; }

signals:
    // "登陆" (Command1) is to be enabled or disabled.
    void loginEnabledChanged(bool enabled);
    // The three text boxes are to be enabled or disabled (enableText).
    void textEnabledChanged(bool enabled);
    // cslb is to show this count.
    void retryCountShown(int count);
    // The code box is to be emptied: its code has been used up.
    void codeCleared();
    // What the captcha download waits for has changed (captchaWaitText()).
    void captchaWaitChanged(const QString& text);
    // The captcha picture to show now: the new image, or after a failed download what code.jpg
    // holds (empty when there is nothing).
    void captchaImage(const QByteArray& image);
    // A message to show; the flow goes on once the slot has returned.
    void messageWanted(const Message& message);
    // The login succeeded.
    void loggedIn();

private:
    void tickTimer1();
    void takeCaptcha(const QByteArray& image, const QString& error, bool certificateRefused);
    void onInet1State(int state);
    void repostLater();
    void repost();
    void giveUp();
    void stopReposts();
    // Asks for the message; false when the flow is gone or closing once it has been shown.
    bool showMessage(const Message& message);
    void setLoginEnabled(bool enabled);
    void enableText(bool flag);
    void showRetryCount(int count);

    LoginFlowOptions m_options;
    QTimer* m_timer1;
    // The pause before the next automatic repost.
    QTimer* m_repostPause;
    SiteChannel* m_inet1;
    CaptchaDownload* m_captcha;
    // The form as the user last sent it; the reposts send it again.
    QString m_user;
    QString m_password;
    QString m_code;
    qint16 m_retryCount = 0;
    int m_shownRetryCount = 0;
    // Automatic reposts since the user last pressed "登陆", for the bound.
    int m_repostsInRow = 0;
    // How deep login() is in its waits; a repost waits until none is under way.
    int m_waitDepth = 0;
    bool m_repostQueued = false;
    bool m_closing = false;
    bool m_dismissed = false;
    bool m_loaded = false;
    bool m_loginEnabled = false;
    bool m_textEnabled = true;
    LoginExchange::LastAttempt m_lastAttempt;
};
