#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// Reading what the client sends: form bodies and queries as raw "key=value" pairs joined by
// "&", and the Cookie header. The client writes its forms without percent-encoding, in GBK,
// except for the few values it percent-encodes itself as UTF-8; each reader below says which.
namespace SimForm {

struct Pair {
    QByteArray key;
    QByteArray value;
};

// The raw text split at every "&", each piece at its first "="; a piece without "=" is a key
// with an empty value. Empty pieces are dropped. Nothing is decoded.
QList<Pair> split(const QByteArray& raw);

// The raw value of the first pair with that key; *found (when given) tells whether there was one.
QByteArray rawValue(const QList<Pair>& pairs, const QByteArray& key, bool* found = nullptr);

// Bytes taken as GBK, as the client's unencoded form values are.
QString fromGbk(const QByteArray& bytes);

// Percent-escapes decoded ("+" stays a plus), then the bytes taken as UTF-8 when they are valid
// UTF-8 and as GBK otherwise.
QString percentDecoded(const QByteArray& bytes);

// Cookies of a Cookie header ("a=1; b=2"), name to value; a later name replaces an earlier one.
QMap<QString, QString> cookies(const QByteArray& header);

} // namespace SimForm
