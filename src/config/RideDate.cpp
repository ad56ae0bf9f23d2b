/*
 * Converts dates to and from kFormat text; reading trims surrounding spaces before parsing.
 */
#include "config/RideDate.h"

namespace RideDate {

QString toText(const QDate& date) {
    return date.toString(QLatin1String(kFormat));
}

QDate fromText(const QString& text) {
    return QDate::fromString(text.trimmed(), QLatin1String(kFormat));
}

} // namespace RideDate
