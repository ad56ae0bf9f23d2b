// Drives the booking window through a booking against the simulated service on a real display
// (xvfb-run), for a screenshot: the presale time given, the log filling, the alignment, the order
// captcha answered, the countdown after "订到了！" with the check of the unpaid orders beside it.
// When the window is ready it prints its place on the screen ("x y width height") and writes the
// file named by its first argument; it stays up for a few seconds while the screenshot is taken.
// A second argument picks another scene: "mistyped" (the captcha window after a refused code),
// "lost-login" (the service restarted while polling: "登录已失效" and "重新登录") or "countdown"
// (polling towards a presale 2 min 13 s away: "距开售 00:02:13" under the status).
//
//   xvfb-run -a -s "-screen 0 1280x900x24" booking_window_shot ready.flag [mistyped|lost-login|countdown]

#include "booking/BookingWindow.h"
#include "booking/OrderCaptchaDialog.h"
#include "messages/QtTranslations.h"
#include "support/BookingTestEnv.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>

#include <iostream>

using namespace BookingTest;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QtTranslations::installChinese();
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: booking_window_shot <ready-file> [mistyped|lost-login|countdown]" << std::endl;
        return 2;
    }
    const QString scene = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    Env env(2300); // the service's clock 2.3 s ahead of ours
    if (!env.ready())
        return 1;
    const int presaleInSeconds = scene == QLatin1String("countdown") ? 134 : 10;
    const QDateTime presale =
        QDateTime::fromMSecsSinceEpoch((env.sim.serviceNow().toMSecsSinceEpoch() / 1000 + presaleInSeconds) * 1000)
            .toTimeZone(QTimeZone(8 * 3600));
    SimTrain train = g1Train();
    train.seatsBeforeOpening.hardSeat = QStringLiteral("0");
    train.seatsBeforeOpening.noSeat = QStringLiteral("<font color='darkgray'>无</font>");
    train.opensAt = presale;
    env.sim.addTrain(train);

    BookingWindowOptions options = fastOptions();
    options.pollIntervalMs = 3000;
    options.keepAliveIntervalMs = 4000;
    const auto window = env.openWindow(options);
    window->findChild<QLineEdit*>(QStringLiteral("presaleTime"))
        ->setText(presale.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QTest::qWait(500);
    window->findChild<QPushButton*>(QStringLiteral("Command1"))->click();
    QWidget* shown = window.get();
    if (scene == QLatin1String("countdown")) {
        auto* line = window->findChild<QLabel*>(QStringLiteral("statusLine"));
        if (!QTest::qWaitFor([line] { return line->text().startsWith(QStringLiteral("距开售 00:02:1")); }, 10000))
            return 1;
        QTest::qWait(2500); // a few queries in the log
    } else if (scene == QLatin1String("lost-login")) {
        QTest::qWait(2000);
        env.sim.forgetSessions();
        if (!QTest::qWaitFor([&window] { return window->status() == QStringLiteral("登录已失效"); }, 10000))
            return 1;
        QTest::qWait(500);
    } else {
        if (!QTest::qWaitFor([&window] { return window->captchaDialog() && window->captchaDialog()->isVisible(); },
                             30000))
            return 1;
        QTest::qWait(800);
        OrderCaptchaDialog* dialog = window->captchaDialog();
        if (scene == QLatin1String("mistyped")) {
            QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("Text1")), QStringLiteral("ZZZZ"));
            dialog->findChild<QPushButton*>(QStringLiteral("OKButton"))->click();
            if (!QTest::qWaitFor([&window] { return window->status() == QStringLiteral("验证码输入有误"); }, 10000))
                return 1;
            QTest::qWait(800);
            shown = dialog;
        } else {
            QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("Text1")),
                             env.sim.captchaCode(env.sessionId(), SimService::CaptchaKind::Order));
            dialog->findChild<QPushButton*>(QStringLiteral("OKButton"))->click();
            if (!QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, 10000))
                return 1;
            QTest::qWait(3200);
        }
    }

    const QRect frame = shown->frameGeometry();
    std::cout << frame.x() << ' ' << frame.y() << ' ' << frame.width() << ' ' << frame.height() << std::endl;
    QFile ready(QString::fromLocal8Bit(argv[1]));
    ready.open(QIODevice::WriteOnly);
    ready.close();
    QTest::qWait(4000);
    return 0;
}
