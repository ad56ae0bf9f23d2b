#pragma once

#include <QString>

// The whole text of the first match of pattern in text, or "" when nothing matches.
//
// The pattern is Perl syntax (QRegularExpression), case-sensitive, matched once from the start.
// \w, \d and \s keep their ASCII meaning, so "\w+" takes letters, digits and underscores only.
// A pattern that does not compile matches nothing.
QString firstMatch(const QString& text, const QString& pattern);
