#include "SimForm.h"

#include <QStringDecoder>

namespace SimForm {

QList<Pair> split(const QByteArray& raw) {
    QList<Pair> pairs;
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

QString fromGbk(const QByteArray& bytes) {
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}

QString percentDecoded(const QByteArray& bytes) {
    const QByteArray plain = QByteArray::fromPercentEncoding(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(plain);
    if (!utf8.hasError())
        return text;
    return fromGbk(plain);
}

QMap<QString, QString> cookies(const QByteArray& header) {
    QMap<QString, QString> result;
    for (const QByteArray& piece : header.split(';')) {
        const QByteArray item = piece.trimmed();
        if (item.isEmpty())
            continue;
        const qsizetype eq = item.indexOf('=');
        if (eq <= 0)
            continue;
        result.insert(QString::fromLatin1(item.left(eq).trimmed()), QString::fromLatin1(item.mid(eq + 1).trimmed()));
    }
    return result;
}

} // namespace SimForm
