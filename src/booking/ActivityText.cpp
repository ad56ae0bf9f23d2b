/*
 * Turns exchange reports and booking events into the Chinese lines of the activity log, and masks
 * secrets in finished lines. The report functions start from failure(): a time-out, a request
 * error or an HTTP status of 400 or more comes before anything in the reply. Only then is the
 * reply read. serviceWords() pulls the service's own words out of an HTML page. It tries a
 * message= assignment, then elements whose class marks a notice, and then, if asked, the whole
 * visible text. It adds an order number it finds, and shortened() caps the result.
 */
#include "booking/ActivityText.h"

#include "booking/AvailabilityDecision.h"

#include <QRegularExpression>

namespace ActivityText {

namespace {

// Whole seconds print bare, others with one decimal: 3000 gives "3" and 2500 gives "2.5".
QString seconds(int ms) {
    return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0, 'f', 1);
}

// Markup removed, entities of the usual kind decoded, every run of blanks one blank.
QString visibleText(QString html) {
    // Script, style, head and title elements are dropped together with their content before other
    // tags turn into blanks, so that code or a page title does not pass for the service's words.
    static const QRegularExpression hidden(QStringLiteral(R"(<(script|style|head|title)\b[^>]*>.*?</\1\s*>)"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral(R"(<[^>]*>)"));
    html.remove(hidden);
    // A tag becomes a blank so that neighbouring cells do not run together: "<td>a</td><td>b</td>"
    // gives "a b" after simplified().
    html.replace(tag, QStringLiteral(" "));
    html.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    html.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    html.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    html.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    html.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    // &amp; is decoded last, so "&amp;lt;" ends as "&lt;" and is not decoded twice into "<".
    html.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    QString out;
    out.reserve(html.size());
    // Newlines, tabs and other characters that do not print become blanks, which simplified() then
    // collapses.
    for (const QChar c : std::as_const(html))
        out.append(c.isPrint() ? c : QChar(u' '));
    return out.simplified();
}

QString shortened(const QString& text) {
    // Keeps at most kMaxWords characters, the ellipsis counting as one: a longer text keeps
    // kMaxWords-1 characters and the "…".
    return text.size() <= kMaxWords ? text : text.left(kMaxWords - 1) + QStringLiteral("…");
}

QString httpError(int status) {
    return QStringLiteral("服务出错（HTTP %1）").arg(status);
}

// The cells of a left-ticket reply as the decision splits them.
QStringList cells(const QString& reply) {
    // An empty reply gives no cells at all, rather than the single empty cell that split() would
    // give.
    return reply.isEmpty() ? QStringList() : reply.split(u',');
}

// value() gives an empty string for a column past the end, so a missing cell shows as an empty 「」.
QString cellText(const QStringList& cells, int column) {
    return seatName(column) + QStringLiteral("「") + plainCell(cells.value(column)) + QStringLiteral("」");
}

} // namespace

QString plainCell(const QString& cell) {
    static const QRegularExpression tag(QStringLiteral(R"(<[^>]*>)"));
    QString text = cell;
    text.remove(tag);
    return text.simplified();
}

// Only columns 11, 13 and 14 have names; any other column is shown by its number.
QString seatName(int column) {
    switch (column) {
    case 11:
        return QStringLiteral("硬卧");
    case 13:
        return QStringLiteral("硬座");
    case 14:
        return QStringLiteral("无座");
    default:
        return QStringLiteral("第%1列").arg(column);
    }
}

// An empty result means the exchange worked as far as transport and HTTP status go; the reply
// itself is not judged here.
QString failure(const ExchangeReport& report) {
    if (!report.completed) {
        if (report.timedOut)
            return QStringLiteral("%1秒内没有回复").arg(seconds(report.timeoutMs));
        return report.error.isEmpty() ? QStringLiteral("请求失败") : report.error;
    }
    if (report.httpStatus >= 400)
        return httpError(report.httpStatus);
    return {};
}

QString serviceWords(const QString& page, bool wholeText) {
    QString words;
    // First choice: a quoted value assigned to "message" anywhere in the page.
    static const QRegularExpression message(QStringLiteral(R"(\bmessage\s*=\s*["']([^"']+)["'])"));
    const QRegularExpressionMatch m = message.match(page);
    if (m.hasMatch())
        words = visibleText(m.captured(1));
    if (words.isEmpty()) {
        static const QRegularExpression notice(
            QStringLiteral(
                R"(<(div|span|p|td|li)\b[^>]*\bclass\s*=\s*["']?[^"'>]*\b(error|tips|success|message)\b[^>]*>(.*?)</\1\s*>)"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
        QStringList found;
        // Every matching notice with visible text is kept, in page order, and joined with blanks.
        for (auto it = notice.globalMatch(page); it.hasNext();) {
            const QString text = visibleText(it.next().captured(3));
            if (!text.isEmpty())
                found.append(text);
        }
        words = found.join(u' ');
    }
    // The visible text is computed even when words were found, because the order number is looked
    // for in it.
    const QString text = visibleText(page);
    if (words.isEmpty() && wholeText)
        words = text;
    static const QRegularExpression orderNumber(QStringLiteral(R"(订单号[:：]?\s*([A-Za-z]?\d{6,}))"));
    const QRegularExpressionMatch number = orderNumber.match(text);
    // The number is added only to words that are already there and do not contain it. For example,
    // "提交成功" with "订单号：E123456789" in the page becomes "提交成功 订单号：E123456789".
    if (number.hasMatch() && !words.isEmpty() && !words.contains(number.captured(1)))
        words += QStringLiteral(" 订单号：") + number.captured(1);
    return shortened(words);
}

QString query(const ExchangeReport& report, bool tickets, const SeatSettings& seats, const QString& train) {
    // Every line begins "查询"; the train goes right behind it: "查询G2：有票！…".
    QString line = query(report, tickets, seats);
    if (!train.isEmpty())
        line.insert(2, train);
    return line;
}

QString query(const ExchangeReport& report, bool tickets, const SeatSettings& seats) {
    const QString failed = failure(report);
    if (!failed.isEmpty()) {
        if (report.timedOut)
            return QStringLiteral("查询超时：") + failed;
        return QStringLiteral("查询失败：") + failed;
    }
    const QString reply = report.reply;
    // A bare "-1" is the service's own answer and is shown as such, not as an empty or unreadable
    // reply.
    if (reply == u"-1")
        return QStringLiteral("查询：服务回复 -1（没有这趟车的余票信息）");
    if (reply.isEmpty())
        return QStringLiteral("查询：服务的回复是空的");
    const QStringList c = cells(reply);
    // With tickets, the cell named is the first of seat, fallback and no-seat that shows them.
    // When only the fallback or the no-seat cell does, the seat cell follows in brackets.
    if (tickets) {
        // The same cells the decision looked at: the seat cell, else the no-seat cell.
        const bool seatCell =
            seats.seatColumn >= 0 && seats.seatColumn < c.size() && cellShowsTickets(c.at(seats.seatColumn));
        if (seatCell)
            return QStringLiteral("查询：有票！") + cellText(c, seats.seatColumn);
        const bool fallbackCell = seats.fallbackColumn >= 0 && seats.fallbackColumn < c.size() &&
                                  cellShowsTickets(c.at(seats.fallbackColumn));
        if (fallbackCell)
            return QStringLiteral("查询：有票！") + cellText(c, seats.fallbackColumn) + QStringLiteral("（") +
                   cellText(c, seats.seatColumn) + QStringLiteral("）");
        return QStringLiteral("查询：有票！") + cellText(c, seats.noSeatColumn) + QStringLiteral("（") +
               cellText(c, seats.seatColumn) + QStringLiteral("）");
    }
    // When the seat column lies beyond the reply's cells, the reply is no ticket row, and the
    // page's own words are given instead.
    if (seats.seatColumn >= c.size()) {
        const QString words = serviceWords(reply, true);
        return QStringLiteral("查询：回复里没有车次信息") +
               (words.isEmpty() ? QString() : QStringLiteral("——") + words);
    }
    QString line = QStringLiteral("查询：无票（") + cellText(c, seats.seatColumn);
    if (seats.fallbackColumn >= 0 && seats.fallbackColumn < c.size())
        line += QStringLiteral("，") + cellText(c, seats.fallbackColumn);
    // The no-seat cell is listed only when no-seat is allowed and it is not the seat column
    // already shown.
    if (seats.noSeatAllowed && seats.noSeatColumn != seats.seatColumn && seats.noSeatColumn < c.size())
        line += QStringLiteral("，") + cellText(c, seats.noSeatColumn);
    return line + QStringLiteral("）");
}

QString order(const ExchangeReport& report, int attempt, bool token) {
    const QString head = QStringLiteral("订单请求第%1次：").arg(attempt);
    // A token outranks everything else in the report; the login page comes next, then failure(),
    // then the reply's words.
    if (token)
        return head + QStringLiteral("拿到令牌，打开验证码窗口");
    if (report.loginPage)
        return head + QStringLiteral("登录已失效——服务转到了登录页；请按「重新登录」，登录后接着提交订单");
    QString why = failure(report);
    if (why.isEmpty()) {
        const QString words = serviceWords(report.reply, true);
        if (!words.isEmpty())
            why = QStringLiteral("服务回复「") + words + QStringLiteral("」");
        else if (report.reply.trimmed().isEmpty())
            why = QStringLiteral("服务的回复是空的");
        else
            why = QStringLiteral("回复里找不到令牌");
    }
    return head + QStringLiteral("没有令牌——") + why;
}

QString orderTrain(const QString& train, const QString& seatClass, bool fallback) {
    return QStringLiteral("下单：") + train + QStringLiteral(" ") + seatClass +
           (fallback ? QStringLiteral("（硬卧无票，改订硬座）") : QString());
}

QString choiceWait(const QStringList& waitedFor, const QStringList& unanswered, qint64 waitedMs, qint64 boundMs,
                   const QString& taken) {
    // For example, G1 and G3 waited for, G3 unanswered, 800 of 1000 ms and G1 taken give
    // "…等排在前面的G1、G3的回复800毫秒（最多等1000毫秒），G3没等到，G1有票，订G1".
    QString line = QStringLiteral("按先后顺序：等排在前面的%1的回复%2毫秒（最多等%3毫秒），")
                       .arg(waitedFor.join(u'、'))
                       .arg(waitedMs)
                       .arg(boundMs);
    if (!unanswered.isEmpty())
        line += unanswered.join(u'、') + QStringLiteral("没等到，");
    // When the taken train was not waited for, "都没有票" is said only if every train waited for
    // answered.
    if (waitedFor.contains(taken))
        line += taken + QStringLiteral("有票，");
    else if (unanswered.isEmpty())
        line += QStringLiteral("都没有票，");
    return line + QStringLiteral("订") + taken;
}

QString gaveUp(int attempts) {
    return QStringLiteral("放弃：%1次订单请求都没有拿到令牌").arg(attempts);
}

QString confirmation(const ExchangeReport& report, ConfirmationOutcome outcome) {
    const QString why = failure(report);
    switch (outcome) {
    // For a completed exchange with no failure, the status is shown and the page was not opened;
    // without completion and without an error text, the request is said to have failed.
    case ConfirmationOutcome::NoReply:
        // A gateway's or the service's error page after sending, or a redirect not followed, tells
        // as little as no reply.
        return (report.completed ? QStringLiteral("确认订单已发出，但服务没有给出结果（")
                                 : QStringLiteral("确认订单已发出，但没有收到回复（")) +
               (!why.isEmpty()     ? why
                : report.completed ? QStringLiteral("HTTP %1，转向的页面没有打开").arg(report.httpStatus)
                                   : QStringLiteral("请求失败")) +
               QStringLiteral("）：订单可能已经提交成功。再次提交之前，请先按「") + kUnpaidOrdersButton +
               QStringLiteral("」查看未完成订单");
    case ConfirmationOutcome::Failed:
        return QStringLiteral("确认订单失败：") + (why.isEmpty() ? QStringLiteral("请求失败") : why);
    case ConfirmationOutcome::LoginLost:
        return QStringLiteral("确认订单失败：登录已失效——服务转到了登录页；请按「重新登录」");
    case ConfirmationOutcome::CaptchaWrong:
        return QStringLiteral("确认订单：验证码输入有误——服务回复「") + serviceWords(report.reply, true) +
               QStringLiteral("」；请看新的验证码再输入一次");
    // A placed order falls through, so that the service's own words are shown.
    case ConfirmationOutcome::Placed:
        break;
    }
    const QString words = serviceWords(report.reply, true);
    if (words.isEmpty())
        return QStringLiteral("确认订单：服务已回复（HTTP %1），回复里没有说明").arg(report.httpStatus);
    return QStringLiteral("确认订单：服务回复「") + words + QStringLiteral("」");
}

QString keepAlive(const ExchangeReport& report) {
    const QString why = failure(report);
    if (!why.isEmpty())
        return QStringLiteral("保持登录失败：") + why;
    if (report.loginPage)
        return QStringLiteral("保持登录：登录已失效——服务转到了登录页；请按「重新登录」");
    // Here the whole page is not taken as words (false), so an ordinary page reads as "正常" and
    // only a message or a notice is quoted.
    const QString words = serviceWords(report.reply, false);
    if (!words.isEmpty())
        return QStringLiteral("保持登录：服务回复「") + words + QStringLiteral("」");
    return QStringLiteral("保持登录：正常");
}

QString unpaidOrders(const ExchangeReport& report, bool listed, const QString& train) {
    const QString head = QStringLiteral("核对未完成订单：");
    const QString look = QStringLiteral("请按「") + kUnpaidOrdersButton + QStringLiteral("」自己查看");
    const QString why = failure(report);
    if (!why.isEmpty())
        return head + QStringLiteral("没能打开未完成订单（") + why + QStringLiteral("），") + look;
    if (report.loginPage)
        return head + QStringLiteral("登录已失效，看不到未完成订单；") + look;
    if (listed)
        return head + QStringLiteral("列有 ") + train + QStringLiteral("，订单已在网站上");
    return head + QStringLiteral("没有找到 ") + train + QStringLiteral("——订单可能没有成功，") + look;
}

// The same cases in the same order as unpaidOrders(), in shorter words.
QString unpaidOrdersShort(const ExchangeReport& report, bool listed, const QString& train) {
    const QString why = failure(report);
    if (!why.isEmpty())
        return QStringLiteral("没能核对未完成订单（") + why + QStringLiteral("），请按右边的按钮查看");
    if (report.loginPage)
        return QStringLiteral("登录已失效，没能核对未完成订单：重新登录后会再核对");
    if (listed)
        return QStringLiteral("未完成订单里有 ") + train;
    return QStringLiteral("未完成订单里没有找到 ") + train + QStringLiteral("，订单可能没有成功，请按右边的按钮查看");
}

// Listed secret values are masked first, wherever they stand. Then a value after a password or
// cookie field name and "=" or ":" is masked up to the next blank, ";", "&" or comma. For example,
// "password=abc&x=1" becomes "password=***&x=1".
QString redact(const QString& line, const QStringList& secrets) {
    QString out = line;
    for (const QString& secret : secrets) {
        // Short values (a "1" of a flag cookie) would mask ordinary words; cookies worth hiding are long.
        if (secret.size() >= 6)
            out.replace(secret, QStringLiteral("***"));
    }
    static const QRegularExpression field(
        QStringLiteral(R"(((?:password|passwd|pwd|密码|cookie|jsessionid|bigipserver\w*)\s*[=:：]\s*)[^\s;&,，]+)"),
        QRegularExpression::CaseInsensitiveOption);
    // \1 keeps the field name and its separator, so the line still shows which field was masked.
    out.replace(field, QStringLiteral("\\1***"));
    return out;
}

} // namespace ActivityText
