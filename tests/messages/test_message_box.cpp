// The product's presenter drives a real QMessageBox, offscreen: each box is found while it is
// open, read, and confirmed with its OK button.

#include "messages/MessageBoxPresenter.h"
#include "messages/Messages.h"
#include "messages/QtTranslations.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace {

// What an open message box showed.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Standard role of each button, in the order QMessageBox::buttons() lists them; shows()
    // expects exactly one entry, Ok.
    QList<QMessageBox::StandardButton> buttons;
    bool modal = false;
    // Compared by showsOverTheActiveWindow with the window that was active when the message was
    // shown.
    QWidget* parent = nullptr;
};

} // namespace

// Each slot installs a MessageBoxPresenter through Messages::setPresenter and puts the previous
// one back afterwards, so a presenter living on a slot's stack never stays installed once that
// slot returns.
class TestMessageBox : public QObject {
    Q_OBJECT

private slots:
    void shows_data();
    void shows();
    void showsOverTheActiveWindow();
    void questionAnswers_data();
    void questionAnswers();
    void qtTextsInChinese();

private:
    // Shows the message through the presenter; a timer finds the box while it is open, reads it
    // and presses OK. Gives what the box showed, or nothing when no box opened.
    std::optional<SeenBox> showAndRead(const QString& text, const QString& title, MessageIcon icon);
};

std::optional<SeenBox> TestMessageBox::showAndRead(const QString& text, const QString& title, MessageIcon icon) {
    MessageBoxPresenter presenter;
    // setPresenter hands back the presenter it replaces; it is restored only after show returns,
    // because the box must be shown by this presenter.
    MessagePresenter* previous = Messages::setPresenter(&presenter);
    std::optional<SeenBox> seen;
    // Messages::show blocks in the box's own event loop, and the timer fires inside that loop, so
    // polling every 10 ms is the way to reach the box while show has not yet returned.
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&seen, &poll] {
        // activeModalWidget is whatever modal widget is on top; the cast skips anything that is
        // not a message box, and a box not yet visible is retried on a later tick.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped before anything else, so no later tick can read or click a second time.
        poll.stop();
        SeenBox s;
        s.title = box->windowTitle();
        s.text = box->text();
        s.icon = box->icon();
        // standardButton maps each button back to its standard role.
        for (QAbstractButton* b : box->buttons())
            s.buttons.append(box->standardButton(b));
        s.modal = box->isModal();
        s.parent = box->parentWidget();
        seen = s;
        // Clicking OK closes the box and ends its event loop, which is what lets Messages::show
        // return.
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    Messages::show(text, title, icon); // returns once the box is confirmed
    Messages::setPresenter(previous);
    return seen;
}

// Icons are stored as int columns and cast back in shows(). An empty title makes the box show the
// application title 自动订票, as in the first and last rows.
void TestMessageBox::shows_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("shownTitle");
    QTest::addColumn<int>("shownIcon");
    QTest::newRow("no title, no icon") << QString() << int(MessageIcon::None) << "自动订票" << int(QMessageBox::NoIcon);
    QTest::newRow("own title and icon") << "车站不存在" << int(MessageIcon::Warning) << "车站不存在"
                                        << int(QMessageBox::Warning);
    QTest::newRow("information") << "订票" << int(MessageIcon::Information) << "订票" << int(QMessageBox::Information);
    QTest::newRow("critical, no title") << QString() << int(MessageIcon::Critical) << "自动订票"
                                        << int(QMessageBox::Critical);
}

void TestMessageBox::shows() {
    QFETCH(QString, title);
    QFETCH(int, icon);
    QFETCH(QString, shownTitle);
    QFETCH(int, shownIcon);
    const std::optional<SeenBox> seen = showAndRead(QStringLiteral("写qsz出错!"), title, MessageIcon(icon));
    QVERIFY2(seen, "no message box opened");
    QCOMPARE(seen->title, shownTitle);
    QCOMPARE(seen->text, QStringLiteral("写qsz出错!"));
    QCOMPARE(int(seen->icon), shownIcon);
    // A plain message has a single Ok button, whatever icon it shows.
    QCOMPARE(seen->buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
    QVERIFY(seen->modal);
    // Checked after show has returned: the click on OK must leave no modal widget open.
    QVERIFY(!QApplication::activeModalWidget()); // closed by its OK button
}

// With a window active, the box opens as that window's child. Activation goes through the event
// loop, so the test waits for it before showing the message.
void TestMessageBox::showsOverTheActiveWindow() {
    QWidget window;
    window.setWindowTitle(QStringLiteral("自动订票-订票配置"));
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const std::optional<SeenBox> seen = showAndRead(QStringLiteral("配置保存成功!"), {}, MessageIcon::None);
    QVERIFY(seen);
    QCOMPARE(seen->parent, &window);
    // The parent's own title is not taken over; the box still shows the application title.
    QCOMPARE(seen->title, QStringLiteral("自动订票"));
}

// press is an index into the answers passed to Messages::ask, and answer is the index ask should
// return; Enter and Escape both land on the first answer.
void TestMessageBox::questionAnswers_data() {
    QTest::addColumn<int>("press"); // the button clicked, or -1 for Escape, -2 for Enter
    QTest::addColumn<int>("answer");
    QTest::newRow("first") << 0 << 0;
    QTest::newRow("second") << 1 << 1;
    QTest::newRow("Escape: the first") << -1 << 0;
    QTest::newRow("Enter: the first") << -2 << 0;
}

// A question is a real box with the answers as its buttons, the first the default.
void TestMessageBox::questionAnswers() {
    QFETCH(int, press);
    QFETCH(int, answer);
    MessageBoxPresenter presenter;
    MessagePresenter* previous = Messages::setPresenter(&presenter);
    QStringList buttons;
    QString text;
    QString defaultButton;
    QTimer poll;
    poll.setInterval(10);
    // Everything is captured by reference; this is safe to rely on because the lambda only runs
    // inside Messages::ask, while these locals are alive.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll.stop();
        text = box->text();
        // Texts are collected in the box's order and sorted before comparing, because QMessageBox
        // lays out buttons by role and platform style.
        for (QAbstractButton* b : box->buttons())
            buttons.append(b->text());
        // With no default button, an empty string is recorded, which fails the check against 返回修改.
        defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        if (press >= 0) {
            for (QAbstractButton* b : box->buttons()) {
                // value() gives an empty string for an index out of range, which matches no
                // button.
                if (b->text() == QStringList{"返回修改", "按所填保存"}.value(press))
                    b->click();
            }
        } else {
            // Keys go to the box itself, where Escape and Return act on its escape and default
            // buttons.
            QTest::keyClick(box, press == -1 ? Qt::Key_Escape : Qt::Key_Return);
        }
    });
    poll.start();
    // ask returns the position of the chosen answer in the list it was given, not a QMessageBox
    // button code.
    const int got = Messages::ask(QStringLiteral("手机号应为以1开头的11位数字，现在是10位。"),
                                  {QStringLiteral("返回修改"), QStringLiteral("按所填保存")}, QStringLiteral("请核对"),
                                  MessageIcon::Warning);
    Messages::setPresenter(previous);
    QCOMPARE(text, QStringLiteral("手机号应为以1开头的11位数字，现在是10位。"));
    buttons.sort();
    QCOMPARE(buttons, (QStringList{"按所填保存", "返回修改"}));
    QCOMPARE(defaultButton, QStringLiteral("返回修改"));
    QCOMPARE(got, answer);
}

// Qt's own texts, once its Chinese translations are loaded: a real message box's OK button and a
// text box's context menu read as on a Chinese desktop.
void TestMessageBox::qtTextsInChinese() {
    // Without the translations the checks below would only see English texts, so the test stops
    // here.
    QVERIFY2(QtTranslations::installChinese(), "Qt's Chinese translations (qt6-translations-l10n) are not installed");
    QString ok;
    QTimer poll;
    poll.setInterval(10);
    // Only the OK button's text is read; it comes from Qt's translation, not from the presenter.
    connect(&poll, &QTimer::timeout, this, [&ok, &poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll.stop();
        ok = box->button(QMessageBox::Ok)->text();
        box->button(QMessageBox::Ok)->click();
    });
    MessageBoxPresenter presenter;
    MessagePresenter* previous = Messages::setPresenter(&presenter);
    poll.start();
    // Called with text alone, so title and icon take their defaults.
    Messages::show(QStringLiteral("无法打开官网窗口：浏览器组件没有装好。订票不受影响。"));
    Messages::setPresenter(previous);
    QCOMPARE(ok, QStringLiteral("确定"));

    // No presenter is involved here: QLineEdit's standard context menu takes its action texts from
    // the same Qt translations.
    QLineEdit box;
    box.setText(QStringLiteral("上海虹桥"));
    box.selectAll();
    // createStandardContextMenu gives the caller ownership of the menu, hence the unique_ptr.
    const std::unique_ptr<QMenu> menu(box.createStandardContextMenu());
    QStringList actions;
    for (const QAction* a : menu->actions())
        actions.append(a->text());
    QVERIFY2(actions.join(u' ').contains(QStringLiteral("复制")), qPrintable(actions.join(u' ')));
    QVERIFY2(actions.join(u' ').contains(QStringLiteral("粘贴")), qPrintable(actions.join(u' ')));
    // The English text must be gone, not merely joined by a Chinese one.
    QVERIFY(!actions.join(u' ').contains(QStringLiteral("Copy")));
}

// QTEST_MAIN builds a QApplication, which the widgets here need.
QTEST_MAIN(TestMessageBox)
#include "test_message_box.moc"
