/*
 * Reads form and query text in three steps. split cuts raw bytes into key/value pairs; urlDecoded
 * undoes percent-escapes and "+"; decode chains the two and reads the bytes as GBK or UTF-8
 * through text. A field whose key or value has a bad escape is dropped, and the rest of the form
 * is still read. rawValue and value return the first match among raw pairs or decoded fields,
 * while cookies parses a Cookie header on its own terms.
 */
#include "sim/SimForm.h"

#include <QStringDecoder>

namespace SimForm {

namespace {

// Accepts both letter cases. Any other byte gives -1, which urlDecoded takes as a malformed
// escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QList<Pair> split(const QByteArray& raw) {
    QList<Pair> pairs;
    // QByteArray::split keeps empty pieces ("a=1&&b" gives an empty middle one), so they are
    // skipped here. Only the first "=" splits: "a=b=c" gives key "a" and value "b=c".
    for (const QByteArray& piece : raw.split('&')) {
        if (piece.isEmpty())
            continue;
        const qsizetype eq = piece.indexOf('=');
        if (eq < 0)
            pairs.append({piece, {}});
        else
            pairs.append({piece.left(eq), piece.mid(eq + 1)});
    }
    return pairs;
}

QByteArray rawValue(const QList<Pair>& pairs, const QByteArray& key, bool* found) {
    for (const Pair& p : pairs) {
        if (p.key == key) {
            if (found)
                *found = true;
            return p.value;
        }
    }
    if (found)
        *found = false;
    return {};
}

std::optional<QByteArray> urlDecoded(const QByteArray& bytes) {
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '+') {
            out += ' ';
        } else if (c != '%') {
            out += c;
        } else {
            // A "%" needs two more bytes after it. E.g. "%4" at the end: i is 0 and the size is 2,
            // so 2 >= 2 and the whole value is refused.
            if (i + 2 >= bytes.size())
                return std::nullopt;
            const int high = hexValue(bytes[i + 1]);
            const int low = hexValue(bytes[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            // E.g. "%E4" gives 14*16+4 = 228. Adding 2 to i plus the loop's ++i steps past the
            // three-byte escape.
            out += char(high * 16 + low);
            i += 2;
        }
    }
    return out;
}

QList<Field> decode(const QByteArray& raw, Charset charset) {
    QList<Field> fields;
    for (const Pair& p : split(raw)) {
        // A piece with an empty raw key ("=x") is dropped before any decoding.
        if (p.key.isEmpty())
            continue;
        const std::optional<QByteArray> key = urlDecoded(p.key);
        const std::optional<QByteArray> value = urlDecoded(p.value);
        // A bad escape in either the key or the value drops the whole field, and later fields are
        // still read.
        if (!key || !value)
            continue;
        fields.append({text(*key, charset), text(*value, charset)});
    }
    return fields;
}

QString value(const QList<Field>& fields, const QString& key, bool* found) {
    for (const Field& f : fields) {
        if (f.key == key) {
            if (found)
                *found = true;
            return f.value;
        }
    }
    if (found)
        *found = false;
    return {};
}

QString text(const QByteArray& bytes, Charset charset) {
    if (charset == Charset::Utf8)
        return QString::fromUtf8(bytes);
    return fromGbk(bytes);
}

QString fromGbk(const QByteArray& bytes) {
    // A fresh decoder is made on each call, so no partial character carries over from one value to
    // the next.
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}

QMap<QString, QString> cookies(const QByteArray& header) {
    QMap<QString, QString> result;
    for (const QByteArray& piece : header.split(';')) {
        const QByteArray item = piece.trimmed();
        if (item.isEmpty())
            continue;
        const qsizetype eq = item.indexOf('=');
        // eq <= 0 skips pieces without "=" and pieces with an empty name ("=x"). QMap::insert
        // replaces an existing value, so a later duplicate name wins. Names and values are read as
        // Latin-1, one character per byte.
        if (eq <= 0)
            continue;
        result.insert(QString::fromLatin1(item.left(eq).trimmed()), QString::fromLatin1(item.mid(eq + 1).trimmed()));
    }
    return result;
}

} // namespace SimForm
