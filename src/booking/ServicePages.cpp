#include "booking/ServicePages.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <optional>

namespace ServicePages {

namespace {

// A page whose text (markup taken out) is no longer than this is a short notice; the service's
// pages that are asked for (passengers, the order form) run to thousands of characters.
constexpr qsizetype kShortPageChars = 400;

// The service's words on the short notice it gives a session it no longer knows, in place of the
// page asked for.
constexpr const char16_t* kLogInWords[] = {u"请登录", u"请先登录", u"请重新登录"};

QString withoutComments(const QString& page) {
    static const QRegularExpression comment(QStringLiteral("<!--.*?-->"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return QString(page).remove(comment);
}

// The page's markup alone: comments, scripts and styles taken out, so that a form or field that a
// script only mentions (or writes in a string) does not count as one the page carries.
QString markupOnly(const QString& page) {
    static const QRegularExpression code(QStringLiteral(R"(<(script|style)\b[^>]*>.*?</\1\s*>)"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::DotMatchesEverythingOption);
    return withoutComments(page).remove(code);
}

// The value of an attribute of one tag (the tag's text from "<" to ">"), HTML's few escapes of an
// address undone; nullopt when the tag has no such attribute.
std::optional<QString> attribute(const QString& tag, const QString& name) {
    const QRegularExpression pattern(QStringLiteral(R"re((?<=[\s"'/])%1\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))re")
                                         .arg(QRegularExpression::escape(name)),
                                     QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(tag);
    if (!m.hasMatch())
        return std::nullopt;
    QString value = m.captured(1) + m.captured(2) + m.captured(3);
    value.replace(QStringLiteral("&amp;"), QStringLiteral("&"), Qt::CaseInsensitive);
    return value.trimmed();
}

QStringList tags(const QString& markup, const char* element) {
    const QRegularExpression pattern(QStringLiteral("<%1\\b[^>]*>").arg(QLatin1String(element)),
                                     QRegularExpression::CaseInsensitiveOption);
    QStringList found;
    for (QRegularExpressionMatchIterator it = pattern.globalMatch(markup); it.hasNext();)
        found.append(it.next().captured(0));
    return found;
}

// The login form: a form that posts to the login action ("loginAction.do?method=login", however
// the address is written), or a password input named as the login form names it.
bool carriesLoginForm(const QString& page) {
    const QString markup = markupOnly(page);
    for (const QString& form : tags(markup, "form")) {
        const std::optional<QString> action = attribute(form, QStringLiteral("action"));
        if (!action)
            continue;
        const QUrl url(*action);
        if (url.path().endsWith(QLatin1String("/loginAction.do")) || url.path() == QLatin1String("loginAction.do")) {
            if (QUrlQuery(url).queryItemValue(QStringLiteral("method")) == QLatin1String("login"))
                return true;
        }
    }
    for (const QString& input : tags(markup, "input")) {
        if (attribute(input, QStringLiteral("name")) == QStringLiteral("user.password"))
            return true;
    }
    return false;
}

// What the service's pages set for a logged-in session.
bool saysLoggedIn(const QString& page) {
    static const QRegularExpression loggedIn(QStringLiteral(R"(\bisLogin\s*=\s*true\b)"));
    return loggedIn.match(page).hasMatch();
}

// A short notice whose words ask to log in. Script text stays in: such a notice is often an
// alert() followed by a move to the login page.
bool asksToLogIn(const QString& page) {
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    const QString text = withoutComments(page).remove(tag).simplified();
    if (text.size() > kShortPageChars)
        return false;
    for (const char16_t* words : kLogInWords) {
        if (text.contains(QStringView(words)))
            return true;
    }
    return false;
}

} // namespace

bool saysCaptchaWrong(const QString& page) {
    return page.contains(QStringView(kCaptchaWrongWords));
}

bool isLoginPage(const QString& page, const QString& finalUrl) {
    if (!finalUrl.isEmpty() && QUrl(finalUrl).path() == QStringView(kLoginAddressPath))
        return true;
    if (carriesLoginForm(page))
        return true;
    // A page that says its session is logged in is no notice to log in, whatever its words.
    return !saysLoggedIn(page) && asksToLogIn(page);
}

bool listsOrder(const QString& page, const QString& trainCode, const QString& rideDate) {
    if (trainCode.trimmed().isEmpty() || rideDate.trimmed().isEmpty())
        return false;
    const QRegularExpression code(QStringLiteral("(?<![A-Za-z0-9])") + QRegularExpression::escape(trainCode.trimmed()) +
                                  QStringLiteral("(?![A-Za-z0-9])"));
    static const QRegularExpression rowStart(QStringLiteral(R"(<tr\b)"), QRegularExpression::CaseInsensitiveOption);
    const QStringList rows = page.split(rowStart);
    for (const QString& row : rows) {
        if (row.contains(rideDate.trimmed()) && code.match(row).hasMatch())
            return true;
    }
    return false;
}

} // namespace ServicePages
