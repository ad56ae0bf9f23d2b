/*
 * Builds the simulated service's pages and ticket data as UTF-8 bytes. Each HTML page goes through
 * page(), which wraps a title, a body and an optional inline script into one skeleton. The script
 * mostly sets isLogin, with or without a blank after "=", depending on the page. User and order
 * text is HTML-escaped where it enters markup, while fixed text, numbers, order numbers and tokens
 * go in as they are. trainList gives compact JSON, and leftTicketLine gives one comma-separated
 * row whose booking cell becomes a link only when a seat cell offers places.
 */
#include "sim/SimPages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace SimPages {

namespace {

// Only the title is escaped here; body and script go in as given, so each caller escapes its own
// parts. The meta charset says UTF-8, matching toUtf8 at the end. An empty script leaves out the
// script element entirely.
QByteArray page(const QString& title, const QString& body, const QString& script = {}) {
    QString html = QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n"
                                  "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n"
                                  "<title>") +
                   title.toHtmlEscaped() + QStringLiteral("</title>\n");
    if (!script.isEmpty())
        html += QStringLiteral("<script type=\"text/javascript\">\n") + script + QStringLiteral("\n</script>\n");
    html += QStringLiteral("</head>\n<body>\n") + body + QStringLiteral("\n</body>\n</html>\n");
    return html.toUtf8();
}

// The message appears twice: escaped inside the error span, and as the script's message variable.
QByteArray loginFailure(const QString& message) {
    // The failure pages set isLogin too, without the blank the client's marker has.
    return page(QStringLiteral("登录"),
                QStringLiteral("<div id=\"loginForm\">\n<span class=\"error\">") + message.toHtmlEscaped() +
                    QStringLiteral("</span>\n</div>"),
                QStringLiteral("var isLogin=false;\nvar message = \"") + message + QStringLiteral("\";"));
}

QString payDeadline(const SimOrder& order) {
    return order.payBefore.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A cell offers places when it holds "有" or, after trimming, reads as a positive integer. E.g. "
// 12 " gives 12 and true; "0", "--" or any other text without "有" gives false.
bool offersPlaces(const QString& cell) {
    if (cell.contains(u'有'))
        return true;
    bool ok = false;
    const int count = cell.trimmed().toInt(&ok);
    return ok && count > 0;
}

} // namespace

// The user name is HTML-escaped both in the welcome div and inside the u_name string of the
// script.
QByteArray loginSucceeded(const QString& user) {
    return page(QStringLiteral("我的12306"),
                QStringLiteral("<div id=\"welcome\">") + user.toHtmlEscaped() +
                    QStringLiteral("，您好！欢迎您登录中国铁路客户服务中心网站。</div>"),
                QStringLiteral("var isLogin= true;\nvar u_name = '") + user.toHtmlEscaped() + QStringLiteral("';"));
}

QByteArray loginCaptchaWrong() {
    return loginFailure(QStringLiteral("请输入正确的验证码！"));
}

QByteArray loginPasswordWrong() {
    return loginFailure(QStringLiteral("密码输入错误，如果输错次数超过4次，用户将被锁定。"));
}

QByteArray loginUnknownUser() {
    return loginFailure(QStringLiteral("登录名不存在！"));
}

// The field names are the ones the login handler reads (loginUser.user_name, user.password,
// randCode). The image asks the captcha action with rand=lrand, while the order page uses randp.
QByteArray loginForm() {
    return page(QStringLiteral("登录"), QStringLiteral("<form name=\"loginForm\" method=\"post\" "
                                                       "action=\"/otsweb/loginAction.do?method=login\">\n"
                                                       "登录名：<input name=\"loginUser.user_name\">\n"
                                                       "密码：<input type=\"password\" name=\"user.password\">\n"
                                                       "验证码：<input name=\"randCode\">"
                                                       "<img src=\"/otsweb/passCodeAction.do?rand=lrand\">\n"
                                                       "<input type=\"submit\" value=\"登录\">\n</form>"));
}

QByteArray pleaseLogIn() {
    return page(QStringLiteral("登录"),
                QStringLiteral("<div class=\"tips\">您还没有登录或者离开页面的时间过长，请登录系统或者刷新页面</div>\n"
                               "<a href=\"/otsweb/loginAction.do?method=init\">登录</a>"),
                QStringLiteral("var isLogin=false;"));
}

// Gives one object per train. Station names are looked up through names by telecode, and the train
// code goes under "value". Compact output carries no whitespace, and an empty list gives "[]".
QByteArray trainList(const QList<SimTrain>& trains, const StationNames& names) {
    QJsonArray array;
    for (const SimTrain& t : trains) {
        QJsonObject o;
        o.insert(QStringLiteral("end_station_name"), names(t.toTelecode));
        o.insert(QStringLiteral("end_time"), t.arriveTime);
        o.insert(QStringLiteral("id"), t.id);
        o.insert(QStringLiteral("start_station_name"), names(t.fromTelecode));
        o.insert(QStringLiteral("start_time"), t.startTime);
        o.insert(QStringLiteral("value"), t.code);
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// True when any of the three modelled seat kinds (hard sleeper, hard seat, no seat) offers places.
bool offersPlaces(const SimSeats& seats) {
    return offersPlaces(seats.hardSleeper) || offersPlaces(seats.hardSeat) || offersPlaces(seats.noSeat);
}

// Gives 17 cells joined by ",": the index, the id span, the from name and start time, the to name
// and arrival time, the duration, eleven seat columns, and the booking cell.
QString leftTicketLine(int index, const SimTrain& t, const SimSeats& seats, const StationNames& names) {
    const QString fromName = names(t.fromTelecode);
    const QString toName = names(t.toTelecode);
    const QString none = QStringLiteral("--");
    QStringList cells;
    cells << QString::number(index);
    cells << QStringLiteral("<span id='id_%1'>%2</span>").arg(t.id, t.code);
    cells << fromName + QStringLiteral("<br>") + t.startTime;
    cells << toName + QStringLiteral("<br>") + t.arriveTime;
    cells << t.duration;
    // The seat columns run from position 5 to 15. Only 11, 13 and 14 carry data (hard sleeper,
    // hard seat, no seat), and every other column shows "--".
    for (int cell = 5; cell <= 15; ++cell) {
        if (cell == 11)
            cells << seats.hardSleeper;
        else if (cell == 13)
            cells << seats.hardSeat;
        else if (cell == 14)
            cells << seats.noSeat;
        else
            cells << none;
    }
    // The link passes ten fields joined by "#", in this order: code, duration, start time, id,
    // from and to telecodes, arrival time, both station names, and ticketDetail. Without places,
    // the cell is plain text with no link.
    if (offersPlaces(seats)) {
        const QStringList detail = {t.code,       t.duration,   t.startTime, t.id,   t.fromTelecode,
                                    t.toTelecode, t.arriveTime, fromName,    toName, t.ticketDetail};
        cells << QStringLiteral("<a onclick=javascript:getSelected('") + detail.join(u'#') +
                     QStringLiteral("')>预订</a>");
    } else {
        cells << QStringLiteral("预订");
    }
    return cells.join(u',');
}

// The token goes unescaped into the hidden struts TOKEN field that the confirmation posts back.
// leftTicketStr is left empty, and the captcha image uses rand=randp.
QByteArray orderRequestPage(const QString& user, const QString& token) {
    return page(
        QStringLiteral("确认乘车人信息"),
        QStringLiteral("<div class=\"user\">") + user.toHtmlEscaped() +
            QStringLiteral("</div>\n<form name=\"confirmPassengerForm\" method=\"post\" "
                           "action=\"/otsweb/order/confirmPassengerAction.do?method=confirmPassengerInfoSingle\">\n"
                           "<input type=\"hidden\" name=\"org.apache.struts.taglib.html.TOKEN\" value=\"") +
            token +
            QStringLiteral("\">\n<input type=\"hidden\" name=\"leftTicketStr\" value=\"\">\n"
                           "<input name=\"randCode\"><img src=\"/otsweb/passCodeAction.do?rand=randp\">\n"
                           "</form>"),
        QStringLiteral("var isLogin= true;"));
}

// The same message appears in the error div and in the script's message variable.
QByteArray confirmationCaptchaWrong() {
    return page(QStringLiteral("确认乘车人信息"), QStringLiteral("<div class=\"error\">请输入正确的验证码！</div>"),
                QStringLiteral("var message = \"请输入正确的验证码！\";"));
}

// Shown when the posted token is not the session's, as after a repeated submit.
QByteArray confirmationTokenWrong() {
    return page(QStringLiteral("确认乘车人信息"),
                QStringLiteral("<div class=\"error\">请不要重复提交！请重新查询车票并预订。</div>"),
                QStringLiteral("var message = \"请不要重复提交！\";"));
}

// .arg is applied only to the first literal, before the order's text is appended. That text
// therefore never takes part in placeholder substitution. The order number and the deadline go in
// unescaped.
QByteArray confirmationSucceeded(const SimOrder& order) {
    return page(QStringLiteral("订单信息"),
                QStringLiteral("<div class=\"success\">您的车票预订成功，请在%1分钟内完成网上支付。</div>\n"
                               "<div>订单号：<span id=\"orderSequence_no\">")
                        .arg(SimOrder::kPayWithinMinutes) +
                    order.number + QStringLiteral("</span></div>\n<div>") + order.trainCode.toHtmlEscaped() +
                    QStringLiteral(" ") + order.trainDate.toHtmlEscaped() + QStringLiteral(" ") +
                    order.passengerName.toHtmlEscaped() + QStringLiteral("</div>\n<div>支付截止时间：") +
                    payDeadline(order) + QStringLiteral("</div>"),
                QStringLiteral("var isLogin= true;"));
}

// Gives the page only its user div, an empty passengers table and isLogin true.
QByteArray passengerPage(const QString& user) {
    return page(QStringLiteral("常用联系人"),
                QStringLiteral("<div class=\"user\">") + user.toHtmlEscaped() +
                    QStringLiteral("</div>\n<table id=\"passengers\"></table>"),
                QStringLiteral("var isLogin= true;"));
}

// An empty user means a visitor who is not logged in. That visitor gets the login link and
// isLogin=false; otherwise the page greets the escaped user name. Both variants carry the same two
// links.
QByteArray mainPage(const QString& user) {
    QString body = QStringLiteral("<h1>中国铁路客户服务中心</h1>\n");
    if (user.isEmpty())
        body += QStringLiteral("<div id=\"login\"><a href=\"/otsweb/loginAction.do?method=init\">登录</a></div>\n");
    else
        body += QStringLiteral("<div id=\"user\">") + user.toHtmlEscaped() + QStringLiteral("，您好！</div>\n");
    body += QStringLiteral("<ul>\n<li><a id=\"myOrders\" href=\"/otsweb/order/myOrderAction.do\" "
                           "target=\"_blank\">未完成订单</a></li>\n"
                           "<li><a id=\"passengers\" href=\"/otsweb/passengerAction.do?method=queryPagePassenger\">"
                           "常用联系人</a></li>\n</ul>");
    return page(QStringLiteral("中国铁路客户服务中心"), body,
                user.isEmpty() ? QStringLiteral("var isLogin=false;") : QStringLiteral("var isLogin= true;"));
}

// Gives one row per order, in the order given. An empty list gives a table with no rows, not a
// message.
QByteArray myOrdersPage(const QString& user, const QList<SimOrder>& orders) {
    QString body = QStringLiteral("<div class=\"user\">") + user.toHtmlEscaped() +
                   QStringLiteral("</div>\n<table id=\"orders\">\n");
    for (const SimOrder& o : orders) {
        body += QStringLiteral("<tr><td>") + o.number + QStringLiteral("</td><td>") + o.trainCode.toHtmlEscaped() +
                QStringLiteral("</td><td>") + o.trainDate.toHtmlEscaped() + QStringLiteral("</td><td>") +
                o.passengerName.toHtmlEscaped() + QStringLiteral("</td></tr>\n");
    }
    body += QStringLiteral("</table>");
    return page(QStringLiteral("未完成订单"), body, QStringLiteral("var isLogin= true;"));
}

// An empty list gives the noOrder div and no table. On each row, .arg fills both %1 of the button
// literal with the order number, which becomes both the button id (cancel_NUMBER) and the argument
// that cancelOrder posts.
QByteArray unpaidOrdersPage(const QString& user, const QList<SimOrder>& orders) {
    QString body = QStringLiteral("<div class=\"user\">") + user.toHtmlEscaped() + QStringLiteral("</div>\n");
    if (orders.isEmpty()) {
        body += QStringLiteral("<div class=\"noOrder\">您没有未完成的订单。</div>");
    } else {
        body += QStringLiteral("<table id=\"unpaidOrders\">\n<tr><th>订单号</th><th>车次</th><th>乘车日期</th>"
                               "<th>乘车人</th><th>支付截止时间</th><th></th></tr>\n");
        for (const SimOrder& o : orders) {
            body += QStringLiteral("<tr class=\"order\"><td class=\"number\">") + o.number +
                    QStringLiteral("</td><td class=\"train\">") + o.trainCode.toHtmlEscaped() +
                    QStringLiteral("</td><td class=\"date\">") + o.trainDate.toHtmlEscaped() +
                    QStringLiteral("</td><td class=\"passenger\">") + o.passengerName.toHtmlEscaped() +
                    QStringLiteral("</td><td class=\"payBefore\">") + payDeadline(o) +
                    QStringLiteral("</td><td><button type=\"button\" class=\"cancel\" id=\"cancel_%1\" "
                                   "onclick=\"cancelOrder('%1')\">取消订单</button></td></tr>\n")
                        .arg(o.number);
        }
        body += QStringLiteral("</table>");
    }
    // Cancelling asks first; the service's answer is told in an alert, then the list is read again.
    const QString script = QStringLiteral(
        "var isLogin= true;\n"
        "function cancelOrder(number) {\n"
        "  if (!confirm('确定要取消订单' + number + '吗？')) return;\n"
        "  var request = new XMLHttpRequest();\n"
        "  request.open('POST', '/otsweb/order/myOrderAction.do?method=cancelMyOrderNotComplete');\n"
        "  request.setRequestHeader('Content-Type', 'application/x-www-form-urlencoded');\n"
        "  request.onloadend = function() {\n"
        "    alert(request.status == 200 ? request.responseText : '取消订单失败（' + request.status + '）');\n"
        "    location.reload();\n"
        "  };\n"
        "  request.send('sequence_no=' + encodeURIComponent(number));\n"
        "}");
    // The script replaces the plain isLogin line that the other logged-in pages use, and sets
    // isLogin itself.
    return page(QStringLiteral("未完成订单"), body, script);
}

// The requested path is escaped, because it comes from the request.
QByteArray notFound(const QString& path) {
    return page(QStringLiteral("404"),
                QStringLiteral("<h1>404 Not Found</h1>\n<p>") + path.toHtmlEscaped() + QStringLiteral("</p>"));
}

// The status number is used as both title and heading. E.g. 503 gives the title "503" and "HTTP
// Status 503".
QByteArray statusPage(int status) {
    return page(QString::number(status), QStringLiteral("<h1>HTTP Status %1</h1>").arg(status));
}

} // namespace SimPages
