/*
 * Turns a JsonValue into compact JSON text by a recursive walk that appends to one shared QString,
 * and supplies the real-number text that JsonValue::toText also uses. String values pass through
 * appendEscaped, which copies printable ASCII in runs and escapes everything else. Recursion stops
 * adding children at JsonText::kMaxDepth, leaving that container's brackets empty.
 */
#include "json/JsonText.h"
#include "json/JsonValue.h"

#include <QLocale>

#include <cmath>

namespace JsonText {

QString realText(double value) {
    if (!std::isfinite(value))
        return QStringLiteral("null");
    // QString::number drops the sign of a negative zero, which would read back as +0.
    if (value == 0 && std::signbit(value))
        return QStringLiteral("-0.0");
    // This is the shortest round-trip form. A whole number comes out without a point, e.g. 100.0
    // as "100", so ".0" is added to give "100.0". Text with an exponent already reads back as a
    // real and is left alone.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'E'))
        text += QLatin1String(".0");
    return text;
}

} // namespace JsonText

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

void appendEscaped(QString& out, const QString& text) {
    // Runs of characters written as themselves are appended whole.
    qsizetype runStart = 0;
    const auto flush = [&](qsizetype end) {
        if (end > runStart)
            out.append(QStringView(text).sliced(runStart, end - runStart));
    };
    // Each printable ASCII unit (32 to 126) extends the current run through the continue. Any
    // other unit, and "/", ends the run: the run is flushed before the escape is written, and a
    // new run starts after it.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const char* escape = nullptr;
        switch (c) {
        case u'"':
            escape = "\\\"";
            break;
        case u'\\':
            escape = "\\\\";
            break;
        case u'/':
            escape = "\\/";
            break;
        case 8:
            escape = "\\b";
            break;
        case 12:
            escape = "\\f";
            break;
        case 10:
            escape = "\\n";
            break;
        case 13:
            escape = "\\r";
            break;
        case 9:
            escape = "\\t";
            break;
        default:
            if (c >= 32 && c <= 126)
                continue;
        }
        flush(i);
        runStart = i + 1;
        if (escape) {
            out.append(QLatin1String(escape));
        } else {
            // Every other unit, surrogates included one by one, as \u and four upper-case digits.
            const char u[] = {'\\',
                              'u',
                              kHexDigits[(c >> 12) & 0xF],
                              kHexDigits[(c >> 8) & 0xF],
                              kHexDigits[(c >> 4) & 0xF],
                              kHexDigits[c & 0xF],
                              '\0'};
            out.append(QLatin1String(u));
        }
    }
    // Appends the run after the last escape, or the whole text when nothing needed escaping.
    flush(text.size());
}

void write(QString& out, const JsonValue& value, int depth) {
    using Kind = JsonValue::Kind;
    switch (value.kind()) {
    case Kind::None:
        return;
    case Kind::Null:
        out.append(QLatin1String("null"));
        return;
    case Kind::Boolean:
    case Kind::Integer:
    case Kind::Real:
        out.append(value.toText());
        return;
    case Kind::String:
        out.append(u'"');
        appendEscaped(out, value.toText());
        out.append(u'"');
        return;
    case Kind::Object: {
        out.append(u'{');
        // At depth kMaxDepth the container is written as {} with its entries left out; the top
        // level is depth 0.
        if (depth < JsonText::kMaxDepth) {
            const QStringList keys = value.keys();
            for (qsizetype i = 0; i < keys.size(); ++i) {
                if (i > 0)
                    out.append(u',');
                // Keys are written as they are, without escaping.
                out.append(u'"').append(keys[i]).append(QLatin1String("\":"));
                write(out, value.Item(keys[i]), depth + 1);
            }
        }
        out.append(u'}');
        return;
    }
    case Kind::Array: {
        out.append(u'[');
        if (depth < JsonText::kMaxDepth) {
            const int count = value.Count();
            // JsonValue numbers array items from 1, hence the loop from 1 to Count().
            for (int i = 1; i <= count; ++i) {
                if (i > 1)
                    out.append(u',');
                write(out, value.Item(i), depth + 1);
            }
        }
        out.append(u']');
        return;
    }
    }
}

} // namespace

QString toJson(const JsonValue& value) {
    QString out;
    write(out, value, 0);
    return out;
}
