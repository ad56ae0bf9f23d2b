#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// Reading what the client sends, the way the service's servlet container (Tomcat) reads it:
// a form body or a query is split at every "&" and each piece at its first "="; then the
// percent-escapes are decoded and "+" becomes a blank; then the bytes are read in the form's
// character set. The client sends GBK everywhere except in the order confirmation, whose
// values it percent-encodes as UTF-8. A value that holds no "%" and no "+" is read from its
// bytes as they came, so an unencoded GBK value reads exactly as it was typed.
//
// A malformed escape ("%zz", or "%" or "%4" at the end of a key or value) makes the container
// drop that one field, as if it had not been sent; the rest of the form is read as usual.
namespace SimForm {

// A piece of raw text split at its first "=", nothing decoded.
struct Pair {
    QByteArray key;
    QByteArray value;
};

// A field of a form as the servlet reads it: key and value decoded.
struct Field {
    QString key;
    QString value;
};

enum class Charset { Gbk, Utf8 };

// The raw text split at every "&", each piece at its first "="; a piece without "=" is a key
// with an empty value. Empty pieces are dropped. Nothing is decoded: for matching raw query
// pairs (faults narrowed to a query) and for reading what was sent byte for byte.
QList<Pair> split(const QByteArray& raw);

// The raw value of the first pair with that key; *found (when given) tells whether there was one.
QByteArray rawValue(const QList<Pair>& pairs, const QByteArray& key, bool* found = nullptr);

// "%XX" escapes decoded to their bytes and "+" to a blank; every other byte stays as it is.
// Nothing when an escape is malformed: "%" not followed by two hexadecimal digits.
std::optional<QByteArray> urlDecoded(const QByteArray& bytes);

// The form read as the servlet container reads it (see above), in the order of the text.
// Pieces with an empty key ("=x") and fields with a malformed escape are left out.
QList<Field> decode(const QByteArray& raw, Charset charset);

// The value of the first field with that key; "" and *found false when there is none.
QString value(const QList<Field>& fields, const QString& key, bool* found = nullptr);

// Bytes read in the character set (GBK or UTF-8); bytes that are no character of it become U+FFFD.
QString text(const QByteArray& bytes, Charset charset);

// Bytes read as GBK.
QString fromGbk(const QByteArray& bytes);

// Cookies of a Cookie header ("a=1; b=2"), name to value; a later name replaces an earlier one.
QMap<QString, QString> cookies(const QByteArray& header);

} // namespace SimForm
