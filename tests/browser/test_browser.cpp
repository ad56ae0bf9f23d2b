// The site browser window against the simulated service: the session carried over from the
// channels, new windows in place, the page's own dialogs shown and answered, the size rule, the
// swallowed context-menu inputs and the cookie store kept in step with the client's jar.

#include "browser/BrowserController.h"
#include "browser/BrowserLayout.h"
#include "browser/BrowserWindow.h"
#include "browser/InputBlocker.h"
#include "browser/PageDialogs.h"
#include "channel/SiteChannel.h"
#include "channel/SiteSession.h"
#include "login/LoginExchange.h"
#include "login/LoginWindow.h"
#include "messages/Messages.h"
#include "messages/QtTranslations.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"
#include "sim/SimService.h"
#include "support/ProcessState.h"
#include "support/ServiceFixture.h"
#include "support/SimRecords.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <memory>

namespace {

const QString kMainPath = QStringLiteral("/otsweb/main.jsp");
const QString kOrdersPath = QStringLiteral("/otsweb/order/myOrderAction.do");

// The service fixture, with G1's order placed through the channels when a test asks, and the
// page's dialogs recorded.
class Env : public ServiceFixture {
public:
    // Places an order of G1 through the channels, as the booking does (logged in first).
    bool placeOrder() {
        const QString base = baseUrl();
        SiteChannel channel(&session, 5000);
        channel.post(base + QStringLiteral("/otsweb/order/querySingleAction.do?method=submutOrderRequest"),
                     QStringLiteral("station_train_code=G1"));
        channel.waitIdle();
        const QString token = sim.currentToken(sessionId());
        if (token.isEmpty() ||
            fetchBytes(&session, base + QStringLiteral("/otsweb/passCodeAction.do?rand=randp"), 5000).isEmpty())
            return false;
        const QString code = sim.captchaCode(sessionId(), SimService::CaptchaKind::Order);
        channel.post(base + QStringLiteral("/otsweb/order/confirmPassengerAction.do?method=confirmPassengerInfoSingle"),
                     QStringLiteral("randCode=") + code +
                         QStringLiteral("&orderRequest.station_train_code=G1&orderRequest.train_date=2030-03-15"
                                        "&passenger_1_name=%E5%BC%A0%E4%B8%89&org.apache.struts.taglib.html.TOKEN=") +
                         token);
        channel.waitIdle();
        return sim.orders().size() == 1;
    }

    PageDialogRecorder pageDialogs;
};

QVariant runScript(QWebEnginePage* page, const QString& script) {
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        return QStringLiteral("<no answer>");
    return result;
}

// Waits until the page shows a document from this path that has finished loading.
bool waitForPage(QWebEnginePage* page, const QString& path) {
    return QTest::qWaitFor(
        [&] {
            return runScript(page, QStringLiteral("location.pathname + ' ' + document.readyState")).toString() ==
                   path + QStringLiteral(" complete");
        },
        15000);
}

QString pageText(QWebEnginePage* page) {
    return runScript(page, QStringLiteral("document.body ? document.body.innerText : ''")).toString();
}

// The centre of an element of the page, in the view's coordinates.
QPoint elementCentre(QWebEnginePage* page, const QString& id) {
    const QVariantList r = runScript(page, QStringLiteral("(function(){var r=document.getElementById('%1')"
                                                          ".getBoundingClientRect();return [r.left+r.width/2,"
                                                          "r.top+r.height/2];})()")
                                               .arg(id))
                               .toList();
    if (r.size() != 2)
        return {};
    return QPoint(qRound(r[0].toDouble()), qRound(r[1].toDouble()));
}

int webViewCount() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        count += int(w->findChildren<QWebEngineView*>().size()) + (qobject_cast<QWebEngineView*>(w) ? 1 : 0);
    return count;
}

int blockerCount() {
    return int(QCoreApplication::instance()->findChildren<InputBlocker*>(Qt::FindDirectChildrenOnly).size());
}

// Records the input events that reach a widget (after the application's filters).
class InputRecorder : public QObject {
public:
    explicit InputRecorder(QWidget* target) { target->installEventFilter(this); }
    QStringList seen;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease: {
            const auto* m = static_cast<QMouseEvent*>(event);
            seen.append(QStringLiteral("%1 %2").arg(m->button() == Qt::RightButton ? "right" : "left",
                                                    event->type() == QEvent::MouseButtonPress ? "press" : "release"));
            break;
        }
        case QEvent::ContextMenu:
            seen.append(QStringLiteral("context menu"));
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto* k = static_cast<QKeyEvent*>(event);
            seen.append(QStringLiteral("%1 %2").arg(k->key() == Qt::Key_Menu ? "menu key" : k->text(),
                                                    event->type() == QEvent::KeyPress ? "press" : "release"));
            break;
        }
        default:
            break;
        }
        return false;
    }
};

// The inputs a person gives a text box: a right click, a left click, the context-menu key, a letter.
void giveInputs(QWidget* target) {
    QTest::mouseClick(target, Qt::RightButton, {}, QPoint(5, 5));
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(target, &menu);
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(target, Qt::Key_Menu);
    QTest::keyClick(target, Qt::Key_A);
}

} // namespace

class TestBrowser : public QObject {
    Q_OBJECT
private slots:
    void init() { resetProcessState(); }
    void cleanup() { resetProcessState(); }

    // Runs first: until the browser window has been made, nothing is swallowed.
    void inputPassesBeforeTheBrowser() {
        Env env;
        QVERIFY(env.ready());
        QCOMPARE(blockerCount(), 0);
        LoginWindow login(&env.session);
        login.show();
        QLineEdit* text1 = login.findChild<QLineEdit*>(QStringLiteral("Text1"));
        InputRecorder recorder(text1);
        giveInputs(text1);
        QCOMPARE(recorder.seen,
                 (QStringList{"right press", "right release", "context menu", "left press", "left release",
                              "menu key press", "menu key release", "a press", "a release"}));
    }

    void sizeRule_data() {
        QTest::addColumn<QSize>("outer");
        QTest::addColumn<QRect>("browser"); // null: the browser stays as it is
        // 1920 px = 28800 units: 28700 units = 1913.3 px wide; 1080 px = 16200 units: 16000 = 1066.7 px high.
        QTest::newRow("full HD") << QSize(1920, 1080) << QRect(0, 0, 1913, 1067);
        QTest::newRow("800 by 600") << QSize(800, 600) << QRect(0, 0, 793, 587);
        QTest::newRow("odd size") << QSize(1001, 701) << QRect(0, 0, 994, 688);
        // 14 px = 210 units: just over the limit; 10 units of height left = 0.67 px.
        QTest::newRow("just over 200 units") << QSize(14, 14) << QRect(0, 0, 7, 1);
        QTest::newRow("height at 13 px (195 units)") << QSize(800, 13) << QRect();
        QTest::newRow("width at 13 px (195 units)") << QSize(13, 600) << QRect();
        QTest::newRow("empty") << QSize(0, 0) << QRect();
    }
    void sizeRule() {
        QFETCH(QSize, outer);
        QFETCH(QRect, browser);
        const std::optional<QRect> geometry = BrowserLayout::size(outer);
        QCOMPARE(geometry.has_value(), !browser.isNull());
        if (geometry)
            QCOMPARE(*geometry, browser);
    }

    // The window opens maximised on the main page, inside the session the channels logged in.
    void opensOnTheMainPageLoggedIn() {
        Env env;
        QVERIFY(env.ready());
        QVERIFY(env.logIn());
        BrowserController browser(&env.session);
        QVERIFY(!browser.visible());
        QVERIFY(!browser.window());
        browser.show();
        QVERIFY(browser.visible());
        BrowserWindow* window = browser.window();
        QVERIFY(window);
        QCOMPARE(window->objectName(), QStringLiteral("Form4"));
        QCOMPARE(window->windowTitle(), QStringLiteral("铁路客服中心【备用】"));
        QVERIFY(window->isMaximized());
        QCOMPARE(window->view()->objectName(), QStringLiteral("web"));
        QVERIFY(waitForPage(window->view()->page(), kMainPath));
        QVERIFY2(pageText(window->view()->page()).contains(QStringLiteral("demo，您好！")),
                 qPrintable(pageText(window->view()->page())));
        const QList<SimRequest> pages = env.requestsFor(kMainPath);
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages[0].sessionId, env.sessionId());
        // Laid out by the size rule over the maximised window.
        QTRY_COMPARE(window->view()->geometry(), *BrowserLayout::size(window->frameGeometry().size()));
        // Resized, laid out again.
        window->showNormal();
        window->resize(700, 500);
        QTRY_COMPARE(window->view()->geometry(), *BrowserLayout::size(window->frameGeometry().size()));
        QCOMPARE(env.recorder.messages().size(), 0);
    }

    // A service whose certificate comes from the authority of the `ca` setting shows in the browser
    // window as it answers the client's requests: the main page and the unpaid orders. Without the
    // setting the page is refused and nothing reaches the service.
    void privateAuthorityTrustedAsByTheClient_data() {
        QTest::addColumn<bool>("withCa");
        QTest::addColumn<QString>("path");
        QTest::newRow("main page, ca set") << true << kMainPath;
        QTest::newRow("unpaid orders, ca set") << true << SimService::unpaidOrdersPath();
        QTest::newRow("main page, no ca") << false << kMainPath;
    }
    void privateAuthorityTrustedAsByTheClient() {
        QFETCH(bool, withCa);
        QFETCH(QString, path);
        QTemporaryDir dir;
        QString ca, cert, key, error;
        QVERIFY2(SimService::makeTestCertificates(dir.filePath(QStringLiteral("tls")), &ca, &cert, &key, &error),
                 qPrintable(error));
        SimService tls;
        QVERIFY(tls.start(0, SimTls{cert, key}));
        ProgramFolder::set(dir.path());
        QVERIFY(IniFile::write(QStringLiteral("服务"), QStringLiteral("base"), tls.baseUrl(), configPath()));
        SiteSession session;
        if (withCa)
            QVERIFY(session.addCaFile(ca));
        MessageRecorder recorder;

        BrowserController browser(&session);
        browser.showUrl(tls.baseUrl() + path);
        QWebEnginePage* page = browser.window()->view()->page();
        const QString pathOnly = path.section(u'?', 0, 0);
        if (withCa) {
            QVERIFY(waitForPage(page, pathOnly));
            QVERIFY(!requestsFor(tls, pathOnly).isEmpty());
        } else {
            QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
            QVERIFY(loaded.wait(15000) || !loaded.isEmpty());
            QCOMPARE(loaded.last().at(0).toBool(), false);
            QVERIFY(requestsFor(tls, pathOnly).isEmpty());
        }
        QVERIFY(recorder.messages().isEmpty());
    }

    // The browser's own pages speak the client's language: a certificate it refuses gives the web
    // engine's error page in Chinese, as on a Chinese desktop (main() loads the translations as the
    // client's start does).
    void errorPageInChinese() {
        QTemporaryDir dir;
        QString ca, cert, key, error;
        QVERIFY2(SimService::makeTestCertificates(dir.filePath(QStringLiteral("tls")), &ca, &cert, &key, &error),
                 qPrintable(error));
        SimService tls;
        QVERIFY(tls.start(0, SimTls{cert, key}));
        ProgramFolder::set(dir.path());
        QVERIFY(IniFile::write(QStringLiteral("服务"), QStringLiteral("base"), tls.baseUrl(), configPath()));
        SiteSession session; // no ca=: the service's authority is unknown
        MessageRecorder recorder;
        BrowserController browser(&session);
        browser.showUrl(tls.baseUrl() + kMainPath);
        QWebEnginePage* page = browser.window()->view()->page();
        QString text;
        QVERIFY(QTest::qWaitFor(
            [&] {
                bool done = false;
                page->toPlainText([&](const QString& t) {
                    text = t;
                    done = true;
                });
                return QTest::qWaitFor([&] { return done; }, 5000) &&
                       text.contains(QStringLiteral("ERR_CERT_AUTHORITY_INVALID"));
            },
            20000));
        QVERIFY2(text.contains(QStringLiteral("无法访问此网站")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("This site can")), qPrintable(text));
    }

    // On a display with OpenGL the window is made for the browser's drawing from the start, also
    // when its first page waits for the session's cookies. Made again later (when the page first
    // draws) it would come up in front of the windows shown after it: the booking window would
    // stand behind the browser. Runs under xvfb (test_browser_x11); the offscreen platform draws
    // without OpenGL and never makes a window again.
    void windowMadeForDrawingFromTheStart() {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("needs a display with OpenGL: run by test_browser_x11 under xvfb");
        Env env;
        QVERIFY(env.ready());
        QVERIFY(env.logIn());
        BrowserController browser(&env.session);
        browser.show();
        BrowserWindow* window = browser.window();
        QVERIFY(window->windowHandle());
        QCOMPARE(window->windowHandle()->surfaceType(), QSurface::OpenGLSurface);
        const WId shownAs = window->winId();
        QWidget other;
        other.resize(200, 100);
        other.show();
        other.raise();
        QVERIFY(waitForPage(window->view()->page(), kMainPath));
        QVERIFY(pageText(window->view()->page()).contains(QStringLiteral("demo，您好！")));
        QCOMPARE(window->winId(), shownAs);
    }

    // Shrunk to 200 units or less, the browser keeps its place and size.
    void tinyWindowKeepsTheBrowser() {
        Env env;
        QVERIFY(env.ready());
        BrowserController browser(&env.session);
        browser.show();
        BrowserWindow* window = browser.window();
        window->showNormal();
        window->resize(600, 400);
        QTRY_COMPARE(window->view()->geometry(), *BrowserLayout::size(window->frameGeometry().size()));
        const QRect before = window->view()->geometry();
        window->setMinimumSize(1, 1);
        // An outer height of 13 pixels, frame included: 195 units.
        const int frame = window->frameGeometry().height() - window->height();
        window->resize(600, 13 - frame);
        QTRY_COMPARE(window->frameGeometry().height(), 13);
        QCOMPARE(window->view()->geometry(), before);
        // 14 pixels (210 units) are enough again.
        window->resize(600, 14 - frame);
        QTRY_COMPARE(window->view()->geometry(), QRect(0, 0, window->frameGeometry().width() - 7, 1));
    }

    // A link that asks for a new window opens in the same browser; no second window opens.
    void newWindowOpensInPlace() {
        Env env;
        QVERIFY(env.ready());
        QVERIFY(env.logIn());
        BrowserController browser(&env.session);
        browser.show();
        QWebEngineView* view = browser.window()->view();
        QVERIFY(waitForPage(view->page(), kMainPath));
        const int views = webViewCount();
        const int windows = int(QApplication::topLevelWidgets().size());
        const QPoint link = elementCentre(view->page(), QStringLiteral("myOrders"));
        QVERIFY(!link.isNull());
        QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, link);
        QVERIFY(waitForPage(view->page(), kOrdersPath));
        QCOMPARE(webViewCount(), views);
        QCOMPARE(int(QApplication::topLevelWidgets().size()), windows);
        const QList<SimRequest> orders = env.requestsFor(kOrdersPath);
        QCOMPARE(orders.size(), 1);
        QCOMPARE(orders[0].sessionId, env.sessionId());
        QVERIFY(pageText(view->page()).contains(TestAccount::kUser));
        // A script's window.open with an address does the same.
        runScript(view->page(), QStringLiteral("window.open('/otsweb/main.jsp?from=script', '_blank')"));
        QTRY_COMPARE(view->page()->url().query(), QStringLiteral("from=script"));
        QCOMPARE(webViewCount(), views);
    }

    // The page's alert, confirm and prompt are dialogs of the browser window; the page gets the
    // answer. A script error shows nothing.
    void pageDialogsAsked() {
        Env env;
        QVERIFY(env.ready());
        BrowserController browser(&env.session);
        browser.show();
        QWebEnginePage* page = browser.window()->view()->page();
        QVERIFY(waitForPage(page, kMainPath));

        runScript(page, QStringLiteral("alert('付款成功')"));
        env.pageDialogs.answerNext({true, {}});
        env.pageDialogs.answerNext({false, {}});
        QCOMPARE(runScript(page, QStringLiteral("[confirm('确定吗？'), confirm('再确定吗？')].join()")).toString(),
                 QStringLiteral("true,false"));
        env.pageDialogs.answerNext({true, QStringLiteral("张三")});
        env.pageDialogs.answerNext({false, QStringLiteral("ignored")});
        QCOMPARE(runScript(page, QStringLiteral("[prompt('姓名', '李四'), String(prompt('再来'))].join()")).toString(),
                 QStringLiteral("张三,null"));
        runScript(page, QStringLiteral("setTimeout(function(){ undefinedFunction(); }, 0); 1"));
        runScript(page, QStringLiteral("console.error('noise'); 1"));

        using Kind = PageDialog::Kind;
        QCOMPARE(env.pageDialogs.asked(),
                 (QList<PageDialog>{{Kind::Alert, QStringLiteral("付款成功"), {}},
                                    {Kind::Confirm, QStringLiteral("确定吗？"), {}},
                                    {Kind::Confirm, QStringLiteral("再确定吗？"), {}},
                                    {Kind::Prompt, QStringLiteral("姓名"), QStringLiteral("李四")},
                                    {Kind::Prompt, QStringLiteral("再来"), {}}}));
        for (QWidget* over : env.pageDialogs.shownOver())
            QCOMPARE(over, static_cast<QWidget*>(browser.window()));
        QVERIFY(env.recorder.messages().isEmpty());
    }

    // The unpaid orders page: "取消订单" asks confirm() first; declined, nothing is sent and the
    // order stays; confirmed, the order is cancelled and the page's alert tells so.
    void cancelOnTheUnpaidOrdersPage_data() {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("cancel declined") << false;
        QTest::newRow("cancel confirmed") << true;
    }
    void cancelOnTheUnpaidOrdersPage() {
        QFETCH(bool, confirmed);
        Env env;
        QVERIFY(env.ready());
        QVERIFY(env.logIn());
        QVERIFY(env.placeOrder());
        const QString number = env.sim.orders().first().number;
        BrowserController browser(&env.session);
        browser.showUrl(env.baseUrl() + SimService::unpaidOrdersPath());
        QWebEngineView* view = browser.window()->view();
        QVERIFY(waitForPage(view->page(), kOrdersPath));
        QVERIFY(pageText(view->page()).contains(number));
        const QPoint cancel = elementCentre(view->page(), QStringLiteral("cancel_") + number);
        QVERIFY(!cancel.isNull());
        const auto cancelRequests = [&env] {
            int n = 0;
            for (const SimRequest& r : env.requestsFor(kOrdersPath))
                n += r.query.contains("method=cancelMyOrderNotComplete") ? 1 : 0;
            return n;
        };

        env.pageDialogs.answerNext({confirmed, {}});
        QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, cancel);
        QTRY_VERIFY(!env.pageDialogs.asked().isEmpty());
        QCOMPARE(env.pageDialogs.asked().first(),
                 (PageDialog{PageDialog::Kind::Confirm, QStringLiteral("确定要取消订单%1吗？").arg(number), {}}));
        QCOMPARE(env.pageDialogs.shownOver().first(), static_cast<QWidget*>(browser.window()));
        if (confirmed) {
            QTRY_COMPARE(env.pageDialogs.asked().size(), 2);
            QCOMPARE(env.pageDialogs.asked()[1],
                     (PageDialog{PageDialog::Kind::Alert, QStringLiteral("订单%1已取消。").arg(number), {}}));
            QVERIFY(env.sim.orders().first().cancelled);
            QCOMPARE(cancelRequests(), 1);
            // The list read again after the alert: the order is gone from it.
            QTRY_VERIFY(pageText(view->page()).contains(QStringLiteral("您没有未完成的订单")));
        } else {
            // The page carries on: no request, no alert, the order still listed.
            QVERIFY(waitForPage(view->page(), kOrdersPath));
            QCOMPARE(runScript(view->page(), QStringLiteral("1 + 1")).toInt(), 2);
            QCOMPARE(cancelRequests(), 0);
            QCOMPARE(env.pageDialogs.asked().size(), 1);
            QVERIFY(!env.sim.orders().first().cancelled);
            QVERIFY(pageText(view->page()).contains(number));
        }
        QVERIFY(env.recorder.messages().isEmpty());
    }

    // A page that asks before it is left: staying keeps it, leaving goes on to the next page.
    void leavePageQuestion() {
        Env env;
        QVERIFY(env.ready());
        QVERIFY(env.logIn());
        BrowserController browser(&env.session);
        browser.show();
        QWebEngineView* view = browser.window()->view();
        QWebEnginePage* page = view->page();
        QVERIFY(waitForPage(page, kMainPath));
        runScript(page, QStringLiteral("window.addEventListener('beforeunload', function(e) {"
                                       " e.preventDefault(); e.returnValue = '未保存'; return '未保存'; }); 1"));
        // The web engine asks only for a page the user has worked with: the click must have reached
        // the page before the navigation starts (a busy machine delivers it late).
        QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY_WITH_TIMEOUT(runScript(page, QStringLiteral("navigator.userActivation.hasBeenActive")).toBool(),
                                 15000);
        const QUrl orders(env.baseUrl() + kOrdersPath);

        env.pageDialogs.answerNext({false, {}}); // stay
        page->setUrl(orders);
        QTRY_COMPARE_WITH_TIMEOUT(env.pageDialogs.asked().size(), 1, 15000);
        QCOMPARE(env.pageDialogs.asked().first(),
                 (PageDialog{PageDialog::Kind::LeavePage, PageDialogs::leavePageQuestion(), {}}));
        QVERIFY(waitForPage(page, kMainPath));
        QVERIFY(env.requestsFor(kOrdersPath).isEmpty());

        env.pageDialogs.answerNext({true, {}}); // leave
        page->setUrl(orders);
        QVERIFY(waitForPage(page, kOrdersPath));
        QCOMPARE(env.pageDialogs.asked().size(), 2);
        QCOMPARE(env.pageDialogs.asked()[1].kind, PageDialog::Kind::LeavePage);
        QCOMPARE(env.requestsFor(kOrdersPath).size(), 1);
    }

    // A cookie a page sets is sent by the next channel request; one the channels get reaches the pages.
    void cookiesInStepBothWays() {
        Env env;
        QVERIFY(env.ready());
        QVERIFY(env.logIn());
        int jarAdds = 0;
        connect(env.session.cookieJar(), &SessionCookieJar::cookieAdded, this, [&] { ++jarAdds; });
        BrowserController browser(&env.session);
        browser.show();
        QWebEnginePage* page = browser.window()->view()->page();
        QVERIFY(waitForPage(page, kMainPath));
        // The page sees the session cookie the channels hold.
        QVERIFY(runScript(page, QStringLiteral("document.cookie")).toString().contains(env.sessionId()));

        // Page to channel.
        runScript(page, QStringLiteral("document.cookie = 'fromPage=p1; path=/'"));
        const auto jarHas = [&](const QByteArray& name, const QByteArray& value) {
            for (const QNetworkCookie& c : env.session.cookieJar()->cookies()) {
                if (c.name() == name && c.value() == value)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY(jarHas("fromPage", "p1"));
        SiteChannel channel(&env.session, 5000);
        channel.get(env.baseUrl() + QStringLiteral("/otsweb/passengerAction.do?method=queryPagePassenger"));
        channel.waitIdle();
        const SimRequest sent = env.requestsFor(QStringLiteral("/otsweb/passengerAction.do")).constLast();
        QCOMPARE(sent.cookies.value(QStringLiteral("fromPage")), QStringLiteral("p1"));
        QCOMPARE(sent.sessionId, env.sessionId());

        // A page's change of value replaces the jar's.
        runScript(page, QStringLiteral("document.cookie = 'fromPage=p2; path=/'"));
        QTRY_VERIFY(jarHas("fromPage", "p2"));
        QVERIFY(!jarHas("fromPage", "p1"));

        // Channel (jar) to page.
        QNetworkCookie fromService("fromService", "s1");
        fromService.setDomain(QStringLiteral("127.0.0.1"));
        fromService.setPath(QStringLiteral("/"));
        env.session.cookieJar()->insertCookie(fromService);
        QTRY_VERIFY(runScript(page, QStringLiteral("document.cookie")).toString().contains("fromService=s1"));
        page->triggerAction(QWebEnginePage::Reload);
        QTRY_VERIFY(env.requestsFor(kMainPath).size() == 2);
        QCOMPARE(env.requestsFor(kMainPath).constLast().cookies.value(QStringLiteral("fromService")),
                 QStringLiteral("s1"));

        // Removed from the jar, gone from the page.
        env.session.cookieJar()->deleteCookie(fromService);
        QTRY_VERIFY(!runScript(page, QStringLiteral("document.cookie")).toString().contains("fromService"));

        // No echoes: each change reached the jar once (p1, p2, fromService).
        QCoreApplication::processEvents();
        QVERIFY2(jarAdds <= 4, qPrintable(QString::number(jarAdds)));
    }

    // From the browser's first creation on, right-button presses and the context-menu key do
    // nothing in any window; the left button, the right-button release and other keys pass.
    void contextMenuInputsSwallowed() {
        Env env;
        QVERIFY(env.ready());
        LoginWindow login(&env.session);
        login.show();
        BrowserController browser(&env.session);
        browser.show();
        QWebEngineView* view = browser.window()->view();
        QWebEnginePage* page = view->page();
        QVERIFY(waitForPage(page, kMainPath));

        // In the other windows' text boxes.
        QLineEdit* text1 = login.findChild<QLineEdit*>(QStringLiteral("Text1"));
        InputRecorder recorder(text1);
        giveInputs(text1);
        QCOMPARE(recorder.seen, (QStringList{"right release", "left press", "left release", "a press", "a release"}));
        QVERIFY(!QApplication::activePopupWidget());

        // In the page: what its scripts see.
        runScript(page, QStringLiteral("window.seen = []; ['mousedown','mouseup','contextmenu','keydown']"
                                       ".forEach(function(t){ document.addEventListener(t, function(e){"
                                       " window.seen.push(t + ':' + (e.button !== undefined ? e.button : e.key));"
                                       " }, true); });"));
        const QPoint at(40, 40);
        QTest::mouseClick(view->focusProxy(), Qt::RightButton, {}, at);
        QTest::keyClick(view->focusProxy(), Qt::Key_Menu);
        QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, at);
        QTRY_VERIFY(runScript(page, QStringLiteral("window.seen.join(',')")).toString().contains("mouseup:0"));
        const QString seen = runScript(page, QStringLiteral("window.seen.join(',')")).toString();
        QVERIFY2(!seen.contains("mousedown:2") && !seen.contains("contextmenu") && !seen.contains("ContextMenu"),
                 qPrintable(seen));
        QVERIFY2(seen.contains("mousedown:0"), qPrintable(seen));
        QVERIFY(!QApplication::activePopupWidget());
    }

    // Closed, the window is gone: visible is false and asking makes nothing. Shown again it is
    // made anew on the main page, and the blocker is installed once more.
    void closeAndShowAgain() {
        Env env;
        QVERIFY(env.ready());
        BrowserController browser(&env.session);
        browser.show();
        QPointer<BrowserWindow> first = browser.window();
        QVERIFY(waitForPage(first->view()->page(), kMainPath));
        // Showing an open window loads nothing again.
        browser.show();
        QCOMPARE(browser.window(), first.data());
        QCOMPARE(env.requestsFor(kMainPath).size(), 1);
        // Off to another page, then closed by the user.
        first->view()->page()->setUrl(QUrl(env.baseUrl() + kOrdersPath));
        QVERIFY(waitForPage(first->view()->page(), kOrdersPath));
        const int blockers = blockerCount();
        QVERIFY(first->close());
        QTRY_VERIFY(first.isNull());
        QVERIFY(!browser.visible());
        QVERIFY(!browser.window());
        QCOMPARE(blockerCount(), blockers); // the blockers stay
        browser.show();
        QVERIFY(browser.visible());
        QVERIFY(browser.window());
        QVERIFY(waitForPage(browser.window()->view()->page(), kMainPath));
        QCOMPARE(env.requestsFor(kMainPath).size(), 2);
        QCOMPARE(blockerCount(), blockers + 1);
    }

    // Another page of the service in the same window: made on it when closed, sent to it when open.
    void showUrl() {
        Env env;
        QVERIFY(env.ready());
        QVERIFY(env.logIn());
        BrowserController browser(&env.session);
        browser.showUrl(env.baseUrl() + kOrdersPath);
        QVERIFY(waitForPage(browser.window()->view()->page(), kOrdersPath));
        QCOMPARE(env.requestsFor(kMainPath).size(), 0);
        QPointer<BrowserWindow> window = browser.window();
        window->view()->page()->setUrl(QUrl(env.baseUrl() + kMainPath));
        QVERIFY(waitForPage(window->view()->page(), kMainPath));
        browser.showUrl(env.baseUrl() + kOrdersPath);
        QVERIFY(waitForPage(window->view()->page(), kOrdersPath));
        QCOMPARE(browser.window(), window.data());
        QCOMPARE(env.requestsFor(kOrdersPath).size(), 2);
    }

    // An address asked for while a new window still waits to load its first page takes its place.
    void showUrlRightAfterShow() {
        Env env;
        QVERIFY(env.ready());
        QVERIFY(env.logIn());
        BrowserController browser(&env.session);
        browser.show();
        browser.showUrl(env.baseUrl() + kOrdersPath);
        QWebEnginePage* page = browser.window()->view()->page();
        QVERIFY(waitForPage(page, kOrdersPath));
        QVERIFY(pageText(page).contains(TestAccount::kUser));
        // The page is read in the session, so the session's cookies had reached the browser: the
        // window's first page is settled, and it is the orders page that stays.
        QTRY_VERIFY(runScript(page, QStringLiteral("document.cookie")).toString().contains(env.sessionId()));
        QVERIFY(waitForPage(page, kOrdersPath));
        QCOMPARE(env.requestsFor(kMainPath).size(), 0);
        QCOMPARE(env.requestsFor(kOrdersPath).size(), 1);
    }
};

// Under AddressSanitizer: the web engine's own library deletes some of its objects with a size that
// differs from the one they were made with (inside Chromium, which is not built with the sanitizer);
// that check is off, every other one stays.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

int main(int argc, char** argv) {
    // Test machines (containers) often give /dev/shm a few megabytes only: the web engine keeps its
    // shared memory in /tmp instead.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-dev-shm-usage");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QtTranslations::installChinese();
    TestBrowser test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_browser.moc"
