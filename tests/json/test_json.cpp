// Tests of the lenient JSON reader and the compact writer (JsonValue, parseJson, toJson).
//
// Expected values are written out from the reading and writing rules, never taken from the
// code's own output. Values are checked through the public lookups (kind, Count, Item, keys,
// toText) by describe(), which spells a tree as a short text that a row can state.

#include "json/JsonValue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

QString T(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// A tree as text: {key:value,...}, [value,...], "string", i<integer>, r<real>, true, false, null, none.
// Objects list their keys in the order keys() gives them and fetch each value with Item(key);
// arrays fetch Item(1) to Item(Count()). A count that disagrees with the entries shows as "!count".
QString describe(const JsonValue& v) {
    // Each kind maps to one fixed spelling, and containers recurse, so a tree such as
    // {"a":[1,true]} comes out as {a:[i1,true]}. The "i" and "r" prefixes keep an Integer 1 apart
    // from a Real 1.0, which prints as "r1".
    switch (v.kind()) {
    case JsonValue::Kind::None:
        return QStringLiteral("none");
    case JsonValue::Kind::Null:
        return QStringLiteral("null");
    case JsonValue::Kind::Boolean:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case JsonValue::Kind::Integer:
        return QLatin1Char('i') + QString::number(v.toInt());
    case JsonValue::Kind::Real:
        // Seventeen significant digits tell any two distinct doubles apart, and the 'g' format
        // drops trailing zeros, so 1.50 prints as "r1.5" and 1e3 prints as "r1000".
        return QLatin1Char('r') + QString::number(v.toReal(), 'g', 17);
    case JsonValue::Kind::String:
        return QLatin1Char('"') + v.toText() + QLatin1Char('"');
    case JsonValue::Kind::Object: {
        const QStringList keys = v.keys();
        QStringList parts;
        for (const QString& key : keys)
            parts << key + QLatin1Char(':') + describe(v.Item(key));
        // When keys() and Count() disagree, the closing brace becomes "!count}". No expected tree
        // contains that text, so a wrong count fails the row's compare without needing a separate
        // check.
        return QLatin1Char('{') + parts.join(QLatin1Char(',')) + (keys.size() == v.Count() ? "}" : "!count}");
    }
    case JsonValue::Kind::Array: {
        QStringList parts;
        // Item(int) is 1-based, so a container is walked from 1 to Count() inclusive. The
        // itemFailures rows show that index 0 and index Count()+1 find nothing.
        for (int i = 1; i <= v.Count(); ++i)
            parts << describe(v.Item(i));
        return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    }
    // This is reached only if kind() returns a value outside the listed enumerators. "?" matches
    // no expected tree, so such a value fails the compare.
    return QStringLiteral("?");
}

// The error lines of the last parse, each without its "\r\n"; fails the test when the error text
// does not end in "\r\n".
QStringList errorLines() {
    // jsonErrorText() holds the errors of the most recent parseJson call only, so this must run
    // right after the parse under test.
    const QString text = jsonErrorText();
    if (text.isEmpty())
        return {};
    // A text that lacks the final CRLF comes back as a single wrapper line holding the raw text. A
    // line-count compare then fails, and the failure message shows what the reader produced.
    if (!text.endsWith(QLatin1String("\r\n")))
        return {QStringLiteral("<error text without final CRLF: %1>").arg(text)};
    // Splitting "x\r\ny\r\n" gives "x", "y" and an empty part. The empty part after the last CRLF
    // is dropped, which leaves two lines.
    QStringList lines = text.split(QLatin1String("\r\n"));
    lines.removeLast();
    return lines;
}

// A scalar or none has depth 0, and each object or array is one more than its deepest child. For
// [[1],{}], the inner [1] and {} are both 1, so the outer array is 2.
int depthOf(const JsonValue& v) {
    int deepest = 0;
    if (v.isObject()) {
        for (const QString& key : v.keys())
            deepest = std::max(deepest, depthOf(v.Item(key)));
        return deepest + 1;
    }
    if (v.isArray()) {
        for (int i = 1; i <= v.Count(); ++i)
            deepest = std::max(deepest, depthOf(v.Item(i)));
        return deepest + 1;
    }
    return 0;
}

// Returns true if the value or any member at any depth is of kind None. The suite test uses it to
// skip the rewrite check, because the writer leaves none-valued members empty.
bool holdsNone(const JsonValue& v) {
    if (v.isNone())
        return true;
    if (v.isObject()) {
        for (const QString& key : v.keys())
            if (holdsNone(v.Item(key)))
                return true;
    }
    if (v.isArray()) {
        for (int i = 1; i <= v.Count(); ++i)
            if (holdsNone(v.Item(i)))
                return true;
    }
    return false;
}

// A train-list element as the service sends it, in the service's member order.
QString trainJson(const QString& id, const QString& code, const QString& from, const QString& to, const QString& start,
                  const QString& end) {
    // QString::arg with several strings fills %1 to %6 in order. That is why the argument order
    // (to, end, id, from, start, code) differs from the parameter order: %3, for example, receives
    // id, which lands under "id".
    return QStringLiteral(R"({"end_station_name":"%1","end_time":"%2","id":"%3","start_station_name":"%4",)"
                          R"("start_time":"%5","value":"%6"})")
        .arg(to, end, id, from, start, code);
}

// ---- A strict scanner for valid JSON, used to sort the JSONTestSuite "y_" files by content. ----

struct SuiteFacts {
    bool scanned = false;        // the scanner read the whole text as strict JSON
    bool scalarRoot = false;     // the root is neither object nor array
    bool wideInteger = false;    // an integer literal outside the 32-bit range
    bool duplicateKey = false;   // an object names one key twice
    bool keyNotVerbatim = false; // a key holds an escape or a blank, which the reader does not keep as written
};

// This is a recursive-descent reader for strict JSON that builds no tree. It only records
// SuiteFacts, which decide whether a valid suite file can be compared with QJsonDocument or must
// be set aside.
class StrictScanner {
public:
    explicit StrictScanner(const QString& text) : m_text(text) {}

    // scalarRoot is decided from the first non-blank character before any parsing starts. scanned
    // is true only if one value parses and nothing but whitespace follows it. For empty text,
    // scalarRoot is false and number() finds no characters, so scanned is false.
    SuiteFacts scan() {
        skipWhitespace();
        m_facts.scalarRoot = m_pos < m_text.size() && m_text[m_pos] != u'{' && m_text[m_pos] != u'[';
        m_facts.scanned = value();
        skipWhitespace();
        m_facts.scanned = m_facts.scanned && m_pos == m_text.size();
        return m_facts;
    }

private:
    // Past the end this returns a null QChar, which equals none of the characters the callers test
    // for. Callers can therefore compare without checking bounds first.
    QChar at() const { return m_pos < m_text.size() ? m_text[m_pos] : QChar(); }
    // Only the four JSON whitespace characters are skipped. Comments and parentheses, which the
    // lenient reader treats as blanks, stop the strict scan.
    void skipWhitespace() {
        while (m_pos < m_text.size() && (at() == u' ' || at() == u'\t' || at() == u'\n' || at() == u'\r'))
            ++m_pos;
    }
    // The position advances only on a full match of the word. Whatever follows the word is judged
    // by the caller's separator or end-of-text test.
    bool literal(const char16_t* word) {
        const QStringView w(word);
        if (!QStringView(m_text).sliced(m_pos).startsWith(w))
            return false;
        m_pos += w.size();
        return true;
    }
    // Returns the raw text between the quotes, escapes undecoded.
    bool string(QString* raw) {
        // A backslash skips two characters so that an escaped quote does not end the string. Text
        // with no closing quote returns false. The raw text stays undecoded so that object() can
        // see escapes as written.
        if (at() != u'"')
            return false;
        const qsizetype start = ++m_pos;
        while (m_pos < m_text.size() && at() != u'"')
            m_pos += at() == u'\\' ? 2 : 1;
        if (m_pos >= m_text.size())
            return false;
        if (raw)
            *raw = m_text.mid(start, m_pos - start);
        ++m_pos;
        return true;
    }
    // This consumes any run of sign, digit, dot and exponent characters without checking their
    // order. All it needs to learn is whether the literal is an integer and whether it fits in 32
    // bits.
    bool number() {
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && QStringLiteral("+-0123456789.eE").contains(at()))
            ++m_pos;
        const QString text = m_text.mid(start, m_pos - start);
        if (text.isEmpty())
            return false;
        // Only a literal with no dot and no exponent counts as an integer. "2147483648" converts
        // to qlonglong but exceeds the qint32 maximum. "-99999999999999999999" fails toLongLong,
        // so ok is false. Both cases set wideInteger.
        if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'E')) {
            bool ok = false;
            const qlonglong v = text.toLongLong(&ok);
            if (!ok || v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
                m_facts.wideInteger = true;
        }
        return true;
    }
    // The first character picks the rule. Anything that is not a brace, bracket, quote or literal
    // letter is tried as a number, and a run of zero number characters fails.
    bool value() {
        skipWhitespace();
        const QChar c = at();
        if (c == u'{')
            return object();
        if (c == u'[')
            return array();
        if (c == u'"')
            return string(nullptr);
        if (c == u't')
            return literal(u"true");
        if (c == u'f')
            return literal(u"false");
        if (c == u'n')
            return literal(u"null");
        return number();
    }
    // Skips the opening brace, accepts "{}" at once, then loops over key, colon, value, and
    // finally either "}" or a comma. seen holds the decoded keys read so far, used to detect
    // repeats.
    bool object() {
        ++m_pos;
        QStringList seen;
        skipWhitespace();
        if (at() == u'}') {
            ++m_pos;
            return true;
        }
        for (;;) {
            skipWhitespace();
            QString raw;
            if (!string(&raw))
                return false;
            // The lenient reader keeps key escapes as written and drops blanks ("key escapes kept
            // as written", "blank inside key"). Such keys would differ from Qt's decoded keys, so
            // the file is flagged.
            if (raw.contains(u'\\') || raw.contains(u' ') || raw.contains(u'\t'))
                m_facts.keyNotVerbatim = true;
            // Decode the key the strict way to find repeats written differently.
            const QJsonDocument decoded = QJsonDocument::fromJson("[\"" + raw.toUtf8() + "\"]");
            const QString key = decoded.array().at(0).toString();
            if (seen.contains(key))
                m_facts.duplicateKey = true;
            seen << key;
            skipWhitespace();
            if (at() != u':')
                return false;
            ++m_pos;
            if (!value())
                return false;
            skipWhitespace();
            if (at() == u'}') {
                ++m_pos;
                return true;
            }
            if (at() != u',')
                return false;
            ++m_pos;
        }
    }
    // Arrays follow the same loop as objects but without keys: a value, then either "]" or a
    // comma. An empty "[]" is accepted before the loop starts.
    bool array() {
        ++m_pos;
        skipWhitespace();
        if (at() == u']') {
            ++m_pos;
            return true;
        }
        for (;;) {
            if (!value())
                return false;
            skipWhitespace();
            if (at() == u']') {
                ++m_pos;
                return true;
            }
            if (at() != u',')
                return false;
            ++m_pos;
        }
    }

    // Only a reference to the constructor's text is kept, so the text must outlive the scanner. In
    // the suite test, StrictScanner(text).scan() finishes within one expression.
    const QString& m_text;
    qsizetype m_pos = 0;
    SuiteFacts m_facts;
};

// Structural comparison with Qt's strict reader: objects by keys and values, arrays elementwise,
// strings exactly, numbers numerically. Gives the path of the first difference, or "".
QString difference(const JsonValue& ours, const QJsonValue& theirs, const QString& path) {
    // The switch follows Qt's type, and each recursion extends the path, for example
    // $.items[2].id. Array positions in the path are 1-based, matching Item.
    switch (theirs.type()) {
    case QJsonValue::Object: {
        if (!ours.isObject())
            return path + QStringLiteral(": object expected, got ") + describe(ours);
        const QJsonObject object = theirs.toObject();
        // Counts are compared first, so an extra key is reported before any member is walked.
        // After that, every key in Qt's object must be found through Item(key, &ok).
        if (ours.Count() != object.size())
            return path + QStringLiteral(": %1 keys, expected %2").arg(ours.Count()).arg(object.size());
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool ok = false;
            const JsonValue member = ours.Item(it.key(), &ok);
            // A missing key gives ok true and a none value (row "key missing is no failure").
            // Testing ok alone would therefore not catch it, so isNone is checked as well.
            if (!ok || member.isNone())
                return path + QStringLiteral(": key missing: ") + it.key();
            const QString d = difference(member, it.value(), path + QLatin1Char('.') + it.key());
            if (!d.isEmpty())
                return d;
        }
        return {};
    }
    case QJsonValue::Array: {
        if (!ours.isArray())
            return path + QStringLiteral(": array expected, got ") + describe(ours);
        const QJsonArray array = theirs.toArray();
        if (ours.Count() != array.size())
            return path + QStringLiteral(": %1 elements, expected %2").arg(ours.Count()).arg(array.size());
        for (int i = 0; i < array.size(); ++i) {
            // QJsonArray is 0-based and Item is 1-based, hence i + 1 both in the lookup and in the
            // path.
            const QString d = difference(ours.Item(i + 1), array.at(i), path + QStringLiteral("[%1]").arg(i + 1));
            if (!d.isEmpty())
                return d;
        }
        return {};
    }
    case QJsonValue::String:
        if (ours.kind() != JsonValue::Kind::String || ours.toText() != theirs.toString())
            return path + QStringLiteral(": string expected, got ") + describe(ours);
        return {};
    case QJsonValue::Double:
        // Qt keeps every number as a double. Either of our numeric kinds is accepted and compared
        // through toReal(), so our i3 matches Qt's 3.0.
        if ((ours.kind() != JsonValue::Kind::Integer && ours.kind() != JsonValue::Kind::Real) ||
            ours.toReal() != theirs.toDouble())
            return path + QStringLiteral(": number %1 expected, got ").arg(theirs.toDouble(), 0, 'g', 17) +
                   describe(ours);
        return {};
    case QJsonValue::Bool:
        if (ours.kind() != JsonValue::Kind::Boolean || ours.toBool() != theirs.toBool())
            return path + QStringLiteral(": boolean expected, got ") + describe(ours);
        return {};
    case QJsonValue::Null:
        if (ours.kind() != JsonValue::Kind::Null)
            return path + QStringLiteral(": null expected, got ") + describe(ours);
        return {};
    // Undefined leaves the switch and reaches the final return, which reports it as a difference.
    case QJsonValue::Undefined:
        break;
    }
    return path + QStringLiteral(": undefined value in Qt's tree");
}

} // namespace

// This declaration is what lets JsonValue serve as a QTest data column, as writeScalars_data uses
// it.
Q_DECLARE_METATYPE(JsonValue)

class TestJson : public QObject {
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void arrayFailureQuotesTextAfterNumber_data();
    void arrayFailureQuotesTextAfterNumber();
    void readStringEscapes_data();
    void readStringEscapes();
    void writeScalars_data();
    void writeScalars();
    void writeStringEscapes_data();
    void writeStringEscapes();
    void writeObjectReadFromLenientText();
    void writeNoValue();
    void readBackWhatWasWritten();
    void realsReadBackAsReals_data();
    void realsReadBackAsReals();
    void workedExample();
    void trainListAsTheClientReadsIt();
    void truncatedReply();
    void storedChoiceCutShort();
    void sharedReferences();
    void itemFailures_data();
    void itemFailures();
    void addRefusesPresentKey();
    void errorTextStartsEmptyOnEachParse();
    void deepNesting_data();
    void deepNesting();
    void jsonTestSuite();
};

// ---------------------------------------------------------------------------------------------
// Reading: one row per rule. "tree" is describe() of the result; "error" is checked as "mode" says:
// exact (the whole error text), lines (error lines counted, the last ending with "error").

void TestJson::read_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("error");

    // In exact mode the whole error text is compared, and the line count is checked too, except
    // for "Invalid JSON", which has no CRLF. In lines mode the count is checked and the last line
    // must end with the given text. In prefix mode the count is checked and the first line must
    // match exactly.
    const QString exact = QStringLiteral("exact");
    const QString lines = QStringLiteral("lines");
    const QString prefix = QStringLiteral("prefix"); // first line given; count checked

    // Edge cases of the reading rules.
    QTest::newRow("empty items") << T("{items:[]}") << T("{items:[]}") << exact << 0 << QString();
    QTest::newRow("one item") << T(R"({items:[{"id":"a","value":"b"}]})") << T(R"({items:[{id:"a",value:"b"}]})")
                              << exact << 0 << QString();
    // Parentheses around the root are skipped like blanks, and single quotes delimit strings just
    // as double quotes do.
    QTest::newRow("blanks parentheses single quotes")
        << T(" ( {'a':'x'} ) ") << T(R"({a:"x"})") << exact << 0 << QString();
    // A missing comma between members is accepted without any error line.
    QTest::newRow("missing comma") << T(R"({"a":1 "b":2})") << T("{a:i1,b:i2}") << exact << 0 << QString();
    // Blanks inside a key are dropped, so "start time" is stored as starttime.
    QTest::newRow("blank inside key") << T(R"({"start time":1})") << T("{starttime:i1}") << exact << 0 << QString();
    // The value after a key with no colon is still stored under that key. The error line is
    // compared in full.
    QTest::newRow("quoted key without colon")
        << T(R"({"a" "x"})") << T(R"({a:"x"})") << exact << 1 << T("Invalid Key at position 6 : a\r\n");
    // For a repeated key the first value stays. The next row shows that reading also stops at the
    // repeat: b:3 after it is lost.
    QTest::newRow("duplicate key") << T(R"({"a":1,"a":2})") << T("{a:i1}") << lines << 1 << T(": a");
    QTest::newRow("duplicate key ends object") << T(R"({"a":1,"a":2,"b":3})") << T("{a:i1}") << lines << 1 << T(": a");
    // An integer outside 32 bits drops its member. The error line ends with the member's key.
    QTest::newRow("integer beyond 32 bits") << T(R"({"a":2147483648})") << T("{}") << lines << 1 << T(": a");
    QTest::newRow("integer far beyond 64 bits")
        << T(R"({"b":1,"a":-99999999999999999999})") << T("{b:i1}") << lines << 1 << T(": a");
    // Both qint32 bounds are inclusive and read without error.
    QTest::newRow("smallest integer") << T(R"({"a":-2147483648,"b":2147483647})") << T("{a:i-2147483648,b:i2147483647}")
                                      << exact << 0 << QString();
    // In an array, an out-of-range integer ends that array, so 3 is lost. The error quotes the
    // text after the consumed number, ",3]".
    QTest::newRow("integer just below 32 bits")
        << T(R"([1,-2147483649,3])") << T("[i1]") << exact << 1 << T("Integer beyond 32 bits: ,3]\r\n");
    QTest::newRow("integers and reals") << T(R"({"a":-7,"b":1.50,"c":1e3})") << T("{a:i-7,b:r1.5,c:r1000}") << exact
                                        << 0 << QString();
    // "+3" reads as the integer 3 and "-0" as the integer 0. "1.0" has a dot, so it is a real that
    // prints as r1.
    QTest::newRow("more reals") << T("[-0.5,1E3,2.5e-1,1.0,+3,-0]") << T("[r-0.5,r1000,r0.25,r1,i3,i0]") << exact << 0
                                << QString();
    QTest::newRow("u escape") << T(R"({"a":"\u4EAC"})") << T(R"({a:"京"})") << exact << 0 << QString();
    // For an unknown escape the backslash is dropped and the character after it is kept.
    QTest::newRow("unknown escape drops backslash")
        << T(R"({"a":"\q\x\a"})") << T(R"({a:"qxa"})") << exact << 0 << QString();
    QTest::newRow("both kinds of comment")
        << T("{\"a\":/* note */true // rest\n}") << T("{a:true}") << exact << 0 << QString();
    // Empty text gives none and "Invalid JSON" with no CRLF. That is why read() skips the line
    // count for this message.
    QTest::newRow("empty text") << QString() << T("none") << exact << 0 << T("Invalid JSON");
    // Reading ends once the root closes. Anything after it, balanced or not, is ignored and raises
    // no error.
    QTest::newRow("tail not read") << T("[1,2] tail") << T("[i1,i2]") << exact << 0 << QString();
    QTest::newRow("unbalanced tail not read") << T("{a:1}]]} {") << T("{a:i1}") << exact << 0 << QString();

    // The root must be an object or an array.
    QTest::newRow("blanks only") << T(" \r\n\t ") << T("none") << exact << 0 << T("Invalid JSON");
    QTest::newRow("comment only") << T("// nothing\n/* here */") << T("none") << exact << 0 << T("Invalid JSON");
    // Scalar roots are refused even though they are valid JSON: only "{" or "[" may open the text.
    QTest::newRow("scalar root") << T("42") << T("none") << exact << 0 << T("Invalid JSON");
    QTest::newRow("string root") << T(R"("x")") << T("none") << exact << 0 << T("Invalid JSON");
    QTest::newRow("true root") << T("true") << T("none") << exact << 0 << T("Invalid JSON");
    // Comments and a parenthesis before the root are skipped before the root's first character is
    // examined.
    QTest::newRow("comment before root") << T("// c\n/* d */ ({a:1})") << T("{a:i1}") << exact << 0 << QString();

    // skipBlanks: comments, lone "/" and "*", parentheses.
    QTest::newRow("line comment to LF") << T("[1,// two\n2]") << T("[i1,i2]") << exact << 0 << QString();
    QTest::newRow("line comment to CR") << T("[1,// two\r2]") << T("[i1,i2]") << exact << 0 << QString();
    QTest::newRow("block comment") << T("[1,/* 2, */3]") << T("[i1,i3]") << exact << 0 << QString();
    QTest::newRow("block comment over lines") << T("[1,/*\n2,\r\n*/3]") << T("[i1,i3]") << exact << 0 << QString();
    // A block comment ends at the first "/" after a further "*", not only at an adjacent "*/".
    QTest::newRow("block comment ends at later slash") << T("[/* x * y / 1]") << T("[i1]") << exact << 0 << QString();
    // A lone "/" or "*" between values is skipped like a blank.
    QTest::newRow("lone slash") << T("[1 / 2]") << T("[i1,i2]") << exact << 0 << QString();
    QTest::newRow("lone star") << T("[1 * 2]") << T("[i1,i2]") << exact << 0 << QString();
    // A "/" inside a line comment ends the comment, so the 2 after it is read as an element.
    QTest::newRow("lone slash ends line comment") << T("[1,// x / 2]") << T("[i1,i2]") << exact << 0 << QString();
    // Parentheses between values are skipped at any depth, even when they wrap a whole key-value
    // pair.
    QTest::newRow("parentheses") << T("[(1),((2))]") << T("[i1,i2]") << exact << 0 << QString();
    QTest::newRow("parentheses in object") << T("{a:(1), (b:2)}") << T("{a:i1,b:i2}") << exact << 0 << QString();
    // Inside a key a parenthesis is an ordinary character.
    QTest::newRow("parenthesis inside key") << T("{(a):1}") << T("{a):i1}") << exact << 0 << QString();

    // Arrays.
    QTest::newRow("array missing comma") << T("[1 2 \"x\"]") << T(R"([i1,i2,"x"])") << exact << 0 << QString();
    QTest::newRow("nested arrays") << T("[[],[[1]],{}]") << T("[[],[[i1]],{}]") << exact << 0 << QString();
    QTest::newRow("literals") << T("[true,false,null]") << T("[true,false,null]") << exact << 0 << QString();
    // A failed number ends the array, so 2 is lost. The error line quotes the text starting where
    // the number reading stopped.
    QTest::newRow("invalid number in array") << T("[1,x,2]") << T("[i1]") << lines << 1 << T(": x,2]");
    QTest::newRow("invalid number shows 20 characters")
        << T("[1,abcdefghijklmnopqrstuvwxyz]") << T("[i1]") << lines << 1 << T(": abcdefghijklmnopqrst");
    QTest::newRow("misspelt literal in array")
        << T("[1,tru,2]") << T("[i1]") << exact << 1 << T("Invalid Boolean at position 4 : tru,2]\r\n");
    QTest::newRow("misspelt null in array")
        << T("[nul]") << T("[]") << exact << 1 << T("Invalid null value at position 2 : nul]\r\n");
    QTest::newRow("misspelt literal in inner array")
        << T("[[fals],2]") << T("[[]]") << prefix << 2 << T("Invalid Boolean at position 3 : fals],2]");

    // Objects and keys.
    QTest::newRow("single-quoted key") << T("{'a b':1}") << T("{ab:i1}") << exact << 0 << QString();
    QTest::newRow("unquoted key with blanks")
        << T("{ first\tname :1}") << T("{firstname:i1}") << exact << 0 << QString();
    // Inside quotes a colon belongs to the key. Only the colon after the closing quote separates
    // key and value.
    QTest::newRow("colon inside quoted key") << T(R"({"a:b":1})") << T("{a:b:i1}") << exact << 0 << QString();
    // The key is stored as the three characters a, backslash, n. describe prints it unchanged.
    QTest::newRow("key escapes kept as written") << T(R"({"a\n":1})") << T(R"({a\n:i1})") << exact << 0 << QString();
    // An apostrophe inside a double-quoted key opens a single quote, so the colon after the key
    // and all that follows up to the end of the text become part of the key.
    QTest::newRow("apostrophe inside double-quoted key")
        << T(R"({"it's":1})") << T("{}") << lines << 1 << T(": its:1}");
    // An empty key is allowed, and describe shows it as nothing before the colon.
    QTest::newRow("empty key") << T(R"({"":1})") << T("{:i1}") << exact << 0 << QString();
    QTest::newRow("keys are case-sensitive") << T("{a:1,A:2}") << T("{a:i1,A:i2}") << exact << 0 << QString();
    // A misspelt boolean still stores a member, with the value false. A misspelt null stores a
    // none member. Each case gives two error lines.
    QTest::newRow("misspelt boolean in object")
        << T("{a:tru}") << T("{a:false}") << prefix << 2 << T("Invalid Boolean at position 4 : tru}");
    QTest::newRow("misspelt null in object")
        << T("{a:nul}") << T("{a:none}") << prefix << 2 << T("Invalid null value at position 4 : nul}");
    // A failed number in an object drops its member and ends the object, so c:2 is lost too. The
    // error ends with the key b.
    QTest::newRow("invalid number in object") << T("{a:1,b:x,c:2}") << T("{a:i1}") << lines << 1 << T(": b");
    QTest::newRow("nested object keeps going")
        << T(R"({"o":{"p":[1,{"q":null}]},"r":"s"})") << T(R"({o:{p:[i1,{q:null}]},r:"s"})") << exact << 0 << QString();
    QTest::newRow("non-ASCII text") << T(R"({"车次":"北京→上海"})") << T(R"({车次:"北京→上海"})") << exact << 0
                                    << QString();

    // Text that ends early: what was read is kept and each open object or array adds a line.
    QTest::newRow("number at end of text") << T("[12") << T("[i12]") << lines << 1 << QString();
    QTest::newRow("string at end of text") << T("{a:'x") << T(R"({a:"x"})") << lines << 1 << QString();
    QTest::newRow("key at end of text") << T("{a") << T("{}") << lines << 1 << QString();
    QTest::newRow("end after comma") << T("[1,") << T("[i1]") << lines << 1 << QString();
}

// The tree is compared first in every mode, so a wrong result is reported before any error-text
// mismatch.
void TestJson::read() {
    QFETCH(QString, text);
    QFETCH(QString, tree);
    QFETCH(QString, mode);
    QFETCH(int, lines);
    QFETCH(QString, error);

    const JsonValue v = parseJson(text);
    QCOMPARE(describe(v), tree);
    if (mode == QLatin1String("exact")) {
        QCOMPARE(jsonErrorText(), error);
        // "Invalid JSON" carries no CRLF, so errorLines() would return its wrapper line. The count
        // is therefore not checked for it.
        if (error != QLatin1String("Invalid JSON"))
            QCOMPARE(errorLines().size(), lines);
    } else if (mode == QLatin1String("prefix")) {
        QCOMPARE(errorLines().size(), lines);
        QCOMPARE(errorLines().first(), error);
    } else {
        const QStringList got = errorLines();
        QCOMPARE(got.size(), lines);
        // An empty expected text matches any line through endsWith. The following non-blank check
        // is what proves a message was written at all.
        QVERIFY2(got.last().endsWith(error), qPrintable(got.last()));
        QVERIFY(!got.last().trimmed().isEmpty());
    }
}

// A number in an array that does not convert: the error line quotes the next 20 characters from
// where the number reading stopped, that is after the number text it consumed.
void TestJson::arrayFailureQuotesTextAfterNumber_data() {
    // Each row names the exact error text, showing where the quote starts after each kind of
    // number failure.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("error");
    QTest::newRow("integer below 32 bits")
        << T("[1,-2147483649,3]") << T("[i1]") << T("Integer beyond 32 bits: ,3]\r\n");
    QTest::newRow("integer above 32 bits") << T("[2147483648]") << T("[]") << T("Integer beyond 32 bits: ]\r\n");
    QTest::newRow("real that does not convert") << T("[1.2.3,4]") << T("[]") << T("Invalid number: ,4]\r\n");
    QTest::newRow("sign alone") << T("[7,-,5]") << T("[i7]") << T("Invalid number: ,5]\r\n");
    QTest::newRow("no number text at all") << T("[1,x,2]") << T("[i1]") << T("Invalid number: x,2]\r\n");
    // The number stops at the blank. The 20 quoted characters are the blank, the comma and the 18
    // letters a through r.
    QTest::newRow("20 characters, blanks included") << T("[99999999999 ,abcdefghijklmnopqrstuvwxyz]") << T("[]")
                                                    << T("Integer beyond 32 bits:  ,abcdefghijklmnopqr\r\n");
    // "1e5e5" is consumed whole and then fails to convert, so the quote starts at the blank before
    // the comment.
    QTest::newRow("comment after the number") << T("[1e5e5 /*c*/]") << T("[]") << T("Invalid number:  /*c*/]\r\n");
    QTest::newRow("number up to the end of the text")
        << T("[1,99999999999") << T("[i1]") << T("Integer beyond 32 bits: \r\n");
    // Only the inner array ends. Reading resumes in the outer array at ",2]", which adds 2 and
    // closes the outer array, so ",3]" is left as an unread tail.
    QTest::newRow("inner array") << T("[[1,2147483648,2],3]") << T("[[i1],i2]")
                                 << T("Integer beyond 32 bits: ,2],3]\r\n");
}

void TestJson::arrayFailureQuotesTextAfterNumber() {
    QFETCH(QString, text);
    QFETCH(QString, tree);
    QFETCH(QString, error);
    const JsonValue v = parseJson(text);
    QCOMPARE(describe(v), tree);
    QCOMPARE(jsonErrorText(), error);
}

// ---------------------------------------------------------------------------------------------

void TestJson::readStringEscapes_data() {
    // Each row holds one string in an array. Only the first element's text is checked.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("quote") << T(R"(["a\"b"])") << T("a\"b");
    QTest::newRow("backslash") << T(R"(["a\\b"])") << T("a\\b");
    QTest::newRow("slash") << T(R"(["a\/b"])") << T("a/b");
    QTest::newRow("apostrophe") << T(R"(['it\'s'])") << T("it's");
    QTest::newRow("control letters") << T(R"(["\b\f\n\r\t"])") << T("\b\f\n\r\t");
    QTest::newRow("u upper case") << T(R"(["\u4E0A\u6D77"])") << T("上海");
    QTest::newRow("u lower case") << T(R"(["\u00e9"])") << T("é");
    QTest::newRow("u surrogate pair") << T(R"(["\uD834\uDD1E"])") << T("𝄞");
    QTest::newRow("u zero") << T(R"(["a\u0000b"])") << T("a") + QChar(0) + T("b");
    // Fewer than four hex digits: the leading ones give the code and four characters are passed all the same.
    QTest::newRow("u two digits") << T(R"(["\u41xyzw"])") << T("Azw");
    // The single digit 4 gives code 4. The characters "4g12" are consumed, which leaves x.
    QTest::newRow("u one digit") << T(R"(["\u4g12x"])") << T("\x04x");
    QTest::newRow("u no digit") << T(R"(["\uZZZZab"])") << QString(QChar(0)) + T("ab");
    // The four consumed characters are 4, 1, the quote and the comma. The next quote, the one
    // opening "b", then closes the string, leaving "A".
    QTest::newRow("u passes over the quote") << T(R"(["\u41","b"])") << T("A");
    QTest::newRow("unknown escape") << T(R"(["\q\a\8"])") << T("qa8");
    QTest::newRow("other quote kept") << T(R"(['say "hi"'])") << T("say \"hi\"");
    QTest::newRow("other quote kept double") << T(R"(["it's"])") << T("it's");
    // Raw tab and newline characters inside a string are kept as they are.
    QTest::newRow("raw control characters") << T("[\"a\tb\nc\"]") << T("a\tb\nc");
    QTest::newRow("comment marks are text") << T(R"(["/* not // a comment */"])") << T("/* not // a comment */");
    // A backslash at the very end of the text adds nothing, and the text read before it is kept.
    QTest::newRow("backslash at end of text") << T(R"(["ab\)") << T("ab");
    // The two digits present give the code, here the character N.
    QTest::newRow("u at end of text") << T(R"(["\u4E)") << T("N");
}

// Only the first element is examined. Rows that end early may still leave error text, which this
// test does not check.
void TestJson::readStringEscapes() {
    QFETCH(QString, text);
    QFETCH(QString, expected);

    const JsonValue v = parseJson(text);
    QVERIFY(v.isArray());
    QVERIFY(v.Count() >= 1);
    QCOMPARE(v.Item(1).kind(), JsonValue::Kind::String);
    QCOMPARE(v.Item(1).toText(), expected);
}

// ---------------------------------------------------------------------------------------------

void TestJson::writeScalars_data() {
    // Each value is appended to an array before writing, so a none value shows up as nothing
    // written between the brackets.
    QTest::addColumn<JsonValue>("value");
    QTest::addColumn<QString>("json");

    QTest::newRow("null") << JsonValue::null() << T("[null]");
    QTest::newRow("true") << JsonValue::boolean(true) << T("[true]");
    QTest::newRow("false") << JsonValue::boolean(false) << T("[false]");
    QTest::newRow("zero") << JsonValue::integer(0) << T("[0]");
    QTest::newRow("negative") << JsonValue::integer(-42) << T("[-42]");
    QTest::newRow("smallest") << JsonValue::integer(std::numeric_limits<qint32>::min()) << T("[-2147483648]");
    QTest::newRow("largest") << JsonValue::integer(std::numeric_limits<qint32>::max()) << T("[2147483647]");
    QTest::newRow("empty string") << JsonValue::string(QString()) << T(R"([""])");
    QTest::newRow("empty object") << JsonValue::newObject() << T("[{}]");
    QTest::newRow("empty array") << JsonValue::newArray() << T("[[]]");
    QTest::newRow("none") << JsonValue() << T("[]");
}

void TestJson::writeScalars() {
    QFETCH(JsonValue, value);
    QFETCH(QString, json);

    // append() must report success for every kind, none included.
    JsonValue array = JsonValue::newArray();
    QVERIFY(array.append(value));
    QCOMPARE(toJson(array), json);
}

void TestJson::writeStringEscapes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("json");

    QTest::newRow("tab and line feed") << T("a\tb\nc") << T(R"("a\tb\nc")");
    // DEL (127) falls outside 32 to 126, so it is escaped like the control characters.
    QTest::newRow("delete") << QString(QChar(127)) << T(R"("\u007F")");
    QTest::newRow("named escapes") << T("\"\\/\b\f\r") << T(R"("\"\\\/\b\f\r")");
    QTest::newRow("other controls") << QString(QChar(0)) + QChar(1) + QChar(31) << T(R"("\u0000\u0001\u001F")");
    QTest::newRow("printable ASCII as is")
        << T(" !#$%&'()*+,-.09:;<=>?@AZ[]^_`az{|}~") << T(R"(" !#$%&'()*+,-.09:;<=>?@AZ[]^_`az{|}~")");
    QTest::newRow("Latin-1 above 127") << T("é\u00A0") << T(R"("\u00E9\u00A0")");
    QTest::newRow("Chinese upper-case hex") << T("北京/上海") << T(R"("\u5317\u4EAC\/\u4E0A\u6D77")");
    // A character beyond 16 bits is written as its two UTF-16 units. A lone surrogate is written
    // as its one unit.
    QTest::newRow("beyond 16 bits as surrogates") << T("𝄞") << T(R"("\uD834\uDD1E")");
    QTest::newRow("lone surrogate") << QString(QChar(0xDC00)) << T(R"("\uDC00")");
    QTest::newRow("U+FFFF") << QString(QChar(0xFFFF)) << T(R"("\uFFFF")");
}

void TestJson::writeStringEscapes() {
    QFETCH(QString, text);
    QFETCH(QString, json);

    // Besides the exact text, the writer's output is checked for plain printable ASCII and for
    // reading back unchanged with no error.
    QCOMPARE(toJson(JsonValue::string(text)), json);
    // Written text is plain printable ASCII, and reads back to the same string.
    const QString written = toJson(JsonValue::string(text));
    // The 32 to 126 bound is the printable ASCII range, so a character the writer left unescaped
    // fails here.
    for (const QChar c : written)
        QVERIFY2(c.unicode() >= 32 && c.unicode() <= 126, qPrintable(written));
    const JsonValue back = parseJson(QLatin1Char('[') + written + QLatin1Char(']'));
    QCOMPARE(back.Item(1).toText(), text);
    QCOMPARE(jsonErrorText(), QString());
}

void TestJson::writeObjectReadFromLenientText() {
    // Reading lenient text and writing it again drops the blanks and single quotes. Keys stay in
    // the order they were read.
    const JsonValue v = parseJson(T(R"({ 'a' : true , "b" : null , "c" : [ ] })"));
    QCOMPARE(toJson(v), T(R"({"a":true,"b":null,"c":[]})"));

    JsonValue nested = JsonValue::newObject();
    JsonValue inner = JsonValue::newArray();
    QVERIFY(inner.append(JsonValue::integer(1)));
    QVERIFY(inner.append(JsonValue::newObject()));
    QVERIFY(nested.add(T("z"), inner));
    QVERIFY(nested.add(T("a"), JsonValue::string(T("x"))));
    // Keys are written in insertion order, z before a, not sorted.
    QCOMPARE(toJson(nested), T(R"({"z":[1,{}],"a":"x"})"));
}

void TestJson::writeNoValue() {
    // Writing none gives empty text. Item on none yields none again, which also writes as empty.
    QCOMPARE(toJson(JsonValue()), QString());
    QCOMPARE(toJson(JsonValue().Item(T("a"))), QString());
}

void TestJson::readBackWhatWasWritten() {
    JsonValue o = JsonValue::newObject();
    QVERIFY(o.add(T("s"), JsonValue::string(T("北京 \"西\"\\站\t'1'"))));
    // The minimum is spelled -2147483647 - 1 because the literal 2147483648 does not fit in int
    // before negation.
    QVERIFY(o.add(T("i"), JsonValue::integer(-2147483647 - 1)));
    QVERIFY(o.add(T("t"), JsonValue::boolean(true)));
    QVERIFY(o.add(T("f"), JsonValue::boolean(false)));
    QVERIFY(o.add(T("n"), JsonValue::null()));
    JsonValue list = JsonValue::newArray();
    QVERIFY(list.append(JsonValue::integer(7)));
    QVERIFY(list.append(JsonValue::string(QString())));
    QVERIFY(o.add(T("list"), list));

    const QString written = toJson(o);
    const JsonValue back = parseJson(written);
    QCOMPARE(jsonErrorText(), QString());
    // == compares the whole tree, while isSameReference below shows that the read-back tree is a
    // separate object. Writing it again reproduces the text exactly.
    QVERIFY(back == o);
    QCOMPARE(back.keys(), (QStringList{T("s"), T("i"), T("t"), T("f"), T("n"), T("list")}));
    QCOMPARE(back.Item(T("i")).kind(), JsonValue::Kind::Integer);
    QCOMPARE(back.Item(T("n")).kind(), JsonValue::Kind::Null);
    QVERIFY(!back.isSameReference(o));
    QCOMPARE(toJson(back), written);

    // Equality is deep and sees a changed member.
    JsonValue other = parseJson(written);
    QVERIFY(other == back);
    // The member fetched by Item shares its container with other, so appending through it changes
    // other and breaks the equality.
    QVERIFY(other.Item(T("list")).append(JsonValue::null()));
    QVERIFY(!(other == back));
}

// ---------------------------------------------------------------------------------------------

void TestJson::realsReadBackAsReals_data() {
    // The rows cover signed zero, values needing all 17 digits, extremes and subnormals, and
    // integral reals such as 1000.0. Each must still read back as a Real.
    QTest::addColumn<double>("value");

    QTest::newRow("1.5") << 1.5;
    QTest::newRow("-0.5") << -0.5;
    QTest::newRow("1000") << 1000.0;
    QTest::newRow("0") << 0.0;
    QTest::newRow("-0") << -0.0;
    QTest::newRow("0.1") << 0.1;
    QTest::newRow("1/3") << 1.0 / 3.0;
    QTest::newRow("1e-7") << 1e-7;
    QTest::newRow("1e21") << 1e21;
    QTest::newRow("2^53+2") << 9007199254740994.0;
    QTest::newRow("large integral") << 123456789012.0;
    QTest::newRow("largest") << std::numeric_limits<double>::max();
    QTest::newRow("smallest normal") << std::numeric_limits<double>::min();
    QTest::newRow("smallest subnormal") << std::numeric_limits<double>::denorm_min();
}

void TestJson::realsReadBackAsReals() {
    QFETCH(double, value);

    JsonValue array = JsonValue::newArray();
    QVERIFY(array.append(JsonValue::real(value)));
    const QString written = toJson(array);
    // A comma in the written number would split it into two array elements.
    QVERIFY2(!written.contains(u','), qPrintable(written)); // "." is the decimal point, never ","
    const JsonValue back = parseJson(written);
    QCOMPARE(jsonErrorText(), QString());
    QCOMPARE(back.Count(), 1);
    // An integral real such as 1000.0 must be written so that it reads back as a Real, not an
    // Integer.
    QCOMPARE(back.Item(1).kind(), JsonValue::Kind::Real);
    const double read = back.Item(1).toReal();
    // == treats -0 and 0 as equal, so the signs are compared too.
    QVERIFY2(read == value && std::signbit(read) == std::signbit(value),
             qPrintable(QStringLiteral("%1 read back as %2").arg(written).arg(read, 0, 'g', 17)));
}

// ---------------------------------------------------------------------------------------------

void TestJson::workedExample() {
    JsonValue train = JsonValue::newObject();
    QVERIFY(train.add(T("id"), JsonValue::string(T("24000000G10B"))));
    QVERIFY(train.add(T("value"), JsonValue::string(T("G1"))));
    QVERIFY(train.add(T("start_time"), JsonValue::string(T("09:00"))));

    const QString written = toJson(train);
    // Members are written in the order they were added, not in key order.
    QCOMPARE(written, T(R"({"id":"24000000G10B","value":"G1","start_time":"09:00"})"));

    const JsonValue back = parseJson(written);
    QCOMPARE(jsonErrorText(), QString());
    QCOMPARE(back.keys(), (QStringList{T("id"), T("value"), T("start_time")}));
    QCOMPARE(back.Item(T("id")).toText(), T("24000000G10B"));
    QCOMPARE(back.Item(T("value")).toText(), T("G1"));
    QCOMPARE(back.Item(T("start_time")).toText(), T("09:00"));

    const QString route = toJson(JsonValue::string(T("北京/上海")));
    QCOMPARE(route, T(R"("\u5317\u4EAC\/\u4E0A\u6D77")"));
    const JsonValue list = parseJson(QLatin1Char('[') + route + QLatin1Char(']'));
    QCOMPARE(list.Item(1).toText(), T("北京/上海"));
}

void TestJson::trainListAsTheClientReadsIt() {
    // The service's reply: a strict JSON array in UTF-8, member names in its own order.
    const QByteArray reply =
        (QLatin1Char('[') + trainJson(T("24000000G10B"), T("G1"), T("北京南"), T("上海虹桥"), T("09:00"), T("13:48")) +
         QLatin1Char(',') + trainJson(T("240000D3110C"), T("D311"), T("北京南"), T("上海"), T("21:16"), T("07:30")) +
         QLatin1Char(',') + trainJson(T("24000000T10A"), T("T109"), T("北京"), T("上海"), T("19:33"), T("10:50")) +
         QLatin1Char(']'))
            .toUtf8();

    // The reply is wrapped under an unquoted key, items, which only the lenient reader accepts.
    const JsonValue root = parseJson(T("{items:") + QString::fromUtf8(reply) + T("}"));
    QCOMPARE(jsonErrorText(), QString());
    QVERIFY(root.isObject());
    const JsonValue items = root.Item(T("items"));
    QVERIFY(items.isArray());
    QCOMPARE(items.Count(), 3);
    QCOMPARE(items.Item(1).Item(T("value")).toText(), T("G1"));
    QCOMPARE(items.Item(2).Item(T("value")).toText(), T("D311"));
    QCOMPARE(items.Item(2).Item(T("id")).toText(), T("240000D3110C"));
    QCOMPARE(items.Item(2).Item(T("start_time")).toText(), T("21:16"));
    QCOMPARE(items.Item(2).Item(T("end_station_name")).toText(), T("上海"));
    QCOMPARE(items.Item(3).Item(T("start_station_name")).toText(), T("北京"));
    // Keys keep the order in which the text gives them.
    QCOMPARE(items.Item(3).keys(), (QStringList{T("end_station_name"), T("end_time"), T("id"), T("start_station_name"),
                                                T("start_time"), T("value")}));

    // The choice is stored as the writer's text and comes back with the same members.
    const QString stored = toJson(items.Item(2));
    QCOMPARE(stored, T(R"({"end_station_name":"\u4E0A\u6D77","end_time":"07:30","id":"240000D3110C",)"
                       R"("start_station_name":"\u5317\u4EAC\u5357","start_time":"21:16","value":"D311"})"));
    QVERIFY(parseJson(stored) == items.Item(2));

    // A reply that is an object or an error page yields no list under "items".
    QVERIFY(parseJson(T("{items:{\"error\":1}}")).Item(T("items")).isObject());
    QVERIFY(!parseJson(T("{items:<html>oops</html>}")).Item(T("items")).isArray());
}

void TestJson::truncatedReply() {
    // The reply breaks off after the second element's id.
    const JsonValue root = parseJson(T(R"({items:[{"id":"a","value":"b"},{"id":"c")"));
    QVERIFY(!jsonErrorText().isEmpty());
    QVERIFY(jsonErrorText().endsWith(QLatin1String("\r\n")));
    QVERIFY(root.isObject());
    const JsonValue items = root.Item(T("items"));
    // Members read before the cut are kept. Looking up the missing value gives empty text.
    QCOMPARE(items.Count(), 2);
    QCOMPARE(describe(items.Item(1)), T(R"({id:"a",value:"b"})"));
    QCOMPARE(describe(items.Item(2)), T(R"({id:"c"})"));
    QCOMPARE(items.Item(2).Item(T("value")).toText(), QString());

    // A reply cut inside a string keeps the text up to the cut.
    const JsonValue cut = parseJson(T(R"({items:[{"id":"a","value":"G10)"));
    // A string cut at the end of the text keeps the characters read up to the cut.
    QCOMPARE(cut.Item(T("items")).Item(1).Item(T("value")).toText(), T("G10"));
    QVERIFY(!jsonErrorText().isEmpty());
}

void TestJson::storedChoiceCutShort() {
    JsonValue train = JsonValue::newObject();
    // The note member makes the written text longer than the 254 characters kept by the cut below.
    const QList<QPair<QString, QString>> members = {{T("end_station_name"), T("上海虹桥")},
                                                    {T("end_time"), T("13:48")},
                                                    {T("id"), T("24000000G10B")},
                                                    {T("start_station_name"), T("北京南")},
                                                    {T("start_time"), T("09:00")},
                                                    {T("value"), T("G1")},
                                                    {T("note"), T("二等座 一等座 商务座 无座 硬卧 软卧 硬座 软座")}};
    for (const auto& [key, text] : members)
        QVERIFY(train.add(key, JsonValue::string(text)));
    const QString stored = toJson(train);
    QVERIFY2(stored.size() > 254, qPrintable(QString::number(stored.size())));

    const QString cut = stored.left(254);
    const JsonValue restored = parseJson(cut);
    QVERIFY(restored.isObject());
    QVERIFY(!jsonErrorText().isEmpty());

    // Every member whose text ends before the cut comes back whole, in order.
    int whole = 0;
    QString prefixText = T("{");
    // The written text is rebuilt member by member, using toJson for each value so its length
    // matches the stored text. whole counts the members that end within the cut.
    for (qsizetype i = 0; i < members.size(); ++i) {
        prefixText += (i > 0 ? T(",") : QString()) + T("\"") + members[i].first + T("\":") +
                      toJson(JsonValue::string(members[i].second));
        if (prefixText.size() > cut.size())
            break;
        ++whole;
    }
    QVERIFY(whole >= 6); // the members the booking engine reads all lie before the cut
    // Besides the whole members, at most one partly read member may appear, since a cut string is
    // kept up to the cut.
    QVERIFY(restored.Count() >= whole);
    QVERIFY(restored.Count() <= whole + 1);
    for (int i = 0; i < whole; ++i) {
        QCOMPARE(restored.keys().at(i), members[i].first);
        QCOMPARE(restored.Item(members[i].first).toText(), members[i].second);
    }
    QCOMPARE(restored.Item(T("value")).toText(), T("G1"));
}

void TestJson::sharedReferences() {
    // Item returns handles into the tree, so two lookups of the same element refer to one object.
    JsonValue root = parseJson(T(R"({items:[{"id":"a","value":"b"},{"id":"c"}]})"));
    JsonValue chosen = root.Item(T("items")).Item(1);
    JsonValue again = root.Item(T("items")).Item(1);
    QVERIFY(chosen.isSameReference(again));
    QVERIFY(!chosen.isSameReference(root.Item(T("items")).Item(2)));

    // A key added through one handle is seen through the other and through the list.
    QVERIFY(chosen.add(T("start_time"), JsonValue::string(T("09:00"))));
    QCOMPARE(again.Item(T("start_time")).toText(), T("09:00"));
    QCOMPARE(root.Item(T("items")).Item(1).Count(), 3);
    QCOMPARE(toJson(root), T(R"({"items":[{"id":"a","value":"b","start_time":"09:00"},{"id":"c"}]})"));

    // A copy of the handle is the same object; an equal object read afresh is not.
    const JsonValue copy = chosen;
    QVERIFY(copy.isSameReference(chosen));
    const JsonValue equal = parseJson(toJson(chosen));
    QVERIFY(equal == chosen);
    QVERIFY(!equal.isSameReference(chosen));

    // Arrays too.
    JsonValue items = root.Item(T("items"));
    QVERIFY(items.append(JsonValue::integer(5)));
    // The array fetched from root grows through the handle, and root's count shows it.
    QCOMPARE(root.Item(T("items")).Count(), 3);
    QVERIFY(items.isSameReference(root.Item(T("items"))));

    // Scalars are no references.
    QVERIFY(!JsonValue::string(T("a")).isSameReference(JsonValue::string(T("a"))));
    QVERIFY(!JsonValue().isSameReference(JsonValue()));
}

void TestJson::itemFailures_data() {
    QTest::addColumn<QString>("text");  // the JSON of a one-element array whose element is looked into
    QTest::addColumn<QString>("key");   // a key to look up, or empty to use index
    QTest::addColumn<int>("index");     // the index to look up when no key is given
    QTest::addColumn<bool>("expectOk"); // ok as reported
    QTest::addColumn<QString>("found"); // describe() of the result

    // Index 0 fails because Item is 1-based, and index Count() is the last valid one.
    QTest::newRow("index 0") << T("[[1,2,3]]") << QString() << 0 << false << T("none");
    QTest::newRow("index 1") << T("[[1,2,3]]") << QString() << 1 << true << T("i1");
    QTest::newRow("index Count") << T("[[1,2,3]]") << QString() << 3 << true << T("i3");
    QTest::newRow("index Count+1") << T("[[1,2,3]]") << QString() << 4 << false << T("none");
    QTest::newRow("negative index") << T("[[1,2,3]]") << QString() << -1 << false << T("none");
    QTest::newRow("index on empty array") << T("[[]]") << QString() << 1 << false << T("none");
    QTest::newRow("index on string") << T(R"(["abc"])") << QString() << 1 << false << T("none");
    QTest::newRow("index on object") << T(R"([{"a":1}])") << QString() << 1 << false << T("none");
    QTest::newRow("index on integer") << T("[7]") << QString() << 1 << false << T("none");
    QTest::newRow("key on array") << T(R"([["a"]])") << T("a") << 0 << false << T("none");
    QTest::newRow("key on string") << T(R"(["a"])") << T("a") << 0 << false << T("none");
    QTest::newRow("key on null") << T("[null]") << T("a") << 0 << false << T("none");
    QTest::newRow("key present") << T(R"([{"a":1}])") << T("a") << 0 << true << T("i1");
    // A missing key reports ok as true and returns none. A key lookup on a non-object reports
    // false.
    QTest::newRow("key missing is no failure") << T(R"([{"a":1}])") << T("b") << 0 << true << T("none");
    QTest::newRow("key case differs") << T(R"([{"a":1}])") << T("A") << 0 << true << T("none");
}

void TestJson::itemFailures() {
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(int, index);
    QFETCH(bool, expectOk);
    QFETCH(QString, found);

    const JsonValue holder = parseJson(text);
    QCOMPARE(jsonErrorText(), QString());
    const JsonValue target = holder.Item(1);
    // ok starts at the opposite of what is expected, so a lookup that leaves ok unset fails the
    // compare.
    bool ok = !expectOk; // must be overwritten
    const JsonValue result = key.isEmpty() ? target.Item(index, &ok) : target.Item(key, &ok);
    QCOMPARE(ok, expectOk);
    QCOMPARE(describe(result), found);
    // Without the flag the lookup gives the same value and does not crash.
    const JsonValue again = key.isEmpty() ? target.Item(index) : target.Item(key);
    QCOMPARE(describe(again), found);
}

void TestJson::addRefusesPresentKey() {
    JsonValue o = JsonValue::newObject();
    // A repeated key is refused, and keys differ by case.
    QVERIFY(o.add(T("a"), JsonValue::integer(1)));
    QVERIFY(!o.add(T("a"), JsonValue::integer(2)));
    QVERIFY(o.add(T("A"), JsonValue::integer(3)));
    QCOMPARE(describe(o), T("{a:i1,A:i3}"));
    // Past the size where lookups switch to an index, duplicates are still refused and order kept.
    for (int i = 0; i < 40; ++i)
        QVERIFY(o.add(QStringLiteral("k%1").arg(i), JsonValue::integer(i)));
    QVERIFY(!o.add(T("k7"), JsonValue::null()));
    QVERIFY(!o.add(T("a"), JsonValue::null()));
    // Two keys before the loop plus 40 from it make 42. The last one added, k39, sits at list
    // position 41.
    QCOMPARE(o.Count(), 42);
    QCOMPARE(o.Item(T("k39")).toInt(), 39);
    QCOMPARE(o.keys().at(41), T("k39"));
    // Adding and appending to the wrong kinds fails.
    JsonValue a = JsonValue::newArray();
    QVERIFY(!a.add(T("a"), JsonValue::null()));
    QVERIFY(!o.append(JsonValue::null()));
    JsonValue s = JsonValue::string(T("x"));
    QVERIFY(!s.add(T("a"), JsonValue::null()));
    QVERIFY(!s.append(JsonValue::null()));
    // A failed append leaves the string's count at 0.
    QCOMPARE(s.Count(), 0);

    // The reader meets the same refusal past that size.
    QString text = T("{");
    for (int i = 0; i < 30; ++i)
        text += QStringLiteral("k%1:%1,").arg(i);
    text += T("k3:99,z:1}");
    const JsonValue read = parseJson(text);
    QCOMPARE(read.Count(), 30);
    QCOMPARE(read.Item(T("k3")).toInt(), 3);
    QVERIFY(jsonErrorText().endsWith(QLatin1String(": k3\r\n")));
}

void TestJson::errorTextStartsEmptyOnEachParse() {
    // Each parse starts with empty error text, whatever the previous parse left behind.
    parseJson(T("[1,tru]"));
    QVERIFY(!jsonErrorText().isEmpty());
    parseJson(T("[1]"));
    QCOMPARE(jsonErrorText(), QString());
    parseJson(T("nope"));
    QCOMPARE(jsonErrorText(), T("Invalid JSON"));
    parseJson(T("{a:1,a:2}"));
    QCOMPARE(errorLines().size(), 1); // "Invalid JSON" is gone, not kept in front
    // toJson leaves the error text alone.
    toJson(JsonValue::string(T("x")));
    QCOMPARE(errorLines().size(), 1);
}

void TestJson::deepNesting_data() {
    QTest::addColumn<QString>("text");

    // The rows nest 100000 arrays, objects or alternating levels, unclosed. The last row closes
    // all its arrays and still goes past the nesting limit.
    QTest::newRow("arrays") << QString(100000, u'[');
    QTest::newRow("objects") << T("{a:").repeated(100000);
    QTest::newRow("mixed") << T("[{a:").repeated(50000);
    QTest::newRow("closed arrays") << QString(100000, u'[') + QString(100000, u']');
}

void TestJson::deepNesting() {
    QFETCH(QString, text);

    // The reader stops at its nesting limit, keeps what lies above, and writes an error that
    // mentions nesting.
    const JsonValue v = parseJson(text);
    QVERIFY(v.isObject() || v.isArray());
    QVERIFY(jsonErrorText().contains(QLatin1String("nest"), Qt::CaseInsensitive));
    QVERIFY(jsonErrorText().endsWith(QLatin1String("\r\n")));
    const int depth = depthOf(v);
    QVERIFY2(depth > 100, qPrintable(QString::number(depth))); // what lies above the limit is kept
    // What was kept can be written and read back whole.
    const QString written = toJson(v);
    QVERIFY(!written.isEmpty());
    const JsonValue back = parseJson(written);
    QCOMPARE(jsonErrorText(), QString());
    QVERIFY(back == v);
}

// ---------------------------------------------------------------------------------------------
// JSONTestSuite: no file may crash or hang the reader; valid files are compared with Qt's strict
// reader, leaving out those whose content the lenient rules read differently by design.

void TestJson::jsonTestSuite() {
    // The suite folder is found through an environment variable, and the test fails at once if it
    // is not set.
    const QString shared = qEnvironmentVariable("TICKET_SHARED_DATA");
    QVERIFY2(!shared.isEmpty(), "TICKET_SHARED_DATA is not set");
    const QDir dir(shared + QStringLiteral("/jsontestsuite/test_parsing"));
    QVERIFY2(dir.exists(), qPrintable(QStringLiteral("JSONTestSuite folder missing: ") + dir.path()));
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    // Requiring at least 300 files catches a folder that exists but holds the wrong content.
    QVERIFY2(files.size() >= 300, qPrintable(QStringLiteral("only %1 files in %2").arg(files.size()).arg(dir.path())));

    QMap<QString, QStringList> excluded; // reason -> files
    int compared = 0;
    int roundTrips = 0;
    int fixedPoints = 0;
    QStringList failures;
    QElapsedTimer slowest;

    for (const QString& name : files) {
        QFile file(dir.filePath(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
        const QByteArray bytes = file.readAll();
        const QString text = QString::fromUtf8(bytes);

        // The timer is restarted for each file and covers both the parse and the write, which must
        // finish within 2000 ms.
        slowest.start();
        const JsonValue v = parseJson(text);
        const QString error = jsonErrorText();
        const QString written = toJson(v);
        QVERIFY2(slowest.elapsed() < 2000, qPrintable(name + QStringLiteral(" took too long")));

        // None exactly when the text starts with neither "{" nor "[".
        if (v.isNone() != (error == QLatin1String("Invalid JSON")))
            failures << name + QStringLiteral(": result ") + describe(v) + QStringLiteral(" with error ") + error;
        if (!v.isNone() && !v.isObject() && !v.isArray())
            failures << name + QStringLiteral(": root is a scalar");

        // The writer's text reads back to itself, whatever the input was (none-valued members aside,
        // which the writer leaves empty).
        if (!holdsNone(v) && !v.isNone()) {
            const QString again = toJson(parseJson(written));
            if (again != written)
                failures << name + QStringLiteral(": rewrite differs: ") + written.left(200) + QStringLiteral(" / ") +
                                again.left(200);
            else
                ++fixedPoints;
        }

        // Only y_ files, which are valid JSON, are scanned and compared. Every other file only has
        // to be read and written safely.
        if (!name.startsWith(QLatin1String("y_")))
            continue;

        QJsonParseError qtError;
        const QJsonDocument qt = QJsonDocument::fromJson(bytes, &qtError);
        const SuiteFacts facts = StrictScanner(text).scan();
        if (!facts.scanned)
            failures << name + QStringLiteral(": the strict scanner of this test does not read it");

        // A scalar root is set aside from the comparison but must still give none and "Invalid
        // JSON".
        if (facts.scalarRoot) {
            excluded[QStringLiteral("scalar root (expect \"Invalid JSON\")")] << name;
            if (error != QLatin1String("Invalid JSON") || !v.isNone())
                failures << name + QStringLiteral(": scalar root read as ") + describe(v);
            continue;
        }
        QString reason;
        // The first reason that applies is recorded, so each excluded file is listed under one
        // reason only.
        if (facts.wideInteger)
            reason = QStringLiteral("integer beyond 32 bits");
        else if (facts.duplicateKey)
            reason = QStringLiteral("duplicate key");
        else if (facts.keyNotVerbatim)
            reason = QStringLiteral("key with escape or blank (keys are read verbatim, blanks dropped)");
        else if (qtError.error != QJsonParseError::NoError)
            reason = QStringLiteral("QJsonDocument rejects it");
        if (!reason.isEmpty()) {
            excluded[reason] << name;
            continue;
        }

        // A compared file must read without any error text and match Qt's tree at every path.
        ++compared;
        if (!error.isEmpty())
            failures << name + QStringLiteral(": error text: ") + error;
        // Scalar roots were set aside above, so Qt's document here holds an array or an object.
        const QJsonValue root = qt.isArray() ? QJsonValue(qt.array()) : QJsonValue(qt.object());
        const QString d = difference(v, root, QStringLiteral("$"));
        if (!d.isEmpty())
            failures << name + QStringLiteral(": ") + d;

        // Reading the written text must give an equal tree with no error, which counts as one
        // round trip.
        const JsonValue back = parseJson(written);
        if (!(back == v) || !jsonErrorText().isEmpty())
            failures << name + QStringLiteral(": parseJson(toJson(v)) differs: ") + written.left(200);
        else
            ++roundTrips;
    }

    // The summary lists each exclusion reason with its files, then the overall counts.
    int excludedCount = 0;
    for (auto it = excluded.cbegin(); it != excluded.cend(); ++it) {
        excludedCount += int(it.value().size());
        qInfo("excluded %d (%s): %s", int(it.value().size()), qPrintable(it.key()),
              qPrintable(it.value().join(QLatin1String(", "))));
    }
    qInfo("%d files read; %d y_ files compared with QJsonDocument, %d excluded; %d round trips; %d fixed points",
          int(files.size()), compared, excludedCount, roundTrips, fixedPoints);

    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    // At least 60 files must remain for comparison after the exclusions.
    QVERIFY(compared >= 60);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestJson)
#include "test_json.moc"
