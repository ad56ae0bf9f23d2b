#include "support/BookingTestEnv.h"

#include "booking/OrderCaptchaDialog.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

namespace BookingTest {

BookingWindowOptions fastOptions() {
    BookingWindowOptions o;
    o.pollIntervalMs = 50;
    o.queryTimeoutMs = 1000;
    o.orderTimeoutMs = 1000;
    o.keepAliveIntervalMs = 3600 * 1000;
    o.keepAliveTimeoutMs = 1000;
    o.captchaTimeoutMs = 2000;
    o.today = [] {
        return kToday;
    };
    return o;
}

QByteArray gbk(const QString& text) {
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

QString fromGbk(const QByteArray& bytes) {
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList activityTexts(const BookingWindow* window) {
    static const QRegularExpression line(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3}  (?: {0,5}\d+ ms| {9})  (.*)$)"));
    QStringList texts;
    const auto* view = window->findChild<QPlainTextEdit*>(QStringLiteral("activityLog"));
    if (!view || view->toPlainText().isEmpty())
        return texts;
    for (const QString& shown : view->toPlainText().split(u'\n')) {
        const QRegularExpressionMatch m = line.match(shown);
        texts.append(m.hasMatch() ? m.captured(1) : QStringLiteral("(malformed) ") + shown);
    }
    return texts;
}

QString lastActivity(const BookingWindow* window, const QString& prefix) {
    const QStringList texts = activityTexts(window);
    for (auto it = texts.crbegin(); it != texts.crend(); ++it) {
        if (it->startsWith(prefix))
            return *it;
    }
    return {};
}

Env::Env(qint64 clockOffsetMs) : Env(EnvOptions{.clockOffsetMs = clockOffsetMs}) {}

Env::Env(const EnvOptions& options) : ServiceFixture(options) {
    if (!ServiceFixture::ready())
        return;
    sim.addTrain(g1Train());
    m_ready = TestTrip::write(true) && logIn();
}

bool dialogShown(const BookingWindow* window) {
    return window->captchaDialog() && window->captchaDialog()->isVisible();
}

std::unique_ptr<BookingWindow> Env::openWindow(const BookingWindowOptions& options) {
    BookingWindowOptions o = options;
    if (!o.alerts)
        o.alerts = &alerts;
    auto window = std::make_unique<BookingWindow>(&session, o);
    window->show();
    return window;
}

QList<SimRequest> Env::leftTicketQueries() const {
    return requestsWith(kQueryPath, "method=queryLeftTicket");
}

QList<SimRequest> Env::orderRequests() const {
    return requestsWith(kQueryPath, "method=submutOrderRequest");
}

QList<SimRequest> Env::confirmations() const {
    return requestsWith(kConfirmPath, "method=confirmPassengerInfoSingle");
}

QList<SimRequest> Env::keepAlives() const {
    return requestsWith(kKeepAlivePath, "method=queryPagePassenger");
}

QList<SimRequest> Env::orderCaptchas() const {
    return requestsWith(kCaptchaPath, "rand=randp");
}

QList<SimRequest> Env::unpaidOrderPages() const {
    return requestsWith(QStringLiteral("/otsweb/order/myOrderAction.do"), "method=queryMyOrderNotComplete");
}

} // namespace BookingTest
