#pragma once

#include <QString>

// Pieces shared by the JSON reader and writer.
namespace JsonText {

// Objects and arrays nested deeper than this end where the limit is reached (the reader adds an
// error line); the writer writes nothing below it. Both recurse once per level, so the limit also
// bounds their stack use.
constexpr int kMaxDepth = 1000;

// The text of a real: the shortest decimal form that reads back to the same double, with "." as
// the decimal point whatever the locale, and always with ".", "e" or "E" so that it reads back as
// a real, not an integer. Values JSON cannot hold (infinities, NaN) are written as null.
QString realText(double value);

} // namespace JsonText
