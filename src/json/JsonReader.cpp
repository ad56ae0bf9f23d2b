// The lenient JSON reader. It never stops at the first problem: each problem becomes a line of
// the error text, and the reader returns as much of the tree as it has read.
//
// Choices where the reading rules leave one open:
//  - Text that ends inside an object or array ends that object or array there; what was read is
//    kept and the line "Unexpected end of text in object|array at position N" is added. The
//    enclosing objects and arrays go on as usual, so each of them meets the end and adds its own line.
//  - An inner object or array that ended early on a problem does not stop the enclosing one: it
//    goes on reading from where the inner one stopped, without a line of its own.
//  - A misspelt true, false or null inside an array leaves the position where it was; the array
//    ends there (the literal's own error line tells why) and the element is not appended.
//  - A number that runs up to the very end of the text is read like any other number; the
//    enclosing object or array then meets the end of the text.
//  - Nesting deeper than JsonText::kMaxDepth levels ends the whole read at that point with the
//    line "Nesting deeper than 1000 levels at position N"; every enclosing value keeps what it had
//    read, the unfinished inner levels included (the deepest kept level is 999, so the writer's text
//    of the result reads back without meeting the limit).
//  - Failure descriptions: "Invalid number" for number text that does not convert,
//    "Integer beyond 32 bits" for integer text outside the 32-bit range, "Duplicate key".

#include "json/JsonText.h"
#include "json/JsonValue.h"

#include <QLocale>

#include <algorithm>
#include <limits>

namespace {

QString g_errorText;

class Reader {
public:
    explicit Reader(const QString& text) : m_text(text), m_size(text.size()) {}

    JsonValue parse() {
        skipBlanks();
        const QChar c = at();
        if (c == u'{')
            return readObject(0);
        if (c == u'[')
            return readArray(0);
        g_errorText = QStringLiteral("Invalid JSON");
        return {};
    }

private:
    // The character at the position, or NUL past the end (the text's own NULs are never tokens
    // the reader acts on except as ordinary characters, so positions are always checked first).
    QChar at() const { return m_pos < m_size ? m_text[m_pos] : QChar(); }
    bool atEnd() const { return m_pos >= m_size; }
    QString position() const { return QString::number(m_pos + 1); }
    void error(const QString& line) { g_errorText += line + QLatin1String("\r\n"); }

    // Passes over blanks, parentheses and comments.
    void skipBlanks() {
        bool pending = false;
        bool inComment = false;
        bool block = false;
        for (; m_pos < m_size; ++m_pos) {
            const char16_t c = m_text[m_pos].unicode();
            switch (c) {
            case u'\r':
            case u'\n':
                if (!block) {
                    pending = false;
                    inComment = false;
                }
                break;
            case u'\t':
            case u' ':
            case u'(':
            case u')':
                break;
            case u'/':
                if (pending && block) {
                    pending = inComment = block = false; // a block comment ends
                } else if (pending) {
                    pending = false; // a line comment begins
                    inComment = true;
                } else if (!block) {
                    pending = true;
                    inComment = false;
                }
                break;
            case u'*':
                if (pending) {
                    pending = false; // a block comment begins
                    inComment = block = true;
                } else {
                    pending = true;
                }
                break;
            default:
                if (!inComment)
                    return;
            }
        }
    }

    // Reads one value into out; false when a number did not convert.
    bool readValue(JsonValue& out, int depth) {
        skipBlanks();
        switch (at().unicode()) {
        case u'{':
            if (!tooDeep(depth + 1))
                out = readObject(depth + 1);
            return true;
        case u'[':
            if (!tooDeep(depth + 1))
                out = readArray(depth + 1);
            return true;
        case u'"':
        case u'\'':
            out = JsonValue::string(readString());
            return true;
        case u't':
        case u'f':
            out = readBoolean();
            return true;
        case u'n':
            out = readNull();
            return true;
        default:
            return readNumber(out);
        }
    }

    // An object or array at this depth would pass the limit: the read ends here, and every
    // enclosing level keeps what it has read, the inner level it was reading included.
    bool tooDeep(int depth) {
        if (depth < JsonText::kMaxDepth)
            return false;
        error(QStringLiteral("Nesting deeper than %1 levels at position %2").arg(JsonText::kMaxDepth).arg(position()));
        m_stopped = true;
        return true;
    }

    JsonValue readObject(int depth) {
        JsonValue object = JsonValue::newObject();
        skipBlanks();
        ++m_pos; // the "{"
        for (;;) {
            skipBlanks();
            if (atEnd()) {
                error(QStringLiteral("Unexpected end of text in object at position ") + position());
                return object;
            }
            if (at() == u'}') {
                ++m_pos;
                return object;
            }
            if (at() == u',') {
                ++m_pos;
                skipBlanks();
            }
            const QString key = readKey();
            JsonValue value;
            const bool read = readValue(value, depth);
            if (m_stopped) {
                // The inner value that met the limit (none when it was this level's) is kept.
                if (!value.isNone())
                    object.add(key, value);
                return object;
            }
            if (!read) {
                error(m_numberFailure + QLatin1String(": ") + key);
                return object;
            }
            if (!object.add(key, value)) {
                error(QStringLiteral("Duplicate key: ") + key);
                return object;
            }
        }
    }

    JsonValue readArray(int depth) {
        JsonValue array = JsonValue::newArray();
        skipBlanks();
        ++m_pos; // the "["
        for (;;) {
            skipBlanks();
            if (atEnd()) {
                error(QStringLiteral("Unexpected end of text in array at position ") + position());
                return array;
            }
            if (at() == u']') {
                ++m_pos;
                return array;
            }
            if (at() == u',') {
                ++m_pos;
                skipBlanks();
            }
            const qsizetype before = m_pos;
            JsonValue value;
            const bool read = readValue(value, depth);
            if (m_stopped) {
                if (!value.isNone())
                    array.append(value);
                return array;
            }
            if (!read) {
                // The line quotes the text from where the number reading stopped.
                error(m_numberFailure + QLatin1String(": ") + m_text.mid(m_pos, 20));
                return array;
            }
            if (m_pos == before)
                return array; // a misspelt literal that did not move: its own line says why
            array.append(value);
        }
    }

    // Keys are copied from the text in runs: the characters between quotes, colons and blanks.
    QString readKey() {
        skipBlanks();
        QString key;
        bool inDouble = false;
        bool inSingle = false;
        qsizetype runStart = m_pos;
        const auto flush = [&] {
            appendRun(key, runStart, m_pos);
        };
        while (m_pos < m_size) {
            const char16_t c = m_text[m_pos].unicode();
            if (c == u'"' || c == u'\'') {
                flush();
                bool& inQuote = c == u'"' ? inDouble : inSingle;
                ++m_pos;
                if (inQuote) {
                    skipBlanks();
                    if (at() != u':' || atEnd()) {
                        error(QStringLiteral("Invalid Key at position ") + position() + QLatin1String(" : ") + key);
                        return key;
                    }
                }
                inQuote = !inQuote;
                runStart = m_pos;
            } else if (c == u':') {
                if (!inDouble && !inSingle) {
                    flush();
                    ++m_pos;
                    return key;
                }
                ++m_pos; // part of the key inside quotes
            } else if (c == u'\r' || c == u'\n' || c == u'\t' || c == u' ') {
                flush();
                ++m_pos; // dropped
                runStart = m_pos;
            } else {
                ++m_pos;
            }
        }
        flush();
        return key;
    }

    // Adds the text from begin to end to out; a first run is copied at its exact size.
    void appendRun(QString& out, qsizetype begin, qsizetype end) const {
        if (end <= begin)
            return;
        const QStringView run = QStringView(m_text).sliced(begin, end - begin);
        if (out.isEmpty())
            out = run.toString();
        else
            out.append(run);
    }

    QString readString() {
        skipBlanks();
        const QChar quote = at();
        ++m_pos;
        QString out;
        qsizetype runStart = m_pos;
        const auto flush = [&] {
            appendRun(out, runStart, m_pos);
        };
        while (m_pos < m_size) {
            const QChar c = m_text[m_pos];
            if (c == quote) {
                flush();
                ++m_pos;
                return out;
            }
            if (c != u'\\') {
                ++m_pos; // part of the current run
                continue;
            }
            flush();
            ++m_pos;
            runStart = m_pos;
            if (atEnd())
                break;
            const char16_t e = m_text[m_pos].unicode();
            switch (e) {
            case u'"':
            case u'\\':
            case u'/':
            case u'\'':
                out.append(QChar(e));
                ++m_pos;
                break;
            case u'b':
                out.append(QChar(8));
                ++m_pos;
                break;
            case u'f':
                out.append(QChar(12));
                ++m_pos;
                break;
            case u'n':
                out.append(QChar(10));
                ++m_pos;
                break;
            case u'r':
                out.append(QChar(13));
                ++m_pos;
                break;
            case u't':
                out.append(QChar(9));
                ++m_pos;
                break;
            case u'u': {
                ++m_pos;
                // The leading hexadecimal digits of the next four characters; none gives 0.
                char16_t code = 0;
                for (qsizetype i = m_pos; i < m_pos + 4 && i < m_size; ++i) {
                    const int digit = hexDigit(m_text[i]);
                    if (digit < 0)
                        break;
                    code = char16_t(code * 16 + digit);
                }
                out.append(QChar(code));
                m_pos = std::min(m_pos + 4, m_size);
                break;
            }
            default:
                break; // the backslash is dropped; e is read as an ordinary character
            }
            runStart = m_pos;
        }
        flush();
        return out;
    }

    static int hexDigit(QChar c) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (u >= u'a' && u <= u'f')
            return u - u'a' + 10;
        if (u >= u'A' && u <= u'F')
            return u - u'A' + 10;
        return -1;
    }

    bool readNumber(JsonValue& out) {
        skipBlanks();
        const qsizetype start = m_pos;
        bool isReal = false;
        while (m_pos < m_size) {
            const char16_t c = m_text[m_pos].unicode();
            if (c == u'.' || c == u'e' || c == u'E')
                isReal = true;
            else if (!((c >= u'0' && c <= u'9') || c == u'+' || c == u'-'))
                break;
            ++m_pos;
        }
        const QStringView number = QStringView(m_text).sliced(start, m_pos - start);
        bool ok = false;
        if (isReal) {
            const double value = QLocale::c().toDouble(number, &ok);
            if (ok) {
                out = JsonValue::real(value);
                return true;
            }
            m_numberFailure = QStringLiteral("Invalid number");
            return false;
        }
        const qlonglong wide = number.toLongLong(&ok);
        if (ok && wide >= std::numeric_limits<qint32>::min() && wide <= std::numeric_limits<qint32>::max()) {
            out = JsonValue::integer(qint32(wide));
            return true;
        }
        const bool digitsOnly =
            !number.isEmpty() && number.count(u'+') + number.count(u'-') <= 1 &&
            std::all_of(number.begin() + ((number.front() == u'+' || number.front() == u'-') ? 1 : 0), number.end(),
                        [](QChar c) { return c.isDigit(); }) &&
            number.size() > ((number.front() == u'+' || number.front() == u'-') ? 1 : 0);
        m_numberFailure = digitsOnly ? QStringLiteral("Integer beyond 32 bits") : QStringLiteral("Invalid number");
        return false;
    }

    JsonValue readBoolean() {
        skipBlanks();
        if (QStringView(m_text).sliced(m_pos).startsWith(u"true")) {
            m_pos += 4;
            return JsonValue::boolean(true);
        }
        if (QStringView(m_text).sliced(m_pos).startsWith(u"false")) {
            m_pos += 5;
            return JsonValue::boolean(false);
        }
        error(QStringLiteral("Invalid Boolean at position ") + position() + QLatin1String(" : ") + m_text.mid(m_pos));
        return JsonValue::boolean(false);
    }

    JsonValue readNull() {
        skipBlanks();
        if (QStringView(m_text).sliced(m_pos).startsWith(u"null")) {
            m_pos += 4;
            return JsonValue::null();
        }
        error(QStringLiteral("Invalid null value at position ") + position() + QLatin1String(" : ") +
              m_text.mid(m_pos));
        return {};
    }

    const QString& m_text;
    const qsizetype m_size;
    qsizetype m_pos = 0;
    bool m_stopped = false; // the depth limit was reached: every level returns what it has
    QString m_numberFailure;
};

} // namespace

JsonValue parseJson(const QString& text) {
    g_errorText.clear();
    Reader reader(text);
    return reader.parse();
}

QString jsonErrorText() {
    return g_errorText;
}
