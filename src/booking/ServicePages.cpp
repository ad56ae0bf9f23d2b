#include "ServicePages.h"

#include <QRegularExpression>
#include <QUrl>

namespace ServicePages {

bool saysCaptchaWrong(const QString& page) {
    return page.contains(QStringView(kCaptchaWrongWords));
}

bool isLoginPage(const QString& page, const QString& finalUrl) {
    if (!finalUrl.isEmpty() && QUrl(finalUrl).path() == QStringView(kLoginAddressPath))
        return true;
    // The field as a form names it, quoted or not; a mention in a script's text does not count.
    static const QRegularExpression field(QStringLiteral(R"(\bname\s*=\s*["']?loginUser\.user_name(?=["'\s/>]))"),
                                          QRegularExpression::CaseInsensitiveOption);
    return field.match(page).hasMatch();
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
