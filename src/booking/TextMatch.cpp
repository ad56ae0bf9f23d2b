/*
 * Compiles the pattern anew on every call and returns the first match's whole text.
 */
#include "booking/TextMatch.h"

#include <QRegularExpression>

QString firstMatch(const QString& text, const QString& pattern) {
    const QRegularExpression expression(pattern);
    if (!expression.isValid())
        return {};
    return expression.match(text).captured(0);
}
