// The application's window icon is made once the first window is on screen, once, and reaches the
// windows shown before.

#include "app/IconOnceShown.h"

#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <QWidget>

class TestIconOnceShown : public QObject {
    Q_OBJECT

private slots:
    void madeAfterTheFirstWindowShows();
};

void TestIconOnceShown::madeAfterTheFirstWindowShows() {
    int made = 0;
    QPixmap picture(32, 32);
    picture.fill(Qt::red);
    const QIcon icon(picture);
    setWindowIconOnceShown([&] {
        ++made;
        return icon;
    });
    // Nothing on screen yet: no lookup, however long the program runs.
    QTest::qWait(50);
    QCOMPARE(made, 0);
    QVERIFY(QApplication::windowIcon().isNull());

    QWidget first;
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
    QTRY_COMPARE(made, 1);
    QCOMPARE(QApplication::windowIcon().cacheKey(), icon.cacheKey());
    // The window shown before the icon was set has it.
    QCOMPARE(first.windowIcon().cacheKey(), icon.cacheKey());

    QWidget second;
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    first.hide();
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
    QTest::qWait(50);
    QCOMPARE(made, 1);
}

QTEST_MAIN(TestIconOnceShown)
#include "test_icon_once_shown.moc"
