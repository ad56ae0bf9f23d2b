/*
 * Words the booking's alerts. Each one pairs an AlertKind with a short title and a body that
 * starts with tripLine() and then tells the user what to do next. Three kinds of failure share
 * AlertKind::BookingFailed and differ only in their title and body. paymentDeadline() formats the
 * moment that orderPlaced() quotes.
 */
#include "booking/BookingAlerts.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

namespace BookingAlerts {

// Only non-empty parts go in, joined by one blank. The stations go in when either one is set, so
// qsz "北京南" with an empty zdz gives "北京南→". A trip with nothing set gives "".
QString tripLine(const TripSummary& trip) {
    QStringList parts;
    if (trip.cc && !trip.cc->isEmpty())
        parts << *trip.cc;
    if (!trip.qsz.isEmpty() || !trip.zdz.isEmpty())
        parts << trip.qsz + QStringLiteral("→") + trip.zdz;
    if (!trip.ccrq.isEmpty())
        parts << trip.ccrq;
    if (!trip.zx.isEmpty())
        parts << trip.zx;
    return parts.join(u' ');
}

Alert ticketsFound(const TripSummary& trip) {
    return {AlertKind::TicketsFound, QStringLiteral("有票啦！"), tripLine(trip) + QStringLiteral("：正在提交订单")};
}

Alert captchaWindow(const TripSummary& trip) {
    return {AlertKind::CaptchaWindow, QStringLiteral("请输入验证码"),
            tripLine(trip) + QStringLiteral("：就差一步，30秒内填写完！")};
}

Alert orderPlaced(const TripSummary& trip, const QString& deadline) {
    return {AlertKind::OrderPlaced, QStringLiteral("订到了！"),
            tripLine(trip) + QStringLiteral("：请在%1前到网站付款，超时未付款的订单会被取消").arg(deadline)};
}

Alert failed(const TripSummary& trip, const QString& status) {
    return {AlertKind::BookingFailed, status, tripLine(trip) + QStringLiteral("：这次没有订到，可以再按开始")};
}

Alert confirmationUnanswered(const TripSummary& trip, const QString& status) {
    return {AlertKind::BookingFailed, status,
            tripLine(trip) + QStringLiteral("：确认订单没有回复，订单可能已经提交，再次提交前请先查看未完成订单")};
}

Alert orderNotFound(const TripSummary& trip, const QString& train) {
    return {AlertKind::BookingFailed, QStringLiteral("未找到订单！"),
            tripLine(trip) + QStringLiteral("：未完成订单里没有 ") + train +
                QStringLiteral("，订单可能没有成功；请到网站的未完成订单里看一看，可以再按开始")};
}

Alert paymentReminder(const TripSummary& trip, int minutesLeft) {
    return {AlertKind::PaymentReminder, QStringLiteral("还剩%1分钟付款").arg(minutesLeft),
            tripLine(trip) + QStringLiteral("：超时未付款的订单会被取消")};
}

QString paymentDeadline(qint64 serviceMs, bool serviceClockKnown) {
    // The zone is a fixed offset of 8 × 3600 = 28800 s with no daylight rule, so serviceMs 0 reads
    // "北京时间 08:00" on any machine.
    static const QTimeZone beijing(8 * 3600);
    const QString at = QStringLiteral("北京时间 ") +
                       QDateTime::fromMSecsSinceEpoch(serviceMs, beijing).toString(QStringLiteral("HH:mm"));
    // When the service clock is not known, the same text gets "（按本机时钟）" after it.
    return serviceClockKnown ? at : at + QStringLiteral("（按本机时钟）");
}

Alert loginLost(const TripSummary& trip) {
    return {AlertKind::LoginLost, QStringLiteral("登录已失效"),
            tripLine(trip) + QStringLiteral("：请按「重新登录」，登录后接着订票")};
}

} // namespace BookingAlerts
