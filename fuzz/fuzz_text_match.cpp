// libFuzzer target for firstMatch with any pattern and any text.
//
// Nothing may crash or hang. A match is a piece of the text; a pattern that does not compile
// matches nothing; and the pattern read as a literal (escaped) matches exactly when the text holds
// it, giving the pattern itself. (An unpaired surrogate cannot occur: the input is decoded from UTF-8.)
//
// Input layout (FuzzedDataProvider): the pattern, then the rest as the text (both UTF-8).

#include "FuzzSupport.h"
#include "booking/TextMatch.h"

#include <QRegularExpression>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

namespace {

// A pattern that matches the text itself: letters and digits as they are, every other character
// as \x{...} of its code point. (QRegularExpression::escape writes NUL as "\0", which reads as an
// octal escape together with the digits that follow it, so "\0" + "1" matches U+0001.)
QString literalPattern(const QString& text) {
    QString pattern;
    for (const char32_t c : text.toUcs4()) {
        if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'))
            pattern += QChar(char16_t(c));
        else
            pattern += QStringLiteral("\\x{%1}").arg(uint(c), 0, 16);
    }
    return pattern;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const QString pattern = QString::fromStdString(input.ConsumeRandomLengthString(256));
    const QString text = QString::fromStdString(input.ConsumeRemainingBytesAsString());
    const QString detail = Fuzz::visible(pattern) + u' ' + Fuzz::visible(text.left(300));

    const QString match = firstMatch(text, pattern);
    Fuzz::check(match.isEmpty() || text.contains(match), "match is no piece of the text",
                Fuzz::visible(match) + u' ' + detail);
    if (!QRegularExpression(pattern).isValid())
        Fuzz::check(match.isEmpty(), "a pattern that does not compile matched", detail);

    const QString literal = firstMatch(text, literalPattern(pattern));
    const QString expected = text.contains(pattern) ? pattern : QString();
    Fuzz::check(literal == expected, "literal pattern matched wrongly", Fuzz::visible(literal) + u' ' + detail);
    return 0;
}
