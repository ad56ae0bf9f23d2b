/*
 * Percent-encodes text as UTF-8 in two passes over its UTF-16 units: the first adds up the output
 * length so that the string is allocated once, and the second copies ASCII units as they are and
 * writes each higher unit's bytes through appendByte().
 */
#include "booking/PercentEncoding.h"

namespace {
// Writes one byte as "%" and two upper-case hexadecimal digits, high nibble first, so 0xC3 gives
// "%C3".
void appendByte(QString& out, unsigned byte) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    out.append(QChar(u'%'));
    out.append(QChar(kHex[(byte >> 4) & 0xF]));
    out.append(QChar(kHex[byte & 0xF]));
}
} // namespace

QString percentEncodeUtf8(const QString& text) {
    qsizetype length = 0;
    // Each encoded byte takes three characters, so a two-byte sequence needs six and a three-byte
    // one nine.
    for (const QChar ch : text)
        length += ch.unicode() < 0x80 ? 1 : ch.unicode() < 0x800 ? 6 : 9;
    QString out;
    out.reserve(length);
    for (const QChar ch : text) {
        const unsigned c = ch.unicode();
        if (c < 0x80) {
            out.append(ch);
        } else if (c < 0x800) {
            // For é (U+00E9), 0xC0 + 3 and 0x80 + 0x29 give %C3%A9.
            appendByte(out, 0xC0 + (c >> 6));
            appendByte(out, 0x80 + (c & 0x3F));
        } else {
            appendByte(out, 0xE0 + (c >> 12));
            appendByte(out, 0x80 + ((c >> 6) & 0x3F));
            appendByte(out, 0x80 + (c & 0x3F));
        }
    }
    return out;
}
