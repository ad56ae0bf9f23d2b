#pragma once

// Helpers shared by the fuzz targets: a scratch folder, files, the settings files' encoding and
// the profile reading rules as they are documented, written out plainly to check the code against.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace Fuzz {

// Ends the run with a message; libFuzzer keeps the input that led here.
[[noreturn]] inline void fail(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "broken invariant: %s\n%s\n", what, detail.toUtf8().constData());
    std::abort();
}

inline void check(bool condition, const char* what, const QString& detail = {}) {
    if (!condition)
        fail(what, detail);
}

// Shows a text with its control characters and non-ASCII characters as \uXXXX, for messages.
inline QString visible(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return u'"' + out + u'"';
}

// A folder of this process's own for the files a target writes; removed at exit.
inline QString folder() {
    static QTemporaryDir dir;
    if (!dir.isValid())
        fail("no scratch folder");
    return dir.path();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail("cannot write a scratch file", path);
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail("cannot read a scratch file", path);
    return file.readAll();
}

inline const QByteArray& utf8Bom() {
    static const QByteArray bom("\xEF\xBB\xBF");
    return bom;
}

// Text as a settings file holds it: GBK, or UTF-8 for a file that starts with a byte-order mark.
// One converter each for the whole run: opening one costs far more than a short conversion.
inline QByteArray encode(const QString& text, bool utf8) {
    if (utf8)
        return text.toUtf8();
    static QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    encoder.resetState();
    return encoder.encode(text);
}

inline QString decode(const QByteArray& bytes, bool utf8) {
    static QStringDecoder gbk("GBK", QStringConverter::Flag::Stateless);
    static QStringDecoder utf("UTF-8", QStringConverter::Flag::Stateless);
    QStringDecoder& decoder = utf8 ? utf : gbk;
    decoder.resetState();
    return decoder.decode(bytes);
}

// What the text becomes once written to a settings file and read back.
inline QString roundTrip(const QString& text, bool utf8) {
    return decode(encode(text, utf8), utf8);
}

// Whether GBK holds every character of the text.
inline bool gbkHolds(const QString& text) {
    static QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    encoder.resetState();
    const QByteArray bytes = encoder.encode(text); // the encoding runs when the result is taken
    (void)bytes;
    return !encoder.hasError();
}

// The longest prefix, in whole characters, whose GBK form takes at most maxBytes bytes.
inline QString firstGbkBytes(const QString& text, int maxBytes) {
    if (encode(text, false).size() <= maxBytes)
        return text;
    int bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        bytes += int(encode(text.mid(i, length), false).size());
        if (bytes > maxBytes)
            break;
        i += length;
    }
    return text.left(i);
}

// A value as the profile rules read it back from the text after "=": blanks around it removed,
// then one pair of matching quotes, cut to 254 GBK bytes, NULs dropped.
inline QString valueAsRead(const QString& raw) {
    QString value = raw.trimmed();
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    value = firstGbkBytes(value, 254);
    value.remove(QChar(0));
    return value;
}

inline bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// One line of a file's bytes and the line end that follows it ("\r\n", "\n", "\r" or "").
struct Line {
    QByteArray content;
    QByteArray ending;
    bool operator==(const Line&) const = default;
};

// The file's lines; a leading UTF-8 byte-order mark is taken off into *bom.
inline QList<Line> splitLines(QByteArray bytes, QByteArray* bom = nullptr) {
    if (bom)
        bom->clear();
    if (bytes.startsWith(utf8Bom())) {
        if (bom)
            *bom = utf8Bom();
        bytes = bytes.mid(utf8Bom().size());
    }
    QList<Line> lines;
    Line current;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') {
            current.content += c;
            continue;
        }
        current.ending =
            (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? QByteArray("\r\n") : QByteArray(1, c);
        i += current.ending.size() - 1;
        lines.append(current);
        current = {};
    }
    if (!current.content.isEmpty())
        lines.append(current);
    return lines;
}

// The profile rules, read plainly off the lines: the first section of that name, the first line
// of that key in it; "" for anything missing.
inline QString profileValue(const QByteArray& file, const QString& section, const QString& key) {
    if (section.isEmpty() || key.isEmpty())
        return {};
    QByteArray bom;
    const QList<Line> lines = splitLines(file, &bom);
    bool inside = false;
    for (const Line& line : lines) {
        const QString text = decode(line.content, !bom.isEmpty()).trimmed();
        if (text.startsWith(u'[')) {
            if (inside)
                return {};
            const qsizetype close = text.indexOf(u']');
            inside = sameName((close < 0 ? text.mid(1) : text.mid(1, close - 1)).trimmed(), section);
            continue;
        }
        const qsizetype equals = text.indexOf(u'=');
        if (inside && equals > 0 && sameName(text.left(equals).trimmed(), key))
            return valueAsRead(text.mid(equals + 1));
    }
    return {};
}

} // namespace Fuzz
