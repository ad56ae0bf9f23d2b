#include "BookingAlerts.h"

#include <QStringList>

namespace BookingAlerts {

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

Alert orderPlaced(const TripSummary& trip) {
    return {AlertKind::OrderPlaced, QStringLiteral("订到了！"),
            tripLine(trip) + QStringLiteral("：请在15分钟内到网站付款")};
}

Alert failed(const TripSummary& trip, const QString& status) {
    return {AlertKind::BookingFailed, status, tripLine(trip) + QStringLiteral("：这次没有订到，可以再按开始")};
}

Alert confirmationUnanswered(const TripSummary& trip, const QString& status) {
    return {AlertKind::BookingFailed, status,
            tripLine(trip) + QStringLiteral("：确认订单没有回复，订单可能已经提交，再次提交前请先查看未完成订单")};
}

Alert paymentReminder(const TripSummary& trip, int minutesLeft) {
    return {AlertKind::PaymentReminder, QStringLiteral("还剩%1分钟付款").arg(minutesLeft),
            tripLine(trip) + QStringLiteral("：超时未付款的订单会被取消")};
}

Alert loginLost(const TripSummary& trip) {
    return {AlertKind::LoginLost, QStringLiteral("登录已失效"),
            tripLine(trip) + QStringLiteral("：请按「重新登录」，登录后接着订票")};
}

} // namespace BookingAlerts
