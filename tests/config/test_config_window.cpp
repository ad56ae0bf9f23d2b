// The configuration window driven as a user would, offscreen, against the simulated service
// over real HTTP, with every message recorded.

#include "channel/SiteSession.h"
#include "config/CandidateDialog.h"
#include "config/CandidateTrains.h"
#include "config/ConfigWindow.h"
#include "config/SelectedTrain.h"
#include "config/StationCompleter.h"
#include "messages/Messages.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"
#include "settings/StationListConverter.h"
#include "settings/StationTable.h"
#include "settings/TripSettings.h"
#include "sim/SimService.h"
#include "sim/SimTrains.h"
#include "support/ControlTable.h"
#include "support/ProcessState.h"
#include "support/ServiceFixture.h"
#include "support/TestTrip.h"
#include "support/UrlCatcher.h"
#include "support/UserInput.h"
#include "support/WidgetLookup.h"
#include "json/JsonValue.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// The window's clock in open() and the dates that TestTrip stores come from this one constant, so
// a stored ride date and the window's idea of today agree.
const QDate& kToday = TestTrip::kToday;
const QString& kTripSection = TestTrip::kSection;
const QString kTrainListPath = QStringLiteral("/otsweb/order/querySingleAction.do");
// The train-list request is this path with this query. Faults are set on the whole of it, while
// trainListRequests matches the path and the query separately.
const QString kTrainListFault = QStringLiteral("/otsweb/order/querySingleAction.do?method=queryststrainall");
// These are the nine keys of the trip section in the order the save writes them. check_data also
// uses them as its all-fields-emptied row, and failedWritesShowNineMessages expects one error per
// key in this order.
const QStringList kNineKeys{"qsz", "zdz", "ccrq", "zx", "ccr", "sfz", "sjh", "wz", "cc"};

// The service fixture (station table, config.ini's service section), the pushes left as the user
// set them; the window opened with short time-outs.
class Env : public ServiceFixture {
public:
    // ServiceFixture takes its options before the derived object exists, which is why they come
    // from a static function.
    Env() : ServiceFixture(fixtureOptions()) {}

    void setTrip(const QString& key, const QString& value) { TestTrip::set(key, value); }

    // Both time-outs are in milliseconds; tests pass short ones when a warm-up or a load is meant
    // to fail quickly. today is fixed, so every date rule judges against the shared constant and
    // not the machine's clock. The window is shown but nothing is awaited, so its warm-up may
    // still be running on return.
    std::unique_ptr<ConfigWindow> open(int trainListTimeoutMs = 5000, int warmUpTimeoutMs = 5000) {
        ConfigWindowOptions options;
        options.warmUpTimeoutMs = warmUpTimeoutMs;
        options.trainListTimeoutMs = trainListTimeoutMs;
        options.today = [] {
            return kToday;
        };
        auto window = std::make_unique<ConfigWindow>(&session, options);
        window->show();
        return window;
    }

    // The window once its warm-up is done ("前去订票" enabled), or nullptr when it does not end.
    std::unique_ptr<ConfigWindow> openWarmedUp() {
        auto window = open();
        // The wait lasts up to five seconds, as long as the default warm-up time-out. It keeps the
        // event loop running so the window's network replies are handled meanwhile.
        if (!QTest::qWaitFor([&] { return button(window.get(), "Command2")->isEnabled(); }, 5000))
            return nullptr;
        return window;
    }

    // Only requests whose query is exactly the train-list method count, so other calls on the same
    // path are left out. Tests compare this count before and after a click to tell whether a load
    // went out.
    QList<SimRequest> trainListRequests() const {
        QList<SimRequest> result;
        for (const SimRequest& r : requestsFor(kTrainListPath)) {
            if (r.query == "method=queryststrainall")
                result.append(r);
        }
        return result;
    }

private:
    static ServiceFixtureOptions fixtureOptions() {
        ServiceFixtureOptions o;
        o.pushesOff = false;
        return o;
    }
};

// A point of the window (in its coordinates) at which the topmost widget is the given one or one
// of its parts; a null point when another widget covers it wholly.
QPoint pointOn(QWidget* window, QWidget* widget) {
    // Probes a grid every 3 pixels, starting 2 pixels in from the edges, and stops at the first
    // probe where the window's topmost child is the widget or lies inside it. For a widget 30 by
    // 20 the probes are x = 2, 5, … 26 and y = 2, 5, … 17. A widget narrower or lower than 4
    // pixels is never probed and gives the null point.
    for (int y = 2; y < widget->height() - 1; y += 3) {
        for (int x = 2; x < widget->width() - 1; x += 3) {
            const QPoint at = widget->mapTo(window, QPoint(x, y));
            const QWidget* hit = window->childAt(at);
            if (hit && (hit == widget || widget->isAncestorOf(hit)))
                return at;
        }
    }
    return {};
}

QStringList comboEntries(QComboBox* c) {
    QStringList result;
    for (int i = 0; i < c->count(); ++i)
        result.append(c->itemText(i));
    return result;
}

// 载入 is a label, not a button, and the window reacts to a mouse click on it. The load's reply is
// awaited inside that click, so a test can read the outcome as soon as the click returns.
void clickLoad(QWidget* window) {
    QTest::mouseClick(control<QLabel>(window, "Label25"), Qt::LeftButton);
}

// Chooses entry position of the train box with the keyboard, one step at a time from nothing
// chosen, as a user would; each step is a choice the window sees.
void chooseWithKeys(QComboBox* c, int position) {
    // From nothing chosen, the first Down lands on entry 0, so position 1 takes two presses. The
    // combo needs the focus for the keys to reach it. If an entry is already chosen it moves
    // further than asked, which is why replyShapes resets the index to -1 between calls.
    c->setFocus();
    for (int i = 0; i <= position; ++i)
        QTest::keyClick(c, Qt::Key_Down);
}

// Fills every field that check() looks at, the train by restoring one at start.
void fillTrip() {
    TestTrip::write();
}

// The keys of a section of config.ini, in file order.
QStringList sectionKeys(const QString& path, const QString& section) {
    // The file is decoded as GBK and split on CRLF line ends. A line starting with [ switches
    // reading on only for the named section. Each line inside that holds an = gives the text
    // before its first =. A missing file gives an empty list and a repeated key shows twice, so
    // comparing with kNineKeys checks both the set of keys and their order.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringDecoder gbk("GBK");
    const QString text = gbk.decode(file.readAll());
    QStringList keys;
    bool inside = false;
    for (const QString& line : text.split(QStringLiteral("\r\n"))) {
        if (line.startsWith(u'[')) {
            inside = line == u'[' + section + u']';
            continue;
        }
        if (inside && line.contains(u'='))
            keys.append(line.section(u'=', 0, 0));
    }
    return keys;
}

// Shows each message as a real modal message box and confirms it once it is the active window:
// the box takes the focus from the window, as it does for a user.
class ModalBoxPresenter : public MessagePresenter {
public:
    // The presenter installs itself on construction and puts the earlier one back on destruction,
    // so presenters made in one test must end in reverse order. A copy would restore the earlier
    // presenter twice.
    ModalBoxPresenter() : m_previous(Messages::setPresenter(this)) {}
    ~ModalBoxPresenter() override { Messages::setPresenter(m_previous); }
    ModalBoxPresenter(const ModalBoxPresenter&) = delete;
    ModalBoxPresenter& operator=(const ModalBoxPresenter&) = delete;

    // The message is recorded before the box runs, so a count taken while it is open already
    // includes it. exec() starts a nested event loop, and the zero-delay timer fires inside that
    // loop once the box is up. The timer waits for the box to become the active window, notes
    // that, and accepts it, which ends exec().
    void present(const Message& message) override {
        m_messages.append(message);
        QMessageBox box(QMessageBox::NoIcon, message.title, message.text, QMessageBox::Ok);
        QTimer::singleShot(0, &box, [&box] {
            if (QTest::qWaitForWindowActive(&box))
                m_sawActiveBox = true;
            box.accept();
        });
        box.exec();
    }

    QList<Message> m_messages;
    // It is static so that the lambda, which captures only the box, can set it. Nothing here
    // resets it, so once one box has been seen active it stays true for later rows.
    static inline bool m_sawActiveBox = false;

private:
    MessagePresenter* m_previous;
};

// Shows each message as a real modal message box, lets the events that are due run while it is
// open, as they do while a user reads it, then confirms it; records how many boxes were open at
// once. A message shown while another one is still open is a nesting depth of 2.
class NestingPresenter : public MessagePresenter {
public:
    NestingPresenter() : m_previous(Messages::setPresenter(this)) {}
    ~NestingPresenter() override { Messages::setPresenter(m_previous); }
    NestingPresenter(const NestingPresenter&) = delete;
    NestingPresenter& operator=(const NestingPresenter&) = delete;

    // The depth rises before the box opens and falls after exec() returns. The zero-delay timer
    // runs posted and pending events while the box is still open, so a message those events
    // present calls present() again from inside, and m_deepest becomes 2. A test that expects 1
    // thereby shows that each message came only after the previous box had closed.
    void present(const Message& message) override {
        m_texts.append(message.text);
        ++m_depth;
        m_deepest = std::max(m_deepest, m_depth);
        QMessageBox box(QMessageBox::NoIcon, message.title, message.text, QMessageBox::Ok);
        QTimer::singleShot(0, &box, [&box] {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            box.accept();
        });
        box.exec();
        --m_depth;
    }

    QStringList m_texts;
    int m_deepest = 0;

private:
    int m_depth = 0;
    MessagePresenter* m_previous;
};

// Once a modal box has closed, a window manager activates the window below it again;
// the offscreen platform has none, so the test does it.
void giveActivationBack(QWidget* window) {
    if (QApplication::activeWindow() != window)
        window->activateWindow();
}

// G1, G3, G5 and G7 from 北京南 to 上海虹桥, in this order in the list.
void addFourTrains(Env& env) {
    env.sim.addTrain(SimTrains::onG1Route("24000000G10B", "G1", "09:00"));
    env.sim.addTrain(SimTrains::onG1Route("24000000G30B", "G3", "10:00"));
    env.sim.addTrain(SimTrains::onG1Route("24000000G50B", "G5", "11:00"));
    env.sim.addTrain(SimTrains::onG1Route("24000000G70B", "G7", "12:00"));
}

// The codes of the candidate list's rows, top to bottom.
QStringList listCodes(const QListWidget* list) {
    // A row's text starts with the train code followed by an ideographic space (U+3000).
    // Everything after it, such as the mark for a train missing from the loaded list, is cut off.
    QStringList codes;
    for (int row = 0; row < list->count(); ++row)
        codes.append(list->item(row)->text().section(QStringLiteral("　"), 0, 0));
    return codes;
}

// Ticks a row's box with the space key, as a user would.
void checkRow(QListWidget* list, int row) {
    // The row is made current first because Space toggles the check of the current item. The list
    // needs the focus for the key to reach it.
    list->setFocus();
    list->setCurrentRow(row);
    QTest::keyClick(list, Qt::Key_Space);
}

// station_name.ini made of the service's whole published list (the shared reference data).
bool writePublishedStationTable() {
    // The published list is read as UTF-8 from the folder named by TICKET_SHARED_DATA and written
    // over the fixture's station table in ini form. The result is false when either file cannot be
    // opened, which callers turn into a failure with QVERIFY.
    QFile list(qEnvironmentVariable("TICKET_SHARED_DATA") + QStringLiteral("/station_name.js"));
    QFile table(stationPath());
    if (!list.open(QIODevice::ReadOnly) || !table.open(QIODevice::WriteOnly))
        return false;
    table.write(StationListConverter::toIni(StationListConverter::parse(QString::fromUtf8(list.readAll()))));
    return true;
}

// The station list under a box, while it is on screen, else nullptr.
QAbstractItemView* stationList(ConfigWindow* window, QLineEdit* box) {
    // completerOf gives null for a box without a completer, and the popup counts only while it is
    // visible. A closed list and a missing completer both give nullptr.
    QCompleter* completer = window->stationCompleter()->completerOf(box);
    return completer && completer->popup()->isVisible() ? completer->popup() : nullptr;
}

// The rows of the list on screen: "name pinyin".
QStringList listRows(QAbstractItemView* list) {
    // Each row joins the name column and the pinyin column with a space and trims the result, so a
    // table without pinyin gives the bare name, as tableWithoutPinyin expects.
    QStringList rows;
    const QAbstractItemModel* model = list->model();
    for (int r = 0; r < model->rowCount(); ++r)
        rows.append((model->index(r, 0).data().toString() + u' ' + model->index(r, 1).data().toString()).trimmed());
    return rows;
}

} // namespace

// Records the reasons of the focus losses of the widgets it watches.
class FocusOutRecorder : public QObject {
public:
    QList<Qt::FocusReason> reasons;

protected:
    // The event goes on to the base filter, which does not stop it. The box still gets its
    // focus-out and reacts as usual; the recorder only watches.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut)
            reasons.append(static_cast<QFocusEvent*>(event)->reason());
        return QObject::eventFilter(watched, event);
    }
};

class TestConfigWindow : public QObject {
    Q_OBJECT
private slots:
    // resetProcessState runs both before and after each test function, so state left by one
    // function, such as the selected train, cannot reach the next.
    void init() { resetProcessState(); }
    // The application proxy is process-wide. firstStartWithoutConfig points it at a dead port, and
    // without this reset every later request would fail.
    void cleanup() {
        resetProcessState();
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    }

    // Each row names a control, its class, and the text it shows when the window opens with the
    // fixture's unfilled trip. The edit boxes and the train and seat lists start empty, zs shows
    // 1, and lx shows the adult-ticket entry.
    void layoutControls_data() {
        ControlTable::addColumns();
        QTest::newRow("notice") << "noticeLabel"
                                << "QLabel"
                                << "以下信息很重要请如实填写，否则后果自负！";
        QTest::newRow("qsz label") << "qszLabel"
                                   << "QLabel"
                                   << "起始站：";
        QTest::newRow("zdz label") << "zdzLabel"
                                   << "QLabel"
                                   << "终点站：";
        QTest::newRow("cc label") << "ccLabel"
                                  << "QLabel"
                                  << "车　次：";
        QTest::newRow("ccrq label") << "ccrqLabel"
                                    << "QLabel"
                                    << "乘车日期：";
        QTest::newRow("zx label") << "zxLabel"
                                  << "QLabel"
                                  << "坐　席：";
        QTest::newRow("lx label") << "lxLabel"
                                  << "QLabel"
                                  << "类　型：";
        QTest::newRow("zs label") << "zsLabel"
                                  << "QLabel"
                                  << "张　数：";
        QTest::newRow("ccr label") << "ccrLabel"
                                   << "QLabel"
                                   << "乘车人：";
        QTest::newRow("sfz label") << "sfzLabel"
                                   << "QLabel"
                                   << "身份证：";
        QTest::newRow("sjh label") << "sjhLabel"
                                   << "QLabel"
                                   << "手机号：";
        QTest::newRow("Label25") << "Label25"
                                 << "QLabel"
                                 << "载入";
        QTest::newRow("cc hint") << "ccHint"
                                 << "QLabel"
                                 << "*限购指定车次官网无限制";
        QTest::newRow("ccrq hint") << "ccrqHint"
                                   << "QLabel"
                                   << "*如：2012-01-20";
        QTest::newRow("wz") << "wz"
                            << "QCheckBox"
                            << "硬座可包含“无座”票";
        QTest::newRow("lx hint") << "lxHint"
                                 << "QLabel"
                                 << "*限购成人票官网无限制";
        QTest::newRow("zs hint") << "zsHint"
                                 << "QLabel"
                                 << "*限购一张官网无限制";
        QTest::newRow("ccr hint") << "ccrHint"
                                  << "QLabel"
                                  << "*必须和身份证对应";
        QTest::newRow("sfz hint") << "sfzHint"
                                  << "QLabel"
                                  << "*官网可支持其他证件";
        QTest::newRow("sjh hint") << "sjhHint"
                                  << "QLabel"
                                  << "*信息认证时可能需要";
        QTest::newRow("flow 1") << "flowTitle"
                                << "QLabel"
                                << "基本流程：";
        QTest::newRow("flow 2") << "flowSteps"
                                << "QLabel"
                                << "配置-->登录-->开始订票-->确认";
        QTest::newRow("flow 3") << "flowPayment"
                                << "QLabel"
                                << "-->15分钟内用户自行去官网付款！";
        QTest::newRow("flow 4") << "flowPresale"
                                << "QLabel"
                                << "适用于未到预售期进行临界点抢票！";
        QTest::newRow("Command1") << "Command1"
                                  << "QPushButton"
                                  << "保存配置";
        QTest::newRow("Command2") << "Command2"
                                  << "QPushButton"
                                  << "前去订票";
        QTest::newRow("Command3") << "Command3"
                                  << "QPushButton"
                                  << "去官网订票";
        QTest::newRow("qsz") << "qsz"
                             << "QLineEdit"
                             << "";
        QTest::newRow("zdz") << "zdz"
                             << "QLineEdit"
                             << "";
        QTest::newRow("ccrq") << "ccrq"
                              << "QLineEdit"
                              << "";
        QTest::newRow("ccr") << "ccr"
                             << "QLineEdit"
                             << "";
        QTest::newRow("sfz") << "sfz"
                             << "QLineEdit"
                             << "";
        QTest::newRow("sjh") << "sjh"
                             << "QLineEdit"
                             << "";
        QTest::newRow("zs") << "zs"
                            << "QLineEdit"
                            << "1";
        QTest::newRow("cc") << "cc"
                            << "QComboBox"
                            << "";
        QTest::newRow("zx") << "zx"
                            << "QComboBox"
                            << "";
        QTest::newRow("lx") << "lx"
                            << "QComboBox"
                            << "成人票";
        QTest::newRow("rq") << "rq"
                            << "QCalendarWidget"
                            << "";
    }
    void layoutControls() {
        Env env;
        QVERIFY(env.ready());
        const auto window = env.open();
        CHECK_CONTROL_ROW(window.get());
    }

    void windowFrame() {
        Env env;
        QVERIFY(env.ready());
        env.sim.stop(); // the home address is read from config.ini as it stands
        IniFile::write(QStringLiteral("服务"), QStringLiteral("home"), QStringLiteral("https://home.example"),
                       configPath());
        // Time-outs of 300 ms let the warm-up against the stopped service end quickly instead of
        // holding up the test.
        const auto window = env.open(300, 300);
        QCOMPARE(window->objectName(), QStringLiteral("Form3"));
        QCOMPARE(window->windowTitle(), QStringLiteral("自动订票-订票配置"));
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(window->windowFlags() & Qt::WindowMinimizeButtonHint);
        // A maximum size without bounds means the frame can still be resized, even though it
        // offers no maximize button.
        QCOMPARE(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)); // resizable
        QVERIFY(qAbs(window->width() - 420) <= 40);
        QVERIFY(qAbs(window->height() - 530) <= 40);
        QCOMPARE(control<QLabel>(window.get(), "serviceLine")->text(),
                 QStringLiteral("本程序所有功能依赖12306官网，更多功能请进入https://home.example"));
        auto* link = control<QLabel>(window.get(), "Label25");
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(link->font().underline());
        QVERIFY(control<QLabel>(window.get(), "noticeLabel")->font().bold());
        QCOMPARE(control<QLabel>(window.get(), "noticeLabel")->font().pointSizeF(), 10.5);
        QVERIFY(!combo(window.get(), "lx")->isEnabled());
        QVERIFY(!box(window.get(), "zs")->isEnabled());
        QVERIFY(box(window.get(), "ccrq")->isReadOnly());
        QVERIFY(box(window.get(), "sfz")->width() > box(window.get(), "ccr")->width());
        QCOMPARE(comboEntries(combo(window.get(), "zx")), (QStringList{"硬座", "硬卧"}));
        QCOMPARE(window->findChild<QTimer*>(QStringLiteral("Timer1"))->interval(), 1);

        // Enlarged, the controls stay where they were.
        const QPoint qszAt = box(window.get(), "qsz")->mapTo(window.get(), QPoint());
        // Positions are taken relative to the window before the resize. QTRY then waits for the
        // layout that follows the resize, after which both controls must sit where they were:
        // nothing is stretched or re-centred.
        const QPoint buttonAt = button(window.get(), "Command3")->mapTo(window.get(), QPoint());
        window->resize(window->width() + 200, window->height() + 150);
        QTRY_COMPARE(box(window.get(), "qsz")->mapTo(window.get(), QPoint()), qszAt);
        QCOMPARE(button(window.get(), "Command3")->mapTo(window.get(), QPoint()), buttonAt);
    }

    // First start: no config.ini at all. The service's address is then the real one, which a
    // test must not reach: every request goes to a proxy port where nothing listens, so the
    // warm-up fails at once, without a word.
    void firstStartWithoutConfig() {
        Env env;
        QVERIFY(env.ready());
        QVERIFY(QFile::remove(configPath()));
        // Listening and then closing at once leaves a local port that was free a moment ago and
        // now has no listener. A connection through a proxy there is refused at once instead of
        // timing out.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 deadPort = closed.serverPort();
        closed.close();
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", deadPort));

        const auto window = env.open();
        // Right after opening, the warm-up is still pending and 前去订票 waits for it. With no
        // configuration every box is empty, no seat class is chosen, wz starts ticked, and the
        // train box is empty and disabled.
        QVERIFY(!button(window.get(), "Command2")->isEnabled());
        for (const char* name : {"qsz", "zdz", "ccrq", "ccr", "sfz", "sjh"})
            QCOMPARE(box(window.get(), name)->text(), QString());
        QCOMPARE(combo(window.get(), "zx")->currentIndex(), -1);
        QCOMPARE(combo(window.get(), "zx")->currentText(), QString());
        QVERIFY(control<QCheckBox>(window.get(), "wz")->isChecked());
        QCOMPARE(combo(window.get(), "cc")->count(), 0);
        QVERIFY(!combo(window.get(), "cc")->isEnabled());
        QVERIFY(!control<QCalendarWidget>(window.get(), "rq")->isVisible());
        // Once the refused warm-up has ended the button is enabled. Even so, nothing was loaded,
        // no train was chosen, no message was shown, and opening alone wrote no config.ini.
        QTRY_VERIFY(button(window.get(), "Command2")->isEnabled());
        QCOMPARE(combo(window.get(), "cc")->count(), 0);
        QVERIFY(!SelectedTrain::has());
        QVERIFY(env.recorder.messages().isEmpty());
        QVERIFY(!QFile::exists(configPath()));
    }

    void warmUpOpensTheSession() {
        Env env;
        QVERIFY(env.ready());
        env.sim.addTrain(SimTrains::onG1Route("1", "G1", "09:00"));
        env.setTrip("qsz", QStringLiteral("北京南"));
        env.setTrip("zdz", QStringLiteral("上海虹桥"));
        env.setTrip("ccrq", QStringLiteral("2030-03-12"));
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        // The warm-up runs beside the window.
        QTRY_VERIFY(!env.session.isWarmingUp());
        // Exactly one request has been sent so far: the warm-up GET, sent before any session
        // existed, with a fixed query. The cookie it brings back is what later requests carry.
        const QList<SimRequest> first = env.sim.requests();
        QCOMPARE(first.size(), 1);
        QCOMPARE(first[0].method, QStringLiteral("GET"));
        QCOMPARE(first[0].path, QStringLiteral("/otsweb/passCodeAction.do"));
        QCOMPARE(first[0].query, QByteArray("rand=lrand&0.8546229439198434"));
        QVERIFY(first[0].sessionId.isEmpty());
        QVERIFY(!env.session.cookieJar()->cookies().isEmpty());

        // The load goes out in the session the warm-up opened: its session id is the service's
        // first and only one.
        clickLoad(window.get());
        const QList<SimRequest> loads = env.trainListRequests();
        QCOMPARE(loads.size(), 1);
        QVERIFY(!loads[0].sessionId.isEmpty());
        QCOMPARE(loads[0].sessionId, env.sim.sessionIds().value(0));
        QCOMPARE(env.sim.sessionIds().size(), 1);
    }

    // The warm-up runs beside the window: "前去订票" is enabled and the boxes take input while
    // it waits for its reply; "载入" meanwhile waits for it, so that the list is asked in the
    // session the warm-up opens.
    void trainListWaitsForTheWarmUp() {
        Env env;
        QVERIFY(env.ready());
        env.sim.addTrain(SimTrains::onG1Route("1", "G1", "09:00"));
        env.setTrip("qsz", QStringLiteral("北京南"));
        env.setTrip("zdz", QStringLiteral("上海虹桥"));
        env.setTrip("ccrq", QStringLiteral("2030-03-12"));
        // The warm-up reply is held back a second, so after openWarmedUp the warm-up is still
        // pending while the window already takes input.
        env.sim.setFault(QStringLiteral("/otsweb/passCodeAction.do"), SimFault::delay(1000));
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        QVERIFY(env.session.isWarmingUp());
        QTest::keyClicks(box(window.get(), "ccr"), QStringLiteral("abc"));
        QCOMPARE(box(window.get(), "ccr")->text(), QStringLiteral("abc"));
        QVERIFY(env.session.isWarmingUp());

        // Clicking 载入 first finishes the warm-up and then asks for the list, both inside the
        // click. Right after it the warm-up is over, one entry is listed, and the two requests
        // arrived in that order under one session.
        clickLoad(window.get());
        QVERIFY(!env.session.isWarmingUp());
        QCOMPARE(comboEntries(combo(window.get(), "cc")).size(), 1);
        const QList<SimRequest> requests = env.sim.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].path, QStringLiteral("/otsweb/passCodeAction.do"));
        QVERIFY(requests[1].path != requests[0].path);
        QVERIFY(!requests[1].sessionId.isEmpty());
        QCOMPARE(env.sim.sessionIds().size(), 1);
        QCOMPARE(requests[1].sessionId, env.sim.sessionIds().value(0));
    }

    void warmUpFailureIsSilent_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("no answer (time-out)") << int(SimFault::Kind::NoAnswer);
        QTest::newRow("connection closed") << int(SimFault::Kind::CloseConnection);
        QTest::newRow("status 500") << int(SimFault::Kind::Status);
        // -1 stands for no fault at all: the service is stopped, so the connection itself fails.
        QTest::newRow("service down") << -1;
    }
    void warmUpFailureIsSilent() {
        QFETCH(int, kind);
        Env env;
        QVERIFY(env.ready());
        fillTrip();
        const QString warmUp = QStringLiteral("/otsweb/passCodeAction.do");
        switch (kind) {
        case int(SimFault::Kind::NoAnswer):
            env.sim.setFault(warmUp, SimFault::noAnswer());
            break;
        case int(SimFault::Kind::CloseConnection):
            env.sim.setFault(warmUp, SimFault::closeConnection());
            break;
        case int(SimFault::Kind::Status):
            env.sim.setFault(warmUp, SimFault::status(500));
            break;
        default:
            env.sim.stop();
        }
        // The warm-up time-out is 300 ms, so the no-answer row ends quickly, and the enabled
        // button then marks the end of the warm-up.
        const auto window = env.open(5000, 300);
        QTRY_VERIFY(button(window.get(), "Command2")->isEnabled());
        QVERIFY(env.recorder.messages().isEmpty());
        // The stored train is restored all the same.
        QCOMPARE(comboEntries(combo(window.get(), "cc")), QStringList{"G1"});
    }

    // When several fields are empty, only the first in the window's order is named, whatever order
    // the row lists them in. sjh and ccrq give the ccrq message, and emptying all nine keys names
    // qsz.
    void check_data() {
        QTest::addColumn<QStringList>("emptied");
        QTest::addColumn<QString>("message");
        QTest::newRow("qsz") << QStringList{"qsz"} << "起始站不能为空！";
        QTest::newRow("zdz") << QStringList{"zdz"} << "终点站不能为空！";
        QTest::newRow("ccrq") << QStringList{"ccrq"} << "乘车日期不能为空！";
        QTest::newRow("ccr") << QStringList{"ccr"} << "乘车人不能为空！";
        QTest::newRow("sfz") << QStringList{"sfz"} << "身份证不能为空！";
        QTest::newRow("sjh") << QStringList{"sjh"} << "手机号不能为空！";
        QTest::newRow("cc") << QStringList{"cc"} << "车次不能为空！";
        QTest::newRow("all") << kNineKeys << "起始站不能为空！";
        QTest::newRow("ccrq and sjh") << QStringList{"sjh", "ccrq"} << "乘车日期不能为空！";
        QTest::newRow("sfz and cc") << QStringList{"cc", "sfz"} << "身份证不能为空！";
        QTest::newRow("zdz and ccr") << QStringList{"ccr", "zdz"} << "终点站不能为空！";
    }
    void check() {
        QFETCH(QStringList, emptied);
        QFETCH(QString, message);
        Env env;
        QVERIFY(env.ready());
        fillTrip();
        for (const QString& key : emptied)
            env.setTrip(key, QString());
        // config.ini is read as bytes before the window opens, so the end of the test can show
        // that the failed checks wrote nothing.
        const QByteArray before = [] {
            QFile f(configPath());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        const auto window = env.open();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTRY_VERIFY(button(window.get(), "Command2")->isEnabled());
        QSignalSpy proceeded(window.get(), &ConfigWindow::proceedToLogin);
        // The click leaves qsz, where the focus is: an empty qsz is checked first (and gets the
        // focus back, so the next click leaves it again).
        QLineEdit* qsz = box(window.get(), "qsz");
        qsz->setFocus();
        QTRY_VERIFY(qsz->hasFocus());
        // Leaving an empty qsz triggers the station check, whose complaint comes before the
        // button's own messages.
        const QStringList stationFirst = emptied.contains("qsz") ? QStringList{"车站不存在"} : QStringList{};

        QTest::mouseClick(button(window.get(), "Command2"), Qt::LeftButton);
        // 前去订票 shows the field message and then 配置有问题！. The field message has an empty title, the
        // window stays up, and nothing is handed over to login.
        QCOMPARE(env.recorder.texts(), (stationFirst + QStringList{message, "配置有问题！"}));
        QVERIFY(env.recorder.messages()[stationFirst.size()].title.isEmpty());
        QVERIFY(window->isVisible());
        QCOMPARE(proceeded.count(), 0);

        env.recorder.clear();
        // 保存配置 runs the same check but shows the field message alone, without the closing summary.
        QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
        QCOMPARE(env.recorder.texts(), stationFirst + QStringList{message});

        QFile after(configPath());
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), before); // nothing written
    }

    // A single space is text, not an empty field, so check() passes every box without a message.
    // setText moves no focus, so no station check runs either.
    void blanksCountAsText() {
        Env env;
        QVERIFY(env.ready());
        fillTrip();
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        for (const char* name : {"qsz", "zdz", "ccrq", "ccr", "sfz", "sjh"})
            box(window.get(), name)->setText(QStringLiteral(" "));
        QVERIFY(window->check());
        QVERIFY(env.recorder.messages().isEmpty());
    }

    void proceedSavesHidesAndHandsOver() {
        Env env;
        QVERIFY(env.ready());
        fillTrip();
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        QSignalSpy proceeded(window.get(), &ConfigWindow::proceedToLogin);
        // A field changed after opening shows that the values are taken from the boxes at the
        // click and saved before the window hides and signals.
        box(window.get(), "ccr")->setText(QStringLiteral("李四"));
        QTest::mouseClick(button(window.get(), "Command2"), Qt::LeftButton);
        QCOMPARE(env.recorder.texts(), QStringList{"配置保存成功!"});
        QCOMPARE(proceeded.count(), 1);
        QVERIFY(!window->isVisible());
        QCOMPARE(readSetting("ccr"), QStringLiteral("李四"));
    }

    void saveWritesNineKeysInOrder() {
        Env env;
        QVERIFY(env.ready());
        env.sim.addTrain(SimTrains::onG1Route("24000000G10B", "G1", "09:00"));
        env.sim.addTrain(SimTrains::onG1Route("240000D3110A", "D311", "07:30"));
        env.sim.addTrain(SimTrains::onG1Route("24000000K10C", "K101", "21:10"));
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        box(window.get(), "qsz")->setText(QStringLiteral("北京南"));
        box(window.get(), "zdz")->setText(QStringLiteral("上海虹桥"));
        box(window.get(), "ccrq")->setText(QStringLiteral("2030-03-14"));
        clickLoad(window.get());
        QComboBox* cc = combo(window.get(), "cc");
        QCOMPARE(cc->count(), 3);
        // The second entry is chosen. The selected train is then the loaded list's own second
        // element, Item(2), since the list counts from 1.
        chooseWithKeys(cc, 1);
        QVERIFY(SelectedTrain::get().isSameReference(window->trainList().list().Item(2)));
        combo(window.get(), "zx")->setCurrentIndex(1);
        control<QCheckBox>(window.get(), "wz")->setChecked(false);
        box(window.get(), "ccr")->setText(QStringLiteral("张三"));
        box(window.get(), "sfz")->setText(QStringLiteral("11010519491231002X"));
        box(window.get(), "sjh")->setText(QStringLiteral("13800138000"));

        QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
        QCOMPARE(env.recorder.texts(), QStringList{"配置保存成功!"});
        QVERIFY(window->isVisible());

        // The section holds exactly the nine keys in the fixed order, and nothing else.
        QCOMPARE(sectionKeys(configPath(), kTripSection), kNineKeys);
        QCOMPARE(readSetting("qsz"), QStringLiteral("北京南"));
        QCOMPARE(readSetting("zdz"), QStringLiteral("上海虹桥"));
        QCOMPARE(readSetting("ccrq"), QStringLiteral("2030-03-14"));
        QCOMPARE(readSetting("zx"), QStringLiteral("硬卧"));
        QCOMPARE(readSetting("ccr"), QStringLiteral("张三"));
        QCOMPARE(readSetting("sfz"), QStringLiteral("11010519491231002X"));
        QCOMPARE(readSetting("sjh"), QStringLiteral("13800138000"));
        QCOMPARE(readSetting("wz"), QStringLiteral("0"));
        // cc is stored as the chosen train's whole JSON object, serialized as SelectedTrain holds
        // it. The test checks the same text, an equal value and the same key order, and that its
        // value field is the entry shown in the box.
        const QString cc1 = readSetting("cc");
        QCOMPARE(cc1, toJson(SelectedTrain::get()));
        const JsonValue stored = parseJson(cc1);
        QVERIFY(stored == SelectedTrain::get());
        QCOMPARE(stored.Item(QStringLiteral("value")).toText(), cc->itemText(1));
        QCOMPARE(stored.keys(), SelectedTrain::get().keys());

        // Read back by the next start.
        SelectedTrain::reset();
        // The selection is cleared so that the second window must rebuild it from config.ini
        // alone.
        const auto again = env.open();
        QTRY_VERIFY(button(again.get(), "Command2")->isEnabled());
        QCOMPARE(box(again.get(), "qsz")->text(), QStringLiteral("北京南"));
        QCOMPARE(box(again.get(), "zdz")->text(), QStringLiteral("上海虹桥"));
        QCOMPARE(box(again.get(), "ccrq")->text(), QStringLiteral("2030-03-14"));
        QCOMPARE(combo(again.get(), "zx")->currentText(), QStringLiteral("硬卧"));
        QCOMPARE(box(again.get(), "ccr")->text(), QStringLiteral("张三"));
        QCOMPARE(box(again.get(), "sfz")->text(), QStringLiteral("11010519491231002X"));
        QCOMPARE(box(again.get(), "sjh")->text(), QStringLiteral("13800138000"));
        QVERIFY(!control<QCheckBox>(again.get(), "wz")->isChecked());
        // After a restart the train box holds only the stored train's entry, and the restored
        // object equals the one that was saved.
        QCOMPARE(comboEntries(combo(again.get(), "cc")), QStringList{cc->itemText(1)});
        QVERIFY(SelectedTrain::get() == stored);
    }

    void noSeatClassIsStoredEmpty() {
        Env env;
        QVERIFY(env.ready());
        fillTrip();
        env.setTrip("zx", QString());
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        // An empty stored seat class chooses nothing. Saving then still writes zx, with an empty
        // value, instead of leaving the key out.
        QCOMPARE(combo(window.get(), "zx")->currentIndex(), -1);
        QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
        QCOMPARE(env.recorder.texts(), QStringList{"配置保存成功!"});
        QCOMPARE(readSetting("zx"), QString());
        QVERIFY(sectionKeys(configPath(), kTripSection).contains("zx"));
    }

    // Root writes into read-only folders, so the write is made to fail another way: config.ini
    // becomes a folder. The settings writer cannot open it for reading, nor replace it by a file
    // (QSaveFile refuses a path that is a folder), whoever runs the test.
    void failedWritesShowNineMessages() {
        Env env;
        QVERIFY(env.ready());
        fillTrip();
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        QVERIFY(QFile::remove(configPath()));
        // config.ini is replaced by a folder of the same name.
        QVERIFY(QDir().mkdir(configPath()));

        // Each of the nine writes fails and reports its key, in kNineKeys order from qsz to cc,
        // all with an empty title. The success text still follows them, and the folder is left in
        // place.
        QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
        QStringList expected;
        for (const QString& key : kNineKeys)
            expected.append(QStringLiteral("写") + key + QStringLiteral("出错!"));
        expected.append(QStringLiteral("配置保存成功!"));
        QCOMPARE(env.recorder.texts(), expected);
        QCOMPARE(env.recorder.texts().first(), QStringLiteral("写qsz出错!"));
        QCOMPARE(env.recorder.texts()[8], QStringLiteral("写cc出错!"));
        for (const Message& m : env.recorder.messages())
            QVERIFY(m.title.isEmpty());
        QVERIFY(QFileInfo(configPath()).isDir());
    }

    void stationCheck_data() {
        QTest::addColumn<QString>("boxName");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("complains");
        // Empty counts as unknown: both boxes complain about an empty name when they are left.
        QTest::newRow("qsz unknown") << "qsz"
                                     << "火星站" << true;
        QTest::newRow("zdz unknown") << "zdz"
                                     << "月球" << true;
        QTest::newRow("qsz empty") << "qsz"
                                   << "" << true;
        QTest::newRow("zdz empty") << "zdz"
                                   << "" << true;
        QTest::newRow("qsz known") << "qsz"
                                   << "北京南" << false;
        QTest::newRow("zdz known") << "zdz"
                                   << "上海虹桥" << false;
    }
    // commitText enters the name the way an input method commits it, and Tab leaves the box, which
    // triggers the station check.
    void stationCheck() {
        QFETCH(QString, boxName);
        QFETCH(QString, name);
        QFETCH(bool, complains);
        Env env;
        QVERIFY(env.ready());
        env.setTrip("qsz", QStringLiteral("北京南"));
        env.setTrip("zdz", QStringLiteral("上海虹桥"));
        const auto window = env.open();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTRY_VERIFY(button(window.get(), "Command2")->isEnabled());
        QLineEdit* edit = box(window.get(), qPrintable(boxName));
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        edit->clear();
        commitText(edit, name);
        QTest::keyClick(edit, Qt::Key_Tab);
        // An unknown or empty name gives one 车站不存在 message, with the same text as its title, and
        // the focus goes back into the box. A known station lets the focus move on; pending events
        // are flushed before checking that nothing was said.
        if (complains) {
            QTRY_COMPARE(env.recorder.messages().size(), 1);
            QCOMPARE(env.recorder.messages()[0].text, QStringLiteral("车站不存在"));
            QCOMPARE(env.recorder.messages()[0].title, QStringLiteral("车站不存在"));
            QTRY_VERIFY(edit->hasFocus());
        } else {
            QTRY_VERIFY(!edit->hasFocus());
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            QVERIFY(env.recorder.messages().isEmpty());
        }
    }

    // Leaving an empty qsz for zdz: one complaint about qsz, the focus back in qsz, and the focus
    // changes that the complaint causes check nothing more.
    void leavingEmptyQszForZdzComplainsOnce_data() {
        QTest::addColumn<bool>("modalBox");
        QTest::newRow("recorded message") << false;
        QTest::newRow("modal message box") << true;
    }
    void leavingEmptyQszForZdzComplainsOnce() {
        QFETCH(bool, modalBox);
        Env env;
        QVERIFY(env.ready());
        const auto window = env.open();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTRY_VERIFY(button(window.get(), "Command2")->isEnabled());
        // With modalBox set, the recorder is replaced by real message boxes. The complaint then
        // takes the focus away from the window, and the box's later focus changes are the ones a
        // user would cause.
        std::unique_ptr<ModalBoxPresenter> modal;
        if (modalBox)
            modal = std::make_unique<ModalBoxPresenter>();
        const auto messages = [&] {
            return modal ? modal->m_messages : env.recorder.messages();
        };

        QLineEdit* qsz = box(window.get(), "qsz");
        QLineEdit* zdz = box(window.get(), "zdz");
        qsz->setFocus();
        QTRY_VERIFY(qsz->hasFocus());
        QTest::keyClick(qsz, Qt::Key_Tab);
        // The Tab that leaves the empty qsz produces one complaint. Once the window is active
        // again and qsz has the focus back, flushing posted events shows that those focus changes
        // raised no second complaint and that zdz never got the focus.
        QTRY_COMPARE(messages().size(), 1);
        giveActivationBack(window.get());
        QTRY_VERIFY(QApplication::activeWindow() == window.get() && qsz->hasFocus());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(messages().size(), 1);
        QCOMPARE(messages()[0].text, QStringLiteral("车站不存在"));
        QVERIFY(qsz->hasFocus());
        QVERIFY(!zdz->hasFocus());
        if (modalBox)
            QVERIFY(ModalBoxPresenter::m_sawActiveBox);

        // The next leaving is checked again.
        QTest::keyClick(qsz, Qt::Key_Tab);
        // Only the focus changes caused by the complaint itself are passed over. A fresh Tab is a
        // new leaving and complains a second time.
        QTRY_COMPARE(messages().size(), 2);
        giveActivationBack(window.get());
        QTRY_VERIFY(QApplication::activeWindow() == window.get() && qsz->hasFocus());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(messages().size(), 2);
    }

    // Emptying a station box and clicking a button at once: the box's station check and the
    // button's messages each come alone, the station check first. The click is a real press and
    // release, so the box loses the focus on the press and the button acts on the release.
    void oneMessageAtATime_data() {
        QTest::addColumn<QString>("boxName");
        QTest::addColumn<QString>("buttonName");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("zdz, 前去订票") << "zdz"
                                       << "Command2" << QStringList{"车站不存在", "终点站不能为空！", "配置有问题！"};
        QTest::newRow("qsz, 保存配置") << "qsz"
                                       << "Command1" << QStringList{"车站不存在", "起始站不能为空！"};
        QTest::newRow("zdz, 保存配置") << "zdz"
                                       << "Command1" << QStringList{"车站不存在", "终点站不能为空！"};
        // With openUrl failing, 去官网订票 adds the browser failure message, which names the home
        // address written to config.ini.
        QTest::newRow("qsz, 去官网订票 failing")
            << "qsz"
            << "Command3"
            << QStringList{"车站不存在", "打开浏览器失败！请自行访问：" + QStringLiteral("http://home.example/")};
    }
    void oneMessageAtATime() {
        QFETCH(QString, boxName);
        QFETCH(QString, buttonName);
        QFETCH(QStringList, messages);
        Env env;
        QVERIFY(env.ready());
        fillTrip();
        IniFile::write(QStringLiteral("服务"), QStringLiteral("home"), QStringLiteral("http://home.example/"),
                       configPath());
        // The window is built here instead of by Env::open so that openUrl can report failure
        // without any browser being asked.
        ConfigWindowOptions options;
        options.today = [] {
            return kToday;
        };
        options.openUrl = [](const QUrl&) {
            return false;
        };
        ConfigWindow window(&env.session, options);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(button(&window, "Command2")->isEnabled());
        // The presenter is installed only after the warm-up, so it counts only the messages the
        // click causes.
        NestingPresenter presenter;

        QLineEdit* edit = box(&window, qPrintable(boxName));
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QString());
        // The press takes the focus from the box and starts its station check; the release then
        // clicks the button. All expected messages must arrive. An m_deepest of 1 shows that none
        // was presented while another box was still open.
        QTest::mouseClick(button(&window, qPrintable(buttonName)), Qt::LeftButton);
        QTRY_COMPARE(presenter.m_texts.size(), messages.size());
        giveActivationBack(&window);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(presenter.m_texts, messages);
        QCOMPARE(presenter.m_deepest, 1);
    }

    // Focus that goes to another window or to a popup is no leaving of the box: no station check.
    void focusToWindowOrPopupChecksNothing_data() {
        QTest::addColumn<bool>("popup");
        QTest::newRow("another window") << false;
        QTest::newRow("a popup") << true;
    }
    void focusToWindowOrPopupChecksNothing() {
        QFETCH(bool, popup);
        Env env;
        QVERIFY(env.ready());
        const auto window = env.open();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTRY_VERIFY(button(window.get(), "Command2")->isEnabled());
        QLineEdit* qsz = box(window.get(), "qsz");
        qsz->setFocus();
        QTRY_VERIFY(qsz->hasFocus());
        commitText(qsz, QStringLiteral("火星站")); // not a station: a check would complain

        // The focus change the box sees, to be sure that the case is the one named.
        FocusOutRecorder seen;
        // The filter only records; FocusOut reaches the box as usual.
        qsz->installEventFilter(&seen);
        QWidget other;
        QMenu menu(window.get());
        menu.addAction(QStringLiteral("x"));
        if (popup) {
            // The menu pops up just below the box and takes the focus with the popup reason. In
            // the other case a second top-level window is activated, which gives the active-window
            // reason.
            menu.popup(qsz->mapToGlobal(QPoint(0, qsz->height())));
            QTRY_VERIFY(menu.isVisible());
        } else {
            other.resize(100, 100);
            other.show();
            other.activateWindow();
            QTRY_VERIFY(QApplication::activeWindow() == &other);
        }
        // The first recorded reason confirms the case: a popup or a window activation, not a tab
        // or a click inside the window.
        QTRY_VERIFY(!seen.reasons.isEmpty());
        QCOMPARE(seen.reasons.first(), popup ? Qt::PopupFocusReason : Qt::ActiveWindowFocusReason);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(env.recorder.messages().isEmpty());

        // Back in the window, the box has not been left: still nothing.
        if (popup)
            menu.close();
        else
            other.close();
        // Closing the popup or the other window returns the focus to qsz. That return is not a
        // leaving either, so the invalid name still draws no complaint.
        giveActivationBack(window.get());
        QTRY_VERIFY(qsz->hasFocus());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(env.recorder.messages().isEmpty());
    }

    // The calendar opens on the box's date only when that date is tomorrow or later. A past date,
    // today, an empty box, or text that is not a date opens it on today, which is also the
    // earliest day it allows.
    void calendarOpens_data() {
        QTest::addColumn<QString>("boxText");
        QTest::addColumn<QDate>("shown");
        QTest::newRow("past date") << "2030-03-01" << kToday;
        QTest::newRow("today") << "2030-03-10" << kToday;
        QTest::newRow("tomorrow") << "2030-03-11" << QDate(2030, 3, 11);
        QTest::newRow("ten days ahead") << "2030-03-20" << QDate(2030, 3, 20);
        QTest::newRow("next month") << "2030-04-25" << QDate(2030, 4, 25);
        QTest::newRow("empty") << "" << kToday;
        QTest::newRow("no date") << "soon" << kToday;
    }
    void calendarOpens() {
        QFETCH(QString, boxText);
        QFETCH(QDate, shown);
        Env env;
        QVERIFY(env.ready());
        env.setTrip("ccrq", boxText);
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        auto* rq = control<QCalendarWidget>(window.get(), "rq");
        QLineEdit* ccrq = box(window.get(), "ccrq");
        QVERIFY(!rq->isVisible());
        QTest::mouseClick(ccrq, Qt::LeftButton);
        QVERIFY(rq->isVisible());
        QCOMPARE(rq->minimumDate(), kToday);
        QCOMPARE(rq->selectedDate(), shown);
        QCOMPARE(rq->yearShown(), shown.year());
        QCOMPARE(rq->monthShown(), shown.month());
        // The calendar's top-left corner lies at the box's bottom-left corner, so it drops down
        // right under ccrq.
        QCOMPARE(rq->mapTo(window.get(), QPoint()), ccrq->mapTo(window.get(), QPoint(0, ccrq->height())));
        QCOMPARE(ccrq->text(), boxText); // opening changes nothing
    }

    void calendarDateClick() {
        Env env;
        QVERIFY(env.ready());
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        auto* rq = control<QCalendarWidget>(window.get(), "rq");
        QLineEdit* ccrq = box(window.get(), "ccrq");
        QTest::mouseClick(ccrq, Qt::LeftButton);
        QVERIFY(rq->isVisible());
        auto* view = rq->findChild<QAbstractItemView*>();
        QVERIFY(view);
        // Every day of the month is in sight.
        QVERIFY(view->viewport()->rect().contains(view->visualRect(view->model()->index(1, 0))));
        // Cells at both ends of the grid lie inside the viewport, so no week of the month is
        // clipped.
        QVERIFY(view->viewport()->rect().contains(view->visualRect(view->model()->index(6, 6))));
        // The first cell showing the day: the grid starts in late February, so days up to 23 are
        // found in March before the April days that end the grid.
        const auto cellOf = [view](int day) {
            // Searches row by row and returns the first visible cell with that day number. Because
            // the grid starts in late February, small numbers are found in March before the
            // trailing April days.
            for (int row = 0; row < view->model()->rowCount(); ++row)
                for (int col = 0; col < view->model()->columnCount(); ++col) {
                    const QModelIndex i = view->model()->index(row, col);
                    if (i.data().toString() == QString::number(day) && view->visualRect(i).isValid())
                        return i;
                }
            return QModelIndex();
        };
        // A day before today cannot be chosen.
        const QModelIndex past = cellOf(5);
        // The 5th is before today, below the minimum date, so the click is refused: the calendar
        // stays open and the box stays empty.
        QVERIFY(past.isValid());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(past).center());
        QVERIFY(rq->isVisible());
        QCOMPARE(ccrq->text(), QString());

        // A later day is taken into the box in yyyy-MM-dd form, and the calendar closes.
        const QModelIndex later = cellOf(18);
        QVERIFY(later.isValid());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(later).center());
        QCOMPARE(ccrq->text(), QStringLiteral("2030-03-18"));
        QVERIFY(!rq->isVisible());

        // With the keyboard: the next day after the box's date, taken with Return.
        QTest::mouseClick(ccrq, Qt::LeftButton);
        // Reopening selects the date now in the box. Right moves the selection one day on, and
        // Return takes it just as a click does.
        QCOMPARE(rq->selectedDate(), QDate(2030, 3, 18));
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Right);
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(ccrq->text(), QStringLiteral("2030-03-19"));
        QVERIFY(!rq->isVisible());
        QVERIFY(env.recorder.messages().isEmpty());
    }

    // Only a click on the window's background closes the calendar; a click on any control keeps
    // it, labels and disabled controls included, which take no clicks themselves.
    void clickClosesCalendarOnlyOnBackground_data() {
        QTest::addColumn<QString>("target"); // a control's name, or "" for the background
        QTest::addColumn<bool>("closes");
        // Only the empty background closes the calendar. Every control listed keeps it open,
        // including labels and the disabled cc.
        QTest::newRow("background") << "" << true;
        QTest::newRow("row caption") << "zdzLabel" << false;
        QTest::newRow("hint") << "ccrqHint" << false;
        QTest::newRow("notice") << "noticeLabel" << false;
        QTest::newRow("line in the rectangle") << "flowSteps" << false;
        QTest::newRow("service line") << "serviceLine" << false;
        QTest::newRow("text box") << "sjh" << false;
        QTest::newRow("disabled list") << "cc" << false;
        QTest::newRow("check box") << "wz" << false;
        QTest::newRow("button") << "Command1" << false;
        QTest::newRow("the calendar itself") << "rq" << false;
    }
    void clickClosesCalendarOnlyOnBackground() {
        QFETCH(QString, target);
        QFETCH(bool, closes);
        Env env;
        QVERIFY(env.ready());
        fillTrip();
        env.setTrip("ccrq", QStringLiteral("2030-03-20"));
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        auto* rq = control<QCalendarWidget>(window.get(), "rq");
        QTest::mouseClick(box(window.get(), "ccrq"), Qt::LeftButton);
        QVERIFY(rq->isVisible());

        // The click lands where the window's topmost widget at that point is the target (the
        // calendar lies over some rows), as a user's click would.
        QPoint at(window->width() - 3, window->height() - 3);
        // The background point is 3 pixels in from the window's bottom-right corner, where childAt
        // finds no widget.
        if (target.isEmpty()) {
            QCOMPARE(window->childAt(at), nullptr);
        } else {
            QWidget* widget = window->findChild<QWidget*>(target);
            QVERIFY(widget && widget->isVisible());
            at = pointOn(window.get(), widget);
            QVERIFY2(!at.isNull(), "the control lies wholly under the calendar");
        }
        // Delivered to the topmost widget there; a widget that takes no clicks hands it to its parent.
        QWidget* receiver = target.isEmpty() ? window.get() : window->childAt(at);
        // The click is sent to the topmost widget at that point, in the widget's own coordinates
        // mapped from the window point.
        QTest::mouseClick(receiver, Qt::LeftButton, {}, receiver->mapFrom(window.get(), at));
        // Whatever happens to the calendar, the ride date must be left untouched.
        QCOMPARE(rq->isVisible(), !closes);
        QCOMPARE(box(window.get(), "ccrq")->text(), QStringLiteral("2030-03-20"));
    }

    // The date the train list is asked for, as the service received it. Today is 2030-03-10.
    void queryDate_data() {
        QTest::addColumn<QString>("rideDate");
        QTest::addColumn<QString>("queried");
        QTest::newRow("today") << "2030-03-10"
                               << "2030-03-11";
        QTest::newRow("tomorrow") << "2030-03-11"
                                  << "2030-03-11";
        QTest::newRow("12 days ahead") << "2030-03-22"
                                       << "2030-03-22";
        QTest::newRow("13 days ahead") << "2030-03-23"
                                       << "2030-03-11";
        QTest::newRow("past") << "2030-02-27"
                              << "2030-03-11";
        QTest::newRow("no date") << "someday"
                                 << "2030-03-11";
    }
    void queryDate() {
        QFETCH(QString, rideDate);
        QFETCH(QString, queried);
        Env env;
        QVERIFY(env.ready());
        env.setTrip("qsz", QStringLiteral("北京南"));
        env.setTrip("zdz", QStringLiteral("上海虹桥"));
        env.setTrip("ccrq", rideDate);
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        clickLoad(window.get());
        const QList<SimRequest> loads = env.trainListRequests();
        QCOMPARE(loads.size(), 1);
        // Only the first form field is compared: date= followed by the expected day.
        QCOMPARE(loads[0].body.split('&').value(0), "date=" + queried.toLatin1());
    }

    // Stations whose records carry AAA and BBB as telecodes; the ride date lies in the window.
    void exactRequestBody() {
        Env env;
        QVERIFY(env.ready());
        QFile stations(stationPath());
        QVERIFY(stations.open(QIODevice::WriteOnly));
        // The table holds just these two stations, with AAA and BBB in their records where the
        // telecode sits.
        stations.write(
            StationListConverter::toIni({{QStringLiteral("甲站"), QStringLiteral("jz|甲站|AAA|jiazhan|jz|0")},
                                         {QStringLiteral("乙站"), QStringLiteral("yz|乙站|BBB|yizhan|yz|1")}}));
        stations.close();
        ConfigWindowOptions options;
        // Today is five days before the ride date, inside the twelve-day window, so the date is
        // sent as typed.
        options.today = [] {
            return QDate(2012, 1, 15);
        };
        options.warmUpTimeoutMs = 5000;
        options.trainListTimeoutMs = 5000;
        ConfigWindow window(&env.session, options);
        window.show();
        QTRY_VERIFY(button(&window, "Command2")->isEnabled());
        box(&window, "qsz")->setText(QStringLiteral("甲站"));
        box(&window, "zdz")->setText(QStringLiteral("乙站"));
        box(&window, "ccrq")->setText(QStringLiteral("2012-01-20"));
        clickLoad(&window);
        const QList<SimRequest> loads = env.trainListRequests();
        QCOMPARE(loads.size(), 1);
        // The list is asked for with a form-urlencoded POST in the warm-up's session. Afterwards
        // the box is enabled and the load is no longer running.
        QCOMPARE(loads[0].method, QStringLiteral("POST"));
        QCOMPARE(loads[0].body, QByteArray("date=2012-01-20&fromstation=AAA&tostation=BBB&starttime=00:00--24:00"));
        QCOMPARE(loads[0].header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(!loads[0].sessionId.isEmpty());
        QVERIFY(combo(&window, "cc")->isEnabled());
        QVERIFY(!window.isLoadingTrains());
    }

    // The stations are taken from the boxes as they stand, not from the stored trip.
    void bodyUsesTheBoxesNotTheSettings() {
        Env env;
        QVERIFY(env.ready());
        env.setTrip("qsz", QStringLiteral("北京南"));
        env.setTrip("zdz", QStringLiteral("上海虹桥"));
        env.setTrip("ccrq", QStringLiteral("2030-03-13"));
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        // 广州南 is in the table and sends its telecode IZQ. A name the table lacks sends an empty
        // tostation rather than stopping the load.
        box(window.get(), "qsz")->setText(QStringLiteral("广州南"));
        box(window.get(), "zdz")->setText(QStringLiteral("不存在的站"));
        clickLoad(window.get());
        const QList<SimRequest> loads = env.trainListRequests();
        QCOMPARE(loads.size(), 1);
        QCOMPARE(loads[0].body, QByteArray("date=2030-03-13&fromstation=IZQ&tostation=&starttime=00:00--24:00"));
    }

    void loadNeedsStationsAndDate_data() {
        QTest::addColumn<QString>("emptied");
        QTest::newRow("qsz") << "qsz";
        QTest::newRow("zdz") << "zdz";
        QTest::newRow("ccrq") << "ccrq";
    }
    // With qsz, zdz or ccrq empty, the click does nothing at all. No request goes out, the
    // restored G1 stays in the still disabled box, and no message explains why.
    void loadNeedsStationsAndDate() {
        QFETCH(QString, emptied);
        Env env;
        QVERIFY(env.ready());
        fillTrip();
        env.setTrip(emptied, QString());
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        clickLoad(window.get());
        // A request would have been awaited inside the click; none went out.
        QVERIFY(env.trainListRequests().isEmpty());
        QVERIFY(!combo(window.get(), "cc")->isEnabled());
        QCOMPARE(comboEntries(combo(window.get(), "cc")), QStringList{"G1"});
        QVERIFY(!window->isLoadingTrains());
        QVERIFY(env.recorder.messages().isEmpty());
    }

    void threeTrainsInReplyOrder() {
        Env env;
        QVERIFY(env.ready());
        // Each object carries a nested object x, so the test can see that the chosen train keeps
        // fields the window does not show.
        const QByteArray reply = R"([{"id":"5l000K10100","value":"K101","start_time":"21:10","x":{"n":1}},)"
                                 R"({"id":"24000000G70A","value":"G7","start_time":"14:00","x":{"n":2}},)"
                                 R"({"id":"240000D3110B","value":"D311","start_time":"07:30","x":{"n":3}}])";
        // The canned reply replaces the service's answer to the train-list request, whatever
        // trains the service holds.
        env.sim.setFault(kTrainListFault, SimFault::canned(200, reply, "application/json;charset=UTF-8"));
        env.setTrip("qsz", QStringLiteral("北京南"));
        env.setTrip("zdz", QStringLiteral("上海虹桥"));
        env.setTrip("ccrq", QStringLiteral("2030-03-14"));
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        QComboBox* cc = combo(window.get(), "cc");
        QVERIFY(!cc->isEnabled());
        clickLoad(window.get());
        // After a load the box is enabled and lists the values in reply order, not sorted, with
        // nothing chosen yet.
        QVERIFY(cc->isEnabled());
        QCOMPARE(comboEntries(cc), (QStringList{"K101", "G7", "D311"}));
        QCOMPARE(cc->currentIndex(), -1);
        QCOMPARE(cc->currentText(), QString());
        QVERIFY(!SelectedTrain::has());

        // Choosing G7 selects the reply's second object itself, with every field, the nested one
        // and the reply's key order intact.
        chooseWithKeys(cc, 1);
        QCOMPARE(cc->currentText(), QStringLiteral("G7"));
        const JsonValue chosen = SelectedTrain::get();
        QVERIFY(chosen.isSameReference(window->trainList().list().Item(2)));
        QCOMPARE(chosen.Item(QStringLiteral("id")).toText(), QStringLiteral("24000000G70A"));
        QCOMPARE(chosen.Item(QStringLiteral("start_time")).toText(), QStringLiteral("14:00"));
        QCOMPARE(chosen.Item(QStringLiteral("x")).Item(QStringLiteral("n")).toInt(), 2);
        QCOMPARE(chosen.keys(), (QStringList{"id", "value", "start_time", "x"}));
    }

    // The trains of the simulated service, in the order its reply lists them.
    void trainsOfTheService() {
        Env env;
        QVERIFY(env.ready());
        env.sim.addTrain(SimTrains::onG1Route("24000000G10B", "G1", "09:00"));
        env.sim.addTrain(SimTrains::onG1Route("240000D3110A", "D311", "07:30"));
        env.sim.addTrain(SimTrains::onG1Route("24000000K10C", "K101", "21:10"));
        // T1 runs to IZQ instead of the route's end, so the service leaves it out and only three
        // trains come back.
        SimTrain other = SimTrains::onG1Route("24000000T10D", "T1", "10:00");
        other.toTelecode = QStringLiteral("IZQ");
        env.sim.addTrain(other);
        env.setTrip("qsz", QStringLiteral("北京南"));
        env.setTrip("zdz", QStringLiteral("上海虹桥"));
        env.setTrip("ccrq", QStringLiteral("2030-03-14"));
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        clickLoad(window.get());
        const JsonValue list = window->trainList().list();
        QCOMPARE(list.Count(), 3);
        QStringList codes;
        for (int i = 1; i <= list.Count(); ++i)
            codes.append(list.Item(i).Item(QStringLiteral("value")).toText());
        // The box lists the value of each element in the list's order. The set comparison leaves
        // the service's own order free.
        QCOMPARE(comboEntries(combo(window.get(), "cc")), codes);
        QCOMPARE(QSet<QString>(codes.begin(), codes.end()), (QSet<QString>{"G1", "D311", "K101"}));
        chooseWithKeys(combo(window.get(), "cc"), 1);
        QVERIFY(SelectedTrain::get().isSameReference(list.Item(2)));
    }

    void replyShapes_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("empty list") << QByteArray("[]") << QStringList{};
        QTest::newRow("an object") << QByteArray(R"({"message":"busy"})") << QStringList{};
        QTest::newRow("elements that are no objects")
            << QByteArray(R"([{"value":"G1","id":"1"},5,"text",null,{"id":"4"},{"value":"K9","id":"6"}])")
            << QStringList{"G1", "", "", "", "", "K9"};
    }
    void replyShapes() {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, entries);
        Env env;
        QVERIFY(env.ready());
        env.sim.setFault(kTrainListFault, SimFault::canned(200, reply, "application/json"));
        fillTrip();
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        clickLoad(window.get());
        QComboBox* cc = combo(window.get(), "cc");
        QVERIFY(cc->isEnabled());
        QCOMPARE(comboEntries(cc), entries);
        QCOMPARE(window->trainList().list().Count(), entries.size());
        // Every entry can be chosen; one that stands for no train object chooses no train.
        for (int position = 0; position < entries.size(); ++position) {
            // Each position is chosen starting from nothing chosen, hence the reset at the end of
            // each pass. An element that is an object becomes the selected train; any other
            // element clears the selection.
            chooseWithKeys(cc, position);
            QCOMPARE(cc->currentIndex(), position);
            const JsonValue element = window->trainList().list().Item(position + 1);
            if (element.isObject())
                QVERIFY(SelectedTrain::get().isSameReference(element));
            else
                QVERIFY(!SelectedTrain::has());
            cc->setCurrentIndex(-1);
        }
        // An empty entry cannot be saved.
        if (!entries.isEmpty()) {
            // In the mixed row, entry 1 stands for the number 5 and is empty, so saving with it
            // chosen reports that no train is given.
            chooseWithKeys(cc, 1);
            QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
            QCOMPARE(env.recorder.texts(), QStringList{"车次不能为空！"});
        }
    }

    void failedLoadShowsEarlierList_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("status 500") << int(SimFault::Kind::Status);
        QTest::newRow("garbage") << int(SimFault::Kind::Garbage);
        QTest::newRow("connection closed") << int(SimFault::Kind::CloseConnection);
        QTest::newRow("html page") << int(SimFault::Kind::Canned);
        QTest::newRow("no answer (time-out)") << int(SimFault::Kind::NoAnswer);
    }
    void failedLoadShowsEarlierList() {
        QFETCH(int, kind);
        Env env;
        QVERIFY(env.ready());
        env.sim.addTrain(SimTrains::onG1Route("24000000G10B", "G1", "09:00"));
        env.sim.addTrain(SimTrains::onG1Route("240000D3110A", "D311", "07:30"));
        env.sim.addTrain(SimTrains::onG1Route("24000000K10C", "K101", "21:10"));
        fillTrip();
        // A train-list time-out of 400 ms keeps the no-answer row short.
        const auto window = env.open(400);
        QTRY_VERIFY(button(window.get(), "Command2")->isEnabled());
        QComboBox* cc = combo(window.get(), "cc");
        clickLoad(window.get());
        const QStringList first = comboEntries(cc);
        QCOMPARE(first.size(), 3);
        const JsonValue firstList = window->trainList().list();
        // The third train is chosen before the failing reload, so the test can see what happens to
        // a selection.
        chooseWithKeys(cc, 2);
        const JsonValue chosen = SelectedTrain::get();

        switch (kind) {
        case int(SimFault::Kind::Status):
            env.sim.setFault(kTrainListFault, SimFault::status(500));
            break;
        case int(SimFault::Kind::Garbage):
            env.sim.setFault(kTrainListFault, SimFault::garbage());
            break;
        case int(SimFault::Kind::CloseConnection):
            env.sim.setFault(kTrainListFault, SimFault::closeConnection());
            break;
        case int(SimFault::Kind::Canned):
            env.sim.setFault(kTrainListFault, SimFault::canned(200, "<html><body>系统忙</body></html>", "text/html"));
            break;
        default:
            env.sim.setFault(kTrainListFault, SimFault::noAnswer());
        }
        // A failed reload, however it fails, keeps the earlier list object and its entries. The
        // box shows nothing chosen, stays enabled, and no message appears; the selected train
        // itself stays until the user chooses again. At least two requests show that the second
        // load did reach the service.
        clickLoad(window.get());
        QVERIFY(env.trainListRequests().size() >= 2);
        QCOMPARE(comboEntries(cc), first);
        QVERIFY(window->trainList().list().isSameReference(firstList));
        QCOMPARE(cc->currentIndex(), -1);
        QVERIFY(cc->isEnabled());
        QVERIFY(!window->isLoadingTrains());
        QVERIFY(SelectedTrain::get().isSameReference(chosen)); // kept until the next choice
        QVERIFY(env.recorder.messages().isEmpty());
    }

    // Before any list, a failed load empties the box (the restored train goes) and enables it.
    void failedFirstLoadLeavesEmptyList() {
        Env env;
        QVERIFY(env.ready());
        fillTrip();
        env.sim.setFault(kTrainListFault, SimFault::status(500));
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        // Before any load, the restored train is the box's only entry.
        QCOMPARE(combo(window.get(), "cc")->count(), 1);
        clickLoad(window.get());
        // A failed first load has no earlier list to fall back on, so the box is emptied and
        // enabled and the list stays none.
        QCOMPARE(combo(window.get(), "cc")->count(), 0);
        QVERIFY(combo(window.get(), "cc")->isEnabled());
        QVERIFY(window->trainList().list().isNone());
    }

    // A second click on "载入" while the first load waits does nothing; after it, one loads again.
    void secondClickWhileLoadingDoesNothing() {
        Env env;
        QVERIFY(env.ready());
        env.sim.addTrain(SimTrains::onG1Route("24000000G10B", "G1", "09:00"));
        fillTrip();
        // Only the first train-list reply is delayed by 300 ms; later ones come at once.
        env.sim.setFault(kTrainListFault, SimFault::delay(300).times(1));
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        bool clickedDuringWait = false;
        // requestRecorded fires while the first load waits. The handler clicks 载入 once more from
        // inside that wait, at a moment when the window reports a load running.
        const auto connection = connect(&env.sim, &SimService::requestRecorded, window.get(), [&] {
            if (window->isLoadingTrains() && !clickedDuringWait) {
                clickedDuringWait = true;
                clickLoad(window.get());
            }
        });
        clickLoad(window.get());
        disconnect(connection);
        QVERIFY(clickedDuringWait);
        // The inner click sent nothing: there is one request and one entry, and the load is over.
        // A click after that loads again.
        QCOMPARE(env.trainListRequests().size(), 1);
        QVERIFY(!window->isLoadingTrains());
        QCOMPARE(comboEntries(combo(window.get(), "cc")), QStringList{"G1"});
        clickLoad(window.get());
        QCOMPARE(env.trainListRequests().size(), 2);
    }

    // Buttons and the calendar stay usable while the load waits.
    void windowLivesDuringTheLoad() {
        Env env;
        QVERIFY(env.ready());
        env.sim.addTrain(SimTrains::onG1Route("24000000G10B", "G1", "09:00"));
        fillTrip();
        env.sim.setFault(kTrainListFault, SimFault::delay(300).times(1));
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        bool calendarOpened = false;
        // This uses the same inner-click mechanism: while the load waits, a click on ccrq must
        // still open the calendar.
        const auto connection = connect(&env.sim, &SimService::requestRecorded, window.get(), [&] {
            if (window->isLoadingTrains() && !calendarOpened) {
                QTest::mouseClick(box(window.get(), "ccrq"), Qt::LeftButton);
                calendarOpened = control<QCalendarWidget>(window.get(), "rq")->isVisible();
            }
        });
        clickLoad(window.get());
        disconnect(connection);
        QVERIFY(calendarOpened);
    }

    void restoreAtStart() {
        Env env;
        QVERIFY(env.ready());
        const QString stored = QStringLiteral(R"({"end_station_name":"\u4E0A\u6D77\u8679\u6865","id":"24000000G10B",)"
                                              R"("start_time":"09:00","value":"G1","n":3,"ok":true})");
        fillTrip();
        env.setTrip("cc", stored);
        const auto window = env.open();
        QComboBox* cc = combo(window.get(), "cc");
        QTRY_VERIFY(button(window.get(), "Command2")->isEnabled());
        QCOMPARE(comboEntries(cc), QStringList{"G1"});
        // The restored train is shown and chosen in a box that stays disabled until a list is
        // loaded.
        QCOMPARE(cc->currentIndex(), 0);
        QCOMPARE(cc->currentText(), QStringLiteral("G1"));
        QVERIFY(!cc->isEnabled());
        QVERIFY(SelectedTrain::has());
        QCOMPARE(SelectedTrain::get().Item(QStringLiteral("end_station_name")).toText(), QStringLiteral("上海虹桥"));
        QCOMPARE(SelectedTrain::get().Item(QStringLiteral("id")).toText(), QStringLiteral("24000000G10B"));

        // A choice in the disabled box changes nothing. The toolkit sends no choice from a disabled
        // box, so the choice is sent as the program would see one.
        const JsonValue restored = SelectedTrain::get();
        emit cc->activated(0);
        QVERIFY(SelectedTrain::get().isSameReference(restored));
        QCOMPARE(cc->currentIndex(), 0);

        // Saving without a load writes back exactly the stored text.
        QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
        QCOMPARE(env.recorder.texts(), QStringList{"配置保存成功!"});
        QCOMPARE(readSetting("cc"), stored);
    }

    void restoreWithoutTrain_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty") << "";
        QTest::newRow("no json") << "G1";
        QTest::newRow("object without value") << R"({"id":"24000000G10B"})";
        QTest::newRow("a list") << R"([{"value":"G1"}])";
    }
    // None of these stored values yields an entry, so the box is empty and disabled, and 前去订票
    // reports the missing train.
    void restoreWithoutTrain() {
        QFETCH(QString, stored);
        Env env;
        QVERIFY(env.ready());
        fillTrip();
        env.setTrip("cc", stored);
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        QCOMPARE(combo(window.get(), "cc")->count(), 0);
        QVERIFY(!combo(window.get(), "cc")->isEnabled());
        QTest::mouseClick(button(window.get(), "Command2"), Qt::LeftButton);
        QCOMPARE(env.recorder.texts(), (QStringList{"车次不能为空！", "配置有问题！"}));
    }

    // Every control that the settings can fill is filled, whatever the seat class and "wz" hold.
    void loadConfigFillsEveryControl_data() {
        // zxIndex is 0 for 硬座, 1 for 硬卧, and -1 for an empty, missing or unknown class. For wz,
        // only the rows holding "0" and "2" leave the box unticked; "1", "1.0", non-numeric, empty
        // and missing values all tick it.
        QTest::addColumn<QVariant>("zx");
        QTest::addColumn<QVariant>("wz");
        QTest::addColumn<int>("zxIndex");
        QTest::addColumn<bool>("wzTicked");
        QTest::newRow("hard seat, 0") << QVariant("硬座") << QVariant("0") << 0 << false;
        QTest::newRow("hard sleeper, 1") << QVariant("硬卧") << QVariant("1") << 1 << true;
        QTest::newRow("hard seat, none") << QVariant("硬座") << QVariant() << 0 << true;
        QTest::newRow("empty seat class, 0") << QVariant("") << QVariant("0") << -1 << false;
        QTest::newRow("no seat class key, 0") << QVariant() << QVariant("0") << -1 << false;
        QTest::newRow("unknown seat class, 1") << QVariant("软卧") << QVariant("1") << -1 << true;
        QTest::newRow("unknown seat class, 0") << QVariant("软卧") << QVariant("0") << -1 << false;
        QTest::newRow("hard seat, not a number") << QVariant("硬座") << QVariant("yes") << 0 << true;
        QTest::newRow("hard seat, empty") << QVariant("硬座") << QVariant("") << 0 << true;
        QTest::newRow("hard seat, 2") << QVariant("硬座") << QVariant("2") << 0 << false;
        QTest::newRow("hard seat, 1.0") << QVariant("硬座") << QVariant("1.0") << 0 << true;
        QTest::newRow("nothing stored") << QVariant() << QVariant() << -1 << true;
    }
    void loadConfigFillsEveryControl() {
        QFETCH(QVariant, zx);
        QFETCH(QVariant, wz);
        QFETCH(int, zxIndex);
        QFETCH(bool, wzTicked);
        Env env;
        QVERIFY(env.ready());
        env.setTrip("qsz", QStringLiteral("北京南"));
        env.setTrip("zdz", QStringLiteral("上海虹桥"));
        env.setTrip("ccrq", QStringLiteral("2030-03-15"));
        if (zx.isValid())
            env.setTrip("zx", zx.toString());
        env.setTrip("ccr", QStringLiteral("张三"));
        env.setTrip("sfz", QStringLiteral("110101199001011237"));
        env.setTrip("sjh", QStringLiteral("13800138000"));
        if (wz.isValid())
            env.setTrip("wz", wz.toString());
        const auto window = env.open();
        // The boxes are checked before the warm-up has ended, because the settings are filled in
        // when the window opens, not after the first reply.
        QCOMPARE(box(window.get(), "qsz")->text(), QStringLiteral("北京南"));
        QCOMPARE(box(window.get(), "zdz")->text(), QStringLiteral("上海虹桥"));
        QCOMPARE(box(window.get(), "ccrq")->text(), QStringLiteral("2030-03-15"));
        QCOMPARE(combo(window.get(), "zx")->currentIndex(), zxIndex);
        QCOMPARE(box(window.get(), "ccr")->text(), QStringLiteral("张三"));
        QCOMPARE(box(window.get(), "sfz")->text(), QStringLiteral("110101199001011237"));
        QCOMPARE(box(window.get(), "sjh")->text(), QStringLiteral("13800138000"));
        QCOMPARE(control<QCheckBox>(window.get(), "wz")->isChecked(), wzTicked);
        QTRY_VERIFY(button(window.get(), "Command2")->isEnabled());
        QVERIFY(env.recorder.messages().isEmpty());
    }

    void homePageOpensInTheBrowser() {
        Env env;
        QVERIFY(env.ready());
        fillTrip();
        IniFile::write(QStringLiteral("服务"), QStringLiteral("home"), QStringLiteral("http://home.example/12306"),
                       configPath());
        UrlCatcher catcher;
        // Qt hands http addresses to the catcher's openUrl slot instead of a browser. The handler
        // is removed straight after the click so that no later test uses it.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "openUrl");
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        QTest::mouseClick(button(window.get(), "Command3"), Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        // The address asked for is exactly the home value from config.ini, asked once, and the
        // window stays open without a message.
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QStringLiteral("http://home.example/12306"))});
        QVERIFY(window->isVisible());
        QVERIFY(env.recorder.messages().isEmpty());
    }

    // "去官网订票" when no web browser can be started: a message says so and names the address.
    void homePageWithoutBrowser_data() {
        QTest::addColumn<bool>("opens");
        QTest::newRow("browser opens") << true;
        QTest::newRow("no browser") << false;
    }
    void homePageWithoutBrowser() {
        QFETCH(bool, opens);
        Env env;
        QVERIFY(env.ready());
        fillTrip();
        IniFile::write(QStringLiteral("服务"), QStringLiteral("home"), QStringLiteral("https://home.example/12306"),
                       configPath());
        QList<QUrl> asked;
        ConfigWindowOptions options;
        options.openUrl = [&asked, opens](const QUrl& url) {
            asked.append(url);
            return opens;
        };
        ConfigWindow window(&env.session, options);
        window.show();
        QTRY_VERIFY(button(&window, "Command2")->isEnabled());
        QTest::mouseClick(button(&window, "Command3"), Qt::LeftButton);
        QCOMPARE(asked, QList<QUrl>{QUrl(QStringLiteral("https://home.example/12306"))});
        if (opens) {
            QVERIFY(env.recorder.messages().isEmpty());
        } else {
            QCOMPARE(env.recorder.texts(), QStringList{"打开浏览器失败！请自行访问：https://home.example/12306"});
            QCOMPARE(env.recorder.messages().first().title, QString()); // the application's title
        }
        QVERIFY(window.isVisible());
    }

    // A train list longer than the 10240 bytes the window reads: the trains whose objects begin
    // within those bytes are listed, the last one cut short, and the list works as any other.
    void longTrainList() {
        Env env;
        QVERIFY(env.ready());
        QByteArray reply = "[";
        QStringList begun; // the trains whose objects begin within the first 10240 bytes
        qsizetype cutInside = -1;
        // Objects are appended until the reply passes 16000 bytes. Each one is 126 bytes plus a
        // comma: its note's x's start 64 bytes in and end at byte 124. begun collects every code
        // whose object starts before byte 10240. cutInside is how far into the last such object
        // that byte falls.
        for (int i = 0; reply.size() < 16000; ++i) {
            if (i > 0)
                reply += ',';
            const qsizetype start = reply.size();
            const QByteArray code = "K" + QByteArray::number(100 + i);
            reply += "{\"value\":\"" + code + "\",\"id\":\"5l0000" + code + "0\",\"start_time\":\"08:00\",\"note\":\"" +
                     QByteArray(60, 'x') + "\"}";
            if (start < 10240) {
                begun.append(QString::fromLatin1(code));
                cutInside = 10240 - start;
            }
        }
        reply += "]";
        // The cut falls after the value of the last train begun, inside its note.
        QVERIFY(cutInside > 64 && cutInside < 124);
        env.sim.setFault(kTrainListFault, SimFault::canned(200, reply, "application/json"));
        fillTrip();
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        clickLoad(window.get());
        QComboBox* cc = combo(window.get(), "cc");
        QVERIFY(cc->isEnabled());
        QVERIFY(!window->isLoadingTrains());
        // The window lists exactly the begun trains. The cut object still counts, with its note
        // truncated, and every later object is dropped.
        QCOMPARE(comboEntries(cc), begun);
        QVERIFY(begun.size() < reply.count("value"));
        const JsonValue last = window->trainList().list().Item(int(begun.size()));
        QCOMPARE(last.Item(QStringLiteral("value")).toText(), begun.last());
        QVERIFY(last.Item(QStringLiteral("note")).toText().size() < 60); // cut short

        // The cut object can be chosen and saved like any other, and its saved value matches the
        // last begun code.
        chooseWithKeys(cc, int(begun.size()) - 1);
        QVERIFY(SelectedTrain::get().isSameReference(last));
        QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
        QCOMPARE(env.recorder.texts(), QStringList{"配置保存成功!"});
        QCOMPARE(parseJson(readSetting("cc")).Item(QStringLiteral("value")).toText(), begun.last());
    }

    void closingEndsTheProgram() {
        Env env;
        QVERIFY(env.ready());
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        // closed is emitted exactly once and no message is shown.
        QSignalSpy closed(window.get(), &ConfigWindow::closed);
        QVERIFY(window->close());
        QCOMPARE(closed.count(), 1);
        QVERIFY(env.recorder.messages().isEmpty());
    }

    // --- further candidate trains and the hard-seat fallback ---

    // The user loads the list, chooses G1, checks G7 and then G3 in "备选…", moves G3 above G7 and
    // saves; the next start shows the same order and keeps "cc" the first choice.
    void candidatesChosenInTheDialog() {
        Env env;
        QVERIFY(env.ready());
        addFourTrains(env);
        fillTrip();
        // This is the cc that fillTrip stored, kept to show that the save writes the newly chosen
        // G1 object in its place.
        const QString firstStored = readSetting("cc");
        {
            const auto window = env.open();
            QTRY_VERIFY(button(window.get(), "Command2")->isEnabled());
            // With no further candidates, the order line is hidden.
            QVERIFY(!label(window.get(), "bxcc")->isVisible());
            clickLoad(window.get());
            chooseWithKeys(combo(window.get(), "cc"), 0);
            QCOMPARE(CandidateTrains::code(SelectedTrain::get()), QStringLiteral("G1"));

            QTest::mouseClick(label(window.get(), "bxccLink"), Qt::LeftButton);
            CandidateDialog* dialog = window->candidateDialog();
            QVERIFY(dialog);
            QTRY_VERIFY(dialog->isVisible());
            auto* list = control<QListWidget>(dialog, "candidateList");
            // The chosen train is not offered again.
            QCOMPARE(listCodes(list), (QStringList{"G3", "G5", "G7"}));
            checkRow(list, 2);
            checkRow(list, 0);
            list->setCurrentRow(0);
            QTest::mouseClick(button(dialog, "downButton"), Qt::LeftButton); // G5 G3 G7
            list->setCurrentRow(2);
            QTest::mouseClick(button(dialog, "upButton"), Qt::LeftButton); // G5 G7 G3
            list->setCurrentRow(2);
            QTest::mouseClick(button(dialog, "upButton"), Qt::LeftButton); // G5 G3 G7
            list->setCurrentRow(1);
            QTest::mouseClick(button(dialog, "upButton"), Qt::LeftButton); // G3 G5 G7
            QCOMPARE(listCodes(list), (QStringList{"G3", "G5", "G7"}));
            QTest::mouseClick(button(dialog, "okButton"), Qt::LeftButton);
            QTRY_VERIFY(!window->candidateDialog());

            // OK closes the dialog and shows the order: the first choice, then the checked trains
            // in list order.
            QCOMPARE(label(window.get(), "bxcc")->text(), QStringLiteral("抢票顺序：G1 → G3 → G7"));
            QVERIFY(label(window.get(), "bxcc")->isVisible());
            QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
            QCOMPARE(env.recorder.texts(), QStringList{"配置保存成功!"});
            // The save adds bxcc after the nine keys, holding the further candidates as whole
            // train objects, G3 first.
            QCOMPARE(sectionKeys(configPath(), kTripSection), kNineKeys + QStringList{"bxcc"});
            QCOMPARE(CandidateTrains::orderLine(CandidateTrains::fromText(readWholeSetting("bxcc"))),
                     QStringLiteral("G3 → G7"));
            // Whole train objects, as "cc" holds its one.
            QCOMPARE(CandidateTrains::fromText(readWholeSetting("bxcc")).first(), window->trainList().list().Item(2));
            QVERIFY(readWholeSetting("bxcc").size() > 254); // more than a profile buffer holds
            QVERIFY(readSetting("cc") != firstStored);
        }
        SelectedTrain::reset();
        const auto again = env.open();
        QTRY_VERIFY(button(again.get(), "Command2")->isEnabled());
        QCOMPARE(combo(again.get(), "cc")->currentText(), QStringLiteral("G1"));
        QCOMPARE(label(again.get(), "bxcc")->text(), QStringLiteral("抢票顺序：G1 → G3 → G7"));
        // all() gives the first choice followed by the further candidates, as the second window
        // rebuilt them from config.ini.
        QCOMPARE(CandidateTrains::orderLine(CandidateTrains::all()), QStringLiteral("G1 → G3 → G7"));
    }

    // Four further candidates at most: a fifth check is taken back with a word.
    void atMostFourFurtherCandidates() {
        Env env;
        QVERIFY(env.ready());
        addFourTrains(env);
        env.sim.addTrain(SimTrains::onG1Route("24000000G90B", "G9", "13:00"));
        env.sim.addTrain(SimTrains::onG1Route("24000000G11B", "G11", "14:00"));
        fillTrip();
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        clickLoad(window.get());
        chooseWithKeys(combo(window.get(), "cc"), 0);
        QTest::mouseClick(label(window.get(), "bxccLink"), Qt::LeftButton);
        CandidateDialog* dialog = window->candidateDialog();
        QVERIFY(dialog);
        auto* list = control<QListWidget>(dialog, "candidateList");
        // Five trains besides the chosen G1 are offered.
        QCOMPARE(list->count(), 5);
        for (int row = 0; row < 5; ++row)
            checkRow(list, row);
        // The fifth check is undone, and the hint says that at most four may be chosen.
        QCOMPARE(list->item(4)->checkState(), Qt::Unchecked);
        QCOMPARE(label(dialog, "candidateHint")->text(), QStringLiteral("最多只能选4个备选车次"));
        QCOMPARE(dialog->chosen().size(), 4);
        QTest::mouseClick(button(dialog, "okButton"), Qt::LeftButton);
        QCOMPARE(window->furtherCandidates().size(), 4);
        // Only four are kept, and the order line shows them after G1.
        QCOMPARE(label(window.get(), "bxcc")->text(), QStringLiteral("抢票顺序：G1 → G3 → G5 → G7 → G9"));
    }

    // Choosing a further candidate as the first choice takes it out of the further ones.
    void firstChoiceLeavesTheFurtherOnes() {
        Env env;
        QVERIFY(env.ready());
        addFourTrains(env);
        fillTrip();
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        clickLoad(window.get());
        chooseWithKeys(combo(window.get(), "cc"), 0);
        QTest::mouseClick(label(window.get(), "bxccLink"), Qt::LeftButton);
        auto* list = control<QListWidget>(window->candidateDialog(), "candidateList");
        checkRow(list, 0);
        checkRow(list, 1);
        QTest::mouseClick(button(window->candidateDialog(), "okButton"), Qt::LeftButton);
        QCOMPARE(label(window.get(), "bxcc")->text(), QStringLiteral("抢票顺序：G1 → G3 → G5"));
        // Down from G1 makes G3 the first choice, which removes it from the further candidates.
        QTest::keyClick(combo(window.get(), "cc"), Qt::Key_Down); // G3
        QCOMPARE(CandidateTrains::code(SelectedTrain::get()), QStringLiteral("G3"));
        QCOMPARE(label(window.get(), "bxcc")->text(), QStringLiteral("抢票顺序：G3 → G5"));
        // Cancelling the dialog changes nothing.
        QTest::mouseClick(label(window.get(), "bxccLink"), Qt::LeftButton);
        list = control<QListWidget>(window->candidateDialog(), "candidateList");
        // Checked candidates come first in their stored order, then the other loaded trains in
        // list order, G1 now among them.
        QCOMPARE(listCodes(list), (QStringList{"G5", "G1", "G7"}));
        checkRow(list, 2);
        // Cancel drops the check of G7 and leaves the further candidates as they were.
        QTest::mouseClick(button(window->candidateDialog(), "cancelButton"), Qt::LeftButton);
        QCOMPARE(label(window.get(), "bxcc")->text(), QStringLiteral("抢票顺序：G3 → G5"));
    }

    // Stored candidates that the newly loaded list does not hold (G9: another day's train) stay:
    // marked on the train row and in the dialog, checked in their place, kept by "确定" and by the
    // save; only unchecking drops one.
    void candidatesMissingFromTheLoadedListKept() {
        Env env;
        QVERIFY(env.ready());
        addFourTrains(env);
        fillTrip();
        env.setTrip("bxcc", QStringLiteral(R"([{"id":"24000000G90B","value":"G9","start_time":"13:00"},)"
                                           R"({"id":"24000000G30B","value":"G3","start_time":"10:00"}])"));
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        // Before a load there is nothing to compare with, so G9 is shown without a mark. Once the
        // loaded list turns out to lack it, the order line marks it.
        QCOMPARE(label(window.get(), "bxcc")->text(), QStringLiteral("抢票顺序：G1 → G9 → G3"));
        clickLoad(window.get());
        chooseWithKeys(combo(window.get(), "cc"), 0); // G1 again
        QCOMPARE(label(window.get(), "bxcc")->text(), QStringLiteral("抢票顺序：G1 → G9（载入的车次里没有） → G3"));

        QTest::mouseClick(label(window.get(), "bxccLink"), Qt::LeftButton);
        CandidateDialog* dialog = window->candidateDialog();
        QVERIFY(dialog);
        auto* list = control<QListWidget>(dialog, "candidateList");
        // The missing G9 keeps its checked place at the top, with the mark; the loaded trains
        // follow.
        QCOMPARE(listCodes(list), (QStringList{"G9", "G3", "G5", "G7"}));
        QVERIFY(list->item(0)->text().endsWith(QStringLiteral("（载入的车次里没有）")));
        QCOMPARE(list->item(0)->checkState(), Qt::Checked);
        QCOMPARE(list->item(1)->checkState(), Qt::Checked);
        checkRow(list, 3); // G7 as well
        QTest::mouseClick(button(dialog, "okButton"), Qt::LeftButton);
        QTRY_VERIFY(!window->candidateDialog());
        // OK, and then the save, keep G9 among the further candidates.
        QCOMPARE(CandidateTrains::orderLine(window->furtherCandidates()), QStringLiteral("G9 → G3 → G7"));
        QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton); // "保存配置"
        QCOMPARE(CandidateTrains::orderLine(CandidateTrains::fromText(readWholeSetting("bxcc"))),
                 QStringLiteral("G9 → G3 → G7"));

        // Unchecked by the user, it goes.
        QTest::mouseClick(label(window.get(), "bxccLink"), Qt::LeftButton);
        list = control<QListWidget>(window->candidateDialog(), "candidateList");
        // G7, checked last time, now sits among the checked rows. Unchecking G9 is the only thing
        // that removes it.
        QCOMPARE(listCodes(list), (QStringList{"G9", "G3", "G7", "G5"}));
        checkRow(list, 0);
        QTest::mouseClick(button(window->candidateDialog(), "okButton"), Qt::LeftButton);
        QCOMPARE(CandidateTrains::orderLine(window->furtherCandidates()), QStringLiteral("G3 → G7"));
        QCOMPARE(label(window.get(), "bxcc")->text(), QStringLiteral("抢票顺序：G1 → G3 → G7"));
    }

    // "上移"/"下移" follow the row the user works on after a drag (the list moves the row as a
    // drop does, which tells no change of the current row); the red note on the limit goes once
    // fewer than four are checked, and a drag changes no check.
    void candidateButtonsAndNoteFollowTheList() {
        Env env;
        QVERIFY(env.ready());
        addFourTrains(env);
        env.sim.addTrain(SimTrains::onG1Route("24000000G90B", "G9", "13:00"));
        env.sim.addTrain(SimTrains::onG1Route("24000000G11B", "G11", "14:00"));
        fillTrip();
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        clickLoad(window.get());
        chooseWithKeys(combo(window.get(), "cc"), 0);
        QTest::mouseClick(label(window.get(), "bxccLink"), Qt::LeftButton);
        CandidateDialog* dialog = window->candidateDialog();
        QVERIFY(dialog);
        auto* list = control<QListWidget>(dialog, "candidateList");
        QPushButton* up = button(dialog, "upButton");
        QPushButton* down = button(dialog, "downButton");
        QLabel* note = label(dialog, "candidateHint");
        QCOMPARE(listCodes(list), (QStringList{"G3", "G5", "G7", "G9", "G11"}));

        list->setCurrentRow(0);
        QVERIFY(!up->isEnabled());
        QVERIFY(down->isEnabled());
        // Dropped at the end, the row stays the current one.
        QVERIFY(list->model()->moveRow(QModelIndex(), 0, QModelIndex(), 5));
        // moveRow on the model moves the row as a drop does. G3, taken from the top to the end,
        // stays the current row, now row 4, so up is enabled and down is not.
        QCOMPARE(listCodes(list), (QStringList{"G5", "G7", "G9", "G11", "G3"}));
        QCOMPARE(list->currentRow(), 4);
        QVERIFY(up->isEnabled());
        QVERIFY(!down->isEnabled());
        QTest::mouseClick(up, Qt::LeftButton);
        QCOMPARE(listCodes(list), (QStringList{"G5", "G7", "G9", "G3", "G11"}));
        QVERIFY(down->isEnabled());
        // Dropped on top.
        QVERIFY(list->model()->moveRow(QModelIndex(), 3, QModelIndex(), 0));
        // G3 moved back to the top becomes row 0 again, so up is disabled and down enabled.
        QCOMPARE(list->currentRow(), 0);
        QVERIFY(!up->isEnabled());
        QVERIFY(down->isEnabled());

        // Checking all five rows leaves four checked and shows the limit note.
        for (int row = 0; row < 5; ++row)
            checkRow(list, row);
        QCOMPARE(dialog->chosen().size(), 4);
        QCOMPARE(note->text(), QStringLiteral("最多只能选4个备选车次"));
        // A checked row dragged while four are checked: still four, the note still right.
        QVERIFY(list->model()->moveRow(QModelIndex(), 0, QModelIndex(), 5));
        // Moving a checked row keeps its check and keeps the count at four.
        QCOMPARE(dialog->chosen().size(), 4);
        QCOMPARE(list->item(4)->checkState(), Qt::Checked);
        QCOMPARE(note->text(), QStringLiteral("最多只能选4个备选车次"));
        // Unchecking one brings the count to three and clears the note.
        checkRow(list, 0); // one unchecked: the limit no longer stands in the way
        QCOMPARE(dialog->chosen().size(), 3);
        QVERIFY(note->text().isEmpty());
        checkRow(list, 3); // the fifth row, refused before, now taken
        QCOMPARE(dialog->chosen().size(), 4);
        QVERIFY(note->text().isEmpty());
    }

    void candidatesNeedTheLoadedList() {
        Env env;
        QVERIFY(env.ready());
        fillTrip();
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        // Without a loaded list the dialog does not open, and the message tells the user to load
        // first.
        QTest::mouseClick(label(window.get(), "bxccLink"), Qt::LeftButton);
        QVERIFY(!window->candidateDialog());
        QCOMPARE(env.recorder.texts(), QStringList{"请先点“载入”载入车次，再选备选车次"});
    }

    // The fallback box: unticked by default; its key is written once it has been used, so a
    // trip that never used it saves the nine keys alone.
    void fallbackBoxStored() {
        Env env;
        QVERIFY(env.ready());
        fillTrip();
        {
            const auto window = env.open();
            QTRY_VERIFY(button(window.get(), "Command2")->isEnabled());
            auto* bxzx = control<QCheckBox>(window.get(), "bxzx");
            QCOMPARE(bxzx->text(), QStringLiteral("硬卧无票时订硬座"));
            QVERIFY(!bxzx->isChecked());
            // Saving while bxzx has never been ticked writes only the nine keys.
            QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
            QCOMPARE(sectionKeys(configPath(), kTripSection), kNineKeys);
            bxzx->setChecked(true);
            // Once ticked, the key is written as 1. After unticking in the next window it is
            // written as 0, and the third window starts unticked.
            QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
            QCOMPARE(readSetting("bxzx"), QStringLiteral("1"));
        }
        {
            const auto window = env.open();
            QTRY_VERIFY(button(window.get(), "Command2")->isEnabled());
            auto* bxzx = control<QCheckBox>(window.get(), "bxzx");
            QVERIFY(bxzx->isChecked());
            bxzx->setChecked(false);
            QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
            QCOMPARE(readSetting("bxzx"), QStringLiteral("0"));
        }
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        QVERIFY(!control<QCheckBox>(window.get(), "bxzx")->isChecked());
    }

    // Typing in a station box offers the stations as the service's site does; the keys choose.
    void stationCompletion_data() {
        QTest::addColumn<QString>("typed");    // letters by key, or Chinese after "=" (the input method)
        QTest::addColumn<QString>("firstRow"); // the first row of the list
        QTest::addColumn<int>("downs");        // Down presses before Enter
        QTest::addColumn<QString>("taken");
        QTest::newRow("initials") << "shhq"
                                  << "上海虹桥 shanghaihongqiao" << 0 << "上海虹桥";
        QTest::newRow("initials, upper case") << "BJN"
                                              << "北京南 beijingnan" << 0 << "北京南";
        QTest::newRow("pinyin") << "beijingx"
                                << "北京西 beijingxi" << 0 << "北京西";
        // Telecodes are matched as well: aoh lists 上海虹桥 first, and one Down reaches 敖汉.
        QTest::newRow("telecode") << "aoh"
                                  << "上海虹桥 shanghaihongqiao" << 1 << "敖汉";
        QTest::newRow("name by input method") << "=上海"
                                              << "上海 shanghai" << 2 << "上海虹桥";
        // Exact initials come first: bj puts 北京 on top, and eight Downs reach 北京南 further down.
        QTest::newRow("exact initials first, then down the list") << "bj"
                                                                  << "北京 beijing" << 8 << "北京南";
    }
    void stationCompletion() {
        QFETCH(QString, typed);
        QFETCH(QString, firstRow);
        QFETCH(int, downs);
        QFETCH(QString, taken);
        Env env;
        QVERIFY(env.ready());
        QVERIFY(writePublishedStationTable());
        const auto window = env.open();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QLineEdit* qsz = box(window.get(), "qsz");
        qsz->setFocus();
        QTRY_VERIFY(qsz->hasFocus());
        if (typed.startsWith(u'='))
            commitText(qsz, typed.mid(1));
        else
            typeLetters(window.get(), typed);
        QAbstractItemView* list = nullptr;
        // The list appears through the event loop. It offers at most ten rows, and the box keeps
        // the typed text until a row is taken.
        QTRY_VERIFY((list = stationList(window.get(), qsz)));
        QCOMPARE(listRows(list).value(0), firstRow);
        QVERIFY(listRows(list).size() <= 10);
        QCOMPARE(qsz->text(), typed.startsWith(u'=') ? typed.mid(1) : typed); // the box keeps what was typed
        for (int i = 0; i < downs; ++i)
            pressKey(window.get(), Qt::Key_Down);
        // Return takes the highlighted row into the box and closes the list, and the taken name
        // draws no complaint.
        pressKey(window.get(), Qt::Key_Return);
        QCOMPARE(qsz->text(), taken);
        QVERIFY(!stationList(window.get(), qsz));
        QVERIFY(env.recorder.messages().isEmpty());
    }

    // A whole route typed with initials alone: Tab takes the first station and goes on to the next box.
    void routeByInitialsAndTab() {
        Env env;
        QVERIFY(env.ready());
        QVERIFY(writePublishedStationTable());
        const auto window = env.open();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QLineEdit* qsz = box(window.get(), "qsz");
        QLineEdit* zdz = box(window.get(), "zdz");
        qsz->setFocus();
        QTRY_VERIFY(qsz->hasFocus());
        typeLetters(window.get(), QStringLiteral("bjn"));
        QTRY_VERIFY(stationList(window.get(), qsz));
        // Tab with the list open takes its first row and moves on to zdz.
        pressKey(window.get(), Qt::Key_Tab);
        QCOMPARE(qsz->text(), QStringLiteral("北京南"));
        QTRY_VERIFY(zdz->hasFocus());
        typeLetters(window.get(), QStringLiteral("shhq"));
        QTRY_VERIFY(stationList(window.get(), zdz));
        pressKey(window.get(), Qt::Key_Tab);
        QCOMPARE(zdz->text(), QStringLiteral("上海虹桥"));
        QTRY_VERIFY(!zdz->hasFocus());
        // Leaving both boxes ran their station checks. Neither complained, and the two names give
        // the telecodes VNP and AOH.
        QCoreApplication::processEvents(); // the station checks of both boxes run
        QVERIFY2(env.recorder.messages().isEmpty(), qPrintable(env.recorder.texts().join(u' ')));
        QCOMPARE(stationCode(qsz->text()), QStringLiteral("VNP"));
        QCOMPARE(stationCode(zdz->text()), QStringLiteral("AOH"));
    }

    // Escape closes the list and leaves the text as typed, which the check on leaving still judges.
    void escapeClosesTheList() {
        Env env;
        QVERIFY(env.ready());
        QVERIFY(writePublishedStationTable());
        const auto window = env.open();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QLineEdit* qsz = box(window.get(), "qsz");
        qsz->setFocus();
        QTRY_VERIFY(qsz->hasFocus());
        typeLetters(window.get(), QStringLiteral("shh"));
        QTRY_VERIFY(stationList(window.get(), qsz));
        // Escape closes the list, keeps shh in the box, and leaves the focus there.
        pressKey(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!stationList(window.get(), qsz));
        QCOMPARE(qsz->text(), QStringLiteral("shh"));
        QVERIFY(qsz->hasFocus());
        // Typing on opens it again; Escape, then leaving the box: the name is no station.
        typeLetters(window.get(), QStringLiteral("q"));
        QTRY_VERIFY(stationList(window.get(), qsz));
        pressKey(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!stationList(window.get(), qsz));
        // Moving the focus on with a tab reason counts as leaving, so the typed shhq is judged and
        // rejected.
        box(window.get(), "zdz")->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(env.recorder.texts(), QStringList{"车站不存在"});
    }

    // A click on a row takes that station.
    void clickTakesTheStation() {
        Env env;
        QVERIFY(env.ready());
        QVERIFY(writePublishedStationTable());
        const auto window = env.open();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QLineEdit* qsz = box(window.get(), "qsz");
        qsz->setFocus();
        QTRY_VERIFY(qsz->hasFocus());
        typeLetters(window.get(), QStringLiteral("shanghai"));
        QAbstractItemView* list = nullptr;
        QTRY_VERIFY((list = stationList(window.get(), qsz)));
        QCOMPARE(listRows(list), (QStringList{"上海 shanghai", "上海南 shanghainan", "上海虹桥 shanghaihongqiao",
                                              "上海西 shanghaixi"}));
        // The fourth row, 上海西, is clicked in the popup's viewport coordinates.
        const QRect row = list->visualRect(list->model()->index(3, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QCOMPARE(qsz->text(), QStringLiteral("上海西"));
        QTRY_VERIFY(!stationList(window.get(), qsz));
    }

    // A table of the older form, without pinyin fields: the names still complete, the letters find nothing.
    void tableWithoutPinyin() {
        Env env;
        QVERIFY(env.ready());
        QFile table(stationPath());
        QVERIFY(table.open(QIODevice::WriteOnly));
        QStringEncoder gbk("GBK");
        // Old-form lines hold only an empty field, the name and the telecode after the key,
        // encoded in GBK with CRLF line ends.
        table.write(gbk.encode(
            QStringLiteral("[车站]\r\n北京南=|北京南|VNP\r\n北京西=|北京西|BXP\r\n上海虹桥=|上海虹桥|AOH\r\n")));
        table.close();
        const auto window = env.open();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QLineEdit* qsz = box(window.get(), "qsz");
        qsz->setFocus();
        QTRY_VERIFY(qsz->hasFocus());
        // Without pinyin fields, letters find nothing and no list appears. Names entered through
        // the input method still complete, with bare names as rows.
        typeLetters(window.get(), QStringLiteral("bjn"));
        QCoreApplication::processEvents();
        QVERIFY(!stationList(window.get(), qsz));
        qsz->clear();
        commitText(qsz, QStringLiteral("北京"));
        QAbstractItemView* list = nullptr;
        QTRY_VERIFY((list = stationList(window.get(), qsz)));
        QCOMPARE(listRows(list), (QStringList{"北京南", "北京西"}));
        pressKey(window.get(), Qt::Key_Down);
        pressKey(window.get(), Qt::Key_Return);
        QCOMPARE(qsz->text(), QStringLiteral("北京西"));
    }

    // Details that look mistyped are asked about at save, after the empty-field checks: going back
    // writes nothing and puts the cursor into the field, keeping saves as typed.
    void doubtfulDetailsAtSave_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("answer"); // 0 back to fix, 1 keep
        const QString checkDigit =
            QStringLiteral("身份证号码的最后一位（校验位）不对：按前17位应为7，填的是4。多半是哪一位输错了。");
        for (const char* command : {"Command1", "Command2"}) {
            const QString c = QLatin1String(command);
            // Each problem runs for both buttons and both answers: 0 goes back to the field, 1
            // keeps the value.
            QTest::addRow("%s: wrong check digit, fix", command) << "sfz"
                                                                 << "110101199001011234" << checkDigit << c << 0;
            QTest::addRow("%s: wrong check digit, keep", command) << "sfz"
                                                                  << "110101199001011234" << checkDigit << c << 1;
            QTest::addRow("%s: mobile, fix", command) << "sjh"
                                                      << "1380013800"
                                                      << "手机号应为以1开头的11位数字，现在是10位。" << c << 0;
            QTest::addRow("%s: name, keep", command)
                << "ccr"
                << "张3"
                << "乘车人姓名应为汉字，或字母，几部分之间用“·”隔开；现在含有「3」。" << c << 1;
            QTest::addRow("%s: date past, fix", command)
                << "ccrq"
                << "2030-03-09"
                << "乘车日期 2030-03-09 已经过去（今天是 2030-03-10）。" << c << 0;
        }
    }
    void doubtfulDetailsAtSave() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, problem);
        QFETCH(QString, command);
        QFETCH(int, answer);
        Env env;
        QVERIFY(env.ready());
        fillTrip();
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        box(window.get(), qPrintable(field))->setText(value);
        QFile before(configPath());
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray unchanged = before.readAll();
        before.close();
        QSignalSpy proceeded(window.get(), &ConfigWindow::proceedToLogin);
        // The recorder answers the question with the row's choice.
        env.recorder.setAnswers({answer});
        QTest::mouseClick(button(window.get(), qPrintable(command)), Qt::LeftButton);

        const QList<Message> shown = env.recorder.messages();
        QVERIFY(!shown.isEmpty());
        // The question adds a blank line and the go-back-or-keep question after the problem,
        // offers two answers, and uses a warning icon.
        QCOMPARE(shown[0].text, problem + QStringLiteral("\n\n返回修改，还是按所填的保存？"));
        QCOMPARE(shown[0].answers, (QStringList{"返回修改", "按所填保存"}));
        QCOMPARE(shown[0].icon, MessageIcon::Warning);
        QFile after(configPath());
        QVERIFY(after.open(QIODevice::ReadOnly));
        // Going back shows nothing more, writes nothing, does not proceed, and puts the focus into
        // the doubted field.
        if (answer == 0) {
            QCOMPARE(shown.size(), 1); // nothing more: no "配置有问题！" after going back by choice
            QCOMPARE(after.readAll(), unchanged);
            QCOMPARE(proceeded.count(), 0);
            QVERIFY(window->isVisible());
            QCOMPARE(QApplication::focusWidget(), box(window.get(), qPrintable(field)));
        } else {
            // Keeping saves the value as typed and shows the success text; only 前去订票 then
            // proceeds.
            QCOMPARE(env.recorder.texts().mid(1), QStringList{"配置保存成功!"});
            QCOMPARE(readSetting(field), value); // stored as typed
            QCOMPARE(proceeded.count(), command == u"Command2" ? 1 : 0);
        }
    }

    // The empty-field checks come first and keep their words; a trip in order asks nothing.
    void emptyFieldsBeforeDoubtfulOnes() {
        Env env;
        QVERIFY(env.ready());
        fillTrip();
        const auto window = env.openWarmedUp();
        QVERIFY(window);
        QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
        QCOMPARE(env.recorder.texts(), QStringList{"配置保存成功!"});
        env.recorder.clear();
        box(window.get(), "sfz")->setText(QStringLiteral("110101199001011234"));
        box(window.get(), "sjh")->clear();
        // With a doubtful sfz and an empty sjh, only the empty-field message and the summary
        // appear, and no question is asked.
        QTest::mouseClick(button(window.get(), "Command2"), Qt::LeftButton);
        QCOMPARE(env.recorder.texts(), (QStringList{"手机号不能为空！", "配置有问题！"}));
        // Several doubtful details, each kept in turn: one question each, in the window's order.
        env.recorder.clear();
        box(window.get(), "sjh")->setText(QStringLiteral("23800138000"));
        // Two answers, both keep: sfz is asked about before sjh, then the save succeeds with the
        // doubtful mobile number stored.
        env.recorder.setAnswers({1, 1});
        QTest::mouseClick(button(window.get(), "Command1"), Qt::LeftButton);
        QCOMPARE(env.recorder.messages().size(), 3);
        QVERIFY(env.recorder.texts()[0].startsWith(QStringLiteral("身份证号码的最后一位")));
        QVERIFY(env.recorder.texts()[1].startsWith(QStringLiteral("手机号应为以1开头")));
        QCOMPARE(env.recorder.texts()[2], QStringLiteral("配置保存成功!"));
        QCOMPARE(readSetting("sjh"), QStringLiteral("23800138000"));
    }
};

// QTEST_MAIN creates a full application object, which the widgets need.
QTEST_MAIN(TestConfigWindow)
#include "test_config_window.moc"
