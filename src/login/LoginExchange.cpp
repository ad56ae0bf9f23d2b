/*
 * Builds the GBK percent-encoded login form, sorts a reply by the two markers, computes the
 * doubling repost pause and writes the message that ends a run of reposts. The message draws on
 * pageMessage, which tries a script message, an error-like element and the title in turn, each cut
 * to kDetailLimit characters by captured(). The finished message goes through withoutPassword
 * last.
 */
#include "login/LoginExchange.h"

#include <QRegularExpression>
#include <QStringEncoder>

namespace LoginExchange {

namespace {

const QString kMask = QStringLiteral("******");
constexpr qsizetype kDetailLimit = 80;

bool isUnreserved(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// The first capture of pattern in text, tags taken out and blanks folded, at most kDetailLimit characters.
QString captured(const QString& text, const QRegularExpression& pattern) {
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return {};
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // The last capture is taken so that the marked-element pattern yields its content in group 2,
    // not the tag name in group 1; the other two patterns have only group 1. A capture of 100
    // characters comes out as its first 80 and an ellipsis.
    QString detail = match.captured(match.lastCapturedIndex()).remove(tag).simplified();
    if (detail.size() > kDetailLimit)
        detail = detail.left(kDetailLimit) + QStringLiteral("…");
    return detail;
}

// What the page says of itself: a script's message, an element marked as an error or a tip, or its title.
QString pageMessage(const QString& reply) {
    static const QRegularExpression scriptMessage(QStringLiteral(R"(message\s*=\s*["']([^"']+)["'])"));
    // Matches an element whose class contains error, tips or msg. Its content runs lazily, across
    // lines, up to the closing tag of the same name through the backreference.
    static const QRegularExpression marked(
        QStringLiteral(R"(<(\w+)[^>]*class\s*=\s*["'][^"']*(?:error|tips|msg)[^"']*["'][^>]*>(.*?)</\1>)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression title(QStringLiteral(R"(<title[^>]*>(.*?)</title>)"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption);
    // The first pattern that gives non-empty text wins, so a script message is preferred over a
    // marked element, and both over the title.
    for (const QRegularExpression* pattern : {&scriptMessage, &marked, &title}) {
        const QString detail = captured(reply, *pattern);
        if (!detail.isEmpty())
            return detail;
    }
    return {};
}

} // namespace

QString encodeFormValue(const QString& value) {
    QStringEncoder gbk("GBK");
    const QByteArray bytes = gbk.encode(value);
    QString encoded;
    // Each byte takes at most three characters, e.g. "a b" becomes "a%20b", and a character
    // outside ASCII, two GBK bytes, becomes six.
    encoded.reserve(bytes.size() * 3);
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte)) {
            encoded += QLatin1Char(c);
        } else {
            encoded += QLatin1Char('%');
            encoded += QLatin1Char(kHex[byte >> 4]);
            encoded += QLatin1Char(kHex[byte & 0x0F]);
        }
    }
    return encoded;
}

QString body(const QString& user, const QString& password, const QString& code) {
    return QStringLiteral("loginUser.user_name=") + encodeFormValue(user) +
           QStringLiteral("&nameErrorFocus=&user.password=") + encodeFormValue(password) +
           QStringLiteral("&passwordErrorFocus=&randCode=") + encodeFormValue(code) +
           QStringLiteral("&randErrorFocus=");
}

Outcome classify(const QString& reply) {
    // The logged-in marker is checked first, so a reply carrying both markers counts as logged in.
    if (reply.contains(QStringView(kLoggedInMarker)))
        return Outcome::LoggedIn;
    if (reply.contains(QStringView(kCaptchaWrongMarker)))
        return Outcome::CaptchaWrong;
    return Outcome::Neither;
}

int repostPauseMs(int repost, int firstMs, int longestMs) {
    if (firstMs <= 0)
        return 0;
    // Doubling runs in 64 bits and stops once the pause reaches longestMs, so it cannot overflow.
    // With 250 and 4000, repost 3 gives 500, then 1000, so 1000; repost 10 stops at 4000.
    qint64 pause = firstMs;
    for (int n = 1; n < repost && pause < longestMs; ++n)
        pause *= 2;
    // The cap is at least firstMs, so a longestMs below firstMs still gives firstMs for every
    // repost.
    return int(qMin<qint64>(pause, qMax(firstMs, longestMs)));
}

QString withoutPassword(const QString& reply, const QString& password) {
    if (password.isEmpty())
        return reply;
    QString result = reply;
    // The typed form is replaced first. The escaped and encoded forms differ from it only when the
    // password holds characters that HTML or the form encoding rewrite.
    for (const QString& form : {password, password.toHtmlEscaped(), encodeFormValue(password)})
        result.replace(form, kMask);
    return result;
}

QString giveUpMessage(const LastAttempt& last, const QString& password) {
    const QString retried = QStringLiteral("已连续自动重试%1次，").arg(kRepostLimit);
    QString detail;
    if (last.failed) {
        // The error is cut to kDetailLimit characters, without an ellipsis.
        detail = retried + QStringLiteral("请求没有成功：") + last.error.left(kDetailLimit) + QStringLiteral("。");
    } else {
        const QString said = pageMessage(last.reply);
        // An HTTP error status is reported ahead of an empty page or the page's message; the
        // page's own message is appended when it has one.
        if (last.httpStatus >= 400) {
            detail = retried + QStringLiteral("服务返回了错误页（HTTP %1）").arg(last.httpStatus) +
                     (said.isEmpty() ? QString() : QStringLiteral("：“") + said + QStringLiteral("”")) +
                     QStringLiteral("。");
        } else if (last.reply.trimmed().isEmpty()) {
            detail = retried + QStringLiteral("服务返回了空白页。");
        } else if (!said.isEmpty()) {
            detail = retried + QStringLiteral("服务的回复是：“") + said + QStringLiteral("”。");
        } else {
            detail = retried + QStringLiteral("服务的回复中没有登录结果。");
        }
    }
    // Masking runs over the whole message, so a password echoed in the page's message or in the
    // error text is hidden as well.
    return withoutPassword(QStringLiteral("登录失败，请稍后重试。\n") + detail, password);
}

} // namespace LoginExchange
