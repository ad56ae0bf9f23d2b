#pragma once

#include "LoginExchange.h"

#include <QScopedPointer>
#include <QWidget>

class CaptchaDownload;
class QTimer;
class SiteChannel;
class SiteSession;

namespace Ui {
class LoginWindow;
}

// What a test may change about the login window; the product takes the defaults.
struct LoginWindowOptions {
    // The login channel Inet1: a post that has no reply after this long fails (state 11).
    int postTimeoutMs = 60000;
    // A captcha download gives up after this long,
    int captchaTimeoutMs = 60000;
    // or after this long when nothing at all has come back (no connection, no answer from the proxy).
    int captchaSilenceMs = 10000;
    // Timer1: the first captcha is fetched this long after the window first opens.
    int firstCaptchaDelayMs = 1000;
    // The pause before the first automatic repost of a run, doubled for each next one up to the
    // longest (LoginExchange::repostPauseMs()).
    int firstRepostPauseMs = LoginExchange::kFirstRepostPauseMs;
    int longestRepostPauseMs = LoginExchange::kLongestRepostPauseMs;
};

// Form1, the login window: the user name, password and captcha code are posted as the login form
// on its channel Inet1; the reply decides.
//
// The window's load runs at its first showing: Timer1 fetches the first captcha a second later and
// enables "登陆". A reply with "isLogin= true" hides the window and emits loggedIn(); one with
// "请输入正确的验证码" asks for a new code; any other reply, and a failed request, post the same form
// again by themselves, each repost started from the event loop once the reply before has been
// handled and a pause has passed that grows with each repost (repostPause), up to
// LoginExchange::kRepostLimit reposts in a row. Closing the window during a pause starts nothing. "官网" emits
// browserRequested(), "返回配置" hides the window and emits backToConfig(), closing it emits closed(): the program
// ends. ProgramFolder must be set first (code.jpg and login.txt are written there).
class LoginWindow : public QWidget {
    Q_OBJECT
public:
    explicit LoginWindow(SiteSession* session, LoginWindowOptions options = {}, QWidget* parent = nullptr);
    ~LoginWindow() override;

    // The number of posts since the window opened or the last captcha-wrong reply.
    int retryCount() const { return m_retryCount; }

    // Shows the window for a new login after the service lost the first one: the account stays
    // in the boxes, the code box is emptied, the counts start again and a new captcha comes.
    void showForNewLogin();
    // Whether closing the window ends the program (closed(), as from the start) or only hides it
    // (dismissed(): a new login given up, the booking goes on without it).
    void setCloseEndsProgram(bool ends) { m_closeEnds = ends; }
    // Starts the download of a new captcha, beside the window (a busy cursor and a line tell what
    // it waits for); "登陆" is disabled until it has ended. Then the image goes into code.jpg and
    // shows, and "登陆" is enabled, whether the download worked or not. Nothing new while one is under way.
    void loadPic();
    // Whether a captcha download is under way.
    bool isLoadingPic() const;
    // Counts the post, disables the text boxes, posts the login form and waits for the reply.
    void login();
    // Acts on the text of a login reply.
    void checkLogin(const QString& text);
    void enableText(bool flag);

signals:
    // The login succeeded; the window has hidden itself.
    void loggedIn();
    // "官网": the site browser window is wanted.
    void browserRequested();
    // "返回配置": the window has hidden itself; the configuration window is wanted.
    void backToConfig();
    // The user closed the window: the program ends. No request is started from then on.
    void closed();
    // The user closed the window while closing does not end the program; no repost follows.
    void dismissed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tickTimer1();
    void showCaptchaWait();
    void takeCaptcha(const QByteArray& image, const QString& error, bool certificateRefused);
    void clickLogin();
    void onInet1State(int state);
    void repostLater();
    void repost();
    void giveUp();
    void backToReady();
    void openMainPage();
    void showRetryCount(int count);

    const QScopedPointer<Ui::LoginWindow> m_ui;
    SiteSession* m_session;
    LoginWindowOptions m_options;
    QTimer* m_timer1;
    // The pause before the next automatic repost.
    QTimer* m_repostPause;
    SiteChannel* m_inet1;
    CaptchaDownload* m_captcha;
    qint16 m_retryCount = 0;
    // Automatic reposts since the user last pressed "登陆", for the bound.
    int m_repostsInRow = 0;
    // How deep login() is in its waits; a repost waits until none is under way.
    int m_waitDepth = 0;
    bool m_repostQueued = false;
    bool m_closing = false;
    bool m_closeEnds = true;
    bool m_dismissed = false;
    bool m_loaded = false;
    LoginExchange::LastAttempt m_lastAttempt;
};
