// The product's presenter drives a real QMessageBox, offscreen: each box is found while it is
// open, read, and confirmed with its OK button.

#include "MessageBoxPresenter.h"
#include "Messages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace {

// What an open message box showed.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QMessageBox::StandardButton> buttons;
    bool modal = false;
    QWidget* parent = nullptr;
};

} // namespace

class MessageBoxTest : public QObject {
    Q_OBJECT

private slots:
    void shows_data();
    void shows();
    void showsOverTheActiveWindow();

private:
    // Shows the message through the presenter; a timer finds the box while it is open, reads it
    // and presses OK. Gives what the box showed, or nothing when no box opened.
    std::optional<SeenBox> showAndRead(const QString& text, const QString& title, MessageIcon icon);
};

std::optional<SeenBox> MessageBoxTest::showAndRead(const QString& text, const QString& title, MessageIcon icon) {
    MessageBoxPresenter presenter;
    MessagePresenter* previous = Messages::setPresenter(&presenter);
    std::optional<SeenBox> seen;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&seen, &poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll.stop();
        SeenBox s;
        s.title = box->windowTitle();
        s.text = box->text();
        s.icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            s.buttons.append(box->standardButton(b));
        s.modal = box->isModal();
        s.parent = box->parentWidget();
        seen = s;
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    Messages::show(text, title, icon); // returns once the box is confirmed
    Messages::setPresenter(previous);
    return seen;
}

void MessageBoxTest::shows_data() {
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

void MessageBoxTest::shows() {
    QFETCH(QString, title);
    QFETCH(int, icon);
    QFETCH(QString, shownTitle);
    QFETCH(int, shownIcon);
    const std::optional<SeenBox> seen = showAndRead(QStringLiteral("写qsz出错!"), title, MessageIcon(icon));
    QVERIFY2(seen, "no message box opened");
    QCOMPARE(seen->title, shownTitle);
    QCOMPARE(seen->text, QStringLiteral("写qsz出错!"));
    QCOMPARE(int(seen->icon), shownIcon);
    QCOMPARE(seen->buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
    QVERIFY(seen->modal);
    QVERIFY(!QApplication::activeModalWidget()); // closed by its OK button
}

void MessageBoxTest::showsOverTheActiveWindow() {
    QWidget window;
    window.setWindowTitle(QStringLiteral("自动订票-订票配置"));
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const std::optional<SeenBox> seen = showAndRead(QStringLiteral("配置保存成功!"), {}, MessageIcon::None);
    QVERIFY(seen);
    QCOMPARE(seen->parent, &window);
    QCOMPARE(seen->title, QStringLiteral("自动订票"));
}

QTEST_MAIN(MessageBoxTest)
#include "test_message_box.moc"
