#pragma once

#include "login/LoginFlow.h"

#include <QScopedPointer>
#include <QWidget>

class SiteSession;

namespace Ui {
class LoginWindow;
}

// What the window flow (and a test) may change about the login window: the login's own options.
using LoginWindowOptions = LoginFlowOptions;

// Form1, the login window: the user name, password and captcha code are handed to its LoginFlow
// (a child of the window; its channel and timers keep their names Inet1, Timer1, repostPause),
// which posts them and reads the reply; the window mirrors the flow's state in its controls and
// shows the messages it asks for.
//
// The window's load runs at its first showing (LoginFlow::load(): Timer1 fetches the first captcha
// a second later and enables "登陆"). A reply with "isLogin= true" hides the window and emits
// loggedIn(); one with "请输入正确的验证码" asks for a new code; any other reply, and a failed
// request, post the same form again by themselves (see LoginFlow). "官网" emits browserRequested(),
// "返回配置" hides the window and emits backToConfig(), closing it emits closed(): the program ends.
// ProgramFolder must be set first (code.jpg and login.txt are written there).
class LoginWindow : public QWidget {
    Q_OBJECT
public:
    explicit LoginWindow(SiteSession* session, LoginWindowOptions options = {}, QWidget* parent = nullptr);
    ~LoginWindow() override;

    LoginFlow* flow() const { return m_flow; }
    // The number of posts since the window opened or the last captcha-wrong reply.
    int retryCount() const { return m_flow->retryCount(); }

    // Shows the window for a new login after the service lost the first one: the account stays
    // in the boxes, the code box is emptied, the counts start again and a new captcha comes.
    void showForNewLogin();
    // Whether closing the window ends the program (closed(), as from the start) or only hides it
    // (dismissed(): a new login given up, the booking goes on without it).
    void setCloseEndsProgram(bool ends) { m_closeEnds = ends; }
    // Starts the download of a new captcha, beside the window (a busy cursor and a line tell what
    // it waits for); "登陆" is disabled until it has ended. Then the image goes into code.jpg and
    // shows, and "登陆" is enabled, whether the download worked or not. Nothing new while one is under way.
    void loadPic() { m_flow->loadPic(); }
    // Whether a captcha download is under way.
    bool isLoadingPic() const { return m_flow->isLoadingPic(); }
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
    void clickLogin();
    void showCaptchaWait(const QString& text);
    void showCaptcha(const QByteArray& image);
    void openMainPage();

    const QScopedPointer<Ui::LoginWindow> m_ui;
    LoginFlow* m_flow;
    bool m_closeEnds = true;
};
