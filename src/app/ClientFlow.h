#pragma once

#include "app/SiteBrowserLoader.h"
#include "booking/BookingWindow.h"
#include "config/ConfigWindow.h"
#include "login/LoginWindow.h"

#include <QObject>

#include <memory>

class BrowserController;
class SiteBrowser;
class SiteSession;

// What a test may change about the windows of the flow; the product takes the defaults.
struct ClientFlowOptions {
    ConfigWindowOptions config;
    LoginWindowOptions login;
    // browserVisible is the flow's own: the site browser window's visibility.
    BookingWindowOptions booking;
    // The site browser's plugin (ProgramPlugins); tests name a missing one.
    QString browserPlugin = QLatin1String(SiteBrowserLoader::kFileName);
};

// The way through the client's windows, from the start to the end of the program:
//
//   Form3 (configuration) --"前去订票"--> Form1 (login) --logged in--> Form4 (site browser),
//   then Form2 (booking) in front of it.
//
// Once the service has lost the login, the booking window's "重新登录" shows the login window
// again; the next login takes the booking up where it was (BookingWindow::loginRestored()).
// Closing the login window then only closes it.
// "返回配置" goes back from the login to the configuration window; "官网" in the login and the
// booking window shows the site browser window (made anew when the user closed it). Closing the
// configuration or the login window ends the program at once, so does closing the booking window
// while the browser window is not visible: every channel is closed (requests under way end, none
// starts), the windows go, and finished() is emitted. Closing the browser window only closes it.
//
// The windows are made when first needed: the configuration window by start(), the login window at
// the first "前去订票", the booking window at the first login. The site browser, with the web engine
// under it, comes from its plugin the first time it is asked for (SiteBrowserLoader); when the
// plugin cannot be opened, the user is told and the browser stays away.
class ClientFlow : public QObject {
    Q_OBJECT
public:
    explicit ClientFlow(SiteSession* session, ClientFlowOptions options = {}, QObject* parent = nullptr);
    ~ClientFlow() override;

    // Makes and shows the configuration window, the first window of the program.
    void start();

    ConfigWindow* configWindow() const { return m_config.get(); }
    // nullptr before the first "前去订票".
    LoginWindow* loginWindow() const { return m_login.get(); }
    // nullptr before the first login.
    BookingWindow* bookingWindow() const { return m_booking.get(); }
    // The site browser, its plugin opened on the first call; nullptr when the plugin cannot be opened.
    BrowserController* browser() const;
    // True once the program is ending.
    bool isEnding() const { return m_ending; }
    // Ends the program at once, as closing the first window does (also when the desktop session
    // asks the program to end).
    void end();

signals:
    // The program ends now (the application's event loop is to quit).
    void finished();

private:
    void showLogin();
    void showNewLogin();
    void showConfig();
    void showBrowser();
    void loggedIn();
    // The site browser, opened on first use; nullptr when its plugin cannot be opened.
    SiteBrowser* siteBrowser() const;
    bool browserVisible() const;

    SiteSession* m_session;
    ClientFlowOptions m_options;
    mutable std::unique_ptr<SiteBrowser> m_browser;
    mutable bool m_browserTried = false;
    std::unique_ptr<ConfigWindow> m_config;
    std::unique_ptr<LoginWindow> m_login;
    std::unique_ptr<BookingWindow> m_booking;
    bool m_ending = false;
};
